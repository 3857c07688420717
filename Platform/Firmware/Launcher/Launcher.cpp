// The platform boot manager stand-in: serves the images on its own disk as a firmware volume,
// starts the drivers from it, then offers the power-on hotkeys.
#include "BootOptionLib/BootOptionLib.h"
#include "BootOptionLib/Legacy.h"
#include "Kz/Guids.h"
#include "Kz/MgmtAgent.h"
#include "Kz/PlatformBootConfig.h"
#include "Kz/Settings.h"
#include "Kz/Setup.h"
#include "LauncherFiles.h"
#include "Platform/Common/PowerOnHotkeys.h"
#include "Platform/Common/PowerOnPassword.h"
#include "Platform/Firmware/PlatformServices/DialogService.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/EventGroups.h"
#include "Uefi/GraphicsOutput.h"
#include "Uefi/SimpleText.h"
#include "VirtualFv.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

constexpr EFI_GUID kVolumeGuid = {0xC0C724DE, 0x05D2, 0x45CF, {0xA5, 0x48, 0xC6, 0xF7, 0x84, 0xCF, 0xA0, 0x97}};
constexpr EFI_GUID kPlatformServicesFile = {
    0x805D640A, 0x940D, 0x44C9, {0xB5, 0x32, 0xDA, 0x6F, 0x41, 0x45, 0x0D, 0xF1}};
// The CSM stand-in, when the disk carries it, starts before the services driver: a CSM is in
// place before anything asks whether the machine has one (the first-boot order tables do).
constexpr EFI_GUID kCsmEmulationFile = {0x0E5C2B91, 0x74D3, 0x4A6F, {0xB8, 0xE2, 0x5D, 0x19, 0xC0, 0x7A, 0x3F, 0x48}};
constexpr EFI_GUID kPowerOnMenuFile = {0x9D8243E8, 0x8381, 0x453D, {0xAC, 0xEB, 0xC3, 0x50, 0xEE, 0x77, 0x57, 0xCA}};
constexpr EFI_GUID kBootPickerFile = {0xEB6B71C3, 0x0659, 0x4A8A, {0x8A, 0xE1, 0xDA, 0xD2, 0xF5, 0x19, 0x2C, 0x62}};
constexpr EFI_GUID kDialogDemoFile = {0x70C2CA80, 0x4B2C, 0x492D, {0xB4, 0xB0, 0x68, 0xB6, 0xFD, 0x75, 0x92, 0xA9}};

constexpr UINTN kMaxFiles = 32;
constexpr UINTN kMaxRuns = 16;
constexpr UINTN kDefaultPromptSeconds = 5;

FvFile gFiles[kMaxFiles];
// Images the settings name with "run=<name>", started once before the prompt (test set-up).
CHAR16 gRuns[kMaxRuns][40];
UINTN gRunCount;
UINTN gFileCount;
VirtualFv gVolume;

VOID Marker(TextBuf<160> &t) { Line(t.Get()); }

// The configuration record the agent fills at its load; the hooks it leaves are called below
// at the points a platform boot manager calls them.
PlatformBootConfigProtocol gBootConfig;

VOID PublishBootConfig() {
  EFI_HANDLE h = nullptr;
  gBS->InstallProtocolInterface(&h, &gPlatformBootConfigProtocolGuid, EFI_NATIVE_INTERFACE, &gBootConfig);
}

MgmtAgentProtocol *Agent() {
  MgmtAgentProtocol *agent = nullptr;
  return Locate(gMgmtAgentProtocolGuid, reinterpret_cast<VOID **>(&agent)) == EFI_SUCCESS ? agent : nullptr;
}

// Connects what the record's console and connect lists name, where this machine has it.
VOID ConnectListed(const KzConsoleListEntry *list) {
  for (UINTN i = 0; list && list[i].DevicePath; ++i) {
    EFI_DEVICE_PATH_PROTOCOL *rest = list[i].DevicePath;
    EFI_HANDLE h = nullptr;
    if (gBS->LocateDevicePath(&ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &rest, &h) == EFI_SUCCESS)
      gBS->ConnectController(h, nullptr, rest, TRUE);
  }
}

