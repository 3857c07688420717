// Remote boot requests: pause, remote Setup entry and remote boot (after the boot-option
// synchronisation), the boot of a redirected drive or of the class of device an ASF special
// command names, the Secure Boot switch-off and restore around a redirected boot, and the USB
// admission check that lets the redirection port through only while redirection is requested.
#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootFile.h"
#include "BootOptionLib/BootOptionLib.h"
#include "BootOptionLib/BootSync.h"
#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/MenuServices.h"
#include "Kz/ModuleGuids.h"
#include "Kz/Settings.h"
#include "MgmtBootAgent/Agent.h"
#include "Pi/Pcd.h"
#include "Uefi/BlockIo.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleFileSystem.h"

namespace {

constexpr UINTN kPcdRedirectionPortToken = 0x119;
constexpr UINT16 kKbcStatusPort = 0x64, kKbcDataPort = 0x60;
constexpr UINT8 kKbcWriteKeyboardOutput = 0xD2, kSpaceScanCode = 0x39;
// The longest wait is 0x20000 polls of 15 microseconds, close to two seconds, before WaitKbc gives
// up.
constexpr UINTN kKbcPolls = 0x20000, kKbcPollMicroseconds = 15;
constexpr UINT8 kUsbMassStorageClass = 8;
const CHAR16 *const kRedirectionPrefix = u"Intel USBr";
constexpr UINTN kRedirectionPrefixChars = 10;

// PciRoot(0x0)/Pci(0x16,0x2)
constexpr UINT8 kRedirectionController[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                            0x00, 0x01, 0x01, 0x06, 0x00, 0x02, 0x16, 0x7F, 0xFF, 0x04, 0x00};

#define SECURE_BOOT_ENABLE_NAME u"SecureBootEnable"
#define RESTORE_BOOT_SETTINGS_NAME u"RestoreBootSettings"

// The device type is the 16-bit word after the 4-byte node header, hence the minimum node length
// of 6. A path that is not BBS gives FALSE for every type, which matters to callers that negate
// the result.
BOOLEAN BbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 Type) {
  if (!kzbol::IsBbsPath(Path) || DevicePathNodeLength(Path) < 6) return FALSE;
  return ReadUnaligned16(reinterpret_cast<const UINT8 *>(Path) + 4) == Type;
}

VOID ClearScreen() {
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
}

// Succeeds once all bits of Mask read as zero in the status port.
EFI_STATUS WaitKbc(UINT8 Mask) {
  for (UINTN I = 0; I < kKbcPolls; ++I) {
    if ((IoRead8(kKbcStatusPort) & Mask) == 0) return EFI_SUCCESS;
    gBS->Stall(kKbcPollMicroseconds);
  }
  return EFI_TIMEOUT;
}

// A space key in the keyboard controller's output buffer: the "press any key to boot from CD"
// prompt of a redirected or optical boot sees a key.
VOID SendSpaceKeystroke() {
  // Status bit 0 is set while the output buffer holds a byte. Waiting for it to clear keeps the
  // injected key from overwriting one that has not been read yet.
  if (!EFI_ERROR(WaitKbc(0x01))) IoWrite8(kKbcStatusPort, kKbcWriteKeyboardOutput);
  // Status bit 1 is set while the controller has not yet taken the last byte written to it, so the
  // scan code waits until the command has been consumed.
  if (!EFI_ERROR(WaitKbc(0x02))) IoWrite8(kKbcDataPort, kSpaceScanCode);
}

// The full path of the first file system whose path begins with the option's path.
EFI_DEVICE_PATH_PROTOCOL *ResolveFileSystemPath(const EFI_DEVICE_PATH_PROTOCOL *OptionPath) {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>())) return nullptr;
  for (EFI_HANDLE H : Handles) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (!EFI_ERROR(HandleProtocol(H, &Path)) && Path != nullptr && DevicePathStartsWith(Path, OptionPath)) return Path;
  }
  return nullptr;
}

