// The agent's module-wide state and the pieces its files share: the lazy lookups of the
// management engine's records, the bring-up, and the hooks the boot manager's record points at.
#pragma once

#include "Kit/Kit.h"
#include "Kz/ManagementEngine.h"
#include "Kz/MgmtAgent.h"
#include "Kz/PlatformBootConfig.h"

struct AgentState {
  AmtStateProtocol *AmtState;
  RemoteBootOptions *RemoteRequest;
  MeBootPolicyBlock *BootPolicy;
  const AmtPlatformData *PlatformData;
  UINT8 MebxSettings[MEBX_SETUP_SIZE];
  BOOLEAN MebxSettingsRead;
  UINT8 MeTypeNibble;
  UINT32 PchFamily;
  UINTN F6Taken;
  UINTN F4Taken;
  BOOLEAN CiraOffered;
  VOID *TextInExRegistration;
  const VOID *HobList;  // from the system table at load
  UINTN HobListSize;    // 0: no sound list
};
extern AgentState gAgent;
extern MgmtAgentProtocol gMgmtAgent;

VOID BringUp();
// AmtStateProtocol position (1-based), after the bring-up; FALSE without the protocol.
BOOLEAN QueryAmtState(UINTN Position);
#define AMT_POSITION_STORAGE_REDIRECTION 3
#define AMT_POSITION_SECURE_BOOT_ENFORCED 5
#define AMT_POSITION_KEYBOARD_LOCKED 11
UINT32 PchFamily();
EFI_STATUS FindPolicyBlock();
EFI_STATUS FindPlatformData();
VOID ReadMebxSettings();
BOOLEAN IsManagementEngineReady();
BOOLEAN FindHob(const EFI_GUID *Name, const UINT8 **Data, UINTN *DataSize);
UINT32 ClassifyPchFamily(UINT16 LpcDeviceId);
// Sets Set and clears Clear in the policy flag word; nothing when the block cannot be found.
VOID UpdatePolicyFlags(UINT32 Set, UINT32 Clear);

// Prompts, hotkeys, watchdog and state warnings.
EFI_STATUS EFIAPI AgentGetPromptString(UINTN *Index, CHAR16 **String);
EFI_STATUS EFIAPI AgentProcessHotkey(EFI_INPUT_KEY *Key);
EFI_STATUS EFIAPI AgentGetHotkeyList(UINTN *Count, EFI_KEY_DATA **Keys);
VOID StartWatchdog(UINTN Code);
VOID StopWatchdog();
EFI_EVENT EFIAPI RegisterHotkeys(VOID *Ignored);
EFI_STATUS EFIAPI ShowMeStateWarnings();

// Remote boot requests and the Secure Boot restore check (may reset, then does not return).
EFI_STATUS EFIAPI BootRemoteTarget();
VOID EFIAPI DispatchRemoteRequest();
VOID SecureBootRestoreCheck();
BOOLEAN EFIAPI UsbAdmissionCheck(VOID *Device, EFI_USB_INTERFACE_DESCRIPTOR *Interface, VOID *Context, UINT8 Port);

// The remote console: serial-over-LAN terminal and keyboard lock.
VOID EFIAPI OnConsoleSetupTrigger(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PrepareConsoleMode();
// The terminal path MeOptions selects (constant data of the image).
EFI_DEVICE_PATH_PROTOCOL *SolTerminalPath();
EFI_STATUS UpdateConsoleVariable(UINTN Kind, const EFI_DEVICE_PATH_PROTOCOL *AddPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemovePath);
typedef VOID (*CONIN_MODIFIER)(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);
VOID ReplaceConIn(CONIN_MODIFIER Modifier);

// The platform boot manager's configuration record, and its two option-ROM hooks.
VOID FillPlatformBootConfig();
EFI_STATUS EFIAPI InstallFirmwareFileRoms(BOOLEAN Enable);
EFI_STATUS EFIAPI InstallAddInLegacyRoms(BOOLEAN StorageRoms, BOOLEAN OtherRoms);

// The string package array (the Startup Menu entries' texts).
const UINT8 *MgmtAgentStrings();
#define STR_MGMT_LANGUAGE_NAME 1
#define STR_MGMT_CIRA_ENTRY 2
#define STR_MGMT_ME_SETUP_ENTRY 3
