// PowerOnMenu.so in the host machine: load-option ids, the menu's items and hotkeys, the
// EFI_ABORTED repeat, dispatch to applications, the language list, the administrator prompts
// (through the Menu services driver with a real password record), and the pool left behind.
#include "TestLoadOptionFixture.h"

#include <deque>

#include "Kz/Dialog.h"
#include "Kz/MenuServices.h"
#include "Kz/ModuleGuids.h"
#include "Kz/Setup.h"
#include "Kz/SetupServices.h"
#include "Kz/StartupMenu.h"
#include "Platform/Common/PowerOnHotkeys.h"
#include "Platform/Common/PowerOnPassword.h"
#include "Platform/Menu/MenuPlatform.h"
#include "Platform/Menu/Pbkdf2.h"
#include "Uefi/SimpleText.h"

using namespace boltest;
using kzhost::FakeImageContext;
using kzhost::ParseGuid;

// A do-nothing entry point for this binary; the tests start the images they exercise by name
// through M.Run.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

// The protocol the menu is expected to install just before it starts the boot picker.
// AnnouncesTheBootMenuBeforeStartingIt registers for its arrival, so the value has to equal the
// one the menu uses.
const EFI_GUID kBootMenuNotify = {0xE54FA45C, 0x3FE8, 0x49C9, {0x86, 0xC5, 0xA8, 0x6E, 0x68, 0x9B, 0xC4, 0x37}};
// The position is the link between key and entry: index 0 is F4 and index 4 is F8, so entries[2]
// is reached by menu id 0xF6. Reordering this array would attach the wrong structure to a key.
const EFI_GUID kEntryGuids[5] = {gKzStartupMenuEntryF4Guid, gKzStartupMenuEntryF5Guid, gKzStartupMenuEntryF6Guid,
                                 gKzStartupMenuEntryF7Guid, gKzStartupMenuEntryF8Guid};
// Made-up package list ids for the two string sets that SetUp registers. The optional entries
// carry a pointer to kEntryStrings, so it must have static lifetime.
const EFI_GUID kEntryStrings = ParseGuid("99999999-0000-0000-0000-0000000000E1");
const EFI_GUID kSetupStrings = ParseGuid("99999999-0000-0000-0000-0000000000E2");

// What one dialog call was given. Titles and items are copied into strings because the tests look
// at them after the menu has exited, when the pool behind the original pointers has been freed.
// Lists and text inputs use the same record and leave the parts they lack empty.
struct MenuCall {
  std::u16string Title;
  std::vector<std::pair<std::u16string, uint64_t>> Items;
  std::vector<uint16_t> Hotkeys;
  bool Masked = false;
  // Number of lines shown above an option list, counted up to the null pointer that ends them. The
  // hotkey menu fake leaves it at 0.
  size_t Headers = 0;
};

// Script and log of one test. The protocol fakes are plain functions without a context argument,
// so they take their answers from here and leave their records here. Answers are consumed from the
// front; the logs grow until a test clears them, which table tests do between rows.
struct World {
  // Each pair is the status to return and the id to select; the id is used on success alone. When
  // the queue runs dry the menu answers 0xFFFF, Continue Boot, while the option list answers
  // EFI_NOT_READY as if cancelled.
  std::deque<std::pair<EFI_STATUS, uint64_t>> MenuAnswers, ListAnswers;
  std::deque<std::u16string> Typed;  // answers to the text input, in order
  std::vector<MenuCall> Menus, Lists, Inputs;
  std::vector<std::string> Events;
  // Results of the two fake administrator calls. They matter just where ProvideAdmin installed the
  // fakes; with the real services driver loaded, the outcome comes from the typed text instead.
  EFI_STATUS Authorize = EFI_SUCCESS, Prompt = EFI_SUCCESS;
  bool NoPrompt = false;
  // Index of the language now in use, as GetLanguage reports it. It stays 0, English, so choosing
  // 0 in the list is a choice of the current language.
  UINTN Language = 0;
  EFI_STATUS SetLanguageStatus = EFI_SUCCESS;
  std::vector<std::pair<UINT8, BOOLEAN>> SetLanguageCalls;
  EFI_HII_HANDLE SetupHandle = nullptr;
  int NotifyArrivals = 0;
};
// Set for the length of a test, from SetUp to TearDown. The fakes use it without a null check, so
// the menu may not be run outside that span.
World *gW;

// Walks a list of option pointers up to its null terminator. A null list gives no items, and an
// item without text is recorded with an empty one, so a missing string shows up as a failed
// comparison rather than a crash.
template <class L> std::vector<std::pair<std::u16string, uint64_t>> ItemsOf(L list) {
  std::vector<std::pair<std::u16string, uint64_t>> v;
  for (size_t i = 0; list && list[i]; ++i) v.push_back({list[i]->Text ? list[i]->Text : u"", list[i]->Value});
  return v;
}

// Stands in for the hotkey menu: it records what it was shown, then plays the next scripted
// answer.
EFI_STATUS EFIAPI ShowHotkeyMenu(const CHAR16 *Title, VOID *, VOID *, DialogOptionList Items, const UINT16 *Hotkeys,
                                 BOOLEAN, BOOLEAN, UINT16, UINT64 *Selection, BOOLEAN, BOOLEAN) {
  MenuCall c{Title ? Title : u"", ItemsOf(Items)};
  // The hotkey array has no terminator that is looked for here; it is read in step with the items.
  // The menu must therefore pass one entry per item, with 0 for an item that has no key.
  for (size_t i = 0; i < c.Items.size(); ++i) c.Hotkeys.push_back(Hotkeys[i]);
  gW->Menus.push_back(c);
  gW->Events.push_back("menu");
  // Leaving by default keeps the menu loop from running forever once the script is used up. It
  // also explains the counts in the tests: a script of one choice that returns to the menu gives
  // two recorded menus, the choice and this exit.
  if (gW->MenuAnswers.empty()) {
    *Selection = 0xFFFF;
    return EFI_SUCCESS;
  }
  auto [status, id] = gW->MenuAnswers.front();
  gW->MenuAnswers.pop_front();
  // On failure the caller's variable is left untouched. FailedMenuKeepsThePreviousChoice depends
  // on that: the menu then sees whatever its selection held before the call.
  if (status == EFI_SUCCESS) *Selection = id;
  return status;
}

// Stands in for the language list. A null title is recorded as "(null)" so that a test can tell a
// missing title from an empty one.
EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *, DialogLineList Lines, DialogOptionList Items, BOOLEAN,
                                 BOOLEAN, UINT16, UINT64 *Selection, BOOLEAN, BOOLEAN) {
  MenuCall c{Title ? Title : u"(null)", ItemsOf(Items)};
  for (size_t i = 0; Lines && Lines[i]; ++i) ++c.Headers;
  gW->Lists.push_back(c);
  if (gW->ListAnswers.empty()) return EFI_NOT_READY;
  auto [status, id] = gW->ListAnswers.front();
  gW->ListAnswers.pop_front();
  if (status == EFI_SUCCESS) *Selection = id;
  return status;
}

// Stands in for the text prompt. It notes whether the input was masked and hands back the next
// scripted text, or EFI_NOT_READY when none is left, which the callers see as a cancelled prompt.
EFI_STATUS EFIAPI ShowTextInput(const CHAR16 *Title, UINTN, DialogLineList, UINTN Masked, UINT16 Max, UINT16 *Length,
                                CHAR16 **Text) {
  gW->Inputs.push_back({Title, {}, {}, Masked != 0});
  gW->Events.push_back("password");
  if (gW->Typed.empty()) return EFI_NOT_READY;
  std::u16string t = gW->Typed.front();
  gW->Typed.pop_front();
  // The buffer is booked to MenuServices, because the caller has to wipe and free it: a forgotten
  // free fails ExpectNoLeaks("MenuServices"), and a free without a wipe is found by
  // FreedPoolContains. Zeroing Max + 1 characters first supplies the terminator, so scripted text
  // may have at most Max characters.
  auto *buf = static_cast<CHAR16 *>(kzhost::Machine::Current().AllocateForImage("MenuServices", (Max + 1) * 2));
  memset(buf, 0, (Max + 1) * 2);
  memcpy(buf, t.data(), t.size() * 2);
  *Length = static_cast<UINT16>(t.size());
  *Text = buf;
  return EFI_SUCCESS;
}

