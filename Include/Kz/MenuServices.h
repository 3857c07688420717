// The maker's services the menus call: the file explorer, the administrator
// authorization and the language switch. Tables of plain functions called without an interface
// pointer; slots whose arguments the Parts do not fix are reserved.
#pragma once

#include "../Uefi/DevicePath.h"
#include "../Uefi/UefiBase.h"

// The file filter of "Boot from file": {"efi", "EFI"}, 2.
struct KzFileFilter {
  const CHAR16 *const *Extensions;
  UINT64 Count;
};
static_assert(sizeof(KzFileFilter) == 16);

struct KzFileExplorerProtocol {
  // EFI_SUCCESS with both outputs set to pool buffers the caller frees: the chosen file's
  // description and its full device path.
  EFI_STATUS(EFIAPI *ChooseFile)(const KzFileFilter *Filter, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **FilePath);
};
inline constexpr EFI_GUID gKzFileExplorerProtocolGuid = {
    0x13CE2DB5, 0x7821, 0x43DB, {0xA6, 0x1C, 0x7C, 0xA9, 0x30, 0xDD, 0x1D, 0x63}};
KZ_BIND_GUID(KzFileExplorerProtocol, gKzFileExplorerProtocolGuid);

// EFI_SUCCESS means allowed. A null PromptAdminPassword counts as EFI_UNSUPPORTED.
struct KzAdminAuthorizationProtocol {
  EFI_STATUS(EFIAPI *AuthorizeSetupAccess)();  // 1
  VOID *Reserved2;
  VOID *Reserved3;
  VOID *Reserved4;
  VOID *Reserved5;
  EFI_STATUS(EFIAPI *PromptAdminPassword)();  // 6
};
KZ_OFFSET_IS(KzAdminAuthorizationProtocol, PromptAdminPassword, 5 * 8);
inline constexpr EFI_GUID gKzAdminAuthorizationProtocolGuid = {
    0xA930F125, 0xC24E, 0x4E80, {0xAB, 0x2A, 0x10, 0x9C, 0x7F, 0x9C, 0x19, 0x53}};
KZ_BIND_GUID(KzAdminAuthorizationProtocol, gKzAdminAuthorizationProtocolGuid);

// The display language as an index; the low byte is the language list's item id (0 to 13, in
// the order of the Setup slots 0x55 + i). The Parts name the two operations without fixing their
// positions or exact types; this order and these types are the project's.
struct KzLanguageProtocol {
  UINTN(EFIAPI *GetLanguage)();
  EFI_STATUS(EFIAPI *SetLanguage)(UINT8 Index, BOOLEAN Flag);
};
inline constexpr EFI_GUID gKzLanguageProtocolGuid = {
    0x009CEE77, 0x47F5, 0x17E7, {0x56, 0x7D, 0x5D, 0xB9, 0xAB, 0x02, 0xF7, 0x1C}};
KZ_BIND_GUID(KzLanguageProtocol, gKzLanguageProtocolGuid);