// Returns the index of the first matching option, or -1. AllowLegacy adds BBS CD-ROM entries to
// the UEFI ones instead of replacing them, so searches with FALSE and TRUE can return the same
// index.
INTN FindRedirectionOption(const LoadOptionRecord *Options, UINTN Count, BOOLEAN AllowLegacy) {
  for (UINTN I = 0; I < Count; ++I) {
    const LoadOptionRecord &O = Options[I];
    const EFI_DEVICE_PATH_PROTOCOL *Resolved =
        kzbol::IsBbsPath(O.FilePath) ? O.FilePath : ResolveFileSystemPath(O.FilePath);
    // A UEFI option counts only while a file system under its path is present, so an entry left
    // over from an absent drive is passed over.
    if (Resolved == nullptr) continue;
    if (!IsUsbBootOption(&O) || O.Description == nullptr ||
        StrnCmp(O.Description, kRedirectionPrefix, kRedirectionPrefixChars) != 0)
      continue;
    if (!kzbol::IsBbsPath(Resolved) || (AllowLegacy && BbsDeviceType(Resolved, BBS_TYPE_CDROM)))
      return static_cast<INTN>(I);
  }
  return -1;
}

// Block I/O media of the option's device; FALSE when it has none.
BOOLEAN OptionMedia(const LoadOptionRecord &O, BOOLEAN *Removable) {
  if (kzbol::IsBbsPath(O.FilePath)) return FALSE;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(O.FilePath));
  if (!Path) return FALSE;
  if (DevicePathType(Path.get()) == MEDIA_DEVICE_PATH && DevicePathSubType(Path.get()) == MEDIA_HARDDRIVE_DP) {
    // ExpandHardDrivePath works on the pointer itself and may leave a different one or null.
    // Ownership is therefore given up before the call and whatever comes back is taken over after
    // it.
    EFI_DEVICE_PATH_PROTOCOL *Expanded = Path.release();
    ExpandHardDrivePath(&Expanded);
    Path.reset(Expanded);
    if (!Path) return FALSE;
  }
  // LocateDevicePath moves Remaining past the part it matched, while Path keeps the start of the
  // allocation for the release.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path.get();
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &Remaining, &Handle)))
    return FALSE;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &BlockIo)) || BlockIo == nullptr || BlockIo->Media == nullptr) return FALSE;
  *Removable = BlockIo->Media->RemovableMedia;
  return TRUE;
}

enum class Target { Network, HardDisk, Optical };

// HardDisk needs media that is present, fixed and not on USB. Optical asks only for removable
// media and has no USB test. An option whose media cannot be found qualifies for neither.
BOOLEAN UefiQualifies(Target T, const LoadOptionRecord &O) {
  BOOLEAN Removable = FALSE;
  switch (T) {
    case Target::Network: return IsNetworkBootOption(&O);
    case Target::HardDisk: return !IsUsbBootOption(&O) && OptionMedia(O, &Removable) && !Removable;
    case Target::Optical: return OptionMedia(O, &Removable) && Removable;
  }
  return FALSE;
}

BOOLEAN LegacyQualifies(Target T, const LoadOptionRecord &O) {
  switch (T) {
    case Target::Network: return BbsDeviceType(O.FilePath, BBS_TYPE_EMBEDDED_NETWORK);
    case Target::Optical: return BbsDeviceType(O.FilePath, BBS_TYPE_CDROM);
    case Target::HardDisk: {
      if (IsUsbBootOption(&O) || O.OptionalData == nullptr || O.OptionalDataSize < sizeof(UINT16)) return FALSE;
      // The first word of the optional data decides which device types pass. With a BBS CD-ROM
      // path, code 3 is refused because 1 to 8 require a hard drive path, code 22 is accepted
      // because 21 to 28 rule out only the embedded network type, and code 9 is refused whatever
      // the path.
      const UINT16 Code = ReadUnaligned16(O.OptionalData);
      if (Code >= 1 && Code <= 8) return BbsDeviceType(O.FilePath, BBS_TYPE_HARDDRIVE);
      if (Code >= 21 && Code <= 28) return !BbsDeviceType(O.FilePath, BBS_TYPE_EMBEDDED_NETWORK);
      return FALSE;
    }
  }
  return FALSE;
}