// This and FakePrompt are the two administrator checks as the menu calls them. Having a separate
// status for each lets the tests show which of the two an entry consults.
EFI_STATUS EFIAPI FakeAuthorize() {
  gW->Events.push_back("authorize");
  return gW->Authorize;
}
EFI_STATUS EFIAPI FakePrompt() {
  gW->Events.push_back("prompt");
  return gW->Prompt;
}
UINTN EFIAPI GetLanguage() { return gW->Language; }
// Any successful call switches PlatformLang to fr-FR, whatever the index, so tests that expect a
// changed menu pick index 4, Français. A failing status writes nothing, and the menu must then
// stay in English. Attributes 7 are non-volatile, boot service and runtime access, as usual for
// this variable.
EFI_STATUS EFIAPI SetLanguage(UINT8 Index, BOOLEAN Flag) {
  gW->SetLanguageCalls.push_back({Index, Flag});
  if (gW->SetLanguageStatus == EFI_SUCCESS) {
    kzhost::Machine::Current().Variables().Set(u"PlatformLang", gEfiGlobalVariableGuid, 7,
                                               Bytes{'f', 'r', '-', 'F', 'R', 0});
  }
  return gW->SetLanguageStatus;
}
// Maps 15 consecutive slots to string ids 1 to 15 in the order SetUp lists the texts: slot 0x54
// gives id 1, "Select Language", slot 0x55 gives id 2, "English", and slot 0x62 gives id 15, the
// last language. Slots outside that range are not found.
EFI_STATUS EFIAPI LookupSlot(UINT32 Slot, EFI_HII_HANDLE *Handle, EFI_STRING_ID *Id) {
  if (Slot < 0x54 || Slot > 0x54 + 14) return EFI_NOT_FOUND;
  *Handle = gW->SetupHandle;
  *Id = static_cast<EFI_STRING_ID>(Slot - 0x54 + 1);
  return EFI_SUCCESS;
}
// Runs when the watched protocol is installed. The count outlives the protocol, which is gone
// again by the time the test can look.
VOID EFIAPI CountArrival(EFI_EVENT, VOID *) { ++gW->NotifyArrivals; }
EFI_STATUS EFIAPI EntryLaunch() {
  gW->Events.push_back("entry");
  return EFI_SUCCESS;
}

// The index is the language number used by the list and by SetLanguage, so the order counts: 0 is
// English, 4 is French and 5 is Japanese in the checks below.
const std::u16string kLanguageNames[14] = {u"English", u"Deutsch",   u"Español",  u"Italiano", u"Français",
                                           u"日本語",  u"Português", u"Dansk",    u"Svenska",  u"Nederlands",
                                           u"Norsk",   u"Suomi",     u"简体中文", u"繁體中文"};

// Runs the real PowerOnMenu image against fake protocols and fake applications. SetUp publishes
// what all the tests share; the administrator service, the language slots and the optional entries
// are left to the Provide helpers, since several tests are about their absence.
class StartupMenuTest : public BolTest {
 protected:
  World w;
  KzDialogProtocol dialog{};
  KzAdminAuthorizationProtocol admin{};
  KzLanguageProtocol language{GetLanguage, SetLanguage};
  KzSetupStringSlotProtocol slots{LookupSlot};
  KzStartupMenuEntryProtocol entries[5]{};
  // Name and received load options of each fake application, in the order they were started.
  std::vector<std::pair<std::string, Bytes>> started;

  void SetUp() override {
    BolTest::SetUp();
    gW = &w;
    dialog.ShowHotkeyMenu = ShowHotkeyMenu;
    dialog.ShowOptionList = ShowOptionList;
    dialog.ShowTextInput = ShowTextInput;
    admin.AuthorizeSetupAccess = FakeAuthorize;
    admin.PromptAdminPassword = FakePrompt;
    M.InstallProtocol(nullptr, gKzDialogProtocolGuid, &dialog);
    M.InstallProtocol(nullptr, gKzLanguageProtocolGuid, &language);
    struct App {
      const char *Name;
      EFI_GUID Guid;
    } apps[] = {{"SetupApp", gKzSetupAppFileGuid},
                {"Diagnostics", gKzDiagnosticsFileGuid},
                {"OptionRom", gKzOptionRomManagementFileGuid},
                {"BiosUpdate", gKzBiosUpdateFileGuid},
                {"BootPicker", gBootPickerFileGuid}};
    for (auto &a : apps) {
      std::string n = a.Name;
      // The name is captured by value because the image runs long after this loop has ended. Each
      // start is logged with its load options, which is how the tests see what the menu passed on.
      M.RegisterFakeImage(n, a.Guid, kzhost::ImageKind::Application, [this, n](FakeImageContext &c) {
        started.push_back({n, c.LoadOptions});
        w.Events.push_back("start " + n);
        if (n == "BootPicker") w.NotifyArrivals += 0;
        return EFI_SUCCESS;
      });
    }
    // The title must come first and the languages after it in index order, since LookupSlot works
    // out string ids from the position alone.
    std::vector<std::u16string> setupTexts = {u"Select Language"};
    for (auto &n : kLanguageNames) setupTexts.push_back(n);
    w.SetupHandle =
        static_cast<EFI_HII_HANDLE>(M.HiiAddPackages(kSetupStrings, {kzhost::MakeStringPackage("en-US", setupTexts)}));
    M.HiiAddPackages(kEntryStrings, {kzhost::MakeStringPackage("en-US", {u"Intel(R) CIRA (F4)", u"F5 entry",
                                                                         u"ME Setup (F6)", u"F7 entry", u"F8 entry"})});
  }
  void TearDown() override {
    gW = nullptr;
    BolTest::TearDown();
  }
  // The menu does not appear without an administrator service. Tests on the plain fixture call
  // this first; those with the real services driver get the service from it.
  void ProvideAdmin() { M.InstallProtocol(nullptr, gKzAdminAuthorizationProtocolGuid, &admin); }
  void ProvideSlots() { M.InstallProtocol(nullptr, ProtocolGuidOf<KzSetupStringSlotProtocol>::Value, &slots); }
  // Publishes the first count entries, so 2 means F4 and F5. Entry i takes string i + 1 of the
  // kEntryStrings package. The protocol is installed by address, so a test can still change a
  // field of entries[i] afterwards, as the F6 exit test does.
  void ProvideEntries(int count = 5) {
    for (int i = 0; i < count; ++i) {
      entries[i] = {static_cast<UINT16>(i + 1), const_cast<EFI_GUID *>(&kEntryStrings), EntryLaunch, FALSE};
      M.InstallProtocol(nullptr, kEntryGuids[i], &entries[i]);
    }
  }
  // A network option is stored and ordered in both cases, so the first byte of KZ_BootOptions
  // alone decides whether network boot is offered. That keeps "switched off" apart from "nothing
  // to boot from".
  void NetworkAvailable(bool on) {
    Set(u"KZ_BootOptions", Bytes{static_cast<uint8_t>(on), 0, 0, 0, 1, 1}, kKz);
    Set(u"Boot0007", StoredOption(LOAD_OPTION_ACTIVE, u"PXE", NetPath()));
    Set(u"BootOrder", U16Array({7}));
  }
  // Writes 15 zero bytes with at most one set. Byte 12 makes the boot menu ask for the password,
  // 13 recovery and 14 network boot; -1 stores the variable with nothing set, which differs from
  // the variable being absent.
  void SecurityOptions(int byte) {
    Bytes b(15, 0);
    if (byte >= 0) b[byte] = 1;
    Set(u"KZ_SecurityOptions", b, kKz);
  }
  // Besides running the menu, this checks what it leaves behind: no pool of its own, and just the
  // two string sets from SetUp. Tests that load KzSetup call M.Run directly, because its form sets
  // stay registered and would break the count of two.
  kzhost::RunResult Run(const Bytes &options = {}) {
    auto r = M.Run("PowerOnMenu", options);
    EXPECT_EQ(r.Status, EFI_SUCCESS);
    M.ExpectNoLeaks("PowerOnMenu");
    EXPECT_TRUE(M.HiiHandles().size() == 2u) << "the menu's strings are removed at exit";
    return r;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (auto &s : started) v.push_back(s.first);
    return v;
  }
};

