// The Boot Menu on the host machine: which options it lists and how, network mode, booting a
// choice or a picked file, the video mode around a boot, strings, and what it leaves behind.
#include "BootPickerFixture.h"

#include <cstring>

#include "HostModel/Csm.h"
#include "HostModel/HostDialog.h"

using namespace bptest;

namespace {

// The kind decides the device path that Store writes. App shares its path with Uefi and differs
// only in the category attribute, while Broken stands for a variable that cannot be parsed.
enum Kind { Uefi, UefiNet, UefiNet6, Legacy, LegacyNet, Usb, App, Broken };

struct ListedOption {
  uint16_t Number;
  Kind K;
  std::u16string Desc;
  uint32_t Attrs = LOAD_OPTION_ACTIVE;
  std::optional<uint32_t> Flags = 0u;  // nullopt: stored without a trailer
};

// One menu to be listed: what is stored, the machine around it, and the exact texts expected.
// Options sets what exists and Order sets BootOrder, so the two may disagree on purpose, as with
// an order entry that has no variable.
struct ListCase {
  const char *Name;
  std::vector<ListedOption> Options;
  std::vector<uint16_t> Order;
  bool LegacySupport = true;
  bool NetworkMode = false;
  // The function replaces AdmitAll instead of adding to it, so a case that wants only one setting
  // changed must call AdmitAll itself first.
  std::function<void(BootPickerTest &)> Settings;  // null: admit everything
  std::vector<std::u16string> Expected;            // texts in order; "Boot from file" included when shown
  std::u16string Title = u"Boot Menu";
};
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.Name; }

class ListTest : public BootPickerTest, public ::testing::WithParamInterface<ListCase> {
 public:
  // Writes one Boot#### variable for the option. It leaves BootOrder alone, which the test fills
  // from the case's own list.
  void Store(const ListedOption &o) {
    Bytes path;
    switch (o.K) {
      case Uefi: path = LoaderPath(); break;
      case App: path = LoaderPath(); break;
      case UefiNet: path = PathOf({Pci(3), Mac(), Ipv4()}); break;
      case UefiNet6: path = PathOf({Pci(3), Mac(), Ipv6()}); break;
      case Legacy: path = PathOf({Bbs(2)}); break;
      case LegacyNet: path = PathOf({Bbs(6)}); break;
      case Usb: path = UsbLoaderPath(); break;
      // The path stays empty because a broken option is written by hand below.
      case Broken: break;
    }
    wchar_t name[9];
    // Nine characters hold "Boot", four upper-case hex digits and the terminator, so number 10
    // gives Boot000A. The copy below takes the eight characters one by one, since wchar_t can be
    // wider than char16_t.
    swprintf(name, 9, L"Boot%04X", o.Number);
    std::u16string n(name, name + 8);
    if (o.K == Broken) {
      // Six bytes are just the attributes (1, active) and a path list length of 0. The data ends
      // before any description, so there is nothing to list.
      Set(n, Bytes{1, 0, 0, 0, 0, 0});
      return;
    }
    // An empty Flags stores the option without a trailer, which is a different case from a trailer
    // holding 0.
    Set(n, StoredOption(o.Attrs | (o.K == App ? LOAD_OPTION_CATEGORY_APP : 0), o.Desc, path, {}, o.Flags));
  }
};

const std::u16string kFromFile = u"Boot from file";

