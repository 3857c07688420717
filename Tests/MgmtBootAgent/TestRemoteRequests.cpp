// The remote console's requests through MgmtBootAgent.so over the management-engine emulation:
// the special commands and the redirected drive, pause and Setup entry, the Secure Boot
// switch-off and restore with their resets, the USB admission check, and the remote console's
// keyboard lock and serial-over-LAN terminal in the console variables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HostModel.h"
#include "Kz/Guids.h"
#include "Kz/LoadOption.h"
#include "Kz/ManagementEngine.h"
#include "Kz/MenuServices.h"
#include "Kz/MgmtAgent.h"
#include "Kz/ModuleGuids.h"
#include "Kz/PlatformBootConfig.h"
#include "Pi/Pcd.h"
#include "Platform/Me/MeEmulation.h"
#include "PowerCut.h"

using kzhost::Bytes;
using kzhost::Machine;

namespace {

const EFI_GUID kGlobal = gEfiGlobalVariableGuid;
const char *kDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *kCd = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
const char *kNic = "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4()";
const char *kRedirected = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0xF,0x0)";

// BootOrder is an array of little-endian 16-bit numbers, so {4, 1, 3} becomes the bytes 04 00 01
// 00 03 00.
Bytes Le16s(std::vector<uint16_t> v) {
  Bytes b;
  for (auto x : v) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
  return b;
}
// Load options are named with four upper-case hex digits, so number 10 gives Boot000A. The text is
// plain ASCII and is widened character by character.
std::u16string BootName(uint16_t n) {
  char buf[16];
  snprintf(buf, sizeof buf, "Boot%04X", n);
  return std::u16string(buf, buf + strlen(buf));
}
// The device's loader by its file path.
Bytes Loader(const char *device) {
  return kzhost::AppendPath(kzhost::DevicePathFromText(device), kzhost::FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI"));
}
// Builds a UEFI load option: 32-bit attributes of 1 (active), the 16-bit length of the path, the
// description, the path, then eight bytes of optional data. The length field covers the path
// alone, so whatever follows it is read as optional data.
Bytes Option(std::u16string_view desc, const Bytes &path, uint32_t flags = 0) {
  Bytes b = {1, 0, 0, 0, uint8_t(path.size()), uint8_t(path.size() >> 8)};
  Bytes d = kzhost::Utf16Bytes(desc);
  b.insert(b.end(), d.begin(), d.end());
  b.insert(b.end(), path.begin(), path.end());
  // The optional data is the flags first and the signature second, each as four little-endian
  // bytes. The flags mark an option as a fixed or removable device.
  for (uint32_t v : {flags, KZ_OPTION_SIGNATURE})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
// KZ_UefiBootOrder / KZ_LegacyBootOrder listing the numbers, all enabled.
Bytes Table(std::vector<uint16_t> numbers, uint8_t sourceEnabled = 1) {
  // The layout has room for 25 entries: positions from byte 2, option numbers from byte 27, the
  // source switch at 77 and the enable bytes from 79 to the end at 104. A 26th number would run
  // into the neighbouring field. For {2, 0} the count is 2, the positions are 1 and 2, and bytes
  // 27 to 30 are 02 00 00 00.
  Bytes b(104, 0);
  b[0] = uint8_t(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    b[2 + i] = uint8_t(i + 1);
    b[27 + 2 * i] = uint8_t(numbers[i]);
    b[28 + 2 * i] = uint8_t(numbers[i] >> 8);
    b[79 + i] = 1;
  }
  b[77] = sourceEnabled;
  return b;
}

// A token is in the map only once something has set it, which lets a test tell "set to FALSE" from
// "never touched".
std::map<UINTN, BOOLEAN> gPcd;
EFI_STATUS EFIAPI PcdSetBool(UINTN token, BOOLEAN value) {
  gPcd[token] = value;
  return EFI_SUCCESS;
}

// Looks the token up with count first, because operator[] would insert it and make a mere read
// look like a set.
BOOLEAN EFIAPI PcdGetBool(UINTN token) { return gPcd.count(token) ? gPcd[token] : FALSE; }

// Holds the check that was registered last. The RemoteMachine constructor clears it, so a non-null
// value after Load shows that this load registered one.
KZ_USB_ADMISSION_CHECK gAdmission;
EFI_STATUS EFIAPI RegisterAdmission(KZ_USB_ADMISSION_CHECK check) {
  gAdmission = check;
  return EFI_SUCCESS;
}

// The answer the authorization service gives. It is not reset by the RemoteMachine constructor, so
// a test that uses it sets it itself.
EFI_STATUS gAuthorize = EFI_SUCCESS;
EFI_STATUS EFIAPI Authorize() { return gAuthorize; }

// A machine with the emulation, the agent, the boot manager's record and three boot targets
// (network, fixed disk, optical) whose loaders record that they ran.
struct RemoteMachine {
  // The callbacks set up in the constructor capture this, so a RemoteMachine has to stay at one
  // address for its whole life.
  Machine m;
  PlatformBootConfigProtocol *Config = nullptr;
  // Null until Load has found the protocol; every Load looks it up again.
  MgmtAgentProtocol *Agent = nullptr;
  // Names of the loaders in the order they ran. It accumulates over several dispatches until a
  // test clears it.
  std::vector<std::string> Booted;

  // Puts the scenario, the services, the devices and the boot variables in place but starts no
  // module. A test can therefore still change variables, add devices or provide further services
  // before it calls Load.
  explicit RemoteMachine(const std::string &scenario) {
    m.KeepsPublished("MgmtBootAgent");
    m.KeepsPublished("MeEmulation");
    m.Variables().Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3, Bytes(scenario.begin(), scenario.end()));
    Config = m.ProvideService(PlatformBootConfigProtocol{});
    PCD_PROTOCOL pcd{};
    pcd.SetBool = PcdSetBool;
    pcd.GetBool = PcdGetBool;
    m.ProvideService(pcd);
    UsbPortPolicyProtocol usb{};
    usb.RegisterAdmissionCheck = RegisterAdmission;
    m.ProvideService(usb);
    // Both globals outlive the machine. Without this, a test that builds one machine per case
    // would see tokens and the check from the case before.
    gPcd.clear();
    gAdmission = nullptr;
    // A keyboard controller whose buffers are always empty.
    m.Ports[0x64] = 0;
    // Keeps a command from being read back as status: 0xD2 has bit 1 set, which on this
    // controller's status port means that the input buffer is full.
    m.OnPortWrite = [this](uint16_t port, uint8_t, uint32_t) {
      if (port == 0x64) m.Ports[0x64] = 0;
    };
    // The agent's policy cache: module state that lives for the boot.
    m.KeepsPool("test", 105, "the agent's copy of a maker order table");
    m.KeepsPool("test", 7, "the agent's copy of KZ_BootOptions");
    // The GUID's last byte follows from the first letter: n is 01, d is 02, c is 03 and anything
    // else, here usbr, is 04. A further name needs a first letter of its own or it would share a
    // GUID.
    for (const char *name : {"net", "disk", "cd", "usbr"}) {
      const EFI_GUID g =
          kzhost::ParseGuid(std::string("99999999-0000-0000-0000-0000000001") + (name[0] == 'n'   ? "01"
                                                                                 : name[0] == 'd' ? "02"
                                                                                 : name[0] == 'c' ? "03"
                                                                                                  : "04"));
      m.RegisterFakeImage(name, g, kzhost::ImageKind::Application,
                          [this, n = std::string(name)](kzhost::FakeImageContext &) {
                            Booted.push_back(n);
                            return EFI_SUCCESS;
                          });
    }
    // The network target has no file system. Its loader comes from this callback, which hands out
    // the same image whatever path or boot policy it is asked for.
    m.AddLoadFile(kNic, [this](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &out) {
      out = m.ImageFileBytes("net");
      return EFI_SUCCESS;
    });
    auto disk = m.AddBlockDevice(kDisk, Bytes(512 * 64, 0));
    m.AddFileSystemOn(disk, {{u"\\EFI\\BOOT\\BOOTX64.EFI", m.ImageFileBytes("disk")}});
    auto cd = m.AddBlockDevice(kCd, Bytes(2048 * 16, 0), 2048, true);
    m.AddFileSystemOn(cd, {{u"\\EFI\\BOOT\\BOOTX64.EFI", m.ImageFileBytes("cd")}});
    auto &v = m.Variables();
    // Option 0 names only the device and carries no flags, while options 1 and 2 name a loader
    // file and are flagged fixed and removable. The attributes 7 are non-volatile, boot-service
    // and runtime access.
    v.Set(BootName(0), kGlobal, 7, Option(u"Network", kzhost::DevicePathFromText(kNic)));
    v.Set(BootName(1), kGlobal, 7, Option(u"Hard Drive", Loader(kDisk), KZ_OPTION_FLAG_FIXED));
    v.Set(BootName(2), kGlobal, 7, Option(u"DVD", Loader(kCd), KZ_OPTION_FLAG_REMOVABLE));
    v.Set(u"BootOrder", kGlobal, 7, Le16s({0, 1, 2}));
    // The UEFI table repeats BootOrder with every entry enabled; the legacy table is empty
    // although its source is enabled.
    v.Set(u"KZ_UefiBootOrder", gKzVariableGuid, 7, Table({0, 1, 2}));
    v.Set(u"KZ_LegacyBootOrder", gKzVariableGuid, 7, Table({}));
    // The last byte is the USB boot setting, on by default here; the admission test turns it off
    // or removes the whole variable.
    v.Set(u"KZ_BootOptions", gKzVariableGuid, 7, Bytes{1, 0, 0, 0, 1, 1});
  }
  kzhost::RunResult Load() {
    m.Run("MeEmulation");  // without its variable it publishes nothing
    // The agent runs after the emulation so that the management engine it looks for is already
    // published. Only the agent's result is returned, for instance the reset that a Secure Boot
    // change ends in.
    kzhost::RunResult r = m.Run("MgmtBootAgent");
    auto hs = m.HandlesWith(gMgmtAgentProtocolGuid);
    Agent = hs.empty() ? nullptr : static_cast<MgmtAgentProtocol *>(m.GetProtocol(hs[0], gMgmtAgentProtocolGuid));
    return r;
  }
  // The boot manager's call, as a scenario so that what it boots runs to its end.
  kzhost::RunResult Dispatch() {
    // The scenario returns success whatever became of the request, so tests judge it by Booted,
    // the events or the port writes. The result's end reason still shows a dispatch that hangs.
    return m.RunScenario([this] {
      Config->DispatchRemoteRequest();
      return EFI_SUCCESS;
    });
  }
  // Keeps the writes to the keyboard controller's data port 0x60 and command port 0x64 in their
  // order, and drops those to other ports.
  std::vector<std::pair<uint16_t, uint32_t>> KeyboardWrites() {
    std::vector<std::pair<uint16_t, uint32_t>> r;
    for (auto &w : m.PortWrites)
      if (w.first == 0x60 || w.first == 0x64) r.push_back(w);
    return r;
  }
};

// Without this sub-command the scenario holds no boot request. It ends in a newline so that
// further key=value lines can be appended directly.
const std::string kRequest = "subcommand=0x16\n";

// Command 1 boots the network option, 2 and 3 both boot the fixed disk, and 5 boots the optical
// drive with one space key. Commands 4 and 0x7F are refused.
TEST(RemoteBoot, EachSpecialCommandBootsItsClassOfDevice) {
  struct Case {
    int Special;
    std::vector<std::string> Booted;
    size_t SpaceKeys;
  } cases[] = {{1, {"net"}, 0}, {2, {"disk"}, 0}, {3, {"disk"}, 0}, {5, {"cd"}, 1}, {4, {}, 0}, {0x7F, {}, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.Special);
    // The reduced boot path with hotkeys suppressed: the agent installs FullBootMarker, so the
    // synchronisation would run and store the devices' options.
    RemoteMachine r(kRequest + "special=" + std::to_string(c.Special) + "\namt=9\n");
    r.m.ExtCmos[0x6B] = 1;
    r.Load();
    ASSERT_NE(r.Agent, nullptr);
    // Confirms the setup: without the marker the synchronisation would not run, and the unchanged
    // write count below would prove nothing.
    ASSERT_EQ(r.m.HandlesWith(gFullBootMarkerGuid).size(), 1u);
    // Taken after Load, so that variable writes made while the modules start are not counted
    // against the request.
    const size_t writes = r.m.Variables().TotalWrites();
    if (c.Booted.empty()) {
      // Unknown: nothing booted, nothing written, whether asked directly or by the boot manager.
      EXPECT_EQ(r.Agent->BootRemoteTarget(), EFI_UNSUPPORTED);
      r.Dispatch();
      EXPECT_EQ(r.m.Variables().TotalWrites(), writes);
    } else {
      r.Dispatch();
    }
    EXPECT_EQ(r.Booted, c.Booted);
    std::vector<std::pair<uint16_t, uint32_t>> space;
    // Command 0xD2 tells the keyboard controller to present the next data byte as if it had been
    // typed, and 0x39 is the scan code of the space bar. The order matters: the byte belongs to
    // the command before it.
    for (size_t i = 0; i < c.SpaceKeys; ++i) space.insert(space.end(), {{0x64, 0xD2}, {0x60, 0x39}});
    EXPECT_EQ(r.KeyboardWrites(), space);
  }
}

// BootOrder still lists the DVD and its entry in the table is still enabled. The source switch at
// byte 77 alone keeps it from being booted.
TEST(RemoteBoot, OpticalSkipsADisabledUefiTable) {
  RemoteMachine r(kRequest + "special=5\n");
  r.m.Variables().Set(u"KZ_UefiBootOrder", gKzVariableGuid, 7, Table({0, 1, 2}, 0));
  r.Load();
  r.Dispatch();
  EXPECT_TRUE(r.Booted.empty());
}

TEST(RemoteBoot, NoRequestNoAgentNoBoot) {
  RemoteMachine r("special=2\n");  // sub-command 0: no request
  r.Load();
  // A missing request gives EFI_NOT_FOUND, while an unknown special command gives EFI_UNSUPPORTED.
  EXPECT_EQ(r.Agent->BootRemoteTarget(), EFI_NOT_FOUND);
  r.Dispatch();
  EXPECT_TRUE(r.Booted.empty());
}

// Redirection takes precedence over the special command: special=2 alone would boot the disk,
// which is in BootOrder too.
TEST(RemoteBoot, RedirectedDriveIsBootedWithTheSpaceKey) {
  RemoteMachine r(kRequest + "redirect=1\nspecial=2\n");
  auto stick = r.m.AddBlockDevice(kRedirected, Bytes(512 * 64, 0), 512, true);
  r.m.AddFileSystemOn(stick, {{u"\\EFI\\BOOT\\BOOTX64.EFI", r.m.PeImageFileBytes("usbr")}});
  // The path stops at the device, so the loader has to be found under the default name
  // \EFI\BOOT\BOOTX64.EFI on its file system.
  r.m.Variables().Set(BootName(3), kGlobal, 7, Option(u"Intel USBr CDROM", kzhost::DevicePathFromText(kRedirected)));
  // Leads to the same device under another description. Booted cannot show which of the two
  // options was used, so the order {4, 1} further down leaves only this one and expects no boot.
  r.m.Variables().Set(BootName(4), kGlobal, 7, Option(u"Intel USBx", kzhost::DevicePathFromText(kRedirected)));
  r.m.Variables().Set(u"BootOrder", kGlobal, 7, Le16s({4, 1, 3}));
  r.Load();
  r.Dispatch();
  EXPECT_EQ(r.Booted, (std::vector<std::string>{"usbr"}));
  EXPECT_EQ(r.KeyboardWrites(), (std::vector<std::pair<uint16_t, uint32_t>>{{0x64, 0xD2}, {0x60, 0x39}}));
  // Without such an option nothing is booted.
  r.m.Variables().Set(u"BootOrder", kGlobal, 7, Le16s({4, 1}));
  r.Booted.clear();
  // The disk, option 1, is still listed and special=2 is still requested, yet a redirection that
  // finds no drive does not fall back to it.
  EXPECT_EQ(r.Agent->BootRemoteTarget(), EFI_UNSUPPORTED);
  EXPECT_TRUE(r.Booted.empty());
}

TEST(RemoteBoot, PauseWithABootRequestOnlyPauses) {
  RemoteMachine r(kRequest + "special=2\npause=1\n");
  r.Load();
  // Queued before the dispatch, because the pause would otherwise have nothing to end it.
  r.m.Console().PushKey(0, u'x');
  r.Dispatch();
  EXPECT_TRUE(r.Booted.empty());
  EXPECT_EQ(r.m.Console().Keys.size(), 1u) << "the key is waited for, not read";
  // No key ever: the pause does not end on its own.
  r.m.Console().Keys.clear();
  // The first dispatch left its key in the queue, hence the clear above; with the queue empty the
  // host machine reports the endless wait as a hang.
  EXPECT_EQ(r.Dispatch().How, kzhost::EndReason::Hang);
}

// setup=1 is sent together with special=2, to show that the disk is left alone both when Setup is
// allowed and when access is denied.
TEST(RemoteBoot, SetupEntryStartsTheStartupMenuOnlyWhenAuthorized) {
  for (EFI_STATUS auth : {EFI_SUCCESS, EFI_ACCESS_DENIED}) {
    RemoteMachine r(kRequest + "special=2\nsetup=1\n");
    gAuthorize = auth;
    KzAdminAuthorizationProtocol admin{};
    admin.AuthorizeSetupAccess = Authorize;
    r.m.ProvideService(admin);
    r.Load();
    r.Dispatch();
    size_t menus = 0;
    // Adds one for each recorded start of the PowerOnMenu image, so a second start would fail the
    // test as well.
    for (auto &e : r.m.Events()) menus += e.Kind == "start" && e.Detail == "PowerOnMenu";
    EXPECT_EQ(menus, auth == EFI_SUCCESS ? 1u : 0u);
    EXPECT_TRUE(r.Booted.empty()) << "no remote boot in the same call";
  }
}

// The switch-off needs Secure Boot on, redirection and no enforcement: it writes 0, leaves a
// marker of 1 and resets. The restore needs the switch at 0 with a marker, and either no
// redirection or enforcement: it writes 1, deletes the marker and resets. In the remaining rows
// nothing changes and no reset follows.
TEST(RemoteBoot, SecureBootSwitchOffAndRestore) {
  struct Row {
    const char *Name;
    int Enable, Restore;  // -1: absent
    bool Redirect, Enforce;
    bool Reset;
    int EnableAfter, RestoreAfter;
  } rows[] = {
      {"redirected boot turns it off", 1, -1, true, false, true, 0, 1},
      {"enforced stays on", 1, -1, true, true, false, 1, -1},
      {"first boot without redirection restores", 0, 1, false, false, true, 1, -1},
      {"still redirected: stays off", 0, 1, true, false, false, 0, 1},
      {"enforcement restores", 0, 1, true, true, true, 1, -1},
      {"no switch: nothing", -1, 1, false, false, false, -1, 1},
      {"not redirected: nothing", 1, -1, false, false, false, 1, -1},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.Name);
    RemoteMachine r(kRequest + "redirect=" + std::to_string(row.Redirect) + "\nenforce=" + std::to_string(row.Enforce) +
                    "\n");
    auto &v = r.m.Variables();
    // The platform's switch carries attributes of its own, which the rewrite keeps.
    if (row.Enable >= 0) v.Set(u"SecureBootEnable", gSecureBootSetupGuid, 3, Bytes{uint8_t(row.Enable)});
    if (row.Restore >= 0) v.Set(u"RestoreBootSettings", gRestoreBootSettingsGuid, 3, Bytes{uint8_t(row.Restore)});
    kzhost::RunResult res = r.Load();
    // The cold reset does not return to the agent, so the load itself ends with it.
    EXPECT_EQ(res.How == kzhost::EndReason::Reset, row.Reset);
    ASSERT_EQ(r.m.Resets().size(), row.Reset ? 1u : 0u);
    if (row.Reset) EXPECT_EQ(r.m.Resets()[0].Type, EfiResetCold);
    auto e = v.Get(u"SecureBootEnable", gSecureBootSetupGuid);
    auto s = v.Get(u"RestoreBootSettings", gRestoreBootSettingsGuid);
    EXPECT_EQ(e ? int((*e)[0]) : -1, row.EnableAfter);
    EXPECT_EQ(s ? int((*s)[0]) : -1, row.RestoreAfter);
    if (e) EXPECT_EQ(*v.Attributes(u"SecureBootEnable", gSecureBootSetupGuid), 3u);
    // Only a marker the agent created says anything about its attributes; one present from the
    // start carries those the test gave it. The 3 means non-volatile with boot-service access, so
    // the marker outlives the reset.
    if (s && row.Restore < 0) EXPECT_EQ(*v.Attributes(u"RestoreBootSettings", gRestoreBootSettingsGuid), 3u);
    if (row.Reset) r.m.SkipLeakCheck("the reset unwound the agent's load");
  }
}

