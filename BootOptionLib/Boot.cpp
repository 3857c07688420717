// Booting one load option.
#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootFile.h"

#include "BootOptionLib/BootPolicy.h"
#include "BootOptionLib/LaunchBootInternal.h"
#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleText.h"

KzLegacyBootHandlerFn KzLegacyBootHandler = nullptr;
KzLegacyRefreshHandlerFn KzLegacyRefreshHandler = nullptr;

namespace {

constexpr UINTN kWatchdogSeconds = 300;
constexpr UINT32 kModeValueBitLocker = 2;
constexpr UINTN kFactoryConfigModeSwitchByte = 19;

VOID EFIAPI EmptyNotify(EFI_EVENT, VOID *) {}

BOOLEAN IsFirmwareVolumeTarget(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value, &Remaining, &Handle));
}

VOID SignalReadyToBoot() {
  kzbol::ReportStatus(EFI_PROGRESS_CODE, KZ_STATUS_READY_TO_BOOT);
  if (gST->Hdr.Revision < 0x00020000) return;
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(
          gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr, &gEfiEventReadyToBootGuid, &Event)))
    return;
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

VOID ClearConsole() {
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
}

// Mode switch around a BitLocker boot: remembers the value to restore.
struct ModeSwitch {
  BOOLEAN Switched = FALSE;
  UINT32 Saved = 0;

  VOID Enter() {
    KzModeSelectProtocol *Mode = nullptr;
    if (EFI_ERROR(LocateProtocol(&Mode))) return;
    PoolPtr<UINT8> Flags;
    UINTN Size = 0;
    if (EFI_ERROR(GetVariable2(u"FactoryConfigFlags", &gKzFactoryVariableGuid, Flags.outVoid(), &Size))) return;
    if (Size <= kFactoryConfigModeSwitchByte || Flags.get()[kFactoryConfigModeSwitchByte] == 0) return;
    if (!kzbol::PcdBool(kzbol::kPcdBitLockerModeSwitch)) return;
    Switched = TRUE;
    Mode->GetModeValue(&Saved);
    Mode->SetModeValue(kModeValueBitLocker);
  }
  VOID Restore() {
    if (!Switched) return;
    KzModeSelectProtocol *Mode = nullptr;
    if (!EFI_ERROR(LocateProtocol(&Mode))) Mode->SetModeValue(Saved);
    Switched = FALSE;
  }
};

// Gives the option a Boot#### number: its own stored one, the one an earlier boot of it left
// outside BootOrder, or a fresh variable there. When the store cannot tell whether the option is
// stored, nothing is written.
EFI_STATUS EnsureStoredNumber(LoadOptionRecord *Option, UINT16 *Number) {
  EFI_STATUS Status = FindBootOptionNumber(Option, Number);
  if (Status != EFI_NOT_FOUND) return Status;
  UINT16 Free = 0;
  BOOLEAN Stored = FALSE;
  KZ_TRY(kzbol::FindUnlistedBootOptionNumber(Option, &Free, &Stored));
  if (Stored) {
    *Number = Free;
    return EFI_SUCCESS;
  }
  // The option stays outside BootOrder, where no maker entry applies to it, so a table that
  // cannot be cleaned now does not stop the boot; the entry goes at the table's next write.
  kzbol::ForgetMakerEntries(Free);
  UINTN Own = Option->OptionNumber;
  Option->OptionNumber = Free;
  Status = WriteLoadOptionVariable(Option);
  Option->OptionNumber = Own;
  KZ_TRY(Status);
  *Number = Free;
  return EFI_SUCCESS;
}

}  // namespace

