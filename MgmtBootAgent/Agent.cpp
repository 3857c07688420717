// The agent's entry, its bring-up and lookups, and the MgmtAgentProtocol operations that
// forward the management engine's state.
#include "MgmtBootAgent/Agent.h"

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/Legacy.h"
#include "Kit/HiiLib.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/ModuleGuids.h"
#include "Kz/StartupMenu.h"
#include "MgmtBootAgent/MeRecords.h"
#include "Pi/Pcd.h"
#include "Uefi/PciIo.h"

// Zeroed at load, then given its starting values by ModuleMain. The lookups cache what they find
// here, so a null pointer means "not found yet" and the next call tries again.
AgentState gAgent;

namespace {

constexpr UINTN kPcdKeyboardLockToken = 0x118;
constexpr UINT64 kLpcDeviceIdAddress = 0xF80F8002ull;
// The management engine's serial-over-LAN function.
constexpr UINTN kSolDevice = 0x16, kSolFunction = 3;

// The Startup Menu records name the package list through a non-const pointer.
EFI_GUID gStringsGuid = gMgmtAgentStringsGuid;

// Both arguments are ignored. Repeated calls are fine, because BringUp looks up only what is still
// missing.
EFI_STATUS EFIAPI Initialize(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BringUp();
  return EFI_SUCCESS;
}

// Kind decides what type Data points to, and for the handle query Data is both input and output.
// TRUE means that the kind is known, not that a value was stored.
BOOLEAN EFIAPI QueryData(UINTN Kind, VOID *Data) {
  BringUp();
  switch (Kind) {
    case MGMT_QUERY_SOL_DEVICE_PATH: *static_cast<EFI_DEVICE_PATH_PROTOCOL **>(Data) = SolTerminalPath(); return TRUE;
    case MGMT_QUERY_BOOT_OPTION_BITS:
      // With no request recorded, the caller's value stays as it was and the answer is still TRUE,
      // so the caller should preset it.
      if (gAgent.RemoteRequest != nullptr)
        *static_cast<UINT16 *>(Data) = ReadUnaligned16(&gAgent.RemoteRequest->BootOptions);
      return TRUE;
    case MGMT_QUERY_IS_SOL_HANDLE: {
      EFI_HANDLE Handle = *static_cast<EFI_HANDLE *>(Data);
      EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
      UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
      // The slot that brought the handle in carries 0 or 1 back out. Only device 0x16 and function
      // 3 are compared, not segment or bus, and a null handle or one without PCI I/O gives 0.
      BOOLEAN Sol = Handle != nullptr && !EFI_ERROR(HandleProtocol(Handle, &PciIo)) && PciIo != nullptr &&
                    !EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function)) && Device == kSolDevice &&
                    Function == kSolFunction;
      *static_cast<EFI_HANDLE *>(Data) = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Sol ? 1 : 0));
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOLEAN EFIAPI PerformAction(UINTN Code) {
  BringUp();
  switch (Code) {
    case MGMT_ACTION_START_FIRMWARE_WATCHDOG:
    // StartWatchdog picks the timeout and the event source from the code. TRUE is returned even if
    // it decides not to start anything.
    case MGMT_ACTION_START_OS_WATCHDOG: StartWatchdog(Code); return TRUE;
    case MGMT_ACTION_STOP_WATCHDOG: StopWatchdog(); return TRUE;
    case MGMT_ACTION_INSTALL_SERIAL_CONSOLE_MARKER: {
      // A null handle makes the firmware create a new one. The marker has no interface data; its
      // presence alone is the signal.
      EFI_HANDLE Handle = nullptr;
      gBS->InstallMultipleProtocolInterfaces(&Handle, &gSerialConsoleMarkerGuid, nullptr, nullptr);
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOLEAN EFIAPI IsRemoteBootPending() {
  // Unlike the queries below, this does not run BringUp itself; it answers from the request an
  // earlier bring-up stored.
  return gAgent.RemoteRequest != nullptr && gAgent.RemoteRequest->SubCommand == ASF_BOOT_OPTIONS_PRESENT;
}
// The numbers in these queries are 1-based positions in the AMT state protocol's function table.
BOOLEAN EFIAPI IsStorageRedirectionActive() { return QueryAmtState(3); }
BOOLEAN EFIAPI IsSetupEntryRequested() { return QueryAmtState(7); }
BOOLEAN EFIAPI IsPauseBeforeBootRequested() { return QueryAmtState(8); }
BOOLEAN EFIAPI IsPromptSuppressed() { return QueryAmtState(9); }
BOOLEAN EFIAPI QueryAuxiliaryState() { return QueryAmtState(10); }
BOOLEAN EFIAPI IsKeyboardLocked() { return QueryAmtState(11); }

// The setup variable can only veto. If it is readable and its serial-over-LAN bit is 0, the answer
// is FALSE even when the engine requests a console; if it cannot be read, the engine's answer
// stands.
BOOLEAN EFIAPI IsSerialConsoleActive() {
  const BOOLEAN Requested = QueryAmtState(13);
  UINT8 Settings[MEBX_SETUP_SIZE];
  if (!EFI_ERROR(
          GetVariableFixed(MEBX_SETUP_VARIABLE_NAME, &gMebxSetupVariableGuid, Settings, sizeof Settings, nullptr)) &&
      (Settings[MEBX_SETUP_SOL_BYTE] & 1) == 0)
    return FALSE;
  return Requested;
}

EFI_STATUS EFIAPI LaunchCira() {
  // Setting one request while clearing the other keeps at most one of the two pending, so the last
  // choice wins. LaunchMeSetup does the reverse.
  UpdatePolicyFlags(ME_BOOT_POLICY_CIRA_REQUESTED, ME_BOOT_POLICY_MEBX_REQUESTED);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LaunchMeSetup() {
  UpdatePolicyFlags(ME_BOOT_POLICY_MEBX_REQUESTED, ME_BOOT_POLICY_CIRA_REQUESTED);
  return EFI_SUCCESS;
}

// Each entry gets its own new handle and must stay allocated once installed, since the protocol
// database keeps the pointer. A failed allocation or install just leaves the entry out, with no
// report to the caller.
VOID InstallStartupMenuEntry(const EFI_GUID &Guid, UINT16 StringId, EFI_STATUS(EFIAPI *Launch)()) {
  auto *Entry = static_cast<KzStartupMenuEntryProtocol *>(AllocateZeroPool(sizeof(KzStartupMenuEntryProtocol)));
  if (Entry == nullptr) return;
  Entry->StringId = StringId;
  Entry->PackageListGuid = &gStringsGuid;
  Entry->Launch = Launch;
  Entry->ExitMenu = TRUE;
  EFI_HANDLE Handle = nullptr;
  // Published for the rest of boot.
  if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, &Guid, Entry, nullptr))) FreePool(Entry);
}

// Going through PerformAction runs the bring-up before the stop message is attempted.
VOID EFIAPI OnWatchdogStopTrigger(EFI_EVENT, VOID *) { PerformAction(MGMT_ACTION_STOP_WATCHDOG); }

// If the system table has no HOB list, the pointer stays null and the size 0, and FindHob is
// called with those values.
VOID LocateHobList() {
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    if (CompareGuid(&gST->ConfigurationTable[i].VendorGuid, &gEfiHobListGuid)) {
      gAgent.HobList = gST->ConfigurationTable[i].VendorTable;
      gAgent.HobListSize = HobListSize(gAgent.HobList);
      return;
    }
  }
}

}  // namespace