// The expected texts show two rules at once: UEFI options come before legacy ones, and each group
// keeps its BootOrder sequence. In the third case the order 6, 5, 8, 7, 9 gives 5, 7, 9 and then
// 6, 8, so A, C, E, B, D.
const ListCase kListCases[] = {
    {"UefiFirstThenLegacyUnreadableDropped",
     {{3, Legacy, u"Three"}, {1, Uefi, u"One"}, {2, Broken, u"Two"}},
     {3, 1, 2},
     true,
     false,
     nullptr,
     {u"UEFI - One", u"Legacy - Three", kFromFile}},
    {"LegacyNeverListedWithoutCompatibilitySupport",
     {{3, Legacy, u"Three"}, {1, Uefi, u"One"}, {4, LegacyNet, u"Four"}},
     {3, 1, 4},
     false,
     false,
     nullptr,
     {u"UEFI - One", kFromFile}},
    {"UefiOrderKeptAmongLegacy",
     {{5, Uefi, u"A"}, {6, LegacyNet, u"B"}, {7, UefiNet, u"C"}, {8, Legacy, u"D"}, {9, UefiNet6, u"E"}},
     {6, 5, 8, 7, 9},
     true,
     false,
     nullptr,
     {u"UEFI - A", u"UEFI N/W - C", u"UEFI N/W - E", u"Legacy N/W - B", u"Legacy - D", kFromFile}},
    {"MissingOptionNumberSkipped", {{1, Uefi, u"One"}}, {9, 1}, true, false, nullptr, {u"UEFI - One", kFromFile}},
    {"InactiveListedOnlyWhenSynchronisedAndNotKept",
     {{1, Uefi, u"Off", 0, 0u},
      {2, Uefi, u"Sync", 0, KZ_OPTION_FLAG_SYNC},
      {3, Uefi, u"Kept", 0, KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_SYNC_KEEP}},
     {1, 2, 3},
     true,
     false,
     nullptr,
     {u"UEFI - Sync", kFromFile}},
    {"BarredHiddenAndDisabledDropped",
     {{1, Uefi, u"Barred", LOAD_OPTION_ACTIVE, KZ_OPTION_FLAG_BARRED},
      {2, Uefi, u"NoTrailer", LOAD_OPTION_ACTIVE, std::nullopt},
      {3, Uefi, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, 0u},
      {4, Uefi, u"Disabled"},
      {5, Uefi, u"Enabled"}},
     {1, 2, 3, 4, 5},
     true,
     false,
     [](BootPickerTest &t) {
       t.AdmitAll();
       // The table lists 4 as disabled and 5 as enabled. Options 1 to 3 are not in it at all, and
       // NoTrailer is still expected in the menu, so being absent from the table does not drop an
       // option.
       t.M.Variables().Set(u"KZ_UefiBootOrder", kKz, KZ_VAR_NV_BS_RT, OrderTable(1, {4, 5}, {4}));
     },
     {u"UEFI - NoTrailer", u"UEFI - Enabled", kFromFile}},
    {"UsbRefusedWhileUsbStorageBootOff",
     {{1, Usb, u"Stick"}, {2, Uefi, u"Disk"}},
     {1, 2},
     true,
     false,
     [](BootPickerTest &t) {
       t.AdmitAll();
       // Compared with AdmitAll only the last byte changes, from 1 to 0. The stick and the disk
       // hold the same loader file, so the USB node in the path is what tells them apart.
       t.M.Variables().Set(u"KZ_BootOptions", kKz, KZ_VAR_NV_BS_RT, Bytes{1, 0, 0, 0, 1, 0});
     },
     {u"UEFI - Disk", kFromFile}},
    {"UefiSourceOffLeavesApplicationsAndNoBootFromFile",
     {{1, Uefi, u"Disk"}, {2, App, u"Tool"}, {3, Legacy, u"Floppy"}},
     {1, 2, 3},
     true,
     false,
     [](BootPickerTest &t) {
       t.AdmitAll();
       // With the UEFI source byte at 0, the ordinary UEFI option and the "Boot from file" line
       // go. The application and the legacy option stay, the latter because its own table is still
       // the one from AdmitAll.
       t.M.Variables().Set(u"KZ_UefiBootOrder", kKz, KZ_VAR_NV_BS_RT, OrderTable(0));
     },
     {u"UEFI - Tool", u"Legacy - Floppy"}},
    {"NoMakerSettingsOnlyApplications",
     {{1, Uefi, u"Disk"}, {2, App, u"Tool"}},
     {1, 2},
     true,
     false,
     [](BootPickerTest &) {},
     {u"UEFI - Tool"}},
    {"NetworkModeListsOnlyNetworkOptionsWithoutBootFromFile",
     {{1, Uefi, u"Disk"}, {2, UefiNet, u"PXEv4"}, {3, LegacyNet, u"Legacy NIC"}, {4, UefiNet6, u"PXEv6"}},
     {1, 2, 3, 4},
     true,
     true,
     nullptr,
     {u"UEFI N/W - PXEv4", u"UEFI N/W - PXEv6", u"Legacy N/W - Legacy NIC"},
     u"Network (PXE) Boot Menu"},
    {"NetworkModeWithoutNetworkOptionsShowsOnlyTheTitle",
     {{1, Uefi, u"Disk"}},
     {1},
     true,
     true,
     nullptr,
     {},
     u"Network (PXE) Boot Menu"},
};

