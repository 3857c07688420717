/*
 * Stands in for the firmware services that a picker run calls, and keeps a record of what it asked
 * of them. SetUp provides the dialog, the file explorer and a fake loader on two disks, and swaps
 * two service table entries for wrappers that record and forward; TearDown puts those entries
 * back. The service callbacks are plain functions with no context argument, so script and results
 * pass through the shared S() and gGop. Graphics and the legacy BIOS exist only once a test
 * installs them, which has to happen after SetUp and before RunPicker.
 */
#include "BootPickerFixture.h"

#include <cstring>

#include "Csm/LegacyBios.h"

namespace bptest {

// One object serves the whole process. SetUp resets it by assignment, so within a test it keeps
// collecting over several runs unless the test clears a list itself.
Scripted &S() {
  static Scripted s;
  return s;
}

namespace {

const EFI_GUID kLoaderGuid = kzhost::ParseGuid("99999999-0000-0000-0000-0000000000C1");
const char *kDiskPath = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *kUsbDiskPath = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";

std::u16string Str(const CHAR16 *s) { return s ? std::u16string(s) : std::u16string(); }

// The call is recorded before Answer runs, so an answer can pick from the items just shown. A
// nullopt answer becomes EFI_NOT_READY and leaves *Selection unwritten.
EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *Reserved, DialogLineList Header, DialogOptionList Options,
                                 BOOLEAN F1, BOOLEAN F2, UINT16 R16, UINT64 *Selection, BOOLEAN F3, BOOLEAN F4) {
  MenuCall c{Str(Title),
             {},
             {},
             Header == nullptr,
             Reserved == nullptr,
             F1 == TRUE && F2 == TRUE && R16 == 0 && F3 == FALSE && F4 == FALSE};
  // The option list ends at a null pointer, and a null list counts as empty.
  for (UINTN i = 0; Options && Options[i]; ++i) {
    c.Texts.push_back(Str(Options[i]->Text));
    c.Values.push_back(Options[i]->Value);
  }
  S().Menus.push_back(c);
  auto pick = S().Answer(c);
  if (!pick) return EFI_NOT_READY;
  *Selection = *pick;
  return EFI_SUCCESS;
}

// The filter is recorded before the script runs, so an Explorer script can read it from
// ExplorerFilters.back(). Only the pointer is kept, so it must be read while its owner still holds
// the filter. With no script the outputs stay untouched.
EFI_STATUS EFIAPI ChooseFile(const KzFileFilter *Filter, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **Path) {
  S().ExplorerFilters.push_back(Filter);
  if (!S().Explorer) return EFI_NOT_FOUND;
  return S().Explorer(Description, Path);
}

struct FakeGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};
FakeGop gGop;

// The information block comes from pool and is the caller's to free. Modes listed in
// FailingQueries fail although they are in range, which lets a test put a gap in the mode table.
EFI_STATUS EFIAPI GopQuery(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  auto &s = S();
  if (Mode >= s.Modes.size()) return EFI_INVALID_PARAMETER;
  if (std::find(s.FailingQueries.begin(), s.FailingQueries.end(), Mode) != s.FailingQueries.end())
    return EFI_DEVICE_ERROR;
  VOID *p = nullptr;
  if (kzhost::Machine::Current().BootServices()->AllocatePool(EfiBootServicesData, sizeof **Info, &p))
    return EFI_OUT_OF_RESOURCES;
  auto *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(p);
  std::memset(info, 0, sizeof *info);
  info->HorizontalResolution = s.Modes[Mode].first;
  info->VerticalResolution = s.Modes[Mode].second;
  *Info = info;
  *Size = sizeof *info;
  return EFI_SUCCESS;
}
// Only the mode number changes. gGop.Info stays zeroed, so resolutions have to be read through
// GopQuery.
EFI_STATUS EFIAPI GopSet(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
  if (This != &gGop.Gop) return EFI_INVALID_PARAMETER;
  if (Mode >= S().Modes.size()) return EFI_UNSUPPORTED;
  S().SetModes.push_back(Mode);
  gGop.Mode.Mode = Mode;
  return EFI_SUCCESS;
}

decltype(EFI_RUNTIME_SERVICES::GetVariable) gRealGetVariable;
EFI_STATUS EFIAPI CountingGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attr, UINTN *Size, VOID *Data) {
  ++S().VariableReads;
  return gRealGetVariable(Name, Guid, Attr, Size, Data);
}