// KZ_DeviceOptions byte 3, the option-ROM launch policy (0 all legacy, 1 all UEFI, 2 all UEFI
// except video); no variable: all legacy.
UINT8 OptionRomPolicy() {
  UINT8 options[KZ_DEVICE_OPTIONS_SIZE] = {};
  UINTN size = sizeof options;
  if (gRT->GetVariable(KZ_VAR_DEVICE_OPTIONS, &gKzVariableGuid, nullptr, &size, options) != EFI_SUCCESS || size < 4)
    return 0;
  return options[3];
}

// With a CSM: the agent's two option-ROM hooks as this boot manager's policy reads, then the
// legacy boot options kept in step with the BBS table (as the platform's BDS does at every boot).
VOID RunLegacyHooks() {
  EFI_LEGACY_BIOS_PROTOCOL *bios = nullptr;
  if (Locate(ProtocolGuidOf<EFI_LEGACY_BIOS_PROTOCOL>::Value, reinterpret_cast<VOID **>(&bios)) != EFI_SUCCESS) return;
  const UINT8 policy = OptionRomPolicy();
  const BOOLEAN legacy = policy == 0 ? TRUE : FALSE, others = policy != 1 ? TRUE : FALSE;
  TextBuf<160> t;
  t.Ascii("[kz] legacy option roms policy=").Dec(policy);
  Marker(t);
  if (gBootConfig.InstallFirmwareFileRoms) gBootConfig.InstallFirmwareFileRoms(legacy);
  if (gBootConfig.InstallAddInLegacyRoms) gBootConfig.InstallAddInLegacyRoms(legacy, others);
  RefreshLegacyBootOptions();
  LoadOptionArray options;
  options.ReadBootOptions();
  UINTN legacyCount = 0;
  for (LoadOptionRecord &option : options) {
    UINT16 index = 0;
    if (!LegacyOptionIndex(&option, &index, nullptr)) continue;
    ++legacyCount;
    TextBuf<160> o;
    o.Ascii("[kz] legacy option Boot")
        .Hex(option.OptionNumber, 4)
        .Ascii(" bbs=")
        .Dec(index)
        .Ch(u' ')
        .Str(option.Description);
    Marker(o);
  }
  TextBuf<160> done;
  done.Ascii("[kz] legacy boot options refreshed count=").Dec(legacyCount);
  Marker(done);
}

// After the drivers: consoles from the record, the agent's console and hotkey hooks, the
// management-engine warnings, and the firmware watchdog.
VOID RunAgentHooksBeforePrompt() {
  ConnectListed(gBootConfig.ConsoleList);
  ConnectListed(gBootConfig.ConnectList);
  if (gBootConfig.RegisterConsoleSetup) gBootConfig.RegisterConsoleSetup(nullptr, nullptr);
  // The consoles are set up: the trigger the agent's console notification waits for.
  {
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &gConsoleSetupTriggerGuid, EFI_NATIVE_INTERFACE, nullptr);
  }
  if (gBootConfig.PrepareConsoleMode) gBootConfig.PrepareConsoleMode();
  if (gBootConfig.RegisterHotkeys) gBootConfig.RegisterHotkeys(nullptr);
  if (gBootConfig.ShowMeStateWarnings) gBootConfig.ShowMeStateWarnings();
  if (MgmtAgentProtocol *agent = Agent()) agent->PerformAction(MGMT_ACTION_START_FIRMWARE_WATCHDOG);
}

// The agent's prompt lines, shown above our own prompt.
VOID ShowAgentPrompt() {
  MgmtAgentProtocol *agent = Agent();
  if (!agent) return;
  for (UINTN index = 0;;) {
    CHAR16 *text = nullptr;
    const UINTN asked = index;
    if (agent->GetPromptString(&index, &text) != EFI_SUCCESS || !text) break;
    gST->ConOut->OutputString(gST->ConOut, text);
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
    if (index <= asked) break;
  }
}

// The watchdog-stop trigger the agent listens for, once, before an OS starts: an OS booted from
// the Boot Menu or the Startup Menu passes ready-to-boot without coming back here first.
bool gWatchdogStopSignalled = false;
VOID SignalWatchdogStop() {
  if (gWatchdogStopSignalled) return;
  gWatchdogStopSignalled = true;
  EFI_HANDLE h = nullptr;
  gBS->InstallProtocolInterface(&h, &gWatchdogStopTriggerGuid, EFI_NATIVE_INTERFACE, nullptr);
}
VOID EFIAPI OnReadyToBoot(EFI_EVENT, VOID *) { SignalWatchdogStop(); }

