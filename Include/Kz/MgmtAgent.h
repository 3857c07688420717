// `MgmtAgentProtocol`: the management-engine agent's fifteen operations, plain
// functions without an interface argument, installed on the agent's image handle. BOOLEAN
// results are FALSE whenever the source they forward is absent.
#pragma once

#include "../Uefi/SimpleText.h"
#include "../Uefi/SystemTable.h"
#include "../Uefi/UefiBase.h"

// QueryData kinds.
#define MGMT_QUERY_SOL_DEVICE_PATH 1   // *(EFI_DEVICE_PATH_PROTOCOL **)Data
#define MGMT_QUERY_BOOT_OPTION_BITS 2  // *(UINT16 *)Data
#define MGMT_QUERY_IS_SOL_HANDLE 3     // Data holds a handle; replaced by 1 or 0

// PerformAction codes.
#define MGMT_ACTION_START_FIRMWARE_WATCHDOG 1
#define MGMT_ACTION_STOP_WATCHDOG 2
#define MGMT_ACTION_INSTALL_SERIAL_CONSOLE_MARKER 3
#define MGMT_ACTION_START_OS_WATCHDOG 4

struct MgmtAgentProtocol {
  EFI_STATUS(EFIAPI *Initialize)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);  // 1
  BOOLEAN(EFIAPI *QueryData)(UINTN Kind, VOID *Data);                                     // 2
  BOOLEAN(EFIAPI *PerformAction)(UINTN Code);                                             // 3
  BOOLEAN(EFIAPI *IsRemoteBootPending)();                                                 // 4
  BOOLEAN(EFIAPI *IsStorageRedirectionActive)();                                          // 5
  BOOLEAN(EFIAPI *IsSetupEntryRequested)();                                               // 6
  BOOLEAN(EFIAPI *IsPauseBeforeBootRequested)();                                          // 7
  BOOLEAN(EFIAPI *IsPromptSuppressed)();                                                  // 8
  BOOLEAN(EFIAPI *QueryAuxiliaryState)();                                                 // 9
  BOOLEAN(EFIAPI *IsKeyboardLocked)();                                                    // 10
  BOOLEAN(EFIAPI *IsSerialConsoleActive)();                                               // 11
  EFI_STATUS(EFIAPI *BootRemoteTarget)();                                                 // 12
  // *String is static; the caller asks for index 0, 1, ... until EFI_NOT_FOUND.
  EFI_STATUS(EFIAPI *GetPromptString)(UINTN *Index, CHAR16 **String);  // 13
  EFI_STATUS(EFIAPI *ProcessHotkey)(EFI_INPUT_KEY *Key);               // 14
  // *Keys is pool the caller owns.
  EFI_STATUS(EFIAPI *GetHotkeyList)(UINTN *Count, EFI_KEY_DATA **Keys);  // 15
};
KZ_OFFSET_IS(MgmtAgentProtocol, IsRemoteBootPending, 3 * 8);
KZ_OFFSET_IS(MgmtAgentProtocol, IsSerialConsoleActive, 10 * 8);
KZ_OFFSET_IS(MgmtAgentProtocol, BootRemoteTarget, 11 * 8);
KZ_OFFSET_IS(MgmtAgentProtocol, GetHotkeyList, 14 * 8);
static_assert(sizeof(MgmtAgentProtocol) == 15 * 8);

inline constexpr EFI_GUID gMgmtAgentProtocolGuid = {
    0x919383DE, 0xEBAC, 0x4924, {0x01, 0x94, 0x52, 0x59, 0xE0, 0x0D, 0x65, 0x7A}};
KZ_BIND_GUID(MgmtAgentProtocol, gMgmtAgentProtocolGuid);