// A power cut around the switch-off's writes must never leave Secure Boot off with nothing to
// turn it back on: after the next boot without redirection (and its reset) it reads 1 again.
// A marker left next to an enabled switch is harmless: the restore only acts on a switch at 0.
TEST(RemoteBoot, SecureBootSwitchOffSurvivesAPowerCutAtEveryWrite) {
  RemoteMachine r(kRequest + "redirect=1\n");
  auto &v = r.m.Variables();
  v.Set(u"SecureBootEnable", gSecureBootSetupGuid, 3, Bytes{1});
  // The scenario variable is non-volatile and would carry the redirection into the next boot, so
  // each boot writes its own.
  auto scenario = [](Machine &m, const std::string &s) {
    m.Variables().Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3, Bytes(s.begin(), s.end()));
  };
  kzhost::PowerCutScenario sweep;
  // Runs the two modules itself instead of calling Load, which would go on to the agent after a
  // cut in the emulation and return only the agent's result.
  sweep.Operation = [scenario](Machine &m) {
    scenario(m, kRequest + "redirect=1\n");
    kzhost::RunResult me = m.Run("MeEmulation");
    return me.How == kzhost::EndReason::PowerLost ? me : m.Run("MgmtBootAgent");
  };
  sweep.NextBoot = [&r, scenario](Machine &m) {
    for (int boot = 0; boot < 2; ++boot) {  // the restore resets once; the boot after it changes nothing
      scenario(m, kRequest);
      r.Load();
    }
  };
  sweep.Check = [](Machine &m, const kzhost::PowerCutRun &run) {
    SCOPED_TRACE(run.Cut.Text());
    auto e = m.Variables().Get(u"SecureBootEnable", gSecureBootSetupGuid);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)[0], 1);
  };
  // The switch-off writes two variables, the marker and the switch, so a smaller result would mean
  // that the sweep did not cover it.
  EXPECT_GE(kzhost::SweepPowerCuts(r.m, sweep), 2u);
  r.m.SkipLeakCheck("the resets unwound the agent's loads");
}