// Before the boot options are started: the agent's Setup-entry question and remote request,
// then the watchdog stop.
VOID RunAgentHooksBeforeBoot() {
  if (gBootConfig.IsSetupEntryHook && gBootConfig.IsSetupEntryHook(nullptr)) Line(u"[kz] remote setup entry requested");
  if (gBootConfig.DispatchRemoteRequest) gBootConfig.DispatchRemoteRequest();
  SignalWatchdogStop();
}

UINT64 gStartTsc;

// The graphics resolution, so tests see what a returned boot left the screen in.
VOID AddGraphicsMode(TextBuf<160> &t) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  if (OnHandle(gST->ConsoleOutHandle, ProtocolGuidOf<EFI_GRAPHICS_OUTPUT_PROTOCOL>::Value,
               reinterpret_cast<VOID **>(&gop)) != EFI_SUCCESS ||
      !gop->Mode || !gop->Mode->Info)
    return;
  t.Ascii(" gop=").Dec(gop->Mode->Info->HorizontalResolution).Ch(u'x').Dec(gop->Mode->Info->VerticalResolution);
}

// Start-to-menu time of the image that just returned, from the dialog service's stamp.
VOID ReportMenuTime() {
  KzPlatformBenchProtocol *bench = nullptr;
  if (Locate(kPlatformBenchGuid, reinterpret_cast<VOID **>(&bench)) != EFI_SUCCESS || !bench ||
      bench->LastListDrawnTsc <= gStartTsc)
    return;
  const UINT64 us = (bench->LastListDrawnTsc - gStartTsc) * 1000 / TicksPerMs();
  TextBuf<160> t;
  t.Ascii("[kz] bench menu drawn after us=").Dec(us);
  Marker(t);
  bench->LastListDrawnTsc = 0;
}

// What the platform boot manager does when nobody pressed a key: BootNext, then BootOrder,
// each active boot-category option once, except the one that started this launcher.
VOID ContinueBoot() {
  UINT16 current = 0;
  UINTN size = sizeof current;
  const bool haveCurrent =
      gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &size, &current) == EFI_SUCCESS;
  LoadOptionArray options;
  options.ReadBootOptions();
  for (LoadOptionRecord &o : options) {
    if ((haveCurrent && o.OptionNumber == current) || (o.Attributes & LOAD_OPTION_ACTIVE) == 0 ||
        (o.Attributes & LOAD_OPTION_CATEGORY) != LOAD_OPTION_CATEGORY_BOOT)
      continue;
    TextBuf<160> t;
    t.Ascii("[kz] continue boot: Boot").Hex(o.OptionNumber, 4).Ch(u' ').Str(o.Description);
    Marker(t);
    LaunchBootOption(&o);
    TextBuf<160> r;
    r.Ascii("[kz] continue boot: returned status=0x").Hex(o.Status);
    Marker(r);
  }
}

VOID PrintStatus(const char *what, const CHAR16 *name, EFI_STATUS s) {
  TextBuf<160> t;
  t.Ascii("[kz] ").Ascii(what).Ch(u' ').Str(name).Ascii(" status=0x").Hex(s);
  Marker(t);
}

const CHAR16 *NameOf(const EFI_GUID &g) {
  for (UINTN i = 0; i < gFileCount; ++i) {
    if (gFiles[i].Name == g) return gFiles[i].Label;
  }
  return u"(absent)";
}

bool Present(const EFI_GUID &g) {
  for (UINTN i = 0; i < gFileCount; ++i) {
    if (gFiles[i].Name == g) return true;
  }
  return false;
}

// Reads a whole file into pool; the caller owns *data.
EFI_STATUS ReadWhole(FileProtocol *root, const CHAR16 *path, UINT8 **data, UINTN *size) {
  FileProtocol *f = nullptr;
  EFI_STATUS s = root->Open(root, &f, path, kFileModeRead, 0);
  if (s != EFI_SUCCESS) return s;
  UINT64 end = 0;
  s = f->SetPosition(f, ~0ull);
  if (s == EFI_SUCCESS) s = f->GetPosition(f, &end);
  if (s == EFI_SUCCESS) s = f->SetPosition(f, 0);
  UINT8 *buf = nullptr;
  UINTN n = static_cast<UINTN>(end);
  if (s == EFI_SUCCESS) {
    buf = static_cast<UINT8 *>(Pool(n + 1));
    if (!buf) s = EFI_OUT_OF_RESOURCES;
  }
  if (s == EFI_SUCCESS) s = f->Read(f, &n, buf);
  f->Close(f);
  if (s != EFI_SUCCESS) {
    PoolFree(buf);
    return s;
  }
  buf[n] = 0;
  *data = buf;
  *size = n;
  return EFI_SUCCESS;
}