// Boots, in entry order, every readable option of the table that qualifies.
VOID WalkOrderTable(const UINT8 *Data, UINTN Size, BOOLEAN Legacy, Target T) {
  if (Data == nullptr || Size < sizeof(KzOrderTable)) return;
  KzOrderTable Table;
  CopyMem(&Table, Data, sizeof Table);
  if (Table.SourceEnabled == 0) return;
  // The stored count is capped at the table's capacity, so a damaged variable cannot index past
  // the local copy.
  const UINTN Count = Table.Count < KZ_ORDER_TABLE_ENTRIES ? Table.Count : KZ_ORDER_TABLE_ENTRIES;
  for (UINTN I = 0; I < Count; ++I) {
    LoadOptionRecord O = {};
    if (EFI_ERROR(ReadBootOption(KzOrderTableOptionNumber(Table, I), &O))) continue;
    if (Legacy ? LegacyQualifies(T, O) : UefiQualifies(T, O)) {
      if (T == Target::Optical) SendSpaceKeystroke();
      else if (T == Target::Network) ClearScreen();
      // A return from the launch means that the system did not stay in that option, and the walk
      // goes on to the next entry. The record must live until then, so it is freed only
      // afterwards.
      LaunchBootOption(&O);
    }
    FreeLoadOption(&O);
  }
}

// Tries the UEFI order before the legacy one. For Optical the two variables are read separately,
// so one that is missing does not stop the other. The other targets boot nothing unless the whole
// policy loads.
VOID BootSpecialCommand(Target T) {
  if (T == Target::Optical) {
    for (UINTN Pass = 0; Pass < 2; ++Pass) {
      const BOOLEAN Legacy = Pass == 1;
      PoolPtr<UINT8> Data;
      UINTN Size = 0;
      if (EFI_ERROR(GetVariable2(Legacy ? KZ_VAR_LEGACY_BOOT_ORDER : KZ_VAR_UEFI_BOOT_ORDER, &gKzVariableGuid,
                                 Data.outVoid(), &Size)))
        continue;
      WalkOrderTable(Data.get(), Size, Legacy, T);
    }
    return;
  }
  // All three maker variables must read, afresh.
  if (!LoadKzBootPolicy(TRUE) || KzBootPolicy.UefiOrder == nullptr || KzBootPolicy.LegacyOrder == nullptr ||
      KzBootPolicy.BootOptions == nullptr)
    return;
  WalkOrderTable(KzBootPolicy.UefiOrder, KzBootPolicy.UefiOrderSize, FALSE, T);
  WalkOrderTable(KzBootPolicy.LegacyOrder, KzBootPolicy.LegacyOrderSize, TRUE, T);
}

VOID StartPowerOnMenu() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  if (EFI_ERROR(HandleProtocol(gImageHandle, &Self)) || Self == nullptr ||
      EFI_ERROR(HandleProtocol(Self->DeviceHandle, &Device)))
    return;
  // The menu is a file in the agent's own firmware volume, so its path is the volume's device path
  // with a file node for the menu's GUID appended.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node;
  FvFileDevicePathNode(&Node, &gPowerOnMenuFileGuid);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePathNode(Device, &Node.Header));
  if (!Path) return;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // LoadImage can fail with a security violation and still hand back an image handle, which has
    // to be unloaded here.
    if (Image != nullptr) gBS->UnloadImage(Image);
    return;
  }
  gBS->StartImage(Image, nullptr, nullptr);
}

// These commands must match the cases in BootRemoteTarget. One listed only there would never get
// past DispatchRemoteRequest, and one listed only here would have the boot options synchronised
// for a boot that is then refused.
BOOLEAN IsHandledSpecialCommand() {
  if (gAgent.RemoteRequest == nullptr) return FALSE;
  switch (gAgent.RemoteRequest->SpecialCommand) {
    case ASF_FORCE_PXE:
    case ASF_FORCE_HARD_DRIVE:
    case ASF_FORCE_HARD_DRIVE_SAFE_MODE:
    case ASF_FORCE_CD_DVD: return TRUE;
    default: return FALSE;
  }
}

[[noreturn]] VOID ColdReset() {
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // ResetSystem is not expected to return; the loop keeps the noreturn promise if it does.
  for (;;) {
  }
}

}  // namespace