// Mass storage needs the USB boot setting. One port per chipset family, 15 in family 1 and 11 in
// family 2, is admitted only during redirection.
TEST(RemoteBoot, UsbAdmissionByClassPortAndRedirection) {
  EFI_USB_INTERFACE_DESCRIPTOR storage{}, keyboard{};
  // USB class 8 is mass storage and class 3 is human interface devices, such as keyboards.
  storage.InterfaceClass = 8;
  keyboard.InterfaceClass = 3;
  int dev = 0, ctx = 0;
  struct Case {
    const char *Name;
    std::string Scenario;
    Bytes BootOptions;  // empty: absent
    // The device ID selects the family: 0xA141 is family 1, 0x9D41 is family 2, and the unknown
    // 0x1234 falls to family 0, where port 15 is an ordinary port.
    uint16_t LpcId;
    EFI_USB_INTERFACE_DESCRIPTOR *Interface;
    UINT8 Port;
    bool Admit;
    // A refusal leaves the token alone. An admission sets it to 1 on the redirection port and to 0
    // on other ports.
    int Token;  // 0x119 as set, -1 untouched
  } cases[] = {
      {"storage with USB boot off", "", {1, 0, 0, 0, 1, 0}, 0xA141, &storage, 3, false, -1},
      {"storage without the setting", "", {}, 0xA141, &storage, 3, false, -1},
      {"keyboard with USB boot off", "", {1, 0, 0, 0, 1, 0}, 0xA141, &keyboard, 14, true, 0},
      {"family 1 port 15 not redirected", "", {1, 0, 0, 0, 1, 1}, 0xA141, &keyboard, 15, false, -1},
      {"family 1 port 15 redirected", "redirect=1\n", {1, 0, 0, 0, 1, 1}, 0xA141, &storage, 15, true, 1},
      {"family 2 port 11 redirected", "redirect=1\n", {1, 0, 0, 0, 1, 1}, 0x9D41, &storage, 11, true, 1},
      {"family 0 has no such port", "", {1, 0, 0, 0, 1, 1}, 0x1234, &storage, 15, true, 0},
      {"no interface", "", {1, 0, 0, 0, 1, 0}, 0xA141, nullptr, 2, true, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    RemoteMachine r(c.Scenario);
    // The constructor has already stored the variable, so an absent setting has to be made by
    // removing it.
    if (c.BootOptions.empty()) r.m.Variables().Remove(u"KZ_BootOptions", gKzVariableGuid);
    else r.m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, 7, c.BootOptions);
    // Offset 2 of the LPC bridge's configuration space, device 31 function 0, holds the device ID
    // with the low byte first: 0xA141 is stored as 41 A1. It is set before Load so that the agent
    // can find it.
    r.m.SetPciConfig(0, 31, 0, 2, {uint8_t(c.LpcId), uint8_t(c.LpcId >> 8)});
    r.Load();
    ASSERT_NE(gAdmission, nullptr);
    EXPECT_EQ(gAdmission(&dev, c.Interface, &ctx, c.Port), c.Admit);
    EXPECT_EQ(gPcd.count(0x119) ? int(gPcd[0x119]) : -1, c.Token);
    // Asked last, since this call may itself touch the token that was compared just above.
    EXPECT_TRUE(gAdmission(nullptr, &storage, &ctx, c.Port)) << "no device: nothing to refuse";
  }
}