// The first two bytes of the load options are a little-endian id, so {0x10, 0x0F} is 0xF10.
// Diagnostics gets the whole option data, Setup gets a single character ('1' for F1, '2' for F10)
// and the option ROM page gets nothing. Menus is 0 where the id ends the image at once, and 1
// where the menu follows and is left by the default answer.
TEST_F(StartupMenuTest, LoadOptionIdsAreActedOnBeforeTheFirstMenu) {
  ProvideAdmin();
  NetworkAvailable(false);
  struct Case {
    Bytes Options;
    std::vector<std::string> Started;
    Bytes Received;
    size_t Menus;
  } cases[] = {
      {{0xF2, 0x00, 0xAA, 0xBB, 0xCC}, {"Diagnostics"}, {0xF2, 0x00, 0xAA, 0xBB, 0xCC}, 1},
      {{0x02, 0xF2}, {"Diagnostics"}, {0x02, 0xF2}, 1},
      {{0x01, 0x00}, {}, {}, 0},  // no entry uses it
      {{0x12, 0x0F}, {}, {}, 0},  // network boot while it is off
      {{0xF2}, {}, {}, 1},        // one byte is no id
      {{0xF1, 0x00}, {"SetupApp"}, {'1'}, 1},
      {{0x10, 0x0F}, {"SetupApp"}, {'2'}, 1},
      {{0xF3, 0x00}, {"OptionRom"}, {}, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Options));
    started.clear();
    w.Menus.clear();
    Run(c.Options);
    EXPECT_EQ(Names(), c.Started);
    if (!started.empty()) EXPECT_EQ(started[0].second, c.Received);
    EXPECT_EQ(w.Menus.size(), c.Menus);
  }
}

// Four menus are expected: two aborted ones, the repeat that is answered with F1, and one more
// after Setup returns, which the default answer closes. Items of the first and third are compared
// to show that a repeat offers the same list.
TEST_F(StartupMenuTest, AbortedMenuIsAskedAgainWithTheSameArguments) {
  ProvideAdmin();
  w.MenuAnswers = {{EFI_ABORTED, 0}, {EFI_ABORTED, 0}, {EFI_SUCCESS, 0xF1}};
  Run();
  EXPECT_EQ(Names(), std::vector<std::string>{"SetupApp"});
  EXPECT_EQ(started[0].second, Bytes{'1'});
  ASSERT_EQ(w.Menus.size(), 4u);
  EXPECT_EQ(w.Menus[0].Items, w.Menus[2].Items);
  EXPECT_EQ(w.Menus[0].Title, u"Startup Menu");
}

TEST_F(StartupMenuTest, FailedMenuKeepsThePreviousChoice) {
  ProvideAdmin();
  // A cancelled first menu acts as 0xFFFF; after a choice it repeats that choice.
  w.MenuAnswers = {{EFI_SUCCESS, 0xF3}, {EFI_NOT_READY, 0}, {EFI_SUCCESS, 0xFFFF}};
  Run();
  EXPECT_EQ(Names(), (std::vector<std::string>{"OptionRom", "OptionRom"}));
  // The same failure in a new run has no earlier choice to repeat: the F3 of the previous run must
  // not carry over.
  w.MenuAnswers = {{EFI_NOT_READY, 0}};
  started.clear();
  Run();
  EXPECT_TRUE(started.empty());
}

// Eight items are always present: Continue Boot, F1 to F3, F9 to F11 and the BIOS update. The five
// optional entries, the network item and the language item come on top, so 8 + 5 + 1 + 1 = 15, and
// two entries with network but no slots give 8 + 2 + 1 = 11.
TEST_F(StartupMenuTest, ItemsHotkeysAndPresence) {
  ProvideAdmin();
  struct Case {
    int Entries;
    bool Slots, Network;
    size_t Count;
  } cases[] = {{5, true, true, 15}, {5, true, false, 14}, {0, false, false, 8}, {2, false, true, 11}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.Count);
    kzhost::Machine::Current();
    // The rows share one machine, so whatever an earlier row published has to go first; otherwise
    // the row with no entries would still show five.
    for (int i = 0; i < 5; ++i)
      for (EFI_HANDLE h : M.HandlesWith(kEntryGuids[i])) M.UninstallProtocol(h, kEntryGuids[i], &entries[i]);
    for (EFI_HANDLE h : M.HandlesWith(ProtocolGuidOf<KzSetupStringSlotProtocol>::Value))
      M.UninstallProtocol(h, ProtocolGuidOf<KzSetupStringSlotProtocol>::Value, &slots);
    ProvideEntries(c.Entries);
    if (c.Slots) ProvideSlots();
    NetworkAvailable(c.Network);
    w.Menus.clear();
    Run();
    ASSERT_EQ(w.Menus.size(), 1u);
    auto &m = w.Menus[0];
    EXPECT_EQ(m.Items.size(), c.Count);
    EXPECT_EQ(m.Items.front(), (std::pair<std::u16string, uint64_t>{u"Continue Boot", 0xFFFF}));
    EXPECT_EQ(m.Items.back(), (std::pair<std::u16string, uint64_t>{u"Update System BIOS", 0xF13}));
    for (size_t i = 0; i < m.Items.size(); ++i) {
      uint64_t id = m.Items[i].second;
      // Expected hotkeys are UEFI scan codes, where F1 is 0x0B and F10 is 0x14. Id 0xF9 thus gives
      // 0x0B + 8 = 0x13, and 0xF12 gives 0x14 + 2 = 0x16. Continue Boot, the BIOS update (0xF13)
      // and the language item (0xF14) have no key and must carry 0.
      uint16_t want = 0;
      if (id >= 0xF1 && id <= 0xF9) want = static_cast<uint16_t>(0x0B + id - 0xF1);
      if (id >= 0xF10 && id <= 0xF12) want = static_cast<uint16_t>(0x14 + id - 0xF10);
      EXPECT_EQ(m.Hotkeys[i], want) << i;
    }
    if (c.Count == 15) {
      EXPECT_EQ(m.Items[4].first, u"Intel(R) CIRA (F4)");
      EXPECT_EQ(m.Items[12], (std::pair<std::u16string, uint64_t>{u"Network (PXE) Boot (F12)", 0xF12}));
      EXPECT_EQ(m.Items[13], (std::pair<std::u16string, uint64_t>{u"Select Language", 0xF14}));
    }
  }
}

// Both entries are launched, but F4 returns to the menu while F6, with ExitMenu set, does not. If
// the flag were ignored, a third menu would be recorded for the default answer.
TEST_F(StartupMenuTest, EntryProtocolsLaunchAndMayEndTheMenu) {
  ProvideAdmin();
  ProvideEntries();
  entries[2].ExitMenu = TRUE;
  w.MenuAnswers = {{EFI_SUCCESS, 0xF4}, {EFI_SUCCESS, 0xF6}};
  Run();
  EXPECT_EQ(std::count(w.Events.begin(), w.Events.end(), "entry"), 2);
  EXPECT_EQ(w.Menus.size(), 2u) << "F6 ends the menu";
}

// Id 0xF14 comes in through the load options, because without the slot protocol the menu has no
// item for it. The list is still shown, with a null title, no items and two header lines, and the
// unscripted list counts as cancelled.
TEST_F(StartupMenuTest, WithoutSlotProtocolTheLanguageIdStillRunsAnEmptySelection) {
  ProvideAdmin();
  Run({0x14, 0x0F});
  ASSERT_EQ(w.Lists.size(), 1u);
  EXPECT_TRUE(w.Lists[0].Items.empty());
  EXPECT_EQ(w.Lists[0].Title, u"(null)");
  EXPECT_EQ(w.Lists[0].Headers, 2u);
  for (auto &m : w.Menus)
    for (auto &i : m.Items) EXPECT_NE(i.second, 0xF14u);
}