// Runs one case through a cancelled menu: the default Answer returns nullopt, so the run ends
// after listing. That lets the same run check the texts and also that the picker left variables
// and string packages as they were.
TEST_P(ListTest, ListsAdmittedOptions) {
  const ListCase &c = GetParam();
  if (c.Settings) c.Settings(*this);
  else AdmitAll();
  if (c.LegacySupport) InstallLegacyBios();
  for (auto &o : c.Options) Store(o);
  Bytes order;
  for (auto n : c.Order) Put16(order, n);
  Set(u"BootOrder", order);
  // Taken after all the setup above, so that the difference after the run is the picker's alone.
  size_t writes = V().TotalWrites();

  // A first load option byte of 1 asks for network mode; no load options ask for the normal menu.
  auto r = RunPicker(c.NetworkMode ? Bytes{1} : Bytes{});

  EXPECT_EQ(r.Status, EFI_SUCCESS);
  // This has to stop the test on failure, because the next line reads the first menu.
  ASSERT_EQ(S().Menus.size(), 1u);
  const MenuCall &m = S().Menus[0];
  EXPECT_EQ(m.Title, c.Title);
  EXPECT_EQ(m.Texts, c.Expected);
  EXPECT_TRUE(m.HeaderNull && m.ReservedNull && m.Flags);
  // Where the last line is "Boot from file", its value must be OPTION_NUMBER_NONE, which tells it
  // apart from a stored option. Cases without that line have no such value to check.
  if (!c.Expected.empty() && c.Expected.back() == kFromFile) EXPECT_EQ(m.Values.back(), OPTION_NUMBER_NONE);
  EXPECT_EQ(V().TotalWrites(), writes) << "a cancelled menu writes nothing";
  EXPECT_EQ(Get(u"BootOrder"), order);
  EXPECT_TRUE(boots.empty());
  EXPECT_TRUE(M.HiiHandles().empty()) << "string package list left installed";
}

INSTANTIATE_TEST_SUITE_P(BootMenu, ListTest, ::testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Each option's number comes back as the item value, so a choice maps to its Boot####.
TEST_F(BootPickerTest, ItemValuesAreOptionNumbers) {
  AdmitAll();
  Set(u"Boot0010", StoredOption(1, u"Ten", LoaderPath()));
  Set(u"Boot00FF", StoredOption(1, u"Hex", LoaderPath()));
  // The order is deliberately not numeric, and the digits are hex: Boot0010 must come back as 0x10
  // (16), not 10. Values in the order 0xFF, 0x10 show that the items follow BootOrder.
  Set(u"BootOrder", U16Array({0xFF, 0x10}));
  RunPicker();
  ASSERT_EQ(S().Menus.size(), 1u);
  EXPECT_EQ(S().Menus[0].Values, (std::vector<UINT64>{0xFF, 0x10, OPTION_NUMBER_NONE}));
}

TEST_F(BootPickerTest, ChosenOptionBootsOnceWithItsDataThenModeIs1024x768) {
  AdmitAll();
  // The largest mode, 1920x1080, sits at index 2, neither first nor last, so picking either end of
  // the table would fail. 1024x768 is index 1 and the starting mode is index 0, so each step
  // leaves a different number behind.
  InstallGraphics({{800, 600}, {1024, 768}, {1920, 1080}, {1280, 1024}}, 0);
  Set(u"Boot0001", StoredOption(1, u"Other", PathOf({Pci(9)})));
  // The four data bytes must reach the loader unchanged, including the two zeros at the end.
  Set(u"Boot0004", StoredOption(1, u"Disk", LoaderPath(), {'h', 'i', 0, 0}));
  Set(u"BootOrder", U16Array({1, 4}));
  // The answer is an option number, not a line position: Boot0004 is the second line of this menu.
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(4); };

  auto r = RunPicker();

  EXPECT_EQ(r.Status, EFI_SUCCESS);
  ASSERT_EQ(boots.size(), 1u);
  // The loader reads BootCurrent while it runs. The variable exists only around the boot, which is
  // why the check further down expects it to be gone.
  EXPECT_EQ(boots[0].BootCurrent, U16Array({4}));
  EXPECT_EQ(boots[0].LoadOptions, Bytes({'h', 'i', 0, 0}));
  EXPECT_TRUE(boots[0].PackagesGone) << "strings must be removed before the boot";
  EXPECT_EQ(boots[0].ModeAtBoot, 2u) << "largest mode before the boot";
  EXPECT_EQ(CurrentMode(), 1u) << "1024x768 after the return";
  EXPECT_FALSE(Get(u"BootCurrent").has_value());
  EXPECT_EQ(Get(u"BootOrder"), U16Array({1, 4}));
  EXPECT_FALSE(Get(u"BootNext").has_value());
  // Two calls are expected in this order: a timeout of 300 seconds before the boot, then a timeout
  // of 0, which switches the watchdog off after the loader returns.
  EXPECT_EQ(S().Watchdog, (std::vector<std::pair<UINTN, UINT64>>{{300, 0}, {0, 0}}));
}