// ---- the remote console

Bytes KeyboardPath() { return kzhost::DevicePathFromText("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"); }
// Spells the expected path out byte by byte, so the agent's result is compared with the device
// path format itself. The PCI path is followed by a UART node, a vendor node naming the terminal
// type, and the end node.
Bytes SolPath(bool vt100) {
  Bytes b = kzhost::DevicePathFromText("PciRoot(0x0)/Pci(0x16,0x3)");
  // Drops the four-byte end node, so that more nodes can follow.
  b.resize(b.size() - 4);
  // The UART node is 0x13 bytes long: header, four reserved bytes, the rate as 64 bits (0x1C200 is
  // 115200), then 8 data bits, no parity and one stop bit. The vendor node's length 0x14 is its
  // header plus the 16-byte GUID appended below.
  b.insert(b.end(),
           {0x03, 0x0E, 0x13, 0x00, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1, 0x03, 0x0A, 0x14, 0x00});
  EFI_GUID g =
      kzhost::ParseGuid(vt100 ? "7BAEC70B-57E0-4C76-8E87-2F9E28088343" : "E0C14753-F9BE-11D2-9A0C-0090273FC14D");
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&g);
  b.insert(b.end(), p, p + 16);
  b.insert(b.end(), {0x7F, 0xFF, 4, 0});
  return b;
}
// Instances of a multi-instance path, each with its end node.
std::vector<Bytes> Instances(const std::optional<Bytes> &v) {
  std::vector<Bytes> out;
  if (!v) return out;
  Bytes cur;
  for (size_t at = 0; at + 4 <= v->size();) {
    // The length at bytes 2 and 3 is little-endian and includes the four-byte node header, so it
    // is also the step to the next node.
    size_t len = (*v)[at + 2] | ((*v)[at + 3] << 8);
    cur.insert(cur.end(), v->begin() + at, v->begin() + at + len);
    if ((*v)[at] == 0x7F) {
      // The third byte from the end is the end node's subtype. Turning "end of instance" (0x01)
      // into "end of path" (0xFF) lets an instance compare equal to a path that stands alone, such
      // as SolPath.
      cur[cur.size() - 3] = 0xFF;
      out.push_back(cur);
      cur.clear();
    }
    at += len;
  }
  return out;
}