// The language is changed just when the choice differs from the current one, and the menu is
// rebuilt just when the change succeeds. Choice 0 is the current language, so SetLanguage is not
// called; in the last row it is called, fails, and the second menu stays English.
TEST_F(StartupMenuTest, LanguageChangeRebuildsTheMenuInTheNewLanguage) {
  ProvideAdmin();
  ProvideSlots();
  struct Case {
    uint64_t Choice;
    EFI_STATUS Set;
    bool Rebuilt;
  } cases[] = {{4, EFI_SUCCESS, true}, {0, EFI_SUCCESS, false}, {4, EFI_DEVICE_ERROR, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.Choice);
    // A successful row leaves fr-FR behind, which would make the next row start in French.
    V().Remove(u"PlatformLang", kGlobal);
    w.Menus.clear();
    w.Lists.clear();
    w.SetLanguageCalls.clear();
    w.SetLanguageStatus = c.Set;
    w.MenuAnswers = {{EFI_SUCCESS, 0xF14}};
    w.ListAnswers = {{EFI_SUCCESS, c.Choice}};
    Run();
    ASSERT_EQ(w.Lists.size(), 1u);
    EXPECT_EQ(w.Lists[0].Title, u"Select Language");
    ASSERT_EQ(w.Lists[0].Items.size(), 14u);
    EXPECT_EQ(w.Lists[0].Items[5], (std::pair<std::u16string, uint64_t>{u"日本語", 5}));
    ASSERT_EQ(w.Menus.size(), 2u);
    bool french = w.Menus[1].Title == u"Menu de démarrage";
    EXPECT_EQ(french, c.Rebuilt);
    EXPECT_EQ(w.Menus[1].Items[0].first, c.Rebuilt ? u"Continuer le démarrage" : u"Continue Boot");
    EXPECT_EQ(w.SetLanguageCalls.size(), c.Choice == 0 ? 0u : 1u);
    if (!w.SetLanguageCalls.empty()) EXPECT_EQ(w.SetLanguageCalls[0], (std::pair<UINT8, BOOLEAN>{4, TRUE}));
  }
}

// The network entry needs one network option: the options are read once each, BootNext's
// first, and none after the first network option.
TEST_F(StartupMenuTest, NetworkEntryReadsOptionsUpToTheFirstNetworkOne) {
  ProvideAdmin();
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  const int n = 40;
  struct Case {
    const char *Name;
    int NetworkAt;  // index in BootOrder; -1: none, n: only BootNext names one
    bool Shown;
  } cases[] = {{"first", 0, true}, {"last", n - 1, true}, {"none", -1, false}, {"BootNext", n, true}};
  std::map<std::string, size_t> reads;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes order;
    for (int i = 0; i < n; ++i) {
      // Eight characters and a terminator fill the array exactly. The number is hexadecimal, so
      // the last of the 40 options is Boot0027. Copying through iterators turns each wide
      // character into a char16_t, whatever the width of wchar_t.
      wchar_t name[9];
      swprintf(name, 9, L"Boot%04X", i);
      Set(std::u16string(name, name + 8),
          StoredOption(LOAD_OPTION_ACTIVE, u"Disk", i == c.NetworkAt ? NetPath() : DiskPath()));
      Put16(order, uint16_t(i));
    }
    Set(u"BootOrder", order);
    // Removed for each row so that just the last one has a BootNext, which points at an option
    // outside BootOrder.
    V().Remove(u"BootNext", kGlobal);
    if (c.NetworkAt == n) {
      Set(u"Boot0100", StoredOption(LOAD_OPTION_ACTIVE, u"PXE", NetPath()));
      Set(u"BootNext", U16Array({0x100}));
    }
    w.Menus.clear();
    // Reads are compared between rows and never with a fixed number, so those the menu makes for
    // other reasons cancel out. With the network option first, one option of BootOrder is read;
    // with it last, all 40 are, hence a difference of 39. The row without one also reads all 40.
    const size_t before = V().TotalReads();
    Run();
    reads[c.Name] = V().TotalReads() - before;
    ASSERT_EQ(w.Menus.size(), 1u);
    bool shown = false;
    for (auto &item : w.Menus[0].Items) shown |= item.second == 0xF12;
    EXPECT_EQ(shown, c.Shown);
  }
  EXPECT_EQ(reads["last"] - reads["first"], size_t(n - 1)) << "one read per option before the network one";
  EXPECT_EQ(reads["none"], reads["last"]);
  EXPECT_EQ(reads["BootNext"] + 1, reads["first"]) << "BootNext's option decides before BootOrder is read";
}

// The notification is registered before the run because the protocol exists just for a moment. The
// counter proves that it arrived, and the handle search proves that it was withdrawn. F9 starts
// the picker without load options, which sets it apart from the network start.
TEST_F(StartupMenuTest, AnnouncesTheBootMenuBeforeStartingIt) {
  ProvideAdmin();
  EFI_EVENT ev = nullptr;
  VOID *reg = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountArrival, nullptr, &ev);
  gBS->RegisterProtocolNotify(&kBootMenuNotify, ev, &reg);
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}};
  Run();
  EXPECT_EQ(Names(), std::vector<std::string>{"BootPicker"});
  EXPECT_TRUE(started[0].second.empty());
  EXPECT_EQ(w.NotifyArrivals, 1);
  EXPECT_TRUE(M.HandlesWith(kBootMenuNotify).empty()) << "uninstalled at once";
  gBS->CloseEvent(ev);
}

// Two different checks are at work. F9 and F12 use the password prompt, and just when their own
// security byte is set, so F9 with no byte set starts although the prompt would refuse. F3, F10
// and F13 depend on the authorization call whatever the bytes say. After a refusal the menu comes
// back, hence two menus.
TEST_F(StartupMenuTest, AdministratorChecksGuardTheirEntries) {
  ProvideAdmin();
  NetworkAvailable(true);
  struct Case {
    uint16_t Id;
    int SecurityByte;  // -1 none
    EFI_STATUS Authorize, Prompt;
    std::vector<std::string> Started;
    size_t Menus;
  } cases[] = {
      {0xF9, 12, EFI_SUCCESS, EFI_SECURITY_VIOLATION, {}, 2},
      {0xF9, 12, EFI_SUCCESS, EFI_SUCCESS, {"BootPicker"}, 2},
      {0xF9, -1, EFI_SUCCESS, EFI_SECURITY_VIOLATION, {"BootPicker"}, 2},
      {0xF12, 14, EFI_SUCCESS, EFI_SECURITY_VIOLATION, {}, 2},
      {0xF12, 14, EFI_SUCCESS, EFI_SUCCESS, {"BootPicker"}, 2},
      {0xF10, -1, EFI_ACCESS_DENIED, EFI_SUCCESS, {}, 2},
      {0xF13, -1, EFI_SUCCESS, EFI_SUCCESS, {"BiosUpdate"}, 2},
      {0xF13, -1, EFI_ACCESS_DENIED, EFI_SUCCESS, {}, 2},
      {0xF3, -1, EFI_ACCESS_DENIED, EFI_SUCCESS, {}, 2},
      {0xF11, -1, EFI_SUCCESS, EFI_SUCCESS, {}, 1},  // no recovery handle: the menu ends
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Id);
    SecurityOptions(c.SecurityByte);
    w.Authorize = c.Authorize;
    w.Prompt = c.Prompt;
    started.clear();
    w.Menus.clear();
    w.MenuAnswers = {{EFI_SUCCESS, c.Id}};
    Run();
    EXPECT_EQ(Names(), c.Started);
    EXPECT_EQ(w.Menus.size(), c.Menus);
    // Network boot and the boot menu start the same application; the single byte 0x01 in the load
    // options is what tells them apart.
    if (c.Id == 0xF12 && !started.empty()) EXPECT_EQ(started[0].second, Bytes{0x01});
    if (c.Id == 0xF13 && !started.empty()) {
      // The update application is handed a 24-byte block with 0x17 in its first byte and zeros in
      // the rest.
      Bytes want(24, 0);
      want[0] = 0x17;
      EXPECT_EQ(started[0].second, want);
    }
  }
}

