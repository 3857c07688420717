// Stand-ins for the protocol tables the boot routine calls, until the shared headers carry them
// (same names and layouts; each block goes when its header lands).
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/SimpleText.h"
#include "Uefi/DevicePath.h"
#include "Uefi/BlockIo.h"
#include "Uefi/FirmwareVolume2.h"
#include "BootOptionLib/BootDeviceProtocols.h"  // PCI I/O until a shared header carries it

// ---- PI status code protocol
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_ERROR_MINOR 0x40000000u

struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_STATUS(EFIAPI *ReportStatusCode)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                       const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
};
KZ_BIND_GUID(EFI_STATUS_CODE_PROTOCOL,
             (EFI_GUID{0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}}));

// ---- PCD protocols (EDK II and PI)
struct PCD_PROTOCOL {
  VOID *SetSku;
  VOID *Get8, *Get16, *Get32, *Get64, *GetPtr;
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  VOID *GetSize;
  VOID *Get8Ex, *Get16Ex, *Get32Ex, *Get64Ex, *GetPtrEx, *GetBoolEx, *GetSizeEx;
  VOID *Set8, *Set16, *Set32, *Set64, *SetPtr;
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);
  // the Ex setters and callbacks follow; not used here
};
KZ_OFFSET_IS(PCD_PROTOCOL, GetBool, 6 * 8);
KZ_OFFSET_IS(PCD_PROTOCOL, SetBool, 20 * 8);
KZ_BIND_GUID(PCD_PROTOCOL, (EFI_GUID{0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}}));

struct EFI_PCD_PROTOCOL {
  VOID *SetSku;
  VOID *Get8, *Get16, *Get32, *Get64, *GetPtr;
  BOOLEAN(EFIAPI *GetBool)(const EFI_GUID *Guid, UINTN TokenNumber);
  // the rest is not used here
};
KZ_OFFSET_IS(EFI_PCD_PROTOCOL, GetBool, 6 * 8);
KZ_BIND_GUID(EFI_PCD_PROTOCOL,
             (EFI_GUID{0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}}));

// ---- Boot Logo protocol
struct EFI_BOOT_LOGO_PROTOCOL {
  EFI_STATUS(EFIAPI *SetBootLogo)(EFI_BOOT_LOGO_PROTOCOL *This, VOID *BltBuffer, UINTN DestinationX,
                                  UINTN DestinationY, UINTN Width, UINTN Height);
};
KZ_BIND_GUID(EFI_BOOT_LOGO_PROTOCOL,
             (EFI_GUID{0xCDEA2BD3, 0xFC25, 0x4C1C, {0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90}}));

// ---- GUIDs used only as keys
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
inline constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
inline constexpr EFI_GUID gEdkiiStatusCodeDataTypeVariableGuid = {
    0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};
inline constexpr EFI_GUID gKzPlatformTokenSpaceGuid = {
    0xB3351379, 0x4F3D, 0x406E, {0x92, 0x4D, 0x8E, 0x5B, 0x68, 0x67, 0x33, 0x60}};
inline constexpr EFI_GUID gKzFullBootMarkerGuid = {
    0x43B3C11F, 0x2B67, 0x4261, {0xAE, 0x45, 0x7B, 0x81, 0xD2, 0x31, 0x00, 0x67}};

// ---- Maker services
struct KzNetworkBootPrepareProtocol {
  EFI_STATUS(EFIAPI *Prepare)();
};
KZ_BIND_GUID(KzNetworkBootPrepareProtocol,
             (EFI_GUID{0xD712FB9D, 0x82CC, 0x446A, {0x82, 0xA7, 0x0D, 0x88, 0x78, 0x4F, 0x5D, 0x42}}));

struct KzMessageBoxProtocol {
  EFI_STATUS(EFIAPI *Show)(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount,
                           const EFI_INPUT_KEY *Keys, UINTN KeyCount, BOOLEAN Flag, VOID *Context, UINTN *Result);
};
KZ_BIND_GUID(KzMessageBoxProtocol,
             (EFI_GUID{0xBDFBC0DF, 0x5A1E, 0x4C5B, {0x85, 0xE0, 0x6A, 0xF4, 0x11, 0x11, 0x75, 0x3A}}));

struct KzPromptScopeProtocol {
  EFI_STATUS(EFIAPI *Enter)(const EFI_GUID *Caller);
  EFI_STATUS(EFIAPI *Leave)(const EFI_GUID *Caller);
};
KZ_BIND_GUID(KzPromptScopeProtocol,
             (EFI_GUID{0x73C12846, 0x1516, 0x4EF7, {0xB0, 0x03, 0xE0, 0x69, 0x33, 0x24, 0x90, 0x2E}}));

struct KzModeSelectProtocol {
  EFI_STATUS(EFIAPI *GetModeValue)(UINT32 *Value);
  EFI_STATUS(EFIAPI *SetModeValue)(UINT32 Value);
};
KZ_BIND_GUID(KzModeSelectProtocol,
             (EFI_GUID{0x1759F9A6, 0x8B86, 0x42FB, {0xBC, 0xBF, 0xEA, 0x98, 0x71, 0xBF, 0xAE, 0x49}}));

struct KzBootPathQueryProtocol {
  EFI_STATUS(EFIAPI *Query)(UINT32 *Value);
};
KZ_BIND_GUID(KzBootPathQueryProtocol,
             (EFI_GUID{0xEAF1359E, 0x6C1E, 0x4D1D, {0xAA, 0x77, 0x79, 0x6D, 0xDC, 0x88, 0x27, 0xD9}}));