// One boot: the emulation and agent load, the boot manager registers and triggers the
// console notification. The machine's non-volatile store carries over from the last boot.
struct ConsoleBoots {
  // Held by pointer, so the machine keeps its address even if this struct is moved.
  std::unique_ptr<RemoteMachine> r;
  explicit ConsoleBoots(const std::string &scenario) : r(new RemoteMachine(scenario)) {}
  void Boot(const std::string &scenario) {
    auto &v = r->m.Variables();
    v.Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3, Bytes(scenario.begin(), scenario.end()));
    // The scenario is written before the power cycle and, being non-volatile, is there for the
    // Load after it. The one given to the constructor is replaced here before any module has run.
    r->m.PowerCycle();
    r->Load();
    // Registration has to come before the marker, whose installation is what triggers the console
    // notification.
    EXPECT_EQ(r->Config->RegisterConsoleSetup(nullptr, nullptr), EFI_SUCCESS);
    r->m.InstallMarker(gConsoleSetupTriggerGuid);
  }
  std::optional<Bytes> Var(const char16_t *name, const EFI_GUID &g = gEfiGlobalVariableGuid) {
    return r->m.Variables().Get(name, g);
  }
};

TEST(RemoteConsole, KeyboardLockEmptiesConInAndTheNextBootRestoresIt) {
  ConsoleBoots b("");
  auto &v = b.r->m.Variables();
  v.Set(u"ConIn", gEfiGlobalVariableGuid, 7, KeyboardPath());
  b.Boot("kblock=1\n");
  // An empty optional means that the variable does not exist: the lock deletes ConIn and leaves
  // its content in ConInBackup.
  EXPECT_FALSE(b.Var(u"ConIn"));
  EXPECT_EQ(b.Var(u"ConInBackup", gConsoleBackupVariableGuid), KeyboardPath());
  EXPECT_EQ(b.Var(u"ConInModify", gConsoleBackupVariableGuid), Bytes{1});
  // Locked again: the first backup stays.
  b.Boot("kblock=1\n");
  EXPECT_FALSE(b.Var(u"ConIn"));
  EXPECT_EQ(b.Var(u"ConInBackup", gConsoleBackupVariableGuid), KeyboardPath());
  b.Boot("");
  EXPECT_EQ(b.Var(u"ConIn"), KeyboardPath());
  EXPECT_FALSE(b.Var(u"ConInBackup", gConsoleBackupVariableGuid));
  EXPECT_FALSE(b.Var(u"ConInModify", gConsoleBackupVariableGuid));
  // Without a ConIn to save the lock still marks the replacement; the restore leaves none.
  v.Remove(u"ConIn", gEfiGlobalVariableGuid);
  b.Boot("kblock=1\n");
  EXPECT_EQ(b.Var(u"ConInModify", gConsoleBackupVariableGuid), Bytes{1});
  EXPECT_FALSE(b.Var(u"ConInBackup", gConsoleBackupVariableGuid));
  b.Boot("");
  EXPECT_FALSE(b.Var(u"ConIn"));
  EXPECT_FALSE(b.Var(u"ConInModify", gConsoleBackupVariableGuid));
}