// A recovery loader that returns hands the menu back; the policy cache its boot filled in this
// image's pool goes with the menu (Run checks that nothing of PowerOnMenu is left).
TEST_F(StartupMenuTest, ARecoveryThatReturnsLeavesNoPolicyCache) {
  ProvideAdmin();
  NetworkAvailable(false);
  SecurityOptions(-1);
  Set(u"KZ_UefiBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
  Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
  M.RegisterFakeImage("windows", ParseGuid("99999999-0000-0000-0000-0000000000C2"), kzhost::ImageKind::Application,
                      [this](FakeImageContext &) {
                        started.push_back({"windows", {}});
                        return EFI_SUCCESS;
                      });
  // The fake image's bytes are stored at the standard path of the Windows boot manager, so
  // starting that file from the volume runs the lambda registered as "windows".
  auto volume = M.AddFileSystem(
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0xF000)",
      {{u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", M.ImageFileBytes("windows")}});
  // The variable holds the raw handle value in 8 bytes, not a device path. Such a value has no
  // meaning after a reset, so the variable is stored without the non-volatile attribute.
  uint64_t handle = reinterpret_cast<uintptr_t>(volume->Handle());
  Bytes value(8);
  memcpy(value.data(), &handle, 8);
  Set(u"Gpt_OS_Recovery_Handle", value, kKz, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  w.MenuAnswers = {{EFI_SUCCESS, 0xF11}};
  Run();
  EXPECT_EQ(Names(), std::vector<std::string>{"windows"});
}

TEST_F(StartupMenuTest, MissingRequiredServicesMeanNoMenu) {
  // The dialog and language protocols from SetUp are present, so the absent administrator service
  // alone keeps the menu away. Run still expects success and no leftovers.
  Run();  // no administrator service
  EXPECT_TRUE(w.Menus.empty());
}

// With the real services driver: the password is asked first, a wrong one ends the menu, and no
// typed text survives in freed pool.
class WithMenuServices : public StartupMenuTest {
 protected:
  // The driver is started after the base SetUp, so the dialog fake is already published. Its own
  // administrator service takes the place of ProvideAdmin, and its password store must appear on
  // exactly one handle.
  void SetUp() override {
    StartupMenuTest::SetUp();
    M.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver);
    ASSERT_EQ(M.Run("MenuServices").Status, EFI_SUCCESS);
    auto hs = M.HandlesWith(gKzAdminPasswordStoreProtocolGuid);
    ASSERT_EQ(hs.size(), 1u);
    store = static_cast<KzAdminPasswordStoreProtocol *>(M.GetProtocol(hs[0], gKzAdminPasswordStoreProtocolGuid));
  }
  // Belongs to the driver; the tests use it and never free it.
  KzAdminPasswordStoreProtocol *store = nullptr;
};

TEST_F(WithMenuServices, PasswordRecordIsSaltedAndIterated) {
  EXPECT_FALSE(store->IsAdminPasswordSet());
  // A null old password is accepted here because none is set. Further down, a null new password
  // removes the record again.
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  auto rec = V().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid);
  ASSERT_TRUE(rec.has_value());
  ASSERT_EQ(rec->size(), sizeof(KzAdminPasswordRecord));
  // Attributes 3 are non-volatile and boot service access. Without runtime access the operating
  // system cannot read the record.
  EXPECT_EQ(V().Attributes(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid), 3u);
  KzAdminPasswordRecord r;
  memcpy(&r, rec->data(), sizeof r);
  EXPECT_EQ(r.Iterations, static_cast<UINT32>(KZ_ADMIN_PASSWORD_ITERATIONS));
  Bytes text = kzhost::Utf16Bytes(u"Adm1n!", false);
  EXPECT_EQ(std::search(rec->begin(), rec->end(), text.begin(), text.end()), rec->end());
  EXPECT_TRUE(store->VerifyAdminPassword(u"Adm1n!"));
  EXPECT_FALSE(store->VerifyAdminPassword(u"adm1n!"));
  // Once a password exists, changing it needs the right old one. The next call sets the same
  // password again and must still succeed, so that the salts of two records for one password can
  // be compared.
  EXPECT_EQ(store->SetAdminPassword(u"wrong", u"x"), EFI_ACCESS_DENIED);
  ASSERT_EQ(store->SetAdminPassword(u"Adm1n!", u"Adm1n!"), EFI_SUCCESS);
  auto again = V().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid);
  // Bytes 8 to 23 of the record are its salt. With equal passwords, a difference there can come
  // just from a newly drawn salt.
  EXPECT_NE(Bytes(again->begin() + 8, again->begin() + 24), Bytes(rec->begin() + 8, rec->begin() + 24)) << "fresh salt";
  ASSERT_EQ(store->SetAdminPassword(u"Adm1n!", nullptr), EFI_SUCCESS);
  EXPECT_FALSE(store->IsAdminPasswordSet());
}

// F9 asks because byte 12 is set, while F10 asks with no byte set. Exactly one masked input is
// expected per row, so a wrong password is not asked for again. A different wrong text in each
// refused row ties a hit in freed pool to the row that left it.
TEST_F(WithMenuServices, BootMenuAndRecoveryAskForThePassword) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  struct Case {
    uint16_t Id;
    int SecurityByte;
    std::u16string Typed;
    std::vector<std::string> Started;
    size_t Menus;
  } cases[] = {
      {0xF9, 12, u"typed-wrong-1", {}, 2},  {0xF9, 12, u"Adm1n!", {"BootPicker"}, 2},
      {0xF10, -1, u"typed-wrong-2", {}, 2}, {0xF10, -1, u"Adm1n!", {"SetupApp"}, 2},
      {0xF11, 13, u"typed-wrong-3", {}, 1},  // only the MBR handle set: asked, refused, menu ends
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Id);
    SecurityOptions(c.SecurityByte);
    // The handle value 1 points at nothing, which is fine here: the password is refused before the
    // handle would be needed.
    if (c.Id == 0xF11) Set(u"Mbr_OS_Recovery_Handle", Bytes{1, 0, 0, 0, 0, 0, 0, 0}, kKz, 6);
    started.clear();
    w.Menus.clear();
    w.Inputs.clear();
    w.Typed = {c.Typed};
    w.MenuAnswers = {{EFI_SUCCESS, c.Id}};
    Run();
    EXPECT_EQ(Names(), c.Started);
    EXPECT_EQ(w.Menus.size(), c.Menus);
    ASSERT_EQ(w.Inputs.size(), 1u);
    EXPECT_TRUE(w.Inputs[0].Masked);
    EXPECT_FALSE(M.FreedPoolContains(std::u16string_view(c.Typed))) << "typed text left in freed pool";
    M.ExpectNoLeaks("MenuServices");
  }
  // A refused recovery must not leave a request behind for a later stage to act on.
  EXPECT_FALSE(V().Exists(u"F11RequestVar", kKz));
}

TEST_F(WithMenuServices, NoPasswordMeansAllowedWithoutAsking) {
  // The byte that guards the boot menu is set, yet nothing is asked: without a stored password
  // there is nothing to compare an entry with.
  SecurityOptions(12);
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}, {EFI_SUCCESS, 0xF10}};
  Run();
  EXPECT_EQ(Names(), (std::vector<std::string>{"BootPicker", "SetupApp"}));
  EXPECT_TRUE(w.Inputs.empty());
}

// A record as the store writes it, for a password and an iteration count of the test's choice.
Bytes RecordFor(std::u16string_view password, UINT32 iterations) {
  KzAdminPasswordRecord r{};
  r.Version = KZ_ADMIN_PASSWORD_RECORD_VERSION;
  r.Iterations = iterations;
  memset(r.Salt, 0x5A, sizeof r.Salt);
  // Hashing 2^32 rounds here would take the hours the record is meant to cost the firmware.
  const UINT32 rounds = iterations > 100000 ? 1 : iterations;
  // The hash covers the UTF-16 bytes of the password, two per character, without a terminator.
  Pbkdf2HmacSha256(password.data(), password.size() * 2, r.Salt, sizeof r.Salt, rounds, r.Hash, sizeof r.Hash);
  const auto *b = reinterpret_cast<const uint8_t *>(&r);
  return Bytes(b, b + sizeof r);
}

