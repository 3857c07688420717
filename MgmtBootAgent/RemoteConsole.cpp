// The remote console: the serial-over-LAN terminal added to or removed from the console
// variables, ConIn emptied while the remote console locks the keyboard (and given back after),
// and the 80x24 text mode while serial-over-LAN is active.
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "MgmtBootAgent/Agent.h"

namespace {

#define KZ_SOL_PREFIX                                                                                             \
  0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, /* PciRoot(0x0) */                      \
      0x01, 0x01, 0x06, 0x00, 0x03, 0x16,                                 /* Pci(0x16,0x3) */                     \
      0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, \
      0x01, /* Uart(115200,8,N,1) */ 0x03, 0x0A, 0x14, 0x00
constexpr UINT8 kSolVt100Plus[] = {KZ_SOL_PREFIX, 0x0B, 0xC7, 0xAE, 0x7B, 0xE0, 0x57, 0x76, 0x4C, 0x8E, 0x87,
                                   0x2F,          0x9E, 0x28, 0x08, 0x83, 0x43, 0x7F, 0xFF, 0x04, 0x00};
constexpr UINT8 kSolPcAnsi[] = {KZ_SOL_PREFIX, 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C,
                                0x00,          0x90, 0x27, 0x3F, 0xC1, 0x4D, 0x7F, 0xFF, 0x04, 0x00};
static_assert(sizeof kSolPcAnsi == 12 + 6 + 19 + 20 + 4);

#define ME_OPTIONS_NAME u"MeOptions"
constexpr UINTN kMeOptionsSize = 42;
constexpr UINTN kMeOptionsTerminalByte = 1;

const CHAR16 *const kConsoleNames[] = {u"ConIn", u"ConOut", u"ErrOut", u"ConInDev", u"ConOutDev", u"ErrOutDev"};

EFI_DEVICE_PATH_PROTOCOL *Path(const UINT8 *Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes));
}

// The two instances agree over the shorter of their lengths, end nodes left out.
BOOLEAN MatchesOverShorter(const EFI_DEVICE_PATH_PROTOCOL *Instance, UINTN InstanceSize,
                           const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN A = InstanceSize - 4, B = GetDevicePathSize(Path) - 4;
  return CompareMem(Instance, Path, A < B ? A : B) == 0;
}

BOOLEAN EqualsInstance(const EFI_DEVICE_PATH_PROTOCOL *Instance, UINTN InstanceSize,
                       const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return InstanceSize == GetDevicePathSize(Path) && CompareMem(Instance, Path, InstanceSize - 4) == 0;
}

// Value's instances without those Drop matches; the caller owns the result (NULL when none is left).
EFI_DEVICE_PATH_PROTOCOL *WithoutMatching(const EFI_DEVICE_PATH_PROTOCOL *Value, const EFI_DEVICE_PATH_PROTOCOL *Drop) {
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
  while (Walk != nullptr) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(GetNextDevicePathInstance(&Walk, &Size));
    if (!Instance) break;
    if (MatchesOverShorter(Instance.get(), Size, Drop)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Grown = AppendDevicePathInstance(Result, Instance.get());
    FreePool(Result);
    Result = Grown;
  }
  return Result;
}

VOID LockModifier(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  *Path = nullptr;
  *Size = 0;
}

VOID EFIAPI EmptyNotify(EFI_EVENT, VOID *) {}

