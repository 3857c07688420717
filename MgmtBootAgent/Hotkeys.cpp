// The management hotkeys and their prompt, the boot watchdog messages and the warnings about
// unsafe management-engine firmware states.
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Platform.h"
#include "MgmtBootAgent/Agent.h"
#include "MgmtBootAgent/MeRecords.h"
#include "Uefi/SimpleText.h"

namespace {

// Handed out through GetPromptString; the caller must not free them.
CHAR16 kPromptCiraAndMebx[] = u"\n\nPress [F4] to initiate CIRA.\n\rPress [F6] to enter the MEBx Setup Menu.";
CHAR16 kPromptMebx[] = u"\n\nPress [F6] to enter the MEBx Setup Menu.";

struct HotkeyRow {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 KeyShiftState;
};
// The order matters: AgentGetHotkeyList treats index 0 as the CIRA key. The valid bit without any
// shift bits asks for the plain key, pressed without Shift, Ctrl or Alt.
constexpr HotkeyRow kHotkeys[2] = {{SCAN_F4, 0, EFI_SHIFT_STATE_VALID}, {SCAN_F6, 0, EFI_SHIFT_STATE_VALID}};
static_assert(sizeof(HotkeyRow) == 8);

constexpr const CHAR16 *kNotCommitted = u"WARNING!! - Machine is not in committed state!\r";
constexpr const CHAR16 *kSoftTemporaryDisable =
    u"Soft Temporary Disable. To enable ME, check Active Management (AMT) option in F10 Setup\r";
constexpr const CHAR16 *kUnlockForbidden = u"ME Unlock is forbidden in production mode.\r";
constexpr const CHAR16 *kAssertedHdaSdo = u"Asserted HDA_SDO.\r";
constexpr const CHAR16 *kHdaSdo =
    u"HDA_SDO. To lock SPI, do global reset or remove AC & DC then boot after updating SPI.\r";
constexpr const CHAR16 *kHmrfpo =
    u"HMRFPO Enable MEI. To lock ME, do global reset or remove AC & DC then boot after updating ME.\r";
constexpr UINTN kUnlockWarningMicroseconds = 5000000;

// Shared gate of the prompt and the key handler. The first two calls come first because they fill
// the state the later tests and the callers read, including MebxSettingsRead.
BOOLEAN HotkeysUsable() {
  BringUp();
  ReadMebxSettings();
  if (gMgmtAgent.IsSerialConsoleActive()) return FALSE;
  if (gMgmtAgent.IsPromptSuppressed()) return FALSE;
  if (EFI_ERROR(FindPlatformData())) return FALSE;
  if ((ReadUnaligned32(&gAgent.PlatformData->Flags) & AMT_PLATFORM_HOTKEYS_ALLOWED) == 0) return FALSE;
  return IsManagementEngineReady();
}

// The watchdog is used only when the platform and the policy both allow it and the engine
// answers in normal mode with no status bits but 7 and 8.
BOOLEAN WatchdogAllowed() {
  // Both pointers are dereferenced below, and StartWatchdog reads the timeouts through
  // PlatformData, relying on this check having passed.
  if (EFI_ERROR(FindPlatformData()) || EFI_ERROR(FindPolicyBlock())) return FALSE;
  if ((ReadUnaligned32(&gAgent.BootPolicy->Flags) & ME_BOOT_POLICY_WATCHDOG_ALLOWED) == 0) return FALSE;
  // Every bit of the mask must be set; one of them alone is not enough.
  return (ReadUnaligned32(&gAgent.PlatformData->Flags) & AMT_PLATFORM_WATCHDOG_MASK) == AMT_PLATFORM_WATCHDOG_MASK;
}

// Returns an interface that can take a message now, or null. Stricter than
// IsManagementEngineReady: a failed GetMode is a refusal here, and all three functions must be
// present.
MeInterfaceProtocol *ReadyInterface() {
  MeInterfaceProtocol *Mei = nullptr;
  if (EFI_ERROR(LocateProtocol(&Mei)) || Mei == nullptr || Mei->GetMode == nullptr || Mei->GetStatus == nullptr ||
      Mei->SendMessage == nullptr)
    return nullptr;
  UINT32 Mode = ME_MODE_PRESET;
  if (EFI_ERROR(Mei->GetMode(&Mode)) || Mode != ME_MODE_NORMAL) return nullptr;
  // Starting from all ones makes a call that succeeds without storing a status count as not ready.
  UINT32 Status = ~0u;
  if (EFI_ERROR(Mei->GetStatus(&Status)) || (Status & ~ME_STATUS_IGNORED_BITS) != 0) return nullptr;
  return Mei;
}

// The buffer is sized for the start message, rounded up to whole words: 21 bytes would take (21 +
// 3) / 4 = 6 words. Length must not exceed that size, so a longer message type needs a larger
// buffer.
VOID Send(MeInterfaceProtocol *Mei, VOID *Message, UINT32 Length) {
  // SendMessage takes a UINT32 buffer; copy so the message is aligned whatever its layout.
  UINT32 Words[(sizeof(AsfStartWatchdogMessage) + 3) / 4] = {};
  CopyMem(Words, Message, Length);
  Mei->SendMessage(ME_HECI_DEVICE, Words, Length, ME_HOST_ADDRESS, ME_ASF_ADDRESS);  // result not examined
}

// Called by the console driver for a registered key. It passes the key to the agent's
// ProcessHotkey, which decides whether it still counts.
EFI_STATUS EFIAPI OnKeyNotify(EFI_KEY_DATA *KeyData) {
  MgmtAgentProtocol *Agent = nullptr;
  EFI_STATUS Status = LocateProtocol(&Agent);
  if (EFI_ERROR(Status) || Agent == nullptr) return Status;
  return Agent->ProcessHotkey(&KeyData->Key);
}

// Runs once from RegisterHotkeys and again whenever another extended text input protocol is
// installed. A pending remote boot leaves the keys unregistered; the request is read afresh from
// its protocol, not from gAgent.
VOID EFIAPI OnTextInExArrival(EFI_EVENT, VOID *) {
  RemoteBootOptionsProtocol *Remote = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Remote)) && Remote != nullptr && Remote->GetRemoteBootOptions != nullptr) {
    RemoteBootOptions *Record = nullptr;
    if (!EFI_ERROR(Remote->GetRemoteBootOptions(Remote, &Record)) && Record != nullptr &&
        Record->SubCommand == ASF_BOOT_OPTIONS_PRESENT)
      return;
  }
  MgmtAgentProtocol *Agent = nullptr;
  if (EFI_ERROR(LocateProtocol(&Agent)) || Agent == nullptr) return;
  UINTN Count = 0;
  EFI_KEY_DATA *Keys = nullptr;
  if (EFI_ERROR(Agent->GetHotkeyList(&Count, &Keys))) return;
  // GetHotkeyList hands over ownership, and this holder releases the list when the function
  // returns.
  PoolPtr<EFI_KEY_DATA> Owned(Keys);
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof Handle;
    // Each call yields the next handle not yet seen for this registration, so room for one is
    // enough and the loop ends when none is left. A handle skipped by the continue below is not
    // returned again.
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, gAgent.TextInExRegistration, &Size, &Handle))) break;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &TextInEx)) || TextInEx == nullptr) continue;
    for (UINTN i = 0; i < Count; ++i) {
      VOID *NotifyHandle = nullptr;
      TextInEx->RegisterKeyNotify(TextInEx, &Keys[i], OnKeyNotify, &NotifyHandle);
    }
  }
}