// Only a record with the store's own attributes and iteration count is a password: the OS can
// create a runtime-visible variable while none exists, and a huge count stalls every check.
TEST_F(WithMenuServices, RecordsTheStoreDidNotWriteAreNoPassword) {
  struct Case {
    const char *Name;
    UINT32 Attributes, Iterations;
  } cases[] = {
      {"runtime-visible", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       KZ_ADMIN_PASSWORD_ITERATIONS},
      {"volatile and runtime-visible", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       KZ_ADMIN_PASSWORD_ITERATIONS},
      {"volatile", EFI_VARIABLE_BOOTSERVICE_ACCESS, KZ_ADMIN_PASSWORD_ITERATIONS},
      {"4294967295 rounds", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 0xFFFFFFFF},
      {"one round", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1},
      {"no rounds", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The first three rows have the right count and wrong attributes, the last three the reverse,
    // so each condition is shown to be enough by itself. The old password is given as null further
    // down, which works just because the foreign record does not count as a password.
    V().Set(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid, c.Attributes, RecordFor(u"Adm1n!", c.Iterations));
    ASSERT_FALSE(store->IsAdminPasswordSet());
    EXPECT_FALSE(store->VerifyAdminPassword(u"Adm1n!"));
    // The Boot Menu guard sees no password either, and asks for none.
    SecurityOptions(12);
    started.clear();
    w.Inputs.clear();
    w.MenuAnswers = {{EFI_SUCCESS, 0xF9}};
    Run();
    EXPECT_EQ(Names(), std::vector<std::string>{"BootPicker"});
    EXPECT_TRUE(w.Inputs.empty());
    // Setting a password replaces the foreign record with one of our own.
    ASSERT_EQ(store->SetAdminPassword(nullptr, u"N3w!"), EFI_SUCCESS);
    EXPECT_EQ(V().Attributes(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid),
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_TRUE(store->VerifyAdminPassword(u"N3w!"));
    // Removing the password lets the next row plant its record where none exists.
    ASSERT_EQ(store->SetAdminPassword(u"N3w!", nullptr), EFI_SUCCESS);
    M.ExpectNoLeaks("MenuServices");
  }
}

// The genuine GetVariable, saved by the test before it puts RecordUnreadable in the services table
// and put back afterwards.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gStoreGetVariable;
EFI_STATUS EFIAPI RecordUnreadable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                   VOID *Data) {
  // Just the password record fails. Other variables are passed on, so the menu still finds its
  // settings and the refusals can be traced to the record.
  if (std::u16string_view(Name) == KZ_ADMIN_PASSWORD_VARIABLE) return EFI_DEVICE_ERROR;
  return gStoreGetVariable(Name, Guid, Attributes, Size, Data);
}

// Only EFI_NOT_FOUND means no password: a record the store cannot read opens nothing and is
// not overwritten.
TEST_F(WithMenuServices, AnUnreadableRecordAllowsNothing) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  const auto before = V().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid);
  gStoreGetVariable = M.RuntimeServices()->GetVariable;
  M.RuntimeServices()->GetVariable = RecordUnreadable;
  // A read error is reported as "password set", so callers keep asking. Verification fails even
  // for the right password, and both changing and removing it are refused.
  EXPECT_TRUE(store->IsAdminPasswordSet());
  EXPECT_FALSE(store->VerifyAdminPassword(u"Adm1n!"));
  EXPECT_TRUE(EFI_ERROR(store->SetAdminPassword(nullptr, u"N3w!")));
  EXPECT_TRUE(EFI_ERROR(store->SetAdminPassword(u"Adm1n!", nullptr)));
  SecurityOptions(12);
  EXPECT_TRUE(EFI_ERROR(AuthorizePowerOnHotkey(SCAN_F9)));
  // Both entries are tried while the read error is still in force. Nothing is scripted as typed
  // text, and neither may start its application.
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}, {EFI_SUCCESS, 0xF10}};
  Run();
  M.RuntimeServices()->GetVariable = gStoreGetVariable;
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(V().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid), before);
}

// Freed pool reaches the OS after boot: no copy of the record may be left in it.
TEST_F(WithMenuServices, NoRecordBytesAreLeftInFreedPool) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  auto rec = V().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid);
  ASSERT_TRUE(rec.has_value());
  KzAdminPasswordRecord r;
  memcpy(&r, rec->data(), sizeof r);
  EXPECT_TRUE(store->IsAdminPasswordSet());
  EXPECT_FALSE(store->VerifyAdminPassword(u"wrong"));
  EXPECT_TRUE(store->VerifyAdminPassword(u"Adm1n!"));
  SecurityOptions(12);
  // The wrong text answers the first F9 and the right one the second, so one start of the boot
  // picker is expected. Together with the direct calls above, this exercises the record through
  // refused and accepted checks before freed pool is searched.
  w.Typed = {u"wrong", u"Adm1n!"};
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}, {EFI_SUCCESS, 0xF9}};
  Run();
  EXPECT_EQ(Names(), std::vector<std::string>{"BootPicker"});
  EXPECT_FALSE(M.FreedPoolContains(Bytes(r.Hash, r.Hash + sizeof r.Hash))) << "hash left in freed pool";
  EXPECT_FALSE(M.FreedPoolContains(Bytes(r.Salt, r.Salt + sizeof r.Salt))) << "salt left in freed pool";
}

// The power-on prompt's F9, F11 and F12 ask exactly when the Startup Menu's entries would.
TEST_F(WithMenuServices, PowerOnHotkeysAskLikeTheStartupMenu) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  struct Case {
    UINT16 Scan;
    int SecurityByte;
    std::deque<std::u16string> Typed;  // none: the prompt is cancelled
    bool Allowed;
    size_t Asked;
  } cases[] = {
      {SCAN_F9, 12, {u"wrong"}, false, 1},  {SCAN_F9, 12, {u"Adm1n!"}, true, 1}, {SCAN_F9, 12, {}, false, 1},
      {SCAN_F9, 14, {}, true, 0},           {SCAN_F9, -1, {}, true, 0},          {SCAN_F12, 14, {u"wrong"}, false, 1},
      {SCAN_F12, 14, {u"Adm1n!"}, true, 1}, {SCAN_F12, 12, {}, true, 0},         {SCAN_F11, 13, {u"wrong"}, false, 1},
      {SCAN_F11, 13, {u"Adm1n!"}, true, 1}, {SCAN_ESC, 12, {}, true, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "scan " << c.Scan << " byte " << c.SecurityByte);
    SecurityOptions(c.SecurityByte);
    w.Inputs.clear();
    w.Typed = c.Typed;
    EXPECT_EQ(!EFI_ERROR(AuthorizePowerOnHotkey(c.Scan)), c.Allowed);
    EXPECT_EQ(w.Inputs.size(), c.Asked);
  }
  M.ExpectNoLeaks("MenuServices");
}