// The manifest lists "<file GUID> <name>" per line; the image is \KZ\FV\<name>.efi.
VOID LoadManifest(FileProtocol *root) {
  UINT8 *text = nullptr;
  UINTN size = 0;
  EFI_STATUS s = ReadWhole(root, u"\\KZ\\FV\\MANIFEST.TXT", &text, &size);
  if (s != EFI_SUCCESS) {
    PrintStatus("manifest", u"\\KZ\\FV\\MANIFEST.TXT", s);
    return;
  }
  UINTN pos = 0;
  while (pos < size && gFileCount < kMaxFiles) {
    FvFile &f = gFiles[gFileCount];
    CHAR16 label[kLabelChars];
    if (!NextManifestLine(text, size, &pos, &f.Name, label)) continue;
    // A name with a dot is a data file served as one raw section (an option ROM, say).
    bool raw = false;
    for (const CHAR16 *c = label; *c; ++c) raw = raw || *c == u'.';
    TextBuf<80> path;
    path.Ascii("\\KZ\\FV\\").Str(label).Ascii(raw ? "" : ".efi");
    UINT8 *image = nullptr;
    UINTN imageSize = 0;
    s = ReadWhole(root, path.Get(), &image, &imageSize);
    FvFileType type = s != EFI_SUCCESS ? 0 : raw ? kFvFileTypeFreeform : FileTypeOfImage(image, imageSize);
    if (s == EFI_SUCCESS && type == 0) s = EFI_LOAD_ERROR;
    if (s != EFI_SUCCESS) {
      PoolFree(image);
      PrintStatus("skipped", label, s);
      continue;
    }
    f.Image = image;
    f.ImageSize = imageSize;
    f.Type = type;
    Copy(f.Label, label, sizeof f.Label);
    ++gFileCount;
  }
  PoolFree(text);
}

// The launcher's own settings ("timeout=" and "run=" lines): a boot-service variable the test
// harness writes into the store offline, as a platform keeps its boot manager's settings in
// flash. One the operating system could have written (runtime access) is not ours and is ignored.
UINT8 gSettings[2048];
UINTN gSettingsSize;

VOID ReadSettings() {
  UINT32 attributes = 0;
  UINTN size = sizeof gSettings;
  EFI_STATUS s = gRT->GetVariable(kLauncherSettingsName, &kLauncherSettingsGuid, &attributes, &size, gSettings);
  gSettingsSize = (s == EFI_SUCCESS && attributes == kLauncherSettingsAttributes) ? size : 0;
  TextBuf<160> t;
  t.Ascii("[kz] launcher settings bytes=").Dec(gSettingsSize);
  Marker(t);
}

UINTN ReadPromptSeconds() { return PromptSeconds(gSettings, gSettingsSize, kDefaultPromptSeconds); }

VOID ReadRuns() {
  CHAR16 name[kLabelChars];
  for (UINTN pos = 0; NextRunName(gSettings, gSettingsSize, &pos, name);) {
    if (gRunCount < kMaxRuns) {
      Copy(gRuns[gRunCount++], name, sizeof gRuns[0]);
    } else {
      // Say so: a test whose set-up silently loses a step fails far from the cause.
      TextBuf<160> t;
      t.Ascii("[kz] run dropped ").Str(name).Ascii(" max=").Dec(kMaxRuns);
      Marker(t);
    }
  }
}

const FvFile *FileNamed(const CHAR16 *label) {
  for (UINTN i = 0; i < gFileCount; ++i) {
    const CHAR16 *a = gFiles[i].Label, *b = label;
    while (*a && *a == *b) ++a, ++b;
    if (*a == 0 && *b == 0) return &gFiles[i];
  }
  return nullptr;
}

// A hotkey that KZ_SecurityOptions guards starts nothing without the administrator password,
// exactly as the Startup Menu's entry for the same key.
bool HotkeyAllowed(UINT16 scanCode, const CHAR16 *name) {
  const EFI_STATUS s = AuthorizePowerOnHotkey(scanCode);
  if (s == EFI_SUCCESS) return true;
  PrintStatus("refused", name, s);
  return false;
}