VOID Print(const CHAR16 *Text) {
  if (gST->ConOut != nullptr) gST->ConOut->OutputString(gST->ConOut, Text);
}

BOOLEAN FirmwareStatusWord(UINT32 *Word) {
  // A device id of 0xFFFF is what a PCI read returns when no function responds. The status
  // register is then unusable, and the copy in the HOB is used instead.
  if (MmioRead16(ME_FWSTS_DEVICE_ID_ADDRESS) != 0xFFFF) {
    *Word = MmioRead32(ME_FWSTS_ADDRESS);
    return TRUE;
  }
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  return FindHob(&gMeFirmwareStatusHobGuid, &Data, &Size) && ReadFirmwareStatusWord(Data, Size, Word);
}

// A missing protocol counts as not in manufacturing mode, which in ShowMeStateWarnings leads to
// the shutdown.
BOOLEAN ManufacturingMode() {
  KzManufacturingModeProtocol *Mfg = nullptr;
  return !EFI_ERROR(LocateProtocol(&Mfg)) && Mfg != nullptr && Mfg->IsManufacturingMode != nullptr &&
         Mfg->IsManufacturingMode();
}

}  // namespace

// Works as an enumeration with a single item: Index 0 yields the prompt and becomes 1, and the
// next call with 1 returns EFI_NOT_FOUND.
EFI_STATUS EFIAPI AgentGetPromptString(UINTN *Index, CHAR16 **String) {
  if (Index == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  *String = nullptr;
  if (!HotkeysUsable()) return EFI_NOT_FOUND;
  // F4 is mentioned only if the policy does not rule CIRA out and the settings byte is exactly 1.
  // Settings that were never read count as no.
  const BOOLEAN Cira = !EFI_ERROR(FindPolicyBlock()) && gAgent.MebxSettingsRead &&
                       (ReadUnaligned32(&gAgent.BootPolicy->Flags) & ME_BOOT_POLICY_CIRA_NOT_OFFERED) == 0 &&
                       gAgent.MebxSettings[MEBX_SETUP_CIRA_BYTE] == 1;
  if (*Index >= 1) return EFI_NOT_FOUND;
  *String = Cira ? kPromptCiraAndMebx : kPromptMebx;
  *Index = 1;
  return EFI_SUCCESS;
}

// The first accepted key wins: once either flag is set, later keys get EFI_NOT_FOUND and the
// policy is left alone.
EFI_STATUS EFIAPI AgentProcessHotkey(EFI_INPUT_KEY *Key) {
  if (gAgent.F6Taken || gAgent.F4Taken) return EFI_NOT_FOUND;
  if (Key == nullptr || !HotkeysUsable()) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Key->ScanCode == SCAN_F6) {
    gAgent.F6Taken = 1;
    // Makes the same policy change as the menu's LaunchMeSetup, so the hotkey and the menu entry
    // have one effect. F4 likewise matches LaunchCira.
    UpdatePolicyFlags(ME_BOOT_POLICY_MEBX_REQUESTED, ME_BOOT_POLICY_CIRA_REQUESTED);
    Status = EFI_SUCCESS;
  }
  if (gAgent.CiraOffered && Key->ScanCode == SCAN_F4) {
    gAgent.F4Taken = 1;
    UpdatePolicyFlags(ME_BOOT_POLICY_CIRA_REQUESTED, ME_BOOT_POLICY_MEBX_REQUESTED);
    Status = EFI_SUCCESS;
  }
  return Status;
}