// Reads the protocol as a plain array of function pointers, so position 11 is element 10. Position
// must be at least 1 and within the table, because it is not checked here.
BOOLEAN QueryAmtState(UINTN Position) {
  BringUp();
  if (gAgent.AmtState == nullptr) return FALSE;
  AMT_STATE_QUERY Query = reinterpret_cast<AMT_STATE_QUERY *>(gAgent.AmtState)[Position - 1];
  if (Query == nullptr) return FALSE;
  // This preset is the answer if the query leaves State untouched.
  BOOLEAN State = FALSE;
  Query(gAgent.AmtState, &State);  // the status carries no meaning
  return State;
}

MgmtAgentProtocol gMgmtAgent = {Initialize,
                                QueryData,
                                PerformAction,
                                IsRemoteBootPending,
                                IsStorageRedirectionActive,
                                IsSetupEntryRequested,
                                IsPauseBeforeBootRequested,
                                IsPromptSuppressed,
                                QueryAuxiliaryState,
                                IsKeyboardLocked,
                                IsSerialConsoleActive,
                                BootRemoteTarget,
                                AgentGetPromptString,
                                AgentProcessHotkey,
                                AgentGetHotkeyList};

// Called at the start of most operations, because the protocols may be installed after this driver
// loads. Each call retries what is missing, and once a remote request is stored it returns early.
VOID BringUp() {
  if (gAgent.AmtState == nullptr) LocateProtocol(&gAgent.AmtState);
  if (gAgent.RemoteRequest != nullptr) return;
  if (gAgent.AmtState == nullptr) LocateProtocol(&gAgent.AmtState);
  if (gAgent.AmtState == nullptr) return;
  RemoteBootOptionsProtocol *Remote = nullptr;
  if (EFI_ERROR(LocateProtocol(&Remote)) || Remote == nullptr || Remote->GetRemoteBootOptions == nullptr) return;
  RemoteBootOptions *Record = nullptr;
  if (EFI_ERROR(Remote->GetRemoteBootOptions(Remote, &Record)) || Record == nullptr) return;
  // Stored before the check runs, so a BringUp reached from inside the check returns at once
  // instead of starting the check again.
  gAgent.RemoteRequest = Record;
  SecureBootRestoreCheck();
}