// The power-on password before the prompt: three tries, the administrator password passes too,
// and nothing typed is left in freed pool.
TEST_F(WithMenuServices, PowerOnPasswordGivesThreeTries) {
  EXPECT_EQ(CheckPowerOnPassword(), EFI_SUCCESS);
  EXPECT_TRUE(w.Inputs.empty()) << "no power-on password: nothing asked";
  // The interface is shared with the driver; the passwords set through it here are the ones
  // CheckPowerOnPassword compares with later.
  auto *service = static_cast<KzPasswordServiceProtocol *>(
      M.GetProtocol(M.HandlesWith(gKzPasswordServiceProtocolGuid).front(), gKzPasswordServiceProtocolGuid));
  UINT64 v = KZ_PASSWORD_SET_PRESET;
  ASSERT_EQ(service->SetPassword(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!", &v), EFI_SUCCESS);
  ASSERT_EQ(service->SetPassword(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass", &v), EFI_SUCCESS);
  service->SettlePasswords(TRUE);
  struct Case {
    std::deque<std::u16string> Typed;  // past the end: the prompt is cancelled
    EFI_STATUS Want;
    size_t Asked;
  } cases[] = {
      {{u"P0wer-on!"}, EFI_SUCCESS, 1},
      {{u"typed-wrong-1", u"P0wer-on", u"P0wer-on!"}, EFI_SUCCESS, 3},
      {{u"Adm1n-pass"}, EFI_SUCCESS, 1},
      {{u"typed-wrong-2", u"typed-wrong-3", u"typed-wrong-4"}, EFI_SECURITY_VIOLATION, 3},
      {{}, EFI_SECURITY_VIOLATION, 3},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Asked);
    w.Inputs.clear();
    w.Typed = c.Typed;
    EXPECT_EQ(CheckPowerOnPassword(), c.Want);
    EXPECT_EQ(w.Inputs.size(), c.Asked);
  }
  for (const char16_t *t : {u"typed-wrong-1", u"typed-wrong-2", u"typed-wrong-4", u"P0wer-on!", u"Adm1n-pass"})
    EXPECT_FALSE(M.FreedPoolContains(std::u16string_view(t))) << "typed text left in freed pool";
  M.ExpectNoLeaks("MenuServices");
}

// An empty power-on entry is a wrong password like any other: it costs both verifies (the full
// hash each), so the answer does not tell an empty entry from a wrong one.
namespace {
BOOLEAN(EFIAPI *gRealVerify)(UINT64, UINTN, UINTN, const CHAR16 *, UINTN);
UINTN gVerifies;
// Counts the call and passes it on unchanged, so the result of a check is the same as without the
// counter.
BOOLEAN EFIAPI CountingVerify(UINT64 Key, UINTN One, UINTN Zero, const CHAR16 *Text, UINTN Bytes) {
  ++gVerifies;
  return gRealVerify(Key, One, Zero, Text, Bytes);
}
}  // namespace

TEST_F(WithMenuServices, AnEmptyPowerOnEntryIsVerifiedLikeAWrongOne) {
  auto *service = static_cast<KzPasswordServiceProtocol *>(
      M.GetProtocol(M.HandlesWith(gKzPasswordServiceProtocolGuid).front(), gKzPasswordServiceProtocolGuid));
  UINT64 v = KZ_PASSWORD_SET_PRESET;
  ASSERT_EQ(service->SetPassword(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!", &v), EFI_SUCCESS);
  ASSERT_EQ(service->SetPassword(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass", &v), EFI_SUCCESS);
  service->SettlePasswords(TRUE);
  gRealVerify = service->VerifyPassword;
  // The check goes through the published structure, so replacing its member is enough to see each
  // verification. The genuine function is put back at the end of the test.
  service->VerifyPassword = CountingVerify;
  // Three tries with two passwords to compare make 3 * 2 = 6 verifications, for empty entries just
  // as for wrong ones. Fewer in the first round would mean that an empty entry takes a shortcut.
  for (const auto &typed : {std::deque<std::u16string>{u"", u"", u""}, {u"wrong-1", u"wrong-2", u"wrong-3"}}) {
    gVerifies = 0;
    w.Typed = typed;
    EXPECT_EQ(CheckPowerOnPassword(), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(gVerifies, 6u) << "both passwords checked on each of the three tries";
  }
  service->VerifyPassword = gRealVerify;
}

// Settings the store cannot read may ask for the password: the guarded entries ask. Only an
// absent variable means they do not.
TEST_F(WithMenuServices, UnreadableSecuritySettingsAskForThePassword) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  // The stored settings have no byte set, so F9 would pass unasked if they were read. The prompt
  // that appears can therefore come just from the failing read.
  SecurityOptions(-1);
  V().FailRead(u"KZ_SecurityOptions", kKz, EFI_DEVICE_ERROR);
  w.Typed = {u"wrong"};
  EXPECT_TRUE(EFI_ERROR(AuthorizePowerOnHotkey(SCAN_F9)));
  EXPECT_EQ(w.Inputs.size(), 1u);
  w.Inputs.clear();
  w.Typed = {u"wrong"};
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}};
  Run();
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(w.Inputs.size(), 1u);

  // Now the variable is truly absent. The same F9 starts the boot picker with no prompt, although
  // a password is still set.
  V().ClearFaults();
  V().Remove(u"KZ_SecurityOptions", kKz);
  w.Inputs.clear();
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}};
  Run();
  EXPECT_EQ(Names(), std::vector<std::string>{"BootPicker"});
  EXPECT_EQ(AuthorizePowerOnHotkey(SCAN_F9), EFI_SUCCESS);
  EXPECT_TRUE(w.Inputs.empty());
}

// No administrator service exists at first, so the guarded F9 is refused while F12, whose byte is
// clear, passes. A service that lacks its prompt function is then treated like no service at all.
TEST_F(StartupMenuTest, PowerOnHotkeyIsRefusedWhenNoServiceCanAsk) {
  SecurityOptions(12);
  EXPECT_TRUE(EFI_ERROR(AuthorizePowerOnHotkey(SCAN_F9)));
  EXPECT_FALSE(EFI_ERROR(AuthorizePowerOnHotkey(SCAN_F12)));
  admin.PromptAdminPassword = nullptr;
  ProvideAdmin();
  EXPECT_TRUE(EFI_ERROR(AuthorizePowerOnHotkey(SCAN_F9)));
}

// A record file on a disk, fixed or removable, sets no password: anyone can bring one.
TEST_F(StartupMenuTest, NoPasswordIsReadFromAnyDisk) {
  const Bytes rec = RecordFor(u"Adm1n!", KZ_ADMIN_PASSWORD_ITERATIONS);
  auto disk = M.AddFileSystem("PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0xF000)",
                              {{u"\\KZ\\ADMINPW.REC", rec}});
  auto stick = M.AddFileSystem("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)",
                               {{u"\\KZ\\ADMINPW.REC", rec}, {u"\\ADMINPW.REC", rec}});
  // The driver is started after both disks are attached, so it could see the files if it looked
  // for them. The empty Opened lists at the end show that it did not, and neither did the menu.
  M.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver);
  ASSERT_EQ(M.Run("MenuServices").Status, EFI_SUCCESS);
  EXPECT_FALSE(V().Exists(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid));
  // Every check of the menu and of the prompt then finds no password.
  SecurityOptions(12);
  w.MenuAnswers = {{EFI_SUCCESS, 0xF9}, {EFI_SUCCESS, 0xF10}};
  Run();
  EXPECT_EQ(Names(), (std::vector<std::string>{"BootPicker", "SetupApp"}));
  EXPECT_EQ(AuthorizePowerOnHotkey(SCAN_F9), EFI_SUCCESS);
  EXPECT_TRUE(w.Inputs.empty());
  EXPECT_FALSE(V().Exists(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid));
  for (auto *fs : {disk.get(), stick.get()}) EXPECT_TRUE(fs->Opened.empty()) << "a file was opened";
}

// With the real Setup application and KzSetup behind F1 and F10: the administrator password is
// asked once per entry into Setup, and the pages then open unlocked.
std::vector<std::pair<EFI_FORM_ID, Bytes>> *gPages;  // form and SetupMiscMemFlags per page shown

// Stands in for the form browser. It notes the flags at the moment a page is shown, because their
// value then says whether that page opens locked. An absent variable is noted as empty. Reporting
// no action request lets Setup carry on to its next step.
EFI_STATUS EFIAPI RecordPage(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, EFI_GUID *, EFI_FORM_ID Form,
                             const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *Request) {
  auto flags = kzhost::Machine::Current().Variables().Get(u"SetupMiscMemFlags", kKz);
  gPages->push_back({Form, flags ? *flags : Bytes{}});
  if (Request) *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return EFI_SUCCESS;
}

// Puts the real Setup application under the name and file id that the plain fixture gives to a
// fake, so F1 and F10 lead to actual pages. The browser fake is provided before KzSetup runs, and
// a password is set before each test.
class WithSetup : public WithMenuServices {
 protected:
  std::vector<std::pair<EFI_FORM_ID, Bytes>> pages;
  void SetUp() override {
    WithMenuServices::SetUp();
    gPages = &pages;
    M.RegisterModule("SetupApp", gKzSetupAppFileGuid, kzhost::ImageKind::Application);
    M.ProvideService(EFI_FORM_BROWSER2_PROTOCOL{RecordPage, nullptr});
    M.KeepsPublished("KzSetup");  // its form sets live until the end of boot
    ASSERT_EQ(M.Run("KzSetup").Status, EFI_SUCCESS);
    ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  }
  // KzSetup's published records live until the end of boot; everything else must be back.
  void TearDown() override {
    // The base TearDown is not called, so the two global pointers are cleared here and the leak
    // check is made image by image, leaving KzSetup out.
    gPages = nullptr;
    gW = nullptr;
    DropPolicy();
    for (const char *image : {"PowerOnMenu", "SetupApp", "MenuServices"}) M.ExpectNoLeaks(image);
  }
};

TEST_F(WithSetup, BiosSetupAsksOnceAndOpensUnlocked) {
  // The second text is bait: if Setup asked again it would be taken, and the number of inputs
  // would rise to 2.
  w.Typed = {u"Adm1n!", u"typed-again"};
  w.MenuAnswers = {{EFI_SUCCESS, 0xF10}};
  EXPECT_EQ(M.Run("PowerOnMenu").Status, EFI_SUCCESS);
  EXPECT_EQ(w.Inputs.size(), 1u) << "asked again by the Setup application";
  ASSERT_EQ(pages.size(), 4u);
  // The first flag byte is what changes with the password: 1 on each page here, and 0 on the page
  // that F1 opens without one.
  for (auto &[form, flags] : pages) EXPECT_EQ(flags, (Bytes{1, 1, 0, 0, 0})) << "form " << form;
  EXPECT_TRUE(M.HandlesWith(gKzSetupAccessGrantedGuid).empty()) << "the hand-over outlived the start";
  EXPECT_FALSE(M.FreedPoolContains(std::u16string_view(u"Adm1n!")));
}

// The refused F10 shows no page, so the single one recorded belongs to F1. Three menus follow from
// the script: one for each choice and one that the default answer closes.
TEST_F(WithSetup, AWrongPasswordStartsNoSetupAndSystemInformationAsksNothing) {
  w.Typed = {u"typed-wrong"};
  w.MenuAnswers = {{EFI_SUCCESS, 0xF10}, {EFI_SUCCESS, 0xF1}};
  EXPECT_EQ(M.Run("PowerOnMenu").Status, EFI_SUCCESS);
  EXPECT_EQ(w.Inputs.size(), 1u);
  ASSERT_EQ(pages.size(), 1u) << "F1 shows System Information and nothing else";
  EXPECT_EQ(pages[0].first, 2);
  EXPECT_EQ(pages[0].second, (Bytes{0, 1, 0, 0, 0})) << "locked: the password was not given";
  EXPECT_EQ(w.Menus.size(), 3u) << "back in the menu after each";
}

}  // namespace

namespace {

// Showing the menu and leaving it must not wear the flash: no variable is written, whatever the
// settings and whichever way the menu is left without choosing an entry.
TEST_F(WithMenuServices, MenuLeftWithoutAnEntryWritesNoVariable) {
  ASSERT_EQ(store->SetAdminPassword(nullptr, u"Adm1n!"), EFI_SUCCESS);
  ProvideSlots();
  ProvideEntries();
  struct Case {
    const char *Name;
    std::deque<std::pair<EFI_STATUS, uint64_t>> Answers;
    bool Network;
    int SecurityByte;
    bool Dangling = false;  // BootOrder names an option that is not stored
  } cases[] = {
      {"Continue Boot chosen", {{EFI_SUCCESS, 0xFFFF}}, false, -1},
      {"Continue Boot with network and F9 password", {{EFI_SUCCESS, 0xFFFF}}, true, 12},
      {"dialog cancelled", {{EFI_NOT_READY, 0}}, true, 13},
      {"aborted then Continue Boot", {{EFI_ABORTED, 0}, {EFI_SUCCESS, 0xFFFF}}, false, 14},
      {"Continue Boot with network and a missing option", {{EFI_SUCCESS, 0xFFFF}}, true, -1, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    NetworkAvailable(c.Network);
    // Boot0003 is not stored, so the search for a network option meets a gap before it reaches
    // Boot0007. The menu must pass over the gap without tidying BootOrder, since that would be a
    // write.
    if (c.Dangling) Set(u"BootOrder", U16Array({3, 7}));
    SecurityOptions(c.SecurityByte);
    w.Menus.clear();
    w.MenuAnswers = c.Answers;
    // Taken after the settings are stored, because those count as writes as well.
    const size_t before = V().TotalWrites();
    Run();
    EXPECT_GE(w.Menus.size(), 1u);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(V().TotalWrites(), before) << "the menu wrote a variable";
  }
}

}  // namespace

namespace {

// The recovery finder of the services driver, over partitions as the partition driver
// describes them (Partition Information protocol, UEFI 2.7).
struct PartitionInfo {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  UINT8 Info[128];
};
static_assert(sizeof(PartitionInfo) == 144);
const EFI_GUID kPartitionInfo = ParseGuid("8CF2F62C-BC9B-4821-808D-EC9EC421A1A0");

// One partition to offer the driver, and whether its handle should be published.
struct RecoveryCase {
  const char *Name;
  const char *TypeGuid;
  bool FileSystem, Published;
};
// Makes the test framework print a parameter by its name instead of its raw bytes.
void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.Name; }

class RecoveryFinderTest : public StartupMenuTest, public testing::WithParamInterface<RecoveryCase> {};

// The first two rows have the same partition type and differ in the file system; the third has a
// file system but the type of an EFI system partition. Each requirement is thus missed once by
// itself.
INSTANTIATE_TEST_SUITE_P(
    Partitions, RecoveryFinderTest,
    testing::Values(RecoveryCase{"Recovery", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", true, true},
                    RecoveryCase{"NoFileSystem", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", false, false},
                    RecoveryCase{"SystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", true, false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_P(RecoveryFinderTest, PublishesOnlyAWindowsRecoveryPartitionWithAFileSystem) {
  auto [name, typeText, fileSystem, published] = GetParam();
  // Static because the machine keeps the address of the installed protocol after the test body has
  // returned. It is cleared for each parameter, so nothing carries over from the row before.
  static PartitionInfo info;
  info = {};
  info.Revision = 0x1000;
  info.Type = 2;  // GPT
  const EFI_GUID type = ParseGuid(typeText);
  // A GPT entry starts with its partition type GUID, so copying it to the start of Info is enough
  // for the driver to recognize the type.
  memcpy(info.Info, &type, sizeof type);
  // Both branches give a handle with the same device path; just the file system protocol differs.
  // The partition must be complete before the driver starts, because the variable is checked right
  // after the driver has run.
  EFI_HANDLE part =
      fileSystem
          ? M.AddFileSystem("PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0xF000)", {})
                ->Handle()
          : M.NewHandleWithPath(
                "PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0xF000)");
  M.InstallProtocol(part, kPartitionInfo, &info);
  M.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver);
  ASSERT_EQ(M.Run("MenuServices").Status, EFI_SUCCESS);
  auto value = V().Get(u"Gpt_OS_Recovery_Handle", kKz);
  ASSERT_EQ(value.has_value(), published);
  if (!published) return;
  uint64_t h = 0;
  ASSERT_EQ(value->size(), sizeof h);
  memcpy(&h, value->data(), sizeof h);
  EXPECT_EQ(h, reinterpret_cast<uintptr_t>(part));
  EXPECT_EQ(V().Attributes(u"Gpt_OS_Recovery_Handle", kKz), 6u) << "the handle only means something in this boot";
}

}  // namespace