TEST_F(BootPickerTest, ChosenOptionGoneBeforeTheBootBootsNothing) {
  AdmitAll();
  Set(u"Boot0002", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({2}));
  // The variable disappears while the menu is open, after it was listed and before it is booted.
  // The choice therefore names an option that no longer exists, and BootCurrent must not be left
  // behind for it.
  S().Answer = [this](const MenuCall &) {
    V().Remove(u"Boot0002", kGlobal);
    return std::optional<UINT64>(2);
  };
  RunPicker();
  EXPECT_TRUE(boots.empty());
  EXPECT_FALSE(Get(u"BootCurrent").has_value());
}

TEST_F(BootPickerTest, NetworkModeWithOneOptionBootsItWithoutMenu) {
  AdmitAll();
  // The load file sits on the bare PCI path, while the option's path adds MAC and IPv4 nodes to
  // it. The boot therefore has to match the device by the leading part of the path.
  M.AddLoadFile("PciRoot(0x0)/Pci(0x3,0x0)", [this](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &out) {
    out = M.ImageFileBytes("loader");
    return EFI_SUCCESS;
  });
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  Bytes nic = kzhost::DevicePathFromText("PciRoot(0x0)/Pci(0x3,0x0)");
  Bytes mac = Mac(), ip = Ipv4();
  Bytes nodes = mac;
  nodes.insert(nodes.end(), ip.begin(), ip.end());
  // The option is stored without a trailer and must still count as a network option that may be
  // listed.
  Set(u"Boot0002", StoredOption(1, u"PXE", kzhost::AppendPath(nic, nodes), {}, std::nullopt));
  Set(u"BootOrder", U16Array({1, 2}));
  // Boot0001 is a disk option and drops out in network mode. That leaves Boot0002 as the one
  // candidate, and it boots at once.
  RunPicker(Bytes{1});
  EXPECT_TRUE(S().Menus.empty()) << "no menu and no title";
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].BootCurrent, U16Array({2}));
}

// Load options other than a first byte of 1 give the normal menu.
TEST_F(BootPickerTest, OtherLoadOptionsGiveTheNormalMenu) {
  AdmitAll();
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({1}));
  // The last entry is the contrast: its first byte is 1, so it expects the network title although
  // a second byte follows. {2, 1} has its 1 in the wrong place and expects the normal title.
  for (const Bytes &opts : {Bytes{}, Bytes{0}, Bytes{2, 1}, Bytes{0x01, 0x00}}) {
    // The record keeps growing over the runs of one test, so it is emptied to let the size check
    // below count this run alone.
    S().Menus.clear();
    RunPicker(opts);
    ASSERT_EQ(S().Menus.size(), 1u);
    EXPECT_EQ(S().Menus[0].Title, opts.size() && opts[0] == 1 ? u"Network (PXE) Boot Menu" : u"Boot Menu");
  }
}

TEST_F(BootPickerTest, BootFromFileBootsThePickedFileAndKeepsTheMode) {
  AdmitAll();
  // 1024x768 is available at index 0, so a reset after the boot would show as mode 0. Mode 1 after
  // the run proves that the reset did not happen.
  InstallGraphics({{1024, 768}, {1280, 800}}, 0);
  // Number 0 is taken here so that the first free number is 1 and can be told from a default of 0.
  Set(u"Boot0000", StoredOption(1, u"Zero", PathOf({Pci(9)})));
  Set(u"BootOrder", U16Array({0}));
  // "Boot from file" is the last line of the menu, so its value is taken from there.
  S().Answer = [](const MenuCall &m) { return std::optional<UINT64>(m.Values.back()); };
  S().Explorer = [this](CHAR16 **desc, EFI_DEVICE_PATH_PROTOCOL **path) {
    Bytes p = LoaderPath();
    std::u16string d = u"LOADER.EFI";
    *desc = static_cast<CHAR16 *>(M.AllocateForImage("BootPicker", (d.size() + 1) * 2));
    // The copy includes the terminator: "LOADER.EFI" has 10 characters, so 11 are copied into a
    // 22-byte buffer. Both buffers are allocated in the picker's name, as a real explorer hands
    // its results over to the caller.
    std::copy(d.c_str(), d.c_str() + d.size() + 1, *desc);
    *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(M.AllocateForImage("BootPicker", p.size()));
    std::memcpy(*path, p.data(), p.size());
    return EFI_SUCCESS;
  };

  RunPicker();

  ASSERT_EQ(S().ExplorerFilters.size(), 1u);
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].BootCurrent, U16Array({1})) << "stored under the first free number";
  EXPECT_TRUE(Get(u"Boot0001").has_value());
  // The new option is stored but not added to the order, so a file booted once does not become a
  // regular boot choice.
  EXPECT_EQ(Get(u"BootOrder"), U16Array({0}));
  EXPECT_EQ(boots[0].ModeAtBoot, 1u);
  EXPECT_EQ(CurrentMode(), 1u) << "the mode is not reset after a file boot";
}

