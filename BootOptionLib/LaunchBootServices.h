// Stand-ins for the protocol tables the boot routine calls, until the shared headers carry them
// (same names and layouts; each block goes when its header lands).
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/SimpleText.h"
#include "Uefi/DevicePath.h"
#include "Uefi/BlockIo.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/BootLogo.h"
#include "Uefi/EventGroups.h"
#include "Kz/Guids.h"
#include "Pi/Hob.h"
#include "Pi/MemoryTypeInformation.h"
#include "Pi/Pcd.h"
#include "Pi/StatusCode.h"
#include "BootOptionLib/BootDeviceProtocols.h"  // PCI I/O until a shared header carries it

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
