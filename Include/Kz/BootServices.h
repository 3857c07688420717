// The maker's services on the boot path. Each is a table of plain functions
// called without an interface pointer; a slot whose arguments the Parts do not fix is reserved.
// All are optional: when one cannot be located, the step that uses it is skipped.
#pragma once

#include "../Uefi/SimpleText.h"
#include "../Uefi/UefiBase.h"

// Installed by other modules on a device handle; the interface pointer itself is the
// NUL-terminated CHAR16 description to use for the device's boot option.
inline constexpr EFI_GUID gKzBootDescriptionProtocolGuid = {
    0xD5937F45, 0x40A6, 0x4A0E, {0x88, 0xE3, 0xF6, 0xF2, 0x43, 0x22, 0x83, 0xE6}};

// Called before a network boot option is booted.
struct KzNetworkBootPrepareProtocol {
  EFI_STATUS(EFIAPI *Prepare)();
};
inline constexpr EFI_GUID gKzNetworkBootPrepareProtocolGuid = {
    0xD712FB9D, 0x82CC, 0x446A, {0x82, 0xA7, 0x0D, 0x88, 0x78, 0x4F, 0x5D, 0x42}};
KZ_BIND_GUID(KzNetworkBootPrepareProtocol, gKzNetworkBootPrepareProtocolGuid);

// The Secure Boot failure message: (title, lines, line count, keys that close the box, key
// count, FALSE, null, result). The box returns when one of the keys is pressed.
struct KzMessageBoxProtocol {
  EFI_STATUS(EFIAPI *Show)(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount, const EFI_INPUT_KEY *Keys,
                           UINTN KeyCount, BOOLEAN Flag, VOID *Context, UINTN *Result);
};
inline constexpr EFI_GUID gKzMessageBoxProtocolGuid = {
    0xBDFBC0DF, 0x5A1E, 0x4C5B, {0x85, 0xE0, 0x6A, 0xF4, 0x11, 0x11, 0x75, 0x3A}};
KZ_BIND_GUID(KzMessageBoxProtocol, gKzMessageBoxProtocolGuid);

// Brackets a prompt shown during boot; both take the caller's module GUID.
struct KzPromptScopeProtocol {
  EFI_STATUS(EFIAPI *Enter)(const EFI_GUID *Caller);
  EFI_STATUS(EFIAPI *Leave)(const EFI_GUID *Caller);
};
inline constexpr EFI_GUID gKzPromptScopeProtocolGuid = {
    0x73C12846, 0x1516, 0x4EF7, {0xB0, 0x03, 0xE0, 0x69, 0x33, 0x24, 0x90, 0x2E}};
KZ_BIND_GUID(KzPromptScopeProtocol, gKzPromptScopeProtocolGuid);

// The mode switched around BitLocker boots: the current value is saved, 2 is set, the saved
// value is restored when the boot returns.
#define KZ_MODE_VALUE_BITLOCKER 2u
struct KzModeSelectProtocol {
  EFI_STATUS(EFIAPI *GetModeValue)(UINT32 *Value);
  EFI_STATUS(EFIAPI *SetModeValue)(UINT32 Value);
};
inline constexpr EFI_GUID gKzModeSelectProtocolGuid = {
    0x1759F9A6, 0x8B86, 0x42FB, {0xBC, 0xBF, 0xEA, 0x98, 0x71, 0xBF, 0xAE, 0x49}};
KZ_BIND_GUID(KzModeSelectProtocol, gKzModeSelectProtocolGuid);

// Asked by IsReducedBootPath: *Value is preset to 5; success with 1 means the reduced path.
#define KZ_BOOT_PATH_QUERY_PRESET 5u
#define KZ_BOOT_PATH_REDUCED 1u
struct KzBootPathQueryProtocol {
  EFI_STATUS(EFIAPI *Query)(UINT32 *Value);
};
inline constexpr EFI_GUID gKzBootPathQueryProtocolGuid = {
    0xEAF1359E, 0x6C1E, 0x4D1D, {0xAA, 0x77, 0x79, 0x6D, 0xDC, 0x88, 0x27, 0xD9}};
KZ_BIND_GUID(KzBootPathQueryProtocol, gKzBootPathQueryProtocolGuid);