// LoadImage(BootPolicy TRUE, Fv(volume)/FvFile(file)), as a flash boot manager would.
EFI_STATUS StartFile(const EFI_GUID &file, const VOID *options, UINT32 optionsSize) {
  FvFilePath path;
  SetGuidNode(&path.Fv, kMediaFvSubtype, kVolumeGuid);
  SetGuidNode(&path.File, kMediaFvFileSubtype, file);
  SetEnd(&path.End);
  EFI_HANDLE image = nullptr;
  EFI_STATUS s =
      gBS->LoadImage(TRUE, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&path), nullptr, 0, &image);
  VOID *copy = nullptr;
  if (s == EFI_SUCCESS && options && optionsSize) {
    LoadedImage *li = nullptr;
    copy = Pool(optionsSize);
    if (copy && OnHandle(image, kLoadedImageGuid, reinterpret_cast<VOID **>(&li)) == EFI_SUCCESS) {
      Copy(copy, options, optionsSize);
      li->LoadOptions = copy;
      li->LoadOptionsSize = optionsSize;
    }
  }
  if (s == EFI_SUCCESS) {
    TextBuf<160> t;
    t.Ascii("[kz] starting ").Str(NameOf(file)).Ascii(" t=").Dec(NowMs());
    Marker(t);
    gStartTsc = Tsc();
    s = gBS->StartImage(image, nullptr, nullptr);
  }
  PoolFree(copy);
  PrintStatus("started", NameOf(file), s);
  return s;
}

VOID StartDrivers() {
  if (Present(kCsmEmulationFile)) StartFile(kCsmEmulationFile, nullptr, 0);
  if (Present(kPlatformServicesFile)) StartFile(kPlatformServicesFile, nullptr, 0);
  for (UINTN i = 0; i < gFileCount; ++i) {
    if (gFiles[i].Type == kFvFileTypeDriver && gFiles[i].Name != kPlatformServicesFile &&
        gFiles[i].Name != kCsmEmulationFile)
      StartFile(gFiles[i].Name, nullptr, 0);
  }
}

// Three wrong power-on passwords: the machine stays where it is until it is switched off.
[[noreturn]] VOID Halt() {
  gST->ConOut->OutputString(gST->ConOut, u"\r\nThe power-on password was not given. The system is halted.\r\n");
  TextBuf<160> t;
  t.Ascii("[kz] halted: power-on password refused t=").Dec(NowMs());
  Marker(t);
  for (;;) __asm__ volatile("hlt");
}

[[noreturn]] VOID PowerOff(const char *why) {
  TextBuf<160> t;
  t.Ascii("[kz] power off: ").Ascii(why).Ascii(" t=").Dec(NowMs());
  Marker(t);
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ volatile("hlt");
}

VOID ShowCountdown(UINTN left) {
  TextBuf<160> t;
  t.Ascii("\rPress ESC for Startup Menu, F9 Boot Menu, F12 Network Boot (").Dec(left).Ascii(") ");
  gST->ConOut->OutputString(gST->ConOut, t.Get());
}