VOID BootLoadOption(LoadOptionRecord *Option) {
  if (Option == nullptr) return;
  if (Option->FilePath == nullptr) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }
  if (!IsBootOptionAllowed(Option)) {
    Option->Status = EFI_UNSUPPORTED;
    return;
  }
  UINT16 Number = 0;
  EFI_STATUS Status = EnsureStoredNumber(Option, &Number);
  if (EFI_ERROR(Status)) {
    Option->Status = Status;
    return;
  }
  if (Option->BootNext) gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  SetVariableReportingErrors(u"BootCurrent", &gEfiGlobalVariableGuid, KZ_VAR_BS_RT, sizeof(Number), &Number);

  if (!IsFirmwareVolumeTarget(Option->FilePath)) SignalReadyToBoot();

  const BOOLEAN Legacy = kzbol::IsBbsPath(Option->FilePath);
  EFI_HANDLE Image = nullptr;
  if (Option->FilePath->Type != BBS_DEVICE_PATH) {
    EFI_DEVICE_PATH_PROTOCOL *Resolved = DuplicateDevicePath(Option->FilePath);
    UINTN FileSize = 0;
    PoolPtr<VOID> File;
    Status = Resolved ? LoadBootFileBuffer(&Resolved, File.outVoid(), &FileSize) : EFI_OUT_OF_RESOURCES;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(Resolved);
    if (EFI_ERROR(Status)) {
      kzbol::ReportStatus(EFI_ERROR_CODE | EFI_ERROR_MINOR, KZ_STATUS_BOOT_OPTION_LOAD_ERROR);
      Option->Status = Status;
      return;
    }
    kzbol::ReportStatus(EFI_PROGRESS_CODE, KZ_STATUS_OS_LOADER_LOAD);
    Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), File.get(), FileSize, &Image);
    File.reset();
    Path.reset();
    if (EFI_ERROR(Status)) {
      // An image refused by verification may still have been given a handle; it is not kept.
      if (Image != nullptr) gBS->UnloadImage(Image);
      if (Status == EFI_SECURITY_VIOLATION) SecureBootFailurePrompt();
      kzbol::ReportStatus(EFI_ERROR_CODE | EFI_ERROR_MINOR, KZ_STATUS_BOOT_OPTION_LOAD_ERROR);
      Option->Status = Status;
      return;
    }
  }

  if ((Option->Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT &&
      kzbol::PcdBool(kzbol::kPcdAdjustMemoryTypeInfo)) {
    UpdateMemoryTypeInformation();
  }

  ModeSwitch Mode;
  if (BootTargetHasBitLocker(Option)) Mode.Enter();
  if (BootTargetHasBitLocker(Option) && IsReducedBootPath() && !kzbol::PcdBool(kzbol::kPcdBitLockerUsbConnected) &&
      ConnectUsbHostControllers() == EFI_SUCCESS) {
    kzbol::PcdSetBool(kzbol::kPcdBitLockerUsbConnected, TRUE);
  }

  if (Legacy || Image == nullptr) {
    // BootCurrent stays set: the legacy handler owns the rest of the attempt.
    if (KzLegacyBootHandler == nullptr) {
      Option->Status = EFI_UNSUPPORTED;
      return;
    }
    KzLegacyBootHandler(Option);
    Mode.Restore();
    return;
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(HandleProtocol(Image, &Loaded))) {
    Loaded->LoadOptions = Option->OptionalData;
    Loaded->LoadOptionsSize = Option->OptionalDataSize;
    Loaded->ParentHandle = nullptr;
  }
  gBS->SetWatchdogTimer(kWatchdogSeconds, 0, 0, nullptr);
  kzbol::ReportStatus(EFI_PROGRESS_CODE, KZ_STATUS_OS_LOADER_START);
  Status = gBS->StartImage(Image, &Option->ExitDataSize, &Option->ExitData);
  // As the caller of StartImage we own the exit data; nothing reads it, and left in the record
  // it would outlive the record, whose owners free only its own three buffers.
  FreePool(Option->ExitData);
  Option->ExitData = nullptr;
  Option->ExitDataSize = 0;

  Mode.Restore();
  Option->Status = Status;
  if (EFI_ERROR(Status)) kzbol::ReportStatus(EFI_ERROR_CODE | EFI_ERROR_MINOR, KZ_STATUS_BOOT_OPTION_FAILED);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  EFI_BOOT_LOGO_PROTOCOL *Logo = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Logo))) Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
  gRT->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

VOID LaunchBootOption(LoadOptionRecord *Option) {
  if (IsNetworkBootOption(Option)) {
    KzNetworkBootPrepareProtocol *Prepare = nullptr;
    if (!EFI_ERROR(LocateProtocol(&Prepare))) Prepare->Prepare();
    ClearConsole();
  }
  BootLoadOption(Option);
  ClearConsole();
}
