// The management-engine emulation for machines without one (OVMF, the host model): publishes
// the management engine's protocols, records, HOBs and MEBx variable from the scenario in the
// KzMeEmulation variable, and logs what the boot path sends it on the console, one line each.
// No variable, or one it cannot read: nothing is published, as on a machine without an engine.
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kz/ManagementEngine.h"
#include "Kz/Platform.h"
#include "Pi/Hob.h"
#include "Platform/Me/MeEmulation.h"
#include "Uefi/SimpleText.h"

using kzme::MeScenario;

namespace {

constinit MeScenario gScenario;
RemoteBootOptions gRemote;

// The policy table: a header, one block of another kind, then the boot policy block.
struct KZ_PACKED PolicyTable {
  MePolicyProtocol Header;
  MeConfigBlockHeader Other;
  UINT8 OtherData[4];
  MeBootPolicyBlock Boot;
};
PolicyTable gPolicy;
UINT32 gLoggedFlags;

constexpr EFI_GUID kOtherBlockGuid = {0x1B5C7E0A, 0x3F62, 0x4D9B, {0xA1, 0x2E, 0x70, 0x5D, 0xC4, 0x8B, 0x19, 0x3F}};

VOID Log(const CHAR16 *Format, ...) {
  CHAR16 Buffer[200];
  va_list Args;
  va_start(Args, Format);
  UnicodeVSPrint(Buffer, sizeof Buffer - 2 * sizeof(CHAR16), Format, Args);
  va_end(Args);
  if (gST->ConOut == nullptr) return;
  gST->ConOut->OutputString(gST->ConOut, Buffer);
  gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
}

template <UINTN Position> EFI_STATUS EFIAPI AmtQuery(AmtStateProtocol *, BOOLEAN *State) {
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  *State = (gScenario.AmtTrue >> Position) & 1 ? TRUE : FALSE;
  return EFI_SUCCESS;
}
AMT_STATE_QUERY gAmtTable[13] = {AmtQuery<1>,  AmtQuery<2>,  AmtQuery<3>, AmtQuery<4>, AmtQuery<5>,
                                 AmtQuery<6>,  AmtQuery<7>,  AmtQuery<8>, AmtQuery<9>, AmtQuery<10>,
                                 AmtQuery<11>, AmtQuery<12>, AmtQuery<13>};
static_assert(sizeof gAmtTable == sizeof(AmtStateProtocol));

EFI_STATUS EFIAPI GetRemoteBootOptions(RemoteBootOptionsProtocol *, RemoteBootOptions **Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  *Record = &gRemote;
  return EFI_SUCCESS;
}
RemoteBootOptionsProtocol gRemoteProtocol = {nullptr, nullptr, nullptr, GetRemoteBootOptions};

EFI_STATUS EFIAPI SendMessage(UINT32 Device, UINT32 *Message, UINT32 Length, UINT8 HostAddress, UINT8 MeAddress) {
  if (Message == nullptr || Length > 64) return EFI_INVALID_PARAMETER;
  CHAR16 Hex[64 * 3 + 1] = {};
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Message);
  UINTN At = 0;
  for (UINT32 i = 0; i < Length; ++i)
    At += UnicodeSPrint(Hex + At, sizeof Hex - At * sizeof(CHAR16), u" %02x", Bytes[i]);
  Log(u"[me] message device=%u host=%u me=%u len=%u:%s", Device, HostAddress, MeAddress, Length, Hex);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetStatus(UINT32 *Status) {
  if (Status == nullptr) return EFI_INVALID_PARAMETER;
  *Status = gScenario.Status;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetMode(UINT32 *Mode) {
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = gScenario.Mode;
  return EFI_SUCCESS;
}
MeInterfaceProtocol gMei = {nullptr, nullptr, SendMessage, nullptr, nullptr, nullptr, nullptr, GetStatus, GetMode};

BOOLEAN EFIAPI IsManufacturingMode() { return gScenario.Manufacturing == 1; }
KzManufacturingModeProtocol gMfg = {IsManufacturingMode};

// The agent writes the flag word in place; a change shows in the log at the next tick (firmware
// only: a periodic timer would keep the host model's virtual clock from running dry).
[[maybe_unused]] VOID EFIAPI WatchPolicyFlags(EFI_EVENT, VOID *) {
  const UINT32 Flags = ReadUnaligned32(&gPolicy.Boot.Flags);
  if (Flags == gLoggedFlags) return;
  gLoggedFlags = Flags;
  Log(u"[me] policy flags=0x%08x", Flags);
}

VOID BuildPolicyTable() {
  gPolicy.Header.Header.Size = sizeof gPolicy;
  gPolicy.Header.BlockCount = 2;
  gPolicy.Other.Size = sizeof gPolicy.Other + sizeof gPolicy.OtherData;
  gPolicy.Other.Guid = kOtherBlockGuid;
  gPolicy.Boot.Header.Size = sizeof gPolicy.Boot;
  gPolicy.Boot.Header.Guid = gMeBootPolicyBlockGuid;
  gPolicy.Boot.Flags = gScenario.PolicyFlags;
  gLoggedFlags = gScenario.PolicyFlags;
}

UINT8 *AppendGuidHob(UINT8 *At, const EFI_GUID &Name, const VOID *Data, UINTN Size) {
  const UINTN Length = sizeof(EFI_HOB_GUID_TYPE) + ((Size + 7) & ~UINTN(7));
  ZeroMem(At, Length);
  WriteUnaligned16(At, EFI_HOB_TYPE_GUID_EXTENSION);
  WriteUnaligned16(At + 2, static_cast<UINT16>(Length));
  CopyMem(At + 8, &Name, sizeof Name);
  CopyMem(At + sizeof(EFI_HOB_GUID_TYPE), Data, Size);
  return At + Length;
}

// A copy of the HOB list with the engine's GUID HOBs before its end, published in its place (a
// new list with a hand-off header when the firmware has none).
EFI_STATUS PublishHobs() {
  const UINT8 *Old = nullptr;
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
    if (CompareGuid(&gST->ConfigurationTable[i].VendorGuid, &gEfiHobListGuid))
      Old = static_cast<const UINT8 *>(gST->ConfigurationTable[i].VendorTable);
  UINTN Keep = 0;  // bytes before the end HOB
  if (Old != nullptr) {
    while (ReadUnaligned16(Old + Keep) != EFI_HOB_TYPE_END_OF_HOB_LIST && ReadUnaligned16(Old + Keep + 2) >= 8)
      Keep += ReadUnaligned16(Old + Keep + 2);
  }
  AmtPlatformData Platform = {};
  Platform.Flags = gScenario.PlatformFlags;
  Platform.OsWatchdogTimeout = gScenario.OsTimeout;
  Platform.FirmwareWatchdogTimeout = gScenario.FirmwareTimeout;
  MePlatformInfo Info = {};
  Info.Info = gScenario.PlatformInfo;
  const UINT32 Status = gScenario.FirmwareStatus;
  const UINTN Size = (Keep ? Keep : sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) + 3 * sizeof(EFI_HOB_GUID_TYPE) + 40 + 32 + 8 +
                     sizeof(EFI_HOB_GENERIC_HEADER);
  auto *List = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (List == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8 *At = List;
  if (Keep) {
    CopyMem(List, Old, Keep);
    At += Keep;
  } else {
    WriteUnaligned16(At, EFI_HOB_TYPE_HANDOFF);
    WriteUnaligned16(At + 2, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
    At += sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  }
  if (!(gScenario.Absent & KZ_ME_ABSENT_PLATFORM))
    At = AppendGuidHob(At, gAmtPlatformDataHobGuid, &Platform, sizeof Platform);
  if (!(gScenario.Absent & KZ_ME_ABSENT_INFO)) At = AppendGuidHob(At, gMePlatformInfoHobGuid, &Info, sizeof Info);
  if (!(gScenario.Absent & KZ_ME_ABSENT_FWSTS))
    At = AppendGuidHob(At, gMeFirmwareStatusHobGuid, &Status, sizeof Status);
  WriteUnaligned16(At, EFI_HOB_TYPE_END_OF_HOB_LIST);
  WriteUnaligned16(At + 2, sizeof(EFI_HOB_GENERIC_HEADER));
  if (ReadUnaligned16(List) == EFI_HOB_TYPE_HANDOFF)
    WriteUnaligned64(List + __builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
                     reinterpret_cast<UINTN>(At));
  // Published for the rest of boot.
  return gBS->InstallConfigurationTable(&gEfiHobListGuid, List);
}

// The engine's interface device (bus 0, device 22, function 0) reads as hidden, so the agent
// takes the firmware status word from the HOB.
constexpr UINT64 kHeciConfigBase = 0xF80B0000ull;
BOOLEAN EFIAPI ReadPcieWindow(UINT64 Address, UINT8 Width, UINT64 *Value) {
  if (Address < kHeciConfigBase || Address - kHeciConfigBase >= 0x1000) return FALSE;
  *Value = ~0ull >> (64 - 8 * Width);
  return TRUE;
}
KZ_PCIE_WINDOW_PROTOCOL gPcieWindow = {ReadPcieWindow};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CHAR8 Text[KZ_ME_SCENARIO_MAX_SIZE];
  UINTN Size = sizeof Text;
  EFI_STATUS Status = gRT->GetVariable(KZ_ME_EMULATION_VARIABLE, &gKzMeEmulationVariableGuid, nullptr, &Size, Text);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;  // no management engine on this machine
  if (EFI_ERROR(Status) || !kzme::ParseScenario(Text, Size, &gScenario)) {
    Log(u"[me] scenario refused status=%r", EFI_ERROR(Status) ? Status : EFI_INVALID_PARAMETER);
    return EFI_SUCCESS;
  }
  // What the raw read of the engine's interface device gives on this machine (OVMF on q35: 0,
  // as nothing is mapped there), before the window answers it as hidden.
  Log(u"[me] emulation up absent=0x%02x raw-device-id=0x%04x", gScenario.Absent,
      MmioRead16(ME_FWSTS_DEVICE_ID_ADDRESS));
  EFI_HANDLE WindowHandle = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&WindowHandle, &ProtocolGuidOf<KZ_PCIE_WINDOW_PROTOCOL>::Value, &gPcieWindow,
                                         nullptr);

  CopyMem(&gRemote, gScenario.Remote, sizeof gRemote);
  BuildPolicyTable();
  PublishHobs();
  if (!(gScenario.Absent & KZ_ME_ABSENT_MEBX))
    gRT->SetVariable(MEBX_SETUP_VARIABLE_NAME, &gMebxSetupVariableGuid,
                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, gScenario.MebxSize, gScenario.Mebx);

  EFI_HANDLE Handle = nullptr;
  const struct {
    UINT32 Bit;
    const EFI_GUID *Guid;
    VOID *Interface;
  } kProtocols[] = {
      {KZ_ME_ABSENT_AMT, &gAmtStateProtocolGuid, gAmtTable},
      {KZ_ME_ABSENT_REMOTE, &gRemoteBootOptionsProtocolGuid, &gRemoteProtocol},
      {KZ_ME_ABSENT_POLICY, &gMePolicyProtocolGuid, &gPolicy},
      {KZ_ME_ABSENT_MEI, &gMeInterfaceProtocolGuid, &gMei},
  };
  for (const auto &P : kProtocols)
    if (!(gScenario.Absent & P.Bit)) gBS->InstallMultipleProtocolInterfaces(&Handle, P.Guid, P.Interface, nullptr);
  if (gScenario.Manufacturing >= 0)
    gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzManufacturingModeProtocolGuid, &gMfg, nullptr);

#if defined(KZ_EFI)
  // The host model's tests read the block directly; a periodic timer there would keep its
  // virtual clock from ever running dry.
  if (!(gScenario.Absent & KZ_ME_ABSENT_POLICY)) {
    EFI_EVENT Timer = nullptr;
    if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchPolicyFlags, nullptr, &Timer)))
      gBS->SetTimer(Timer, TimerPeriodic, 100000);  // 10 ms
  }
#endif
  return EFI_SUCCESS;
}