// The lock writes the backup, then the marker, and only then removes ConIn; a cut between any two
// of them leaves either ConIn itself or what is needed to bring it back.
TEST(RemoteConsole, KeyboardLockSurvivesAPowerCutAtEveryWrite) {
  ConsoleBoots b("");
  auto &v = b.r->m.Variables();
  v.Set(u"ConIn", gEfiGlobalVariableGuid, 7, KeyboardPath());
  for (bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "locking" : "unlocking");
    if (!lock) b.Boot("kblock=1\nabsent=mebx\n");  // start locked: the unlocked boot has something to give back
    const std::string s = lock ? "kblock=1\nabsent=mebx\n" : "absent=mebx\n";
    v.Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3, Bytes(s.begin(), s.end()));
    auto boot = [&b](Machine &m) {
      b.r->Load();
      // Registration and trigger run inside the scenario, so that a cut among the notification's
      // writes ends the run and reaches the sweep as its result.
      return m.RunScenario([&b] {
        b.r->Config->RegisterConsoleSetup(nullptr, nullptr);
        b.r->m.InstallMarker(gConsoleSetupTriggerGuid);
        return EFI_SUCCESS;
      });
    };
    kzhost::PowerCutScenario sweep;
    sweep.Operation = boot;
    // The next boot is an unlocked one: whatever the cut left, ConIn comes back.
    sweep.NextBoot = [&b, boot](Machine &m) {
      // Without its variable the emulation publishes nothing, so this also covers a restore with
      // no management engine to ask.
      m.Variables().Remove(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid);
      boot(m);
    };
    sweep.Check = [&b](Machine &, const kzhost::PowerCutRun &run) {
      SCOPED_TRACE(run.Cut.Text());
      EXPECT_EQ(b.Var(u"ConIn"), KeyboardPath());
      // A backup may be left over; the next lock writes it afresh before it marks ConIn.
      EXPECT_FALSE(b.Var(u"ConInModify", gConsoleBackupVariableGuid));
    };
    EXPECT_GE(kzhost::SweepPowerCuts(b.r->m, sweep), 3u);
  }
}