// Only the engine's readiness is tested here. The remaining conditions are tested by HotkeysUsable
// when a key is pressed, so a registered key may still be refused.
EFI_STATUS EFIAPI AgentGetHotkeyList(UINTN *Count, EFI_KEY_DATA **Keys) {
  if (Count == nullptr || Keys == nullptr) return EFI_INVALID_PARAMETER;
  ReadMebxSettings();
  *Count = 0;
  *Keys = nullptr;
  if (!IsManagementEngineReady()) return EFI_NOT_FOUND;
  *Count = 2;
  auto *List = static_cast<EFI_KEY_DATA *>(AllocateZeroPool(2 * sizeof(EFI_KEY_DATA)));
  if (List == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < 2; ++i) {
    // The slot is left zeroed rather than closed up, so the count stays 2 and F6 stays at index 1.
    if (i == 0 && !gAgent.CiraOffered) continue;
    List[i].Key.ScanCode = kHotkeys[i].ScanCode;
    List[i].Key.UnicodeChar = kHotkeys[i].UnicodeChar;
    List[i].KeyState.KeyShiftState = kHotkeys[i].KeyShiftState;
  }
  *Keys = List;  // the caller owns it
  return EFI_SUCCESS;
}

// Gives up silently if the watchdog is not allowed, the timeout is 0 or the engine is not ready.
// Any code other than the firmware one is treated as the OS watchdog.
VOID StartWatchdog(UINTN Code) {
  if (!WatchdogAllowed()) return;
  const BOOLEAN Firmware = Code == MGMT_ACTION_START_FIRMWARE_WATCHDOG;
  const UINT16 Timeout = ReadUnaligned16(Firmware ? &gAgent.PlatformData->FirmwareWatchdogTimeout
                                                  : &gAgent.PlatformData->OsWatchdogTimeout);
  if (Timeout == 0) return;
  MeInterfaceProtocol *Mei = ReadyInterface();
  if (Mei == nullptr) return;
  AsfStartWatchdogMessage M = {};
  M.Command = ASF_MESSAGE_COMMAND_MANAGEMENT_CONTROL;
  // The count leaves out Command and the count byte itself, as in the stop message, where 2 covers
  // SubCommand and Version. Adjust it if the message layout changes.
  M.ByteCount = 0x12;
  M.SubCommand = ASF_MESSAGE_START_WATCHDOG;
  M.Version = ASF_MESSAGE_VERSION;
  M.Timeout = Timeout;
  M.EventSensorType = 0x23;
  M.EventType = 0x6F;
  M.EventOffset = 0x00;
  M.EventSourceType = Firmware ? ASF_WATCHDOG_SOURCE_FIRMWARE : ASF_WATCHDOG_SOURCE_OS;
  M.EventSeverity = 0x10;
  M.SensorDevice = 0xFF;
  M.SensorNumber = 0xFF;
  M.EventData[0] = 0x40;
  M.EventData[1] = Firmware ? ASF_WATCHDOG_DATA2_FIRMWARE : ASF_WATCHDOG_DATA2_OS;
  Send(Mei, &M, sizeof M);
}