MgmtAgentProtocol *InitializedAgent() {
  MgmtAgentProtocol *Agent = nullptr;
  if (EFI_ERROR(LocateProtocol(&Agent)) || Agent == nullptr) return nullptr;
  Agent->Initialize(gImageHandle, gST);
  return Agent;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *SolTerminalPath() {
  UINT8 Options[kMeOptionsSize];
  if (!EFI_ERROR(GetVariableFixed(ME_OPTIONS_NAME, &gKzVariableGuid, Options, sizeof Options, nullptr)) &&
      Options[kMeOptionsTerminalByte] != 0)
    return Path(kSolVt100Plus);
  return Path(kSolPcAnsi);
}

EFI_STATUS UpdateConsoleVariable(UINTN Kind, const EFI_DEVICE_PATH_PROTOCOL *AddPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *RemovePath) {
  if (Kind > 5) return EFI_INVALID_PARAMETER;
  if (AddPath == RemovePath) return EFI_UNSUPPORTED;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Value;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable2(kConsoleNames[Kind], &gEfiGlobalVariableGuid, Value.outVoid(), &Size);
  // Only an absent variable starts empty: rewriting one that did not read would lose it.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  if (Value && !IsDevicePathValid(Value.get(), Size)) Value.reset();
  if (Value && RemovePath != nullptr) Value.reset(WithoutMatching(Value.get(), RemovePath));
  if (AddPath != nullptr) {
    BOOLEAN Present = FALSE;
    for (EFI_DEVICE_PATH_PROTOCOL *Walk = Value.get(); Walk != nullptr && !Present;) {
      UINTN InstanceSize = 0;
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(GetNextDevicePathInstance(&Walk, &InstanceSize));
      if (!Instance) break;
      Present = EqualsInstance(Instance.get(), InstanceSize, AddPath);
    }
    if (!Present) {
      if (Value) Value.reset(WithoutMatching(Value.get(), AddPath));
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Grown(AppendDevicePathInstance(Value.get(), AddPath));
      if (!Grown) return EFI_OUT_OF_RESOURCES;
      Value.reset(Grown.release());
    }
  }
  const UINT32 Attributes =
      Kind <= 2 ? KZ_VAR_NV_BS_RT : (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  return gRT->SetVariable(kConsoleNames[Kind], &gEfiGlobalVariableGuid, Attributes, GetDevicePathSize(Value.get()),
                          Value.get());
}

VOID ReplaceConIn(CONIN_MODIFIER Modifier) {
  CHAR16 BackupName[20], ModifyName[20];  // 40-byte buffers
  UnicodeSPrint(BackupName, sizeof BackupName, u"%sBackup", u"ConIn");
  UnicodeSPrint(ModifyName, sizeof ModifyName, u"%sModify", u"ConIn");
  PoolPtr<UINT8> ConIn, Backup, Modify;
  UINTN ConInSize = 0, BackupSize = 0, ModifySize = 0;
  const EFI_STATUS ConInStatus = GetVariable2(u"ConIn", &gEfiGlobalVariableGuid, ConIn.outVoid(), &ConInSize);
  const EFI_STATUS BackupStatus = GetVariable2(BackupName, &gConsoleBackupVariableGuid, Backup.outVoid(), &BackupSize);
  const EFI_STATUS ModifyStatus = GetVariable2(ModifyName, &gConsoleBackupVariableGuid, Modify.outVoid(), &ModifySize);
  // A variable the store failed to read is not an absent one: change nothing this boot.
  const EFI_STATUS Reads[] = {ConInStatus, BackupStatus, ModifyStatus};
  for (EFI_STATUS S : Reads)
    if (EFI_ERROR(S) && S != EFI_NOT_FOUND) return;
  const BOOLEAN Replaced = !EFI_ERROR(ModifyStatus);

  // The writes run so that a power cut between any two leaves a state the next boot undoes:
  // the backup exists before the marker says ConIn is replaced, and ConIn is back before the
  // marker goes. A write that fails stops there, so ConIn is never replaced without a backup
  // and a marker, and never left empty with them gone. Deleting what is absent is no failure.
  if (Modifier != nullptr && !Replaced) {
    const EFI_STATUS Saved =
        gRT->SetVariable(BackupName, &gConsoleBackupVariableGuid, KZ_VAR_NV_BS_RT, ConInSize, ConIn.get());
    if (EFI_ERROR(Saved) && !(!ConIn && Saved == EFI_NOT_FOUND)) return;
    const UINT8 One = 1;
    if (EFI_ERROR(gRT->SetVariable(ModifyName, &gConsoleBackupVariableGuid, KZ_VAR_NV_BS_RT, 1, &One))) return;
    EFI_DEVICE_PATH_PROTOCOL *Copy =
        ConIn ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(ConInSize, ConIn.get())) : nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Result = Copy;
    UINTN Size = Copy ? ConInSize : 0;
    Modifier(&Result, &Size);
    gRT->SetVariable(u"ConIn", &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Result ? Size : 0, Result);
    if (Result != Copy) FreePool(Result);
    FreePool(Copy);
  } else if (Modifier == nullptr && Replaced) {
    const EFI_STATUS Restored =
        gRT->SetVariable(u"ConIn", &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Backup ? BackupSize : 0, Backup.get());
    if (EFI_ERROR(Restored) && !(!Backup && Restored == EFI_NOT_FOUND)) return;
    gRT->SetVariable(ModifyName, &gConsoleBackupVariableGuid, 0, 0, nullptr);
    gRT->SetVariable(BackupName, &gConsoleBackupVariableGuid, 0, 0, nullptr);
  }
}

VOID EFIAPI OnConsoleSetupTrigger(EFI_EVENT, VOID *) {
  MgmtAgentProtocol *Agent = InitializedAgent();
  if (Agent == nullptr) return;
  ReplaceConIn(Agent->IsKeyboardLocked() ? LockModifier : nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Sol = nullptr;
  if (!Agent->QueryData(MGMT_QUERY_SOL_DEVICE_PATH, &Sol) || Sol == nullptr) return;
  const BOOLEAN Active = Agent->IsSerialConsoleActive();
  if (Active) Agent->PerformAction(MGMT_ACTION_INSTALL_SERIAL_CONSOLE_MARKER);
  for (UINTN Kind = 0; Kind <= 2; ++Kind) UpdateConsoleVariable(Kind, Active ? Sol : nullptr, Active ? nullptr : Sol);
}

VOID EFIAPI PrepareConsoleMode() {
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EmptyNotify, nullptr, &gConsoleModeEventGroupGuid,
                                    &Event))) {
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == nullptr || Out->Mode == nullptr) return;
  MgmtAgentProtocol *Agent = InitializedAgent();
  if (Agent == nullptr || !Agent->IsSerialConsoleActive()) return;
  INT32 Chosen = -1;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows)) || Columns != 80) continue;
    Chosen = Mode;
    if (Rows == 24) break;
  }
  if (Chosen >= 0 && Chosen != Out->Mode->Mode) Out->SetMode(Out, static_cast<UINTN>(Chosen));
}