TEST_F(BootPickerTest, BootFromFileFilterIsEfiExtensions) {
  AdmitAll();
  // The order exists but has no entries. The menu is still expected then, with "Boot from file" as
  // its one line, unlike the case where the variable is absent.
  Set(u"BootOrder", U16Array({}));
  std::vector<std::u16string> exts;
  UINT64 count = 0;
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(OPTION_NUMBER_NONE); };
  S().Explorer = [&](CHAR16 **, EFI_DEVICE_PATH_PROTOCOL **) {
    const KzFileFilter *f = S().ExplorerFilters.back();
    count = f->Count;
    // The filter is copied here, inside the callback, while the picker still holds it. The limit
    // of 4 keeps a wrong Count from running far past the array; the count itself is checked on its
    // own below.
    for (UINT64 i = 0; i < f->Count && i < 4; ++i) exts.emplace_back(f->Extensions[i]);
    return EFI_NOT_FOUND;
  };
  RunPicker();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(exts, (std::vector<std::u16string>{u"efi", u"EFI"}));
}

// Explorer failures and refusals boot nothing and leave no Boot#### behind.
struct FileCase {
  const char *Name;
  EFI_STATUS Status;
  // Description and Path say which outputs the explorer fills in, whatever Status it returns. Usb
  // picks the file behind the USB node.
  bool Description, Path, Usb;
};
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.Name; }
class BootFromFileFailure : public BootPickerTest, public ::testing::WithParamInterface<FileCase> {};
TEST_P(BootFromFileFailure, BootsNothing) {
  const FileCase &c = GetParam();
  AdmitAll();
  // The setting matters to the USB case alone. The other cases use the disk path or supply no
  // path, so they must fail for their own reason.
  V().Set(u"KZ_BootOptions", kKz, KZ_VAR_NV_BS_RT, Bytes{1, 0, 0, 0, 1, 0});  // USB storage boot off
  Set(u"BootOrder", U16Array({}));
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(OPTION_NUMBER_NONE); };
  S().Explorer = [&](CHAR16 **desc, EFI_DEVICE_PATH_PROTOCOL **path) {
    Bytes p = c.Usb ? UsbLoaderPath() : LoaderPath();
    *desc = c.Description ? static_cast<CHAR16 *>(M.AllocateForImage("BootPicker", 4)) : nullptr;
    // Four bytes hold one character and its terminator, the shortest description that is not
    // empty.
    if (*desc) (*desc)[0] = u'x', (*desc)[1] = 0;
    *path = nullptr;
    if (c.Path) {
      *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(M.AllocateForImage("BootPicker", p.size()));
      std::memcpy(*path, p.data(), p.size());
    }
    // In the NoDescription and NoPath cases the explorer reports success with one output null. The
    // other buffer is real and allocated in the picker's name, so the refusal has to release it or
    // the leak check in TearDown has something to find.
    return c.Status;
  };
  size_t writes = V().TotalWrites();
  RunPicker();
  EXPECT_TRUE(boots.empty());
  // Comparing the write count is stricter than looking for leftover variables: it also catches an
  // option that was stored and then removed again.
  EXPECT_EQ(V().TotalWrites(), writes);
}
// Each case stops at a different point: the call itself, a missing description, a missing path,
// and a complete result that the USB setting refuses.
INSTANTIATE_TEST_SUITE_P(BootMenu, BootFromFileFailure,
                         ::testing::Values(FileCase{"ExplorerFails", EFI_NOT_FOUND, false, false, false},
                                           FileCase{"NoDescription", EFI_SUCCESS, false, true, false},
                                           FileCase{"NoPath", EFI_SUCCESS, true, false, false},
                                           FileCase{"UsbFileRefusedByPolicy", EFI_SUCCESS, true, true, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Here the protocol is not on the machine at all, which differs from an explorer that is present
// and returns an error. The scripted answer asks for the file line whatever the menu lists.
TEST_F(BootPickerTest, BootFromFileWithoutExplorerBootsNothing) {
  AdmitAll();
  for (EFI_HANDLE h : M.HandlesWith(gKzFileExplorerProtocolGuid))
    M.UninstallProtocol(h, gKzFileExplorerProtocolGuid, M.GetProtocol(h, gKzFileExplorerProtocolGuid));
  Set(u"BootOrder", U16Array({}));
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(OPTION_NUMBER_NONE); };
  RunPicker();
  EXPECT_TRUE(boots.empty());
}

// The two conditions are tested one after the other. The first run has a dialog but no BootOrder;
// the second has a valid order and option but no dialog. Neither is an error to the caller, so
// both runs must return EFI_SUCCESS.
TEST_F(BootPickerTest, NothingShownWithoutBootOrderOrDialog) {
  AdmitAll();
  EXPECT_EQ(RunPicker().Status, EFI_SUCCESS);
  EXPECT_TRUE(S().Menus.empty());
  Set(u"BootOrder", U16Array({1}));
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  for (EFI_HANDLE h : M.HandlesWith(gKzDialogProtocolGuid))
    M.UninstallProtocol(h, gKzDialogProtocolGuid, M.GetProtocol(h, gKzDialogProtocolGuid));
  EXPECT_EQ(RunPicker().Status, EFI_SUCCESS);
  EXPECT_TRUE(S().Menus.empty());
  EXPECT_TRUE(boots.empty());
  EXPECT_TRUE(M.HiiHandles().empty());
}

// The texts expected for one language setting, covering the two titles and the file line.
struct LanguageCase {
  const char *PlatformLang;  // null: variable absent
  std::u16string Title, FromFile, NetworkTitle;
};
// The name may be null, and streaming a null character pointer is undefined, so a fixed text
// stands in for it.
void PrintTo(const LanguageCase &c, std::ostream *os) { *os << (c.PlatformLang ? c.PlatformLang : "no PlatformLang"); }
class TitleLanguage : public BootPickerTest, public ::testing::WithParamInterface<LanguageCase> {};
TEST_P(TitleLanguage, FollowsPlatformLang) {
  const LanguageCase &c = GetParam();
  AdmitAll();
  if (c.PlatformLang) {
    std::string l = c.PlatformLang;
    // The range runs one past the last character, so the terminator is stored too: "de-DE" takes 6
    // bytes.
    Set(u"PlatformLang", Bytes(l.c_str(), l.c_str() + l.size() + 1));
  }
  Set(u"BootOrder", U16Array({}));
  RunPicker();
  // With an empty order the network menu has no entries, but it still shows its title, so one more
  // run is enough to check that string.
  RunPicker(Bytes{1});
  ASSERT_EQ(S().Menus.size(), 2u);
  EXPECT_EQ(S().Menus[0].Title, c.Title);
  EXPECT_EQ(S().Menus[0].Texts, std::vector<std::u16string>{c.FromFile});
  EXPECT_EQ(S().Menus[1].Title, c.NetworkTitle);
}
// The first and last cases expect the same English texts: one has no PlatformLang and the other
// names a language without strings of its own.
INSTANTIATE_TEST_SUITE_P(
    BootMenu, TitleLanguage,
    ::testing::Values(LanguageCase{nullptr, u"Boot Menu", u"Boot from file", u"Network (PXE) Boot Menu"},
                      LanguageCase{"de-DE", u"Bootmenü", u"Von Datei starten", u"Netzwerk-Bootmenü (PXE)"},
                      LanguageCase{"ja-JA", u"ブートメニュー", u"ファイルから起動",
                                   u"ネットワーク (PXE) ブートメニュー"},
                      LanguageCase{"zh-TW", u"開機選單", u"從檔案開機", u"網路 (PXE) 開機選單"},
                      LanguageCase{"xx-XX", u"Boot Menu", u"Boot from file", u"Network (PXE) Boot Menu"}),
    [](const auto &info) {
      std::string n = info.param.PlatformLang ? info.param.PlatformLang : "none";
      // Test names may hold only letters, digits and underscores, so "de-DE" becomes "de_DE".
      for (auto &ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// A cancelled menu reads each variable once: BootOrder, every Boot####, the three maker
// variables and PlatformLang, whatever the number of options; it writes nothing. With a Legacy
// BIOS the UEFI-first order still comes from the same single reads.
TEST_F(BootPickerTest, CancelledMenuReadsEachVariableOnceAndWritesNothing) {
  struct Case {
    int Options;
    bool Legacy;
  } cases[] = {{5, false}, {100, false}, {1000, false}, {100, true}};
  // The Legacy BIOS case has to stay last, since the protocol it installs remains on the machine
  // for the rest of the test.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Options << " options" << (c.Legacy ? ", Legacy BIOS" : ""));
    for (auto it = V().All().begin(); it != V().All().end();) {
      // The key is copied and the iterator moved on before the removal, because removing the entry
      // invalidates an iterator that still points at it.
      auto key = (it++)->first;
      V().Remove(key.Name, key.Guid);
    }
    AdmitAll();
    Set(u"PlatformLang", Bytes{'e', 'n', '-', 'U', 'S', 0});
    if (c.Legacy) InstallLegacyBios();
    Bytes order;
    for (int i = 0; i < c.Options; ++i) {
      wchar_t name[9];
      swprintf(name, 9, L"Boot%04X", i);
      // Every third option a legacy one, so the UEFI-first order moves entries.
      Set(std::u16string(name, name + 8),
          StoredOption(1, u"Disk", c.Legacy && i % 3 == 0 ? PathOf({Bbs(2)}) : LoaderPath()));
      Put16(order, uint16_t(i));
    }
    Set(u"BootOrder", order);
    S().Menus.clear();
    // Both counters are read after the setup, so the stores above do not count towards the
    // picker's limits.
    const size_t reads = V().TotalReads(), writes = V().TotalWrites();
    RunPicker();
    ASSERT_EQ(S().Menus.size(), 1u);
    // One line per option plus "Boot from file".
    ASSERT_EQ(S().Menus[0].Texts.size(), size_t(c.Options) + 1);
    if (c.Legacy) {
      const size_t uefi = size_t(c.Options - (c.Options + 2) / 3);
      EXPECT_EQ(S().Menus[0].Values[0], 1u);
      EXPECT_EQ(S().Menus[0].Texts[uefi - 1], u"UEFI - Disk");
      EXPECT_EQ(S().Menus[0].Texts[uefi], u"Legacy - Disk");
      EXPECT_EQ(S().Menus[0].Values[uefi], 0u);
      EXPECT_EQ(S().Menus[0].Values[uefi + 1], 3u);
    }
    // The 5 covers BootOrder, the three maker variables and PlatformLang. With 5 options the limit
    // is 10 reads and with 1000 it is 1005, so a second read of each option would exceed it at
    // once.
    EXPECT_LE(V().TotalReads() - reads, size_t(c.Options) + 5);
    EXPECT_EQ(V().TotalWrites(), writes);
  }
}

// The platform's own dialog on the machine's console instead of the scripted one: where the
// cursor starts and what an empty menu does are the service's, so only it can show them.
class WithPlatformDialog : public BootPickerTest {
 protected:
  // The base has to run first, because it installs the scripted dialog that is removed here. Menus
  // are then no longer recorded in S(), and tests look at the console and the boots instead.
  void SetUp() override {
    BootPickerTest::SetUp();
    for (EFI_HANDLE h : M.HandlesWith(gKzDialogProtocolGuid))
      M.UninstallProtocol(h, gKzDialogProtocolGuid, M.GetProtocol(h, gKzDialogProtocolGuid));
    kzhost::ProvideDialogService(M);
  }
  kzhost::ConsoleDevice &Con() { return M.Console(); }
  // Searches everything written to the console so far, not just what is on the screen now, so text
  // from an earlier run in the same test counts as well.
  bool Drawn(std::u16string_view text) {
    for (const auto &t : Con().Transcript)
      if (t.find(text) != std::u16string::npos) return true;
    return false;
  }
};

// BootOrder 0003 0000: the cursor starts on the first line whatever the selection passed holds
// (the Boot Menu passes 0, also the number of the second line).
TEST_F(WithPlatformDialog, CursorStartsOnTheFirstListedOption) {
  struct Case {
    std::vector<UINT16> Scans;  // then Enter
    UINT16 Booted;
  } cases[] = {{{}, 3}, {{SCAN_DOWN}, 0}, {{SCAN_DOWN, SCAN_UP}, 3}};
  AdmitAll();
  Set(u"Boot0003", StoredOption(1, u"Three", LoaderPath()));
  Set(u"Boot0000", StoredOption(1, u"Zero", LoaderPath()));
  Set(u"BootOrder", U16Array({3, 0}));
  for (const auto &c : cases) {
    // The boots add up over the runs, and the check below expects exactly one for this case.
    boots.clear();
    // The keys are queued up front, since RunPicker comes back only after the menu has been
    // answered.
    for (UINT16 scan : c.Scans) Con().PushKey(scan, 0);
    Con().PushKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    auto r = RunPicker();
    EXPECT_EQ(r.How, kzhost::EndReason::Returned);
    ASSERT_EQ(boots.size(), 1u) << c.Scans.size();
    EXPECT_EQ(boots[0].BootCurrent, U16Array({c.Booted})) << c.Scans.size();
  }
  EXPECT_TRUE(Drawn(u"UEFI - Three") && Drawn(u"UEFI - Zero"));
}

// No network option: the network menu shows its title with no entries and waits until the user
// leaves; Enter has nothing to choose.
TEST_F(WithPlatformDialog, NetworkMenuWithoutNetworkOptionsShowsItsTitleUntilLeft) {
  AdmitAll();
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({1}));
  // Enter comes first and must have no effect, as there is no line to choose. Esc then closes the
  // menu.
  Con().PushKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  Con().PushKey(SCAN_ESC, 0);
  auto r = RunPicker(Bytes{1});
  EXPECT_EQ(r.How, kzhost::EndReason::Returned);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  // If Enter had closed the menu, the Esc would still be waiting in the queue.
  EXPECT_TRUE(Con().Keys.empty()) << "the menu returned before the user left it";
  EXPECT_TRUE(Drawn(u"Network (PXE) Boot Menu"));
  // The disk option is in BootOrder but is not a network one, so its text must not appear.
  EXPECT_FALSE(Drawn(u"Disk"));
  EXPECT_TRUE(boots.empty());
  EXPECT_TRUE(M.HiiHandles().empty());
}

}  // namespace

// With the CSM model present the legacy options follow the UEFI ones in BootOrder order, and the
// module's legacy handler hands the chosen one to LegacyBoot with its device first.
TEST_F(BootPickerTest, LegacyEntriesAfterUefiOnesAndTheChoiceReachesLegacyBoot) {
  AdmitAll();
  kzhost::CsmModel csm(M);
  // Every row starts out as ignored. Row 0 is then a hard disk with priority 0 and row 2 a network
  // device with priority 1, so the disk comes first before the choice is made.
  csm.Table.assign(3, kzhost::BbsEntry(BBS_IGNORE_ENTRY, 0, {}));
  csm.Table[0] = kzhost::BbsEntry(0, BBS_HARDDISK, {0, 0x1F, 2});
  csm.Table[2] = kzhost::BbsEntry(1, BBS_EMBED_NETWORK, {0, 3, 0});
  csm.Install();
  // The data stored with the two legacy options, 0 and 2, matches the rows their devices have in
  // the table above.
  Set(u"Boot0001", StoredOption(1, u"KZ SSD", PathOf({Bbs(BBS_HARDDISK)}), {0, 0}));
  Set(u"Boot0002", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"Boot0003", StoredOption(1, u"KZ PXE", PathOf({Bbs(BBS_EMBED_NETWORK)}), {2, 0}));
  Set(u"Boot0004", StoredOption(1, u"Stick", UsbLoaderPath()));
  // The order mixes the kinds: 3 and 1 are legacy, 2 and 4 are UEFI. The menu must therefore list
  // 2, 4, 3, 1.
  Set(u"BootOrder", U16Array({3, 2, 1, 4}));
  // Picks the network option, whose row does not have the first priority yet, so the boot has to
  // reorder the table.
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(3); };

  // The model's CSM, as the OVMF stand-in, powers the machine off once the legacy boot starts.
  const kzhost::RunResult run = RunPicker();
  EXPECT_EQ(run.How, kzhost::EndReason::Reset);
  ASSERT_FALSE(M.Resets().empty());
  EXPECT_EQ(M.Resets().back().Type, EfiResetShutdown);

  ASSERT_EQ(S().Menus.size(), 1u);
  EXPECT_EQ(S().Menus[0].Texts, (std::vector<std::u16string>{u"UEFI - Disk", u"UEFI - Stick", u"Legacy N/W - KZ PXE",
                                                             u"Legacy - KZ SSD", kFromFile}));
  ASSERT_EQ(csm.Boots.size(), 1u);
  // The priorities have swapped: the network device in row 2 now has 0 and the disk in row 0 has
  // 1. The ignored row in between stays as it was.
  EXPECT_EQ(csm.Boots[0].Priorities, (std::vector<UINT16>{1, BBS_IGNORE_ENTRY, 0}));
  EXPECT_EQ(csm.Boots[0].LoadOptions, (Bytes{2, 0}));
  // A legacy boot does not go through the fake loader, so nothing is recorded there.
  EXPECT_TRUE(boots.empty());
  M.PowerCycle();  // what the picker held went with the power
}