// Passes the same gates as the start, so no stop message is sent to an engine that has left normal
// mode.
VOID StopWatchdog() {
  if (!WatchdogAllowed()) return;
  MeInterfaceProtocol *Mei = ReadyInterface();
  if (Mei == nullptr) return;
  AsfStopWatchdogMessage M = {ASF_MESSAGE_COMMAND_MANAGEMENT_CONTROL, 0x02, ASF_MESSAGE_STOP_WATCHDOG,
                              ASF_MESSAGE_VERSION};
  Send(Mei, &M, sizeof M);
}

// Returns the event, or null if it could not be created.
EFI_EVENT EFIAPI RegisterHotkeys(VOID *) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTextInExArrival, nullptr, &Event))) return nullptr;
  gBS->RegisterProtocolNotify(&ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value, Event,
                              &gAgent.TextInExRegistration);
  // Signalling by hand makes the handler process the consoles that already exist. It must follow
  // the registration, because the handler needs the key stored in TextInExRegistration.
  gBS->SignalEvent(Event);
  return Event;
}

// Returns EFI_NOT_FOUND on every path, whether or not a warning was shown, so the status tells the
// caller nothing.
EFI_STATUS EFIAPI ShowMeStateWarnings() {
  UINT32 Word = 0;
  if (!FirmwareStatusWord(&Word) || Word == 0) return EFI_NOT_FOUND;
  const UINT32 Mode = ME_FWSTS_OPERATING_MODE(Word);
  const BOOLEAN Manufacturing = (Word & ME_FWSTS_MANUFACTURING) != 0;
  // State 4 with error 2 in mode 2 silences the not-committed warning. With the manufacturing bit
  // set and mode 2, error 2 in state 4 prints nothing here, while error 0 prints it.
  const BOOLEAN RecoveryException = ME_FWSTS_CURRENT_STATE(Word) == 4 && ME_FWSTS_ERROR_CODE(Word) == 2 && Mode == 2;
  if (Manufacturing && Mode != ME_OPERATING_MODE_SECOVER_JUMPER && !RecoveryException) Print(kNotCommitted);
  switch (Mode) {
    case ME_OPERATING_MODE_SOFT_TEMP_DISABLE: Print(kSoftTemporaryDisable); break;
    case ME_OPERATING_MODE_SECOVER_JUMPER:
      // Outside manufacturing mode this ends in a shutdown. The stall of 5000000 microseconds
      // keeps the text on screen for five seconds first, and ResetSystem does not return, so the
      // print below is for manufacturing mode.
      if (!ManufacturingMode()) {
        Print(kUnlockForbidden);
        gBS->Stall(kUnlockWarningMicroseconds);
        gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
      }
      Print(Manufacturing ? kAssertedHdaSdo : kHdaSdo);
      break;
    case ME_OPERATING_MODE_SECOVER_MESSAGE: Print(kHmrfpo); break;
    default: break;
  }
  return EFI_NOT_FOUND;
}