// Runs as a cycle over several boots. With redirection active, Secure Boot on and not enforced, it
// writes the marker, switches Secure Boot off and resets. The next boot finds marker 1 and switch
// 0 with redirection still active, so neither branch applies and the boot goes on. Once
// redirection ends, or enforcement is set, the switch returns to 1, the marker is deleted and the
// machine resets again.
VOID SecureBootRestoreCheck() {
  const BOOLEAN Redirection = QueryAmtState(AMT_POSITION_STORAGE_REDIRECTION);
  const BOOLEAN Enforced = QueryAmtState(AMT_POSITION_SECURE_BOOT_ENFORCED);
  UINT8 Enable = 0;
  UINT32 Attributes = 0;
  if (EFI_ERROR(GetVariableFixed(SECURE_BOOT_ENABLE_NAME, &gSecureBootSetupGuid, &Enable, 1, &Attributes))) return;
  UINT8 Restore = 0;
  const BOOLEAN RestoreRead =
      !EFI_ERROR(GetVariableFixed(RESTORE_BOOT_SETTINGS_NAME, &gRestoreBootSettingsGuid, &Restore, 1, nullptr));
  // The marker proves that the switch was turned off here. Without it, a Secure Boot setting that
  // is off for another reason stays as it is.
  if (RestoreRead && Restore == 1 && Enable == 0 && (!Redirection || Enforced)) {
    UINT8 On = 1;
    // The attributes read above are reused because SetVariable rejects an existing variable whose
    // attributes differ.
    gRT->SetVariable(SECURE_BOOT_ENABLE_NAME, &gSecureBootSetupGuid, Attributes, 1, &On);
    // A data size of zero deletes the marker, so the next boot does not take this branch again.
    gRT->SetVariable(RESTORE_BOOT_SETTINGS_NAME, &gRestoreBootSettingsGuid, 0, 0, nullptr);
    ColdReset();
  }
  if (Redirection && Enable == 1 && !Enforced) {
    // The marker first: a power cut between the two writes must not leave Secure Boot off with
    // nothing that turns it back on. A marker next to a switch still at 1 does nothing.
    UINT8 Off = 0, One = 1;
    gRT->SetVariable(RESTORE_BOOT_SETTINGS_NAME, &gRestoreBootSettingsGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One);
    gRT->SetVariable(SECURE_BOOT_ENABLE_NAME, &gSecureBootSetupGuid, Attributes, 1, &Off);
    ColdReset();
  }
}

// Success does not mean that a target booted: after the attempts the result is only the status of
// the legacy BIOS lookup. EFI_NOT_FOUND means there is no usable request, EFI_UNSUPPORTED that
// nothing matches it.
EFI_STATUS EFIAPI BootRemoteTarget() {
  BringUp();
  if (gAgent.AmtState == nullptr || gAgent.RemoteRequest == nullptr) return EFI_NOT_FOUND;
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  // The status is kept and not returned at once, since UEFI targets can boot without the legacy
  // BIOS protocol.
  const EFI_STATUS LegacyStatus = LocateProtocol(&LegacyBios);
  if (gAgent.RemoteRequest->SubCommand != ASF_BOOT_OPTIONS_PRESENT) return EFI_NOT_FOUND;

  if (gMgmtAgent.IsStorageRedirectionActive()) {
    UINTN Count = 0;
    LoadOptionRecord *Options = nullptr;
    if (EFI_ERROR(GetBootOptions(&Options, &Count)) || Options == nullptr) return EFI_UNSUPPORTED;
    const INTN C = FindRedirectionOption(Options, Count, FALSE);
    const INTN D = EFI_ERROR(LegacyStatus) ? -1 : FindRedirectionOption(Options, Count, TRUE);
    if (C < 0 && D < 0) {
      FreeLoadOptions(Options, Count);
      return EFI_UNSUPPORTED;
    }
    ClearScreen();
    SendSpaceKeystroke();
    // The UEFI option goes first; the second launch is reached only if the first one returns.
    if (C >= 0) LaunchBootOption(&Options[C]);
    if (D >= 0) LaunchBootOption(&Options[D]);
    FreeLoadOptions(Options, Count);
    return LegacyStatus;
  }

  Target T;
  switch (gAgent.RemoteRequest->SpecialCommand) {
    case ASF_FORCE_PXE: T = Target::Network; break;
    case ASF_FORCE_HARD_DRIVE:
    case ASF_FORCE_HARD_DRIVE_SAFE_MODE: T = Target::HardDisk; break;
    case ASF_FORCE_CD_DVD: T = Target::Optical; break;
    default: return EFI_UNSUPPORTED;  // before the screen is touched: nothing changes
  }
  ClearScreen();
  BootSpecialCommand(T);
  return LegacyStatus;
}