// Waits up to `seconds` for a key; returns false on timeout.
bool WaitKey(UINTN seconds, EFI_INPUT_KEY *key) {
  EFI_EVENT timer = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  UINTN left = seconds;
  bool got = false;
  // The serial terminal has no F11/F12; `make run` muxes the QEMU monitor onto it.
  gST->ConOut->OutputString(gST->ConOut,
                            u"F11/F12: Ctrl-A C, then sendkey f11 or sendkey f12, Ctrl-A C again. Quit: Ctrl-A X\r\n");
  ShowCountdown(left);
  while (left > 0) {
    gBS->SetTimer(timer, TimerRelative, 10000000);  // one second in 100 ns units
    EFI_EVENT events[2] = {gST->ConIn->WaitForKey, timer};
    UINTN index = 0;
    gBS->WaitForEvent(2, events, &index);
    if (gST->ConIn->ReadKeyStroke(gST->ConIn, key) == EFI_SUCCESS) {
      got = true;
      break;
    }
    if (index == 1) ShowCountdown(--left);
  }
  gBS->SetTimer(timer, TimerCancel, 0);
  gBS->CloseEvent(timer);
  gST->ConOut->OutputString(gST->ConOut, u"\r\n");
  return got;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  // The boot manager armed the five-minute watchdog for us; a menu may wait longer.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  {
    TextBuf<160> t;
    UINTN cols = 0, rows = 0;
    gST->ConOut->QueryMode(gST->ConOut, static_cast<UINTN>(gST->ConOut->Mode->Mode), &cols, &rows);
    t.Ascii("[kz] launcher start t=").Dec(NowMs()).Ascii(" mode=").Dec(cols).Ch(u'x').Dec(rows);
    Marker(t);
  }
  LoadedImage *self = nullptr;
  SimpleFileSystem *fs = nullptr;
  FileProtocol *root = nullptr;
  EFI_STATUS s = OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&self));
  if (s == EFI_SUCCESS) s = OnHandle(self->DeviceHandle, kSimpleFileSystemGuid, reinterpret_cast<VOID **>(&fs));
  if (s == EFI_SUCCESS) s = fs->OpenVolume(fs, &root);
  if (s == EFI_SUCCESS) {
    LoadManifest(root);
    root->Close(root);
  }
  ReadSettings();
  const UINTN promptSeconds = ReadPromptSeconds();
  ReadRuns();
  s = InstallVirtualFv(&gVolume, kVolumeGuid, gFiles, gFileCount);
  {
    TextBuf<160> t;
    t.Ascii("[kz] fv installed files=").Dec(gFileCount).Ascii(" status=0x").Hex(s);
    Marker(t);
  }
  PublishBootConfig();
  StartDrivers();
  // The drivers are in: Setup may fill its system-information texts now.
  {
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &gKzSysInfoTriggerProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
  }
  KzBootCallerId = &kVolumeGuid;
  InstallLegacyHandlers();
  for (UINTN i = 0; i < gRunCount; ++i) {
    if (const FvFile *f = FileNamed(gRuns[i])) StartFile(f->Name, nullptr, 0);
  }
  // The power-on password comes before anything the prompt offers.
  if (CheckPowerOnPassword() != EFI_SUCCESS) Halt();
  RunAgentHooksBeforePrompt();
  RunLegacyHooks();
  EFI_EVENT readyToBoot = nullptr;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &gEfiEventReadyToBootGuid, &readyToBoot);

  static const UINT8 kNetworkMenu = 0x01;
  static const char kDemoText[] = "t", kDemoPassword[] = "p", kDemoKeys[] = "k", kDemoHotkeys[] = "h";
  for (;;) {
    {
      TextBuf<160> t;
      t.Ascii("[kz] launcher ready t=").Dec(NowMs());
      AddGraphicsMode(t);
      UINT16 current = 0;
      UINTN size = sizeof current;
      t.Ascii(" bootcurrent=");
      if (gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &size, &current) == EFI_SUCCESS)
        t.Hex(current, 4);
      else t.Ascii("none");
      Marker(t);
    }
    EFI_INPUT_KEY key{};
    ShowAgentPrompt();
    if (!WaitKey(promptSeconds, &key)) {
      Line(u"[kz] continue boot");
      RunAgentHooksBeforeBoot();
      ContinueBoot();
      PowerOff("nothing booted");
    }
    if (key.ScanCode == SCAN_ESC) {
      StartFile(kPowerOnMenuFile, nullptr, 0);
      ReportMenuTime();
    } else if (key.ScanCode == SCAN_F9) {
      if (HotkeyAllowed(SCAN_F9, u"BootPicker")) {
        StartFile(kBootPickerFile, nullptr, 0);
        ReportMenuTime();
      }
    } else if (key.ScanCode == SCAN_F12) {
      if (HotkeyAllowed(SCAN_F12, u"BootPicker")) {
        StartFile(kBootPickerFile, &kNetworkMenu, 1);
        ReportMenuTime();
      }
    } else if (key.UnicodeChar == u'd') {
      StartFile(kDialogDemoFile, nullptr, 0);
    } else if (key.UnicodeChar == u't') {
      StartFile(kDialogDemoFile, kDemoText, 1);
    } else if (key.UnicodeChar == u'p') {
      StartFile(kDialogDemoFile, kDemoPassword, 1);
    } else if (key.UnicodeChar == u'h') {
      StartFile(kDialogDemoFile, kDemoHotkeys, 1);
    } else if (key.UnicodeChar == u'k') {
      StartFile(kDialogDemoFile, kDemoKeys, 1);
    } else if (key.UnicodeChar == u'q') {
      PowerOff("requested");
    }
  }
}