// The boot path plays the firmware's boot manager and arms the watchdog with code 0, which
// the model reserves for firmware: record the call, forward it with a non-reserved code.
decltype(EFI_BOOT_SERVICES::SetWatchdogTimer) gRealSetWatchdog;
EFI_STATUS EFIAPI RecordingSetWatchdog(UINTN Timeout, UINT64 Code, UINTN Size, CHAR16 *Data) {
  // The code is recorded as passed in, so a test sees the 0 and not the 0x10000 that is forwarded
  // for it.
  S().Watchdog.push_back({Timeout, Code});
  return gRealSetWatchdog(Timeout, Code <= 0xFFFF ? Code | 0x10000 : Code, Size, Data);
}

}  // namespace

void BootPickerTest::SetUp() {
  // This also drops the previous test's callbacks, which may have captured locals that no longer
  // exist.
  S() = Scripted{};
  std::memset(&gGop, 0, sizeof gGop);
  M.ProvideService(KzDialogProtocol{nullptr, nullptr, nullptr, ShowOptionList, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr});
  M.ProvideService(KzFileExplorerProtocol{ChooseFile});
  // The real entry has to be saved before it is replaced, because the wrapper forwards to it.
  gRealGetVariable = M.RuntimeServices()->GetVariable;
  M.RuntimeServices()->GetVariable = CountingGetVariable;
  gRealSetWatchdog = M.BootServices()->SetWatchdogTimer;
  M.BootServices()->SetWatchdogTimer = RecordingSetWatchdog;
  // The loader takes its snapshot while it runs, so boots holds the state during the boot and not
  // after the picker returns.
  M.RegisterFakeImage("loader", kLoaderGuid, kzhost::ImageKind::Application, [this](kzhost::FakeImageContext &c) {
    Boot b;
    b.Ran = true;
    b.BootCurrent = Get(u"BootCurrent");
    b.LoadOptions = c.LoadOptions;
    b.PackagesGone = M.HiiHandles().empty();
    // MaxMode is zero until InstallGraphics is called with modes, so ModeAtBoot stays empty on a
    // machine without graphics.
    if (gGop.Mode.MaxMode) b.ModeAtBoot = gGop.Mode.Mode;
    boots.push_back(b);
    return EFI_SUCCESS;
  });
  disk = M.AddFileSystem(kDiskPath, {{u"\\EFI\\LOADER.EFI", M.ImageFileBytes("loader")}});
  auto usb = M.AddFileSystem(kUsbDiskPath, {{u"\\EFI\\LOADER.EFI", M.ImageFileBytes("loader")}});
  // The model's file-system registry outlives a machine; keep the devices alive with it.
  static std::vector<std::shared_ptr<kzhost::FileSystemDevice>> keep;
  keep.push_back(disk);
  keep.push_back(usb);
}

void BootPickerTest::TearDown() {
  M.RuntimeServices()->GetVariable = gRealGetVariable;
  M.BootServices()->SetWatchdogTimer = gRealSetWatchdog;
  M.ExpectNoLeaks();
}

void BootPickerTest::AdmitAll() {
  Set(u"KZ_UefiBootOrder", OrderTable(1), kKz);
  Set(u"KZ_LegacyBootOrder", OrderTable(1), kKz);
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
}

Bytes BootPickerTest::LoaderPath() const {
  return kzhost::AppendPath(kzhost::DevicePathFromText(kDiskPath), kzhost::FilePathNode(u"\\EFI\\LOADER.EFI"));
}
Bytes BootPickerTest::UsbLoaderPath() const {
  return kzhost::AppendPath(kzhost::DevicePathFromText(kUsbDiskPath), kzhost::FilePathNode(u"\\EFI\\LOADER.EFI"));
}

void BootPickerTest::InstallGraphics(std::vector<std::pair<UINT32, UINT32>> modes, UINT32 current) {
  S().Modes = std::move(modes);
  gGop.Gop = {GopQuery, GopSet, nullptr, &gGop.Mode};
  // The count comes from the stored copy, since the argument has been moved from by now.
  gGop.Mode.MaxMode = UINT32(S().Modes.size());
  gGop.Mode.Mode = current;
  gGop.Mode.Info = &gGop.Info;
  M.InstallProtocol(M.SystemTable()->ConsoleOutHandle, &gGop.Gop);
}

UINT32 BootPickerTest::CurrentMode() const { return gGop.Mode.Mode; }

void BootPickerTest::InstallLegacyBios() {
  static EFI_LEGACY_BIOS_PROTOCOL legacy{};
  M.InstallProtocol(nullptr, &legacy);
}

kzhost::RunResult BootPickerTest::RunPicker(const Bytes &loadOptions) { return M.Run("BootPicker", loadOptions); }

}  // namespace bptest