// Pause comes before Setup entry and Setup entry before remote boot. The first one requested ends
// the dispatch, so a pause or a Setup request leaves a pending remote boot untouched.
VOID EFIAPI DispatchRemoteRequest() {
  MgmtAgentProtocol *Agent = nullptr;
  if (EFI_ERROR(LocateProtocol(&Agent)) || Agent == nullptr) return;
  if (Agent->IsPauseBeforeBootRequested()) {
    if (gST->ConIn != nullptr) {
      UINTN Index = 0;
      // Waits without a timeout. The key is not read here, so it stays queued for whoever reads
      // the console next.
      gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    }
    return;
  }
  if (Agent->IsSetupEntryRequested()) {
    KzAdminAuthorizationProtocol *Auth = nullptr;
    // The menu starts only when the authorization protocol is present and grants access; if it is
    // absent, Setup stays closed.
    if (!EFI_ERROR(LocateProtocol(&Auth)) && Auth != nullptr && Auth->AuthorizeSetupAccess != nullptr &&
        !EFI_ERROR(Auth->AuthorizeSetupAccess()))
      StartPowerOnMenu();
    return;
  }
  if (!Agent->IsRemoteBootPending()) return;
  // A request the remote boot would refuse boots nothing, so it rewrites no boot option either.
  if (!Agent->IsStorageRedirectionActive() && !IsHandledSpecialCommand()) return;
  // The controller and everything below it are connected before the synchronisation and the boot,
  // because FindRedirectionOption can resolve a UEFI option only through a file system handle that
  // already exists.
  if (!EFI_ERROR(ConnectDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kRedirectionController)))) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining =
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(kRedirectionController));
    EFI_HANDLE Handle = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Remaining, &Handle)))
      gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  SyncBootOptions();
  Agent->BootRemoteTarget();
}

// TRUE admits the device. A mass storage interface must first pass the USB storage setting,
// whichever port it is on; the port test follows and can still refuse it.
BOOLEAN EFIAPI UsbAdmissionCheck(VOID *Device, EFI_USB_INTERFACE_DESCRIPTOR *Interface, VOID *Context, UINT8 Port) {
  if (Device == nullptr || Context == nullptr) return TRUE;
  if (Interface != nullptr && Interface->InterfaceClass == kUsbMassStorageClass) {
    UINT8 Options[KZ_BOOT_OPTIONS_SIZE];
    // A settings variable that cannot be read counts as USB storage switched off.
    if (EFI_ERROR(GetVariableFixed(KZ_VAR_BOOT_OPTIONS, &gKzVariableGuid, Options, sizeof Options, nullptr)) ||
        Options[KZ_BOOT_OPTIONS_USB_STORAGE_BOOT] == 0)
      return FALSE;
  }
  PCD_PROTOCOL *Pcd = nullptr;
  LocateProtocol(&Pcd);
  const UINT32 Family = PchFamily();
  const BOOLEAN HasPort = Family == 1 || Family == 2;
  // The redirection port is 15 for family 1 and 11 for family 2, while other families have none.
  // On family 1, port 11 is therefore an ordinary port.
  if (HasPort && Port == (Family == 1 ? 15 : 11)) {
    BringUp();
    if (!gMgmtAgent.IsStorageRedirectionActive()) return FALSE;
    if (Pcd != nullptr) Pcd->SetBool(kPcdRedirectionPortToken, TRUE);
    return TRUE;
  }
  // An admission on any other port clears the token again, so it reflects the latest admitted
  // device. The refusals above leave it unchanged.
  if (Pcd != nullptr) Pcd->SetBool(kPcdRedirectionPortToken, FALSE);
  return TRUE;
}