BOOLEAN FindHob(const EFI_GUID *Name, const UINT8 **Data, UINTN *DataSize) {
  return FindGuidHobIn(gAgent.HobList, gAgent.HobListSize, Name, Data, DataSize);
}

// EFI_SUCCESS guarantees that gAgent.BootPolicy can be dereferenced. EFI_UNSUPPORTED means the
// policy protocol is absent, EFI_NOT_FOUND that its table holds no such block.
EFI_STATUS FindPolicyBlock() {
  if (gAgent.BootPolicy != nullptr) return EFI_SUCCESS;
  MePolicyProtocol *Table = nullptr;
  if (EFI_ERROR(LocateProtocol(&Table)) || Table == nullptr) return EFI_UNSUPPORTED;
  return FindPolicyBlockIn(Table, &gAgent.BootPolicy) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Like FindPolicyBlock, this caches its result: after EFI_SUCCESS gAgent.PlatformData is set, and
// a failed search is repeated on the next call.
EFI_STATUS FindPlatformData() {
  if (gAgent.PlatformData != nullptr) return EFI_SUCCESS;
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (!FindHob(&gAmtPlatformDataHobGuid, &Data, &Size) || !ReadPlatformData(Data, Size, &gAgent.PlatformData))
    return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// Reads the variable at most once with success. MebxSettingsRead tells real settings from the
// zeroed buffer, so test it before using MebxSettings.
VOID ReadMebxSettings() {
  if (gAgent.MebxSettingsRead || EFI_ERROR(FindPolicyBlock())) return;
  if (!EFI_ERROR(GetVariableFixed(MEBX_SETUP_VARIABLE_NAME, &gMebxSetupVariableGuid, gAgent.MebxSettings,
                                  sizeof gAgent.MebxSettings, nullptr)))
    gAgent.MebxSettingsRead = TRUE;
}

BOOLEAN IsManagementEngineReady() {
  MeInterfaceProtocol *Mei = nullptr;
  if (EFI_ERROR(LocateProtocol(&Mei)) || Mei == nullptr || Mei->GetMode == nullptr) return FALSE;
  UINT32 Mode = ME_MODE_PRESET;
  Mei->GetMode(&Mode);  // status ignored: the preset answers for a failed call
  // Both sources must agree: the type taken from the HOB at load and the mode the engine reports
  // now.
  return gAgent.MeTypeNibble != ME_TYPE_NOT_READY && Mode == ME_MODE_NORMAL;
}

VOID UpdatePolicyFlags(UINT32 Set, UINT32 Clear) {
  if (EFI_ERROR(FindPolicyBlock())) return;
  UINT32 Flags = ReadUnaligned32(&gAgent.BootPolicy->Flags);
  // Clear is applied before Set, so a bit in both ends up set. Flags 5 with Set 2 and Clear 1
  // become (5 & ~1) | 2 = 6.
  WriteUnaligned32(&gAgent.BootPolicy->Flags, (Flags & ~Clear) | Set);
}

// Returns 1 or 2 for the listed ids and 0 for others. 0xA14C lies inside the first range but is
// excluded and gives 0, as does 0xA2C2, which falls in a gap. 3 must never be returned, since
// PchFamily uses it as its marker.
UINT32 ClassifyPchFamily(UINT16 Id) {
  if ((Id >= 0xA141 && Id <= 0xA155 && Id != 0xA14C) || Id == 0xA2C0 || Id == 0xA2C1 ||
      (Id >= 0xA2C3 && Id <= 0xA2C8) || Id == 0xA2CE || Id == 0xA2CF || (Id >= 0xA2D1 && Id <= 0xA2D3))
    return 1;
  switch (Id) {
    case 0x9D41:
    case 0x9D42:
    case 0x9D43:
    case 0x9D46:
    case 0x9D48:
    case 0x9D4B:
    case 0x9D4E:
    case 0x9D50:
    case 0x9D51:
    case 0x9D52:
    case 0x9D53:
    case 0x9D56:
    case 0x9D58: return 2;
    default: return 0;
  }
}

// Computed once; the USB admission check finds the redirection port by it.
UINT32 PchFamily() {
  // 3 means "not computed yet", so the device id register is read on the first call only.
  if (gAgent.PchFamily == 3) gAgent.PchFamily = ClassifyPchFamily(MmioRead16(kLpcDeviceIdAddress));
  return gAgent.PchFamily;
}

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  // Constructor work.
  gAgent.MeTypeNibble = ME_TYPE_NOT_READY;
  gAgent.PchFamily = 3;
  gAgent.CiraOffered = TRUE;
  // Must come before the FindHob calls below, which search the list recorded here.
  LocateHobList();
  FillPlatformBootConfig();
  InstallLegacyHandlers();
  KzBootCallerId = &gMgmtBootAgentFileGuid;

  // Driver entry.
  gAgent.RemoteRequest = nullptr;
  gAgent.AmtState = nullptr;
  BringUp();
  // Stays in force if the HOB is missing or cannot be read, and IsManagementEngineReady then
  // answers FALSE.
  gAgent.MeTypeNibble = ME_TYPE_NOT_READY;
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  UINT32 Info = 0;
  if (FindHob(&gMePlatformInfoHobGuid, &Data, &Size) && ReadPlatformInfoWord(Data, Size, &Info))
    gAgent.MeTypeNibble = static_cast<UINT8>((Info & ME_PLATFORM_INFO_TYPE_MASK) >> ME_PLATFORM_INFO_TYPE_SHIFT);

  // From here on the hooks in the boot manager's record can find the agent; they look it up at
  // call time because the record was filled earlier.
  gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gMgmtAgentProtocolGuid, &gMgmtAgent, nullptr);

  // On the reduced path, a setup request, an active serial console or a suppressed prompt each
  // suffices to publish the full-boot marker. The later queries are skipped once one says yes.
  if (IsReducedBootPath()) {
    BringUp();
    BOOLEAN Full = QueryAmtState(7);
    if (!Full) Full = IsSerialConsoleActive();
    if (!Full) Full = IsPromptSuppressed();
    if (Full) {
      EFI_HANDLE Marker = nullptr;
      gBS->InstallMultipleProtocolInterfaces(&Marker, &gFullBootMarkerGuid, nullptr, nullptr);
    }
  }

  // The menu entries installed next refer to these texts by package GUID and string id.
  HiiAddPackages(&gMgmtAgentStringsGuid, nullptr, MgmtAgentStrings(), nullptr);

  if (gAgent.CiraOffered) InstallStartupMenuEntry(gKzStartupMenuEntryF4Guid, STR_MGMT_CIRA_ENTRY, LaunchCira);
  InstallStartupMenuEntry(gKzStartupMenuEntryF6Guid, STR_MGMT_ME_SETUP_ENTRY, LaunchMeSetup);

  UsbPortPolicyProtocol *UsbPolicy = nullptr;
  // The port policy protocol is optional; without it no admission check is registered and loading
  // goes on.
  if (!EFI_ERROR(LocateProtocol(&UsbPolicy)) && UsbPolicy != nullptr && UsbPolicy->RegisterAdmissionCheck != nullptr)
    UsbPolicy->RegisterAdmissionCheck(UsbAdmissionCheck);

  // The PCD is only ever set to TRUE here. Without a keyboard lock it keeps the value it had.
  if (gAgent.AmtState != nullptr && QueryAmtState(11)) {
    PCD_PROTOCOL *Pcd = nullptr;
    if (!EFI_ERROR(LocateProtocol(&Pcd)) && Pcd != nullptr) Pcd->SetBool(kPcdKeyboardLockToken, TRUE);
  }

  EFI_EVENT StopEvent = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnWatchdogStopTrigger, nullptr, &StopEvent);
  if (EFI_ERROR(Status)) return Status;
  VOID *Registration = nullptr;
  // The event fires for later installations of the trigger protocol, not for one already present
  // at this point.
  return gBS->RegisterProtocolNotify(&gWatchdogStopTriggerGuid, StopEvent, &Registration);
}