// A lock or unlock whose write fails must not cost ConIn: it stays as it was, or comes back on
// the next unlocked boot.
TEST(RemoteConsole, KeyboardLockWithAFailedWriteKeepsConIn) {
  struct Row {
    const char *Name;
    bool FailWhileLocking;
    size_t Write;  // 1-based among the notification's writes
  } rows[] = {
      {"backup not written", true, 1},
      {"marker not written", true, 2},
      {"ConIn not given back", false, 1},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.Name);
    ConsoleBoots b("");
    auto &v = b.r->m.Variables();
    v.Set(u"ConIn", gEfiGlobalVariableGuid, 7, KeyboardPath());
    // Follows ConsoleBoots::Boot, but arms the fault directly before the trigger so that writes
    // are counted from the notification on. A failWrite of 0 arms none, and the faults are cleared
    // so that the next boot can store its scenario.
    auto boot = [&b, &v](const std::string &s, size_t failWrite) {
      v.Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3, Bytes(s.begin(), s.end()));
      b.r->m.PowerCycle();
      b.r->Load();
      ASSERT_EQ(b.r->Config->RegisterConsoleSetup(nullptr, nullptr), EFI_SUCCESS);
      if (failWrite) v.FailWrite(failWrite, EFI_DEVICE_ERROR);
      b.r->m.InstallMarker(gConsoleSetupTriggerGuid);
      v.ClearFaults();
    };
    boot("kblock=1\nabsent=mebx\n", row.FailWhileLocking ? row.Write : 0);
    if (row.FailWhileLocking) {
      EXPECT_EQ(b.Var(u"ConIn"), KeyboardPath()) << "the lock that could not be undone is not applied";
    } else {
      boot("absent=mebx\n", row.Write);
      // The marker is removed only after ConIn has been written back, so it is still there to make
      // the next unlocked boot try again.
      EXPECT_TRUE(b.Var(u"ConInModify", gConsoleBackupVariableGuid)) << "the restore is tried again";
    }
    boot("absent=mebx\n", 0);
    EXPECT_EQ(b.Var(u"ConIn"), KeyboardPath());
    EXPECT_FALSE(b.Var(u"ConInModify", gConsoleBackupVariableGuid));
  }
}

TEST(RemoteConsole, SolTerminalAddedAndRemoved) {
  std::string sol26 = "mebx=";
  for (int i = 0; i < 26; ++i) sol26 += i == 10 ? "01 " : "00 ";
  ConsoleBoots b("");
  auto &v = b.r->m.Variables();
  const Bytes serial = kzhost::DevicePathFromText("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(0x50141D0,0x0)");
  // Only ConOut exists at first; the agent has to create ConIn and ErrOut.
  v.Set(u"ConOut", gEfiGlobalVariableGuid, 7, serial);
  // Byte 1 of the options selects the terminal type, 1 for VT100+ and 0 for ANSI.
  Bytes meOptions(42, 0);
  meOptions[1] = 1;  // VT100+
  v.Set(u"MeOptions", gKzVariableGuid, 7, meOptions);
  b.Boot("sol=1\n" + sol26);
  for (const char16_t *name : {u"ConIn", u"ConOut", u"ErrOut"}) {
    auto inst = Instances(b.Var(name));
    ASSERT_FALSE(inst.empty());
    EXPECT_EQ(inst.back(), SolPath(true)) << kzhost::Narrow(name);
  }
  // The terminal is appended as a further instance, and the output that was there before stays
  // first.
  EXPECT_EQ(Instances(b.Var(u"ConOut")).front(), serial);
  EXPECT_EQ(b.r->m.HandlesWith(gSerialConsoleMarkerGuid).size(), 1u);
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  EXPECT_TRUE(b.r->Agent->QueryData(MGMT_QUERY_SOL_DEVICE_PATH, &path));
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(path), reinterpret_cast<uint8_t *>(path) + kzhost::DevicePathSize(path)),
            SolPath(true));

  // ANSI now: the VT100+ instance differs in the terminal node and stays beside the new one.
  meOptions[1] = 0;
  v.Set(u"MeOptions", gKzVariableGuid, 7, meOptions);
  b.Boot("sol=1\n" + sol26);
  EXPECT_EQ(Instances(b.Var(u"ConOut")), (std::vector<Bytes>{serial, SolPath(true), SolPath(false)}));
  // SOL off: the selected path leaves the three variables.
  b.Boot(sol26);
  // Removal compares whole paths with the currently selected one, the ANSI path, so the VT100+
  // instance from the first boot remains.
  EXPECT_EQ(Instances(b.Var(u"ConOut")), (std::vector<Bytes>{serial, SolPath(true)}));
  EXPECT_EQ(Instances(b.Var(u"ErrOut")), (std::vector<Bytes>{SolPath(true)}));
  EXPECT_TRUE(b.r->m.HandlesWith(gSerialConsoleMarkerGuid).empty());
}

// A console output with the modes of the test's choosing.
std::vector<std::pair<UINTN, UINTN>> gModes;
std::vector<UINTN> gSetModes;
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode, UINTN *c, UINTN *r) {
  // A mode listed with 0 columns plays one whose query fails, as does an index past the list.
  if (mode >= gModes.size() || gModes[mode].first == 0) return EFI_UNSUPPORTED;
  *c = gModes[mode].first;
  *r = gModes[mode].second;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode) {
  // Only records the request. The current mode in the protocol's mode structure stays at 0.
  gSetModes.push_back(mode);
  return EFI_SUCCESS;
}

// Mode 0 is current in each case. With SOL active, 80x24 at index 1 is selected, or 80x50 at index
// 1 where 80x24 is not offered; without SOL the mode stays even though 80x24 is there.
TEST(RemoteConsole, PrepareConsoleModePicksEightyByTwentyFourWhileSolIsActive) {
  struct Case {
    std::vector<std::pair<UINTN, UINTN>> Modes;
    bool Sol;
    std::vector<UINTN> Set;
  } cases[] = {{{{80, 25}, {80, 50}, {100, 31}}, true, {1}},
               {{{80, 25}, {80, 24}, {80, 50}}, true, {1}},
               {{{80, 24}}, true, {}},                     // already the mode
               {{{80, 25}, {0, 0}, {100, 31}}, true, {}},  // a failing query is skipped
               {{{80, 25}, {80, 24}}, false, {}}};
  for (auto &c : cases) {
    RemoteMachine r(c.Sol ? "sol=1\nabsent=mebx\n" : "absent=mebx\n");
    r.Load();
    gModes = c.Modes;
    gSetModes.clear();
    EFI_SIMPLE_TEXT_OUTPUT_MODE mode{};
    mode.MaxMode = INT32(c.Modes.size());
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
    out.QueryMode = QueryMode;
    out.SetMode = SetMode;
    out.Mode = &mode;
    auto *saved = r.m.SystemTable()->ConOut;
    // The output lives on the stack, so the system table gets its own console back right after the
    // call.
    r.m.SystemTable()->ConOut = &out;
    const EFI_GUID group = gConsoleModeEventGroupGuid;
    const size_t before = r.m.EventGroupSignals(group);
    r.Config->PrepareConsoleMode();
    r.m.SystemTable()->ConOut = saved;
    EXPECT_EQ(gSetModes, c.Set);
    // The event group is signalled exactly once per call, also when no mode was set.
    EXPECT_EQ(r.m.EventGroupSignals(group), before + 1);
  }
}

}  // namespace
