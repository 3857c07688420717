// The compiled Setup pages, read back from their bytes: structure, page behaviour for given flag
// values, and the string set.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "KzSetup/Forms/Compiler/IfrDefs.h"
#include "KzSetup/Forms/FormIds.h"
#include "KzSetup/Forms/FormPackages.h"
#include "Tools/Forms/formstool/FormsDecode.h"

using namespace kzformstool;

namespace {

// Parses compiled Setup form sets and checks them by what they render to. An array starts with its
// own total length in four little-endian bytes, which tells Load how much to parse. Page renders a
// whole form set for given store contents and State looks up the state of one item in that text,
// while the Advanced tests mostly split one rendered form into Item records. A store that a test
// leaves out reads as zero, so a case names just the bytes its conditions need. The string set and
// the Advanced image are parsed once and shared, so tests that plant changes work on copies of the
// bytes.
size_t ArraySize(const UINT8 *a) { return a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<size_t>(a[3]) << 24); }

// The set is loaded on the first call and shared by reference afterwards. A load failure is
// therefore reported in whichever test asks first; the set is still returned, and later tests then
// fail on their own lookups.
const StringSet &Strings() {
  static StringSet s = [] {
    StringSet set;
    std::string error;
    EXPECT_TRUE(set.Load(gKzSetupStrings, ArraySize(gKzSetupStrings), error)) << error;
    return set;
  }();
  return s;
}

// Parses afresh on each call and returns the image by value, so a caller may keep or change it.
// The check is an EXPECT because a function that returns a value cannot use ASSERT: after a failed
// parse the caller still gets an image, and the test is already marked as failed.
FormSetImage Load(const UINT8 *array) {
  FormSetImage fs;
  std::string error;
  EXPECT_TRUE(fs.Parse(array, ArraySize(array), error)) << error;
  return fs;
}

// Renders all forms of the set in one text. The vars map goes from store name to store bytes; with
// the default empty map the flags read as zero, which for many items means hidden or grayed.
std::string Page(const UINT8 *array, const VarValues &vars = {}) { return Render(Load(array), Strings(), vars); }

// State of the first item whose line contains `item` ("ref 4 ", "text \"Feature Byte\""...).
std::string State(const std::string &page, const std::string &item) {
  // An item line has its state in brackets, then the kind, the number and the quoted text.
  // Searching for the closing bracket together with the item ties the match to the start of the
  // item. For "  [grayed] ref 4 ..." the brackets are at 2 and 9, so six characters from position
  // 3 are returned: "grayed". Callers end a number with a blank, as "ref 4" alone would also match
  // ref 41.
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("] " + item);
    if (at == std::string::npos) continue;
    size_t open = line.find('[');
    return line.substr(open + 1, at - open - 1);
  }
  // Tells an item that is not rendered at all from one that is rendered as hidden or disabled. The
  // tests use it to prove that a block of question numbers ends where it should.
  return "absent";
}

struct FormSetCase {
  const char *Name;
  const UINT8 *Array;
  // Compared literally with the first rendered line, so a change to a GUID, the title or the class
  // GUID has to be made here too.
  const char *Header;
  int Class, Forms;
};
const FormSetCase kFormSets[] = {
    {"UefiDrivers", gKzFormsUefiDrivers,
     "formset 23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9 \"UEFI Drivers\" class-guid E58809F8-FBC1-48E2-883A-A30FDC4B441E",
     201, 1},
    {"Advanced", gKzFormsAdvanced,
     "formset 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5 \"Advanced\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 200,
     14},
    {"Security", gKzFormsSecurity,
     "formset D6E5D4DD-1537-4680-B804-676FB7E36DB5 \"Security\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 194,
     11},
    {"Main", gKzFormsMain,
     "formset 4D2B0B66-3C1E-4115-B810-30EF8669EB08 \"Main\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 193, 14},
};

}  // namespace

// ---- Structure ---------------------------------------------------------------------------

TEST(FormsStructure, EveryFormSetDecodesAndPassesTheChecks) {
  for (const FormSetCase &c : kFormSets) {
    SCOPED_TRACE(c.Name);
    FormSetImage fs = Load(c.Array);
    // Check returns its findings as texts. Comparing with an empty list, rather than testing for
    // emptiness, makes a failure print them.
    EXPECT_EQ(Check(fs, Strings()), std::vector<std::string>{});
    // An image without questions would give the checks nothing to find fault with, so this keeps
    // an empty parse from passing.
    EXPECT_FALSE(fs.Questions.empty());
  }
}

TEST(FormsStructure, FormSetHeaderLayout) {
  for (const FormSetCase &c : kFormSets) {
    SCOPED_TRACE(c.Name);
    std::string page = Page(c.Array);
    // The expected top covers the header line, the class, the subclass and both default stores.
    // Comparing a prefix of that length fixes the order of these lines and leaves open what
    // follows them.
    std::string expectedTop = std::string(c.Header) + "\nclass " + std::to_string(c.Class) +
                              "\nsubclass 0\ndefaultstore 0 \"\"\ndefaultstore 1 \"\"\n";
    EXPECT_EQ(page.substr(0, expectedTop.size()), expectedTop);
    int forms = 0;
    std::istringstream in(page);
    // Filled in the same pass that counts the forms: the counter is still 0 just for the first
    // form line. The "form " prefix with its blank keeps the "formset" line out of the count, and
    // item lines are indented, so they do not match either.
    std::string first;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("form ", 0) == 0 && forms++ == 0) first = line;
    EXPECT_EQ(forms, c.Forms);
    EXPECT_EQ(first.rfind("form 1 ", 0), 0u) << "the entry page comes first";
  }
}

TEST(FormsStructure, StoresDeclaredWithTheirTableIdsAndSizes) {
  const struct {
    const UINT8 *Array;
    // Selects the rows of the store table that belong to this form set. One table row can name
    // several form sets through its bits.
    UINT8 Mask;
  } sets[] = {{gKzFormsMain, kKzInMain}, {gKzFormsSecurity, kKzInSecurity}, {gKzFormsAdvanced, kKzInAdvanced}};
  for (const auto &s : sets) {
    FormSetImage fs = Load(s.Array);
    std::vector<std::string> expected, got;
    for (const KzVarStore &v : kKzVarStores)
      if (v.FormSets & s.Mask)
        expected.push_back(std::string(v.AsciiName) + "/" + std::to_string(v.Id) + "/" + std::to_string(v.Size));
    for (const VarStoreDecl &d : fs.Stores)
      got.push_back(d.Name + "/" + std::to_string(d.Id) + "/" + std::to_string(d.Size));
    // The lists are compared in order, so a form set must declare its stores in the order of the
    // table, with equal names, ids and sizes. A store declared in addition to the table's fails as
    // well.
    EXPECT_EQ(got, expected);
  }
}

TEST(FormsStructure, HiddenFlagQuestionsAreDisabledNumericsWithEmptyPrompts) {
  const struct {
    const UINT8 *Array;
    // Main holds flag questions 31 to 54 and Security 35 to 66. The loop checks each number in the
    // block, and the check after it expects 55 or 67 to be absent, so a flag added to a page
    // without raising its count here is noticed.
    int First, Count;
  } sets[] = {{gKzFormsMain, 31, 24}, {gKzFormsSecurity, 35, 32}};
  for (const auto &s : sets) {
    std::string page = Page(s.Array);
    for (int q = s.First; q < s.First + s.Count; q++) {
      SCOPED_TRACE(q);
      EXPECT_EQ(State(page, "numeric " + std::to_string(q) + " \"\""), "disabled");
    }
    EXPECT_EQ(State(page, "numeric " + std::to_string(s.First + s.Count) + " "), "absent");
  }
  // Two 16-bit counts among Main's flags.
  std::string main = Page(gKzFormsMain);
  // The rendered form names the store, the byte offset, the width and the current value. Here
  // question 45 takes two bytes from offset 4 and question 47 two bytes from offset 2. A width of
  // 1 would lose counts above 255, as the memory slot test shows with 256.
  EXPECT_NE(main.find("numeric 45 \"\" KzCpuFlags[4]:2 = 0 range 0..65535 step 0"), std::string::npos);
  EXPECT_NE(main.find("numeric 47 \"\" KzCpuFlags[2]:2 = 0 range 0..65535 step 0"), std::string::npos);
}

TEST(FormsStructure, DefaultsCarriedByFlagsOptionsAndDefaultOpcodes) {
  std::string main = Page(gKzFormsMain), security = Page(gKzFormsSecurity);
  EXPECT_NE(main.find("checkbox 19 \"Allow BIOS Updates Using a Network\" KzNetUpdateBiosViaNetwork[0]:1 = 0 default "
                      "on reset-required"),
            std::string::npos);
  // The current value reads 0 although the range starts at 1 and the default is 30. Rendering
  // takes the store as it is given and lists the default beside it without applying it.
  EXPECT_NE(main.find("numeric 27 \"Data transfer timeout\" KzNetworkTransferOptDataTransferTimeout[0]:2 = 0 range "
                      "1..65535 step 1 default[0] 30"),
            std::string::npos);
  EXPECT_NE(main.find("option \"Monthly\" = 2 default"), std::string::npos);
  EXPECT_NE(security.find(
                "numeric 7 \"Password Minimum Length \" KZ_SecurityOptions[0]:2 = 0 range 4..32 step 1 default[0] 8"),
            std::string::npos);
  EXPECT_NE(security.find("option \"Available\" = 1 default"), std::string::npos);
}

// The expected texts run over several neighbouring lines, so they fix the label numbers and also
// where the labels stand between the items. Most regions are closed by label 65535; form 10 of
// Security uses the pair 1 and 2 instead.
TEST(FormsStructure, InsertionLabels) {
  std::string security = Page(gKzFormsSecurity);
  EXPECT_NE(security.find("form 8 \"Select a Drive\"\n  [visible] subtitle \"Select a Drive\"\n  [visible] label 10\n  "
                          "[visible] label 65535\n"),
            std::string::npos);
  EXPECT_NE(security.find("form 10 \"Select a Drive\"\n  [visible] subtitle \"Select a Drive\"\n  [visible] label 1\n  "
                          "[visible] label 2\n"),
            std::string::npos);
  std::string advanced = Page(gKzFormsAdvanced);
  // Label numbers repeat between forms, so each text also contains a neighbouring item or the form
  // title to find the right one. Where a text runs on into the next "form" line, it also proves
  // that the two labels are the last items of their form.
  const char *const regions[] = {
      "ref 12 \"Chipset Advanced Setup Options\" -> form 32774\n  [visible] label 1\n  [visible] label 65535\nform 13 ",
      "checkbox 24 \"UEFI Boot Order\" KZ_UefiBootOrder[77]:1 = 0 default on\n  [visible] label 4\n  [visible] label "
      "65535\n"
      "  [grayed] subtitle \"         ---------------------------\"\n",
      "checkbox 25 \"Legacy Boot Order\" KZ_LegacyBootOrder[77]:1 = 0 default on\n  [visible] label 3\n  [visible] "
      "label 65535\n"
      "  [grayed] subtitle \"         ---------------------------\"\nform 11 ",
      "checkbox 113 \"Integrated Video\" IgdPolicy2Setup[0]:1 = 0\n  [visible] label 63\n  [visible] label 65535\n",
      "form 9 \"Graphics Configuration\"\n  [visible] subtitle \"\"\n  [visible] subtitle \"\"\n  [visible] subtitle "
      "\"\"\n"
      "  [visible] label 10\n  [visible] label 65535\nform 32773 ",
  };
  for (const char *r : regions) EXPECT_NE(advanced.find(r), std::string::npos) << r;
}

TEST(FormsStructure, UefiDriversPage) {
  EXPECT_NE(
      Page(gKzFormsUefiDrivers)
          .find("form 1 \"UEFI Drivers\"\n"
                "  [visible] subtitle \"This will restart the system into the 3rd Party Option ROM Management "
                "application.\"\n"
                "  [visible] subtitle \"You can get to this application directly by pressing F3 during startup.\"\n"
                "  [visible] subtitle \"\"\n"
                "  [visible] ref 61441 \"3rd Party Option ROM Management\" -> form 1 callback\n"),
      std::string::npos);
}

// ---- Main --------------------------------------------------------------------------------

TEST(MainPage, MachineUniqueDataOnlyOutsideProductionMode) {
  // Byte 7 of SecurtiyMemFlags decides whether the link is offered at all, and the first byte of
  // MudAndSysIdsDisplay can gray it. Hiding wins: with 0 and 1 the link is still hidden, not
  // grayed.
  const struct {
    UINT8 Manufacturing, Gray;
    const char *State;
  } cases[] = {{0, 0, "hidden"}, {0, 1, "hidden"}, {1, 0, "visible"}, {1, 1, "grayed"}};
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"SecurtiyMemFlags", {0, 0, 0, 0, 0, 0, 0, c.Manufacturing}},
                                           {"MudAndSysIdsDisplay", {c.Gray, 0}}});
    // The casts to int make the failure message show digits, since a UINT8 would be streamed as a
    // character.
    EXPECT_EQ(State(page, "ref 4 \"Set Machine Unique Data\""), c.State) << int(c.Manufacturing) << int(c.Gray);
  }
}

TEST(MainPage, AdvancedLayoutOnTheBasicPage) {
  const struct {
    // Layout goes to byte 2 of SetupMemFlags and Lines to byte 1. Layout 0 shows the short page
    // with ref 11, and layout 1 hides that link and shows the system details on the page itself.
    UINT8 Layout, Lines;
    const char *Item, *State;
  } cases[] = {
      {0, 5, "subtitle \"System Information\"", "hidden"},
      {0, 5, "ref 11 ", "visible"},
      {0, 5, "text \"Feature Byte\"", "hidden"},
      {0, 5, "text \"System Board ID\"", "hidden"},
      {1, 1, "subtitle \"System Information\"", "visible"},
      {1, 1, "subtitle \"BASIC SYSTEM INFORMATION\"", "hidden"},
      {1, 1, "ref 11 ", "hidden"},
      {1, 1, "text \"Feature Byte\"", "visible"},
      {1, 1, "text \"System Board ID\"", "visible"},
      {1, 1, "text \"System Board CT Number\"", "visible"},
  };
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"SetupMemFlags", {0, c.Lines, c.Layout, 0}}});
    // Cuts form 2 out of the page, because State answers the first match in the text it gets and
    // another form could hold the same item. The cut relies on form 3 being rendered after form 2.
    std::string form2 = page.substr(page.find("form 2 "), page.find("form 3 ") - page.find("form 2 "));
    EXPECT_EQ(State(form2, c.Item), c.State) << c.Item << " layout " << int(c.Layout);
  }
}

TEST(MainPage, FeatureByteLinesFollowTheLineCount) {
  // The line count includes the line with the "Feature Byte" label, which is not counted below. A
  // count of 1 therefore gives no further line and a count of 5 gives four. Layout is 1
  // throughout, as the label is hidden in layout 0.
  for (UINT8 lines = 1; lines <= 5; lines++) {
    std::string page = Page(gKzFormsMain, {{"SetupMemFlags", {0, lines, 1, 0}}});
    std::string form2 = page.substr(page.find("form 2 "), page.find("form 3 ") - page.find("form 2 "));
    int shown = 0;
    std::istringstream in(form2);
    // Set on the label line, so counting starts with the line after it and stops at "System Board
    // ID". Hidden lines in between are passed over, since just those marked visible add to the
    // sum.
    bool inFeature = false;
    for (std::string l; std::getline(in, l);) {
      if (l.find("text \"Feature Byte\"") != std::string::npos) {
        inFeature = true;
        continue;
      }
      if (!inFeature) continue;
      if (l.find("text \"System Board ID\"") != std::string::npos) break;
      shown += l.find("[visible]") != std::string::npos;
    }
    EXPECT_EQ(shown, lines - 1) << "line count " << int(lines);
  }
}

TEST(MainPage, MemorySlotLinesFollowTheSixteenBitCounts) {
  const struct {
    // Bytes 2 and 3 form one slot count and bytes 4 and 5 another. The row with counts 2 and 4
    // shows six lines. With byte 0 zero nothing shows, even for counts of 8 and 8. In the last row
    // byte 3 is 1, which makes 256; a reader that took the low byte alone would see 0 and show no
    // line.
    UINT8 Cpu[6];
    int Shown;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0}, 0}, {{1, 0, 3, 0, 0, 0}, 3}, {{1, 0, 8, 0, 0, 0}, 8},
      {{1, 1, 2, 0, 4, 0}, 6}, {{0, 0, 8, 0, 8, 0}, 0}, {{1, 0, 0, 1, 0, 0}, 8},  // 256 slots: all eight lines
  };
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"KzCpuFlags", std::vector<uint8_t>(c.Cpu, c.Cpu + 6)}});
    std::string form3 = page.substr(page.find("form 3 "), page.find("form 4 ") - page.find("form 3 "));
    int shown = 0;
    std::istringstream in(form3);
    for (std::string l; std::getline(in, l);)
      if (l.find("[visible] text \"\" = \"\"") != std::string::npos) shown++;
    // With the other flags zero, only memory-slot lines show an empty label and value here.
    EXPECT_EQ(shown, c.Shown) << int(c.Cpu[2]) << "/" << int(c.Cpu[4]);
  }
}

TEST(MainPage, BiosSourceChoosesTheCheckAction) {
  const struct {
    // Source 0 offers action 28674 and source 1 offers 28678, so the two are not shown together.
    // NoNetwork, byte 14 of the factory flags, hides both of them and checkbox 19, whatever the
    // source is.
    UINT8 Source, NoNetwork;
    const char *Site, *Network;
  } cases[] = {
      {0, 0, "visible", "hidden"}, {1, 0, "hidden", "visible"}, {0, 1, "hidden", "hidden"}, {1, 1, "hidden", "hidden"}};
  for (const auto &c : cases) {
    std::vector<uint8_t> factory(24, 0);
    factory[14] = c.NoNetwork;
    // Network updates are switched on in each case. With that store at zero action 28674 would be
    // grayed, as the next test expects, and could not read "visible" here.
    std::string page = Page(gKzFormsMain, {{"KzNetBiosUpdateServerBaseSourceType", {c.Source}},
                                           {"KzNetUpdateBiosViaNetwork", {1}},
                                           {"FactoryConfigFlags", factory}});
    EXPECT_EQ(State(page, "action 28674 "), c.Site);
    EXPECT_EQ(State(page, "action 28678 "), c.Network);
    EXPECT_EQ(State(page, "checkbox 19 "), c.NoNetwork ? "hidden" : "visible");
  }
}

TEST(MainPage, NetworkUpdateGraying) {
  const struct {
    // Several rows come in pairs that differ in one setting. One-of 24 is grayed with Auto 0 and
    // visible with Auto 2, and action 28931 opens when Ip goes from 0 to 1. Lock, byte 2 of
    // KZ_BulwarkSetup, grays action 28674 and checkbox 19 although the network update is on.
    UINT8 Net, Lock, Auto, Ip, Dns;
    const char *Item, *State;
  } cases[] = {
      {0, 0, 0, 0, 0, "action 28674 ", "grayed"},  {1, 1, 0, 0, 0, "action 28674 ", "grayed"},
      {1, 1, 0, 0, 0, "checkbox 19 ", "grayed"},   {1, 0, 0, 0, 0, "ref 20 ", "visible"},
      {0, 0, 0, 0, 0, "ref 21 ", "grayed"},        {0, 0, 0, 0, 0, "checkbox 22 ", "hidden"},
      {1, 0, 0, 0, 0, "action 28675 ", "grayed"},  {1, 0, 0, 0, 0, "oneof 24 ", "grayed"},
      {1, 0, 2, 0, 0, "oneof 24 ", "visible"},     {1, 0, 0, 0, 0, "action 28931 ", "grayed"},
      {1, 0, 0, 1, 0, "action 28931 ", "visible"}, {1, 0, 0, 1, 0, "oneof 26 ", "grayed"},
      {1, 0, 0, 0, 1, "action 28929 ", "visible"},
  };
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"KzNetUpdateBiosViaNetwork", {c.Net}},
                                           {"KZ_BulwarkSetup", {0, 0, c.Lock, 0, 0, 0}},
                                           {"KzNetBiosUpdateAutomaticSetting", {c.Auto}},
                                           {"KzNetworkTransferOptIpConfigMethods", {c.Ip}},
                                           {"KzNetworkTransferOptDnsOptions", {c.Dns}}});
    EXPECT_EQ(State(page, c.Item), c.State) << c.Item;
  }
}

TEST(MainPage, ExitAndRestoreActionsFollowTheirFlags) {
  const struct {
    const char *Store;
    // Index of the flag that grays the item. The item is rendered once with all four flags zero
    // and once with this byte set. SetupMiscMemFlags is 1 both times, so the flag under test is
    // the single difference.
    int Byte;
    const char *Item;
  } cases[] = {
      {"RestoreApplyDisplay", 1, "ref 7 "}, {"RestoreApplyDisplay", 2, "ref 8 "},
      {"RestoreApplyDisplay", 3, "ref 9 "}, {"RestoreApplyDisplay", 0, "action 4112 "},
      {"MudAndSysIdsDisplay", 1, "ref 5 "},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> flags(4, 0);
    EXPECT_EQ(State(Page(gKzFormsMain, {{"SetupMiscMemFlags", {1}}, {c.Store, flags}}), c.Item), "visible") << c.Item;
    flags[c.Byte] = 1;
    EXPECT_EQ(State(Page(gKzFormsMain, {{"SetupMiscMemFlags", {1}}, {c.Store, flags}}), c.Item), "grayed") << c.Item;
  }
}

// ---- Security ----------------------------------------------------------------------------

TEST(SecurityPage, PasswordActionsComeInPairs) {
  const struct {
    UINT8 Admin, PowerOn;
    // Create shows while the password is not set and Change once it is, separately for the two
    // passwords. Policies opens as soon as either one is set. The restore link and the restore
    // action swap with the administrator password alone: the row 0/1 still shows the link.
    const char *Create, *Change, *CreatePo, *ChangePo, *Policies, *RestoreLink, *RestoreAction;
  } cases[] = {
      {0, 0, "visible", "hidden", "visible", "hidden", "grayed", "visible", "hidden"},
      {1, 0, "hidden", "visible", "visible", "hidden", "visible", "hidden", "visible"},
      {0, 1, "visible", "hidden", "hidden", "visible", "visible", "visible", "hidden"},
      {1, 1, "hidden", "visible", "hidden", "visible", "visible", "hidden", "visible"},
  };
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsSecurity, {{"SetupMiscMemFlags", {1, c.Admin, c.PowerOn, 0, 0}}});
    SCOPED_TRACE(std::to_string(c.Admin) + "/" + std::to_string(c.PowerOn));
    EXPECT_EQ(State(page, "action 8231 "), c.Create);
    EXPECT_EQ(State(page, "action 8213 "), c.Change);
    EXPECT_EQ(State(page, "action 8232 "), c.CreatePo);
    EXPECT_EQ(State(page, "action 8212 "), c.ChangePo);
    EXPECT_EQ(State(page, "ref 1 \"Password Policies\""), c.Policies);
    EXPECT_EQ(State(page, "ref 6 "), c.RestoreLink);
    EXPECT_EQ(State(page, "action 8220 "), c.RestoreAction);
  }
}

TEST(SecurityPage, PasswordActionsGrayedByTheirDisplayFlags) {
  const struct {
    // Change is byte 0 of SetupMiscMemFlags and grays both actions when it is 0. Pw0 and Pw1 each
    // gray one of them. No password is set in these cases, so the actions looked up are the two
    // that create one.
    UINT8 Change, Pw0, Pw1;
    const char *Admin, *PowerOn;
  } cases[] = {{1, 0, 0, "visible", "visible"},
               {0, 0, 0, "grayed", "grayed"},
               {1, 1, 0, "grayed", "visible"},
               {1, 0, 1, "visible", "grayed"}};
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsSecurity, {{"SetupMiscMemFlags", {c.Change}}, {"PwDisplay", {c.Pw0, c.Pw1}}});
    EXPECT_EQ(State(page, "action 8231 "), c.Admin);
    EXPECT_EQ(State(page, "action 8232 "), c.PowerOn);
  }
}

TEST(SecurityPage, TxtWaitsForVtxVtdAndTpm) {
  const struct {
    // VTx, VTd, the TPM device and its state must all be 1 for the checkbox to open. Clearing one
    // of the four grays it and shows the note that explains why. Offered, byte 5 of the technology
    // options, comes before all this: when it is 0, the checkbox and the note are both hidden.
    UINT8 Vtx, Vtd, Device, State, Offered;
    const char *Txt, *Note;
  } cases[] = {
      {1, 1, 1, 1, 1, "visible", "hidden"}, {0, 1, 1, 1, 1, "grayed", "visible"}, {1, 0, 1, 1, 1, "grayed", "visible"},
      {1, 1, 0, 1, 1, "grayed", "visible"}, {1, 1, 1, 0, 1, "grayed", "visible"}, {0, 0, 0, 0, 0, "hidden", "hidden"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> tech(12, 0);
    tech[0] = c.Vtx;
    tech[1] = c.Vtd;
    tech[5] = c.Offered;
    std::string page = Page(
        gKzFormsSecurity,
        {{"SetupMiscMemFlags", {1}}, {"IntelTechnologiesOptions", tech}, {"TpmOptions", {c.Device, c.State, 0, 0}}});
    SCOPED_TRACE(std::to_string(c.Vtx) + std::to_string(c.Vtd) + std::to_string(c.Device) + std::to_string(c.State));
    EXPECT_EQ(State(page, "checkbox 12305 "), c.Txt);
    EXPECT_EQ(State(page, "text \"    TXT cannot be enabled"), c.Note);
  }
  std::vector<uint8_t> factory(24, 0);
  factory[4] = 1;  // the factory turned the TPM off: no TXT
  // With all twelve bytes at 1 the checkbox is offered. Missing preconditions would gray it, as
  // the cases above show, so "hidden" comes from the factory flag.
  std::vector<uint8_t> tech(12, 1);
  EXPECT_EQ(State(Page(gKzFormsSecurity, {{"IntelTechnologiesOptions", tech}, {"FactoryConfigFlags", factory}}),
                  "checkbox 12305 "),
            "hidden");
}

TEST(SecurityPage, CoverRemovalSensorOffersAdministratorPasswordOnlyWithOne) {
  // The sensor setting exists as two one-ofs, and byte 1 of SetupMiscMemFlags selects which of
  // them shows: 27 without an administrator password, 26 with one. The first byte of
  // CasewardenInfo makes the link appear; without it the link is hidden, as the check after the
  // loop expects.
  const struct {
    UINT8 Admin;
    const char *Three, *Two;
  } cases[] = {{0, "hidden", "visible"}, {1, "visible", "hidden"}};
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsSecurity, {{"SetupMiscMemFlags", {1, c.Admin}}, {"CasewardenInfo", {1, 0, 0, 0}}});
    EXPECT_EQ(State(page, "oneof 26 "), c.Three);
    EXPECT_EQ(State(page, "oneof 27 "), c.Two);
    EXPECT_EQ(State(page, "oneof 25 "), "hidden");  // no cover lock fitted
    EXPECT_EQ(State(page, "ref 33035 "), "visible");
  }
  EXPECT_EQ(State(Page(gKzFormsSecurity), "ref 33035 "), "hidden");
}

TEST(SecurityPage, TpmAndBulwarkRules) {
  const struct {
    // A row gives a complete set of store contents, and neighbouring rows often differ in one
    // byte. Byte 3 of KZ_BulwarkSetup turns action 8228 from grayed to visible. Checkbox 30 is
    // hidden by byte 7 of SecurtiyMemFlags although the first store has the same contents as in
    // the visible row.
    VarValues Vars;
    const char *Item, *State;
  } cases[] = {
      {{{"SetupMiscMemFlags", {1}}, {"PlatformSupport", std::vector<uint8_t>(39, 1)}}, "ref 2 ", "visible"},
      {{{"SetupMiscMemFlags", {0}}, {"PlatformSupport", std::vector<uint8_t>(39, 1)}}, "ref 2 ", "grayed"},
      {{{"SetupMiscMemFlags", {1}}}, "ref 2 ", "hidden"},
      {{{"SetupMiscMemFlags", {1}}, {"TpmOptions", {1, 1}}}, "oneof 8214 ", "grayed"},
      {{{"SetupMiscMemFlags", {1}}, {"TpmOptions", {0, 0}}}, "oneof 8214 ", "visible"},
      {{{"SetupMiscMemFlags", {1}}, {"SecurtiyMemFlags", {1}}}, "checkbox 8215 ", "visible"},
      {{{"SetupMiscMemFlags", {1}}}, "oneof 8216 ", "grayed"},
      {{{"SetupMiscMemFlags", {1, 1}}}, "checkbox 8229 ", "visible"},
      {{{"SetupMiscMemFlags", {1, 0}}}, "checkbox 8229 ", "grayed"},
      {{{"SetupMiscMemFlags", {1, 0}}}, "text \"    Requires BIOS Administrator Password", "visible"},
      {{{"SetupMiscMemFlags", {1, 1}}}, "text \"    Requires BIOS Administrator Password", "hidden"},
      {{{"KZ_BulwarkSetup", {0, 0, 0, 1, 1, 0}}}, "action 8228 ", "visible"},
      {{{"KZ_BulwarkSetup", {0, 0, 0, 0, 1, 0}}}, "action 8228 ", "grayed"},
      {{{"KZ_BulwarkSetup", {0, 0, 0, 1, 1, 0}}, {"SecurtiyMemFlags", {0, 0, 0, 0, 0, 0, 0, 1}}},
       "checkbox 30 ",
       "hidden"},
      {{{"KZ_MbrSaveRestore", {0, 1}}}, "checkbox 18 ", "visible"},
      {{{"KZ_MbrSaveRestore", {0, 1}}}, "text \"Save/Restore MBR of the system", "hidden"},
      {{{"KZ_GptSaveRestore", {0, 0}}}, "text \"Save/Restore GPT of the system", "grayed"},
  };
  for (const auto &c : cases) EXPECT_EQ(State(Page(gKzFormsSecurity, c.Vars), c.Item), c.State) << c.Item;
}

TEST(FormsPages, LockedSettingsGrayTheChangeableItems) {
  // Items from both form sets hang on the same byte 0 of SetupMiscMemFlags. Each is rendered with
  // 0 and with 1, so an item that is grayed for some other reason would fail the second check.
  const struct {
    const UINT8 *Array;
    const char *Item;
  } cases[] = {
      {gKzFormsMain, "ref 2 "},    {gKzFormsMain, "action 8192 "},    {gKzFormsMain, "date 29 "},
      {gKzFormsMain, "oneof 18 "}, {gKzFormsSecurity, "checkbox 5 "}, {gKzFormsSecurity, "oneof 17 "},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(State(Page(c.Array, {{"SetupMiscMemFlags", {0}}}), c.Item), "grayed") << c.Item;
    EXPECT_EQ(State(Page(c.Array, {{"SetupMiscMemFlags", {1}}}), c.Item), "visible") << c.Item;
  }
}

// ---- Strings -----------------------------------------------------------------------------

TEST(FormsStrings, PackagesInOrderWithTheirOwnNames) {
  const char *const codes[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT",
                               "ja-JA", "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW"};
  // These are the texts stored under id 1 of each package. They are not the names that the
  // language list offers: Japanese is にほんご here and 日本語 there, so the two tables must not be
  // merged.
  const char *const names[] = {"English",  "Dansk",      "Deutsch", "Español",   "Suomi",   "Français", "Italiano",
                               "にほんご", "Nederlands", "Norsk",   "Português", "Svenska", "简体中文", "繁体中文"};
  const StringSet &s = Strings();
  ASSERT_EQ(s.Languages.size(), 14u);
  for (int i = 0; i < 14; i++) {
    EXPECT_EQ(s.Languages[i], codes[i]);
    EXPECT_EQ(s.LanguageNameId.at(codes[i]), 1);
    EXPECT_TRUE(s.Has(codes[i], 1));
    // Asked again because the check before does not stop the test, and at() would throw for a
    // missing id.
    if (s.Has(codes[i], 1)) EXPECT_EQ(s.Text.at(codes[i]).at(1), names[i]);
    // The texts are kept in an ordered map, so the last key is the highest id of the package. It
    // must not go beyond the id space that the English package fills.
    EXPECT_EQ(s.Text.at(codes[i]).rbegin()->first <= kKzStringCount, true);
  }
}

TEST(FormsStrings, EnglishDefinesTheWholeIdSpace) {
  const auto &en = Strings().Text.at("en-US");
  // Together with the next two checks this proves that there are no gaps: as many different ids as
  // the count, the lowest being 1 and the highest the count, leave no number out.
  EXPECT_EQ(en.size(), size_t(kKzStringCount));
  EXPECT_EQ(en.begin()->first, 1);
  EXPECT_EQ(en.rbegin()->first, kKzStringCount);
  EXPECT_EQ(en.at(kKzStrEmpty), "");
  EXPECT_EQ(en.at(648), "1234567890-1234567890");
  EXPECT_EQ(en.at(691), "UNKNOWN");
  EXPECT_EQ(en.at(693), "Never Checked");
  EXPECT_EQ(en.at(869), "Bulwark BIOS Settings Protection");
  EXPECT_EQ(en.at(941), "3rd Party Option ROM Management");
  EXPECT_EQ(en.at(485), "Select Language");
}

TEST(FormsStrings, EveryQuotedPageTextIsInTheEnglishCatalog) {
  // The comparison is by text alone, so a page text may sit under whatever id it has. It must
  // match completely, blanks included.
  std::set<std::string> english;
  for (auto &[id, text] : Strings().Text.at("en-US")) english.insert(text);
  std::ifstream f(KZ_FORMS_TEST_DIR "/PageTexts.txt");
  ASSERT_TRUE(f);
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    // Empty lines and lines that start with # are not texts and are left out of the count, which
    // must pass 150 at the end. That bound keeps a cut or emptied list from passing without having
    // tested much.
    if (line.empty() || line[0] == '#') continue;
    n++;
    EXPECT_TRUE(english.count(line)) << "\"" << line << "\"";
  }
  EXPECT_GT(n, 150);
}

TEST(FormsStrings, OtherLanguagesDefineTheBehaviourBearingTexts) {
  // The prompts, options and titles of Main, Security and UEFI Drivers, by their ids.
  std::set<int> ids;
  std::ifstream f(KZ_FORMS_TEST_DIR "/TranslatedIds.txt");
  ASSERT_TRUE(f);
  // Reads numbers until one cannot be read, so the file may hold nothing but ids separated by
  // white space. Some other word would end the list early without an error, and the size check
  // after the loop guards against that.
  for (int id; f >> id;) ids.insert(id);
  ASSERT_GT(ids.size(), 40u);
  const StringSet &s = Strings();
  for (const std::string &lang : s.Languages) {
    if (lang == "en-US") continue;
    for (int id : ids) EXPECT_TRUE(s.Has(lang, id)) << lang << " lacks " << s.Get(id);
    // Counts the ids this language leaves out. At least one is expected, so a package that
    // repeated the whole English catalog would fail here.
    size_t skipped = 0;
    for (int id = 1; id <= kKzStringCount; id++) skipped += !s.Has(lang, id);
    EXPECT_GT(skipped, 0u) << lang << ": the rest fall back to English";
  }
}

TEST(FormsStrings, RunTimeSlotsExistInEveryLanguage) {
  // Slots are written at run time in every language, so each package must carry the id.
  for (const KzStringSlot &slot : kKzStringSlots)
    for (const std::string &lang : Strings().Languages)
      EXPECT_TRUE(Strings().Has(lang, slot.StringId)) << lang << " slot " << slot.Slot;
}

TEST(FormsStrings, DialogTextsSitAtTheirFixedIds) {
  // The identity and password dialogs fetch these by id; a form prompt on one of them put
  // "SATA1" in a dialog title. Every language must give the dialog text, never another one.
  const std::pair<int, const char *> cases[] = {
      {541, "Current Setting:"},
      {542, "Press the space key followed by the enter key to clear current setting"},
      {546, "Invalid Feature Byte - CRC failed"},
      {728, "Feature Byte"},
      {768, "Asset Tracking Number"},
      {769, "Ownership Tag"},
      {622, "Build ID"},
      {677, "Serial Number"},
      {630, "SKU Number"},
      {770, "Product Family"},
      {628, "System Board CT Number"},
      {668, "Product Name"},
      {780, "BIOS Administrator Password"},
      {781, "POST Power-On Password"},
      {783, "Change BIOS Administrator Password"},
      {785, "Change POST Power-On Password"},
      {786, "Enter BIOS Administrator Password"},
      {787, "Enter POST Power-On Password"},
      {788, "Please re-enter your password to confirm"},
      {789, "Passwords are not the same, Please try again"},
      {790, "Passwords must contain characters.  Please try again."},
      {791, "OK"},
      {792, "Please type in your old password"},
      {793, "Please type in your new password"},
      {794, "Invalid Password"},
      {797, "Password Minimum Length "},
      {798, "Spaces are NOT allowed.                  "},
      {903, "Password Policies"},
      {928, "Clear Password Jumper Error"},
      {929, "Confirm"},
  };
  const StringSet &s = Strings();
  for (const std::string &lang : s.Languages)
    for (const auto &[id, text] : cases) {
      const auto &texts = s.Text.at(lang);
      auto it = texts.find(id);
      // A language without the id falls back to English.
      const std::string got = it != texts.end() ? it->second : s.Text.at("en-US").at(id);
      // The table has one text per id, so each language is held to the same English wording, and
      // translating one of these ids fails the test. Trailing blanks count too, as in "Password
      // Minimum Length ".
      EXPECT_EQ(got, text) << lang << " id " << id;
    }
}

// ---- Advanced ----------------------------------------------------------------------------

namespace {

// Parsed on the first call and then shared by the Advanced tests. It has to stay unchanged and
// alive for the whole run, because OneOf remembers its opcodes by address.
const FormSetImage &AdvancedImage() {
  static FormSetImage fs = Load(gKzFormsAdvanced);
  return fs;
}

struct Item {
  // Cut from one rendered line: State is the text in the brackets, Kind the first word after them,
  // Prompt the first quoted text, and Line all that follows the brackets.
  std::string State, Kind, Prompt, Line;
  // Stays 0 for items that are not questions, such as texts, subtitles and labels. Tests use 0 to
  // skip these or to look an item up by its prompt instead.
  int Qid = 0;
  std::vector<std::string> Options;  // one-of options, "text=value"
  // A grayed item is still on the screen, so it counts as shown. Hidden and disabled ones do not.
  bool Shown() const { return State == "visible" || State == "grayed"; }
};

// The items of one Advanced form for the given store contents.
std::vector<Item> AdvancedItems(int form, const VarValues &vars) {
  std::vector<Item> items;
  std::istringstream in(RenderForm(AdvancedImage(), Strings(), vars, form));
  for (std::string line; std::getline(in, line);) {
    size_t open = line.find('['), close = line.find("] ");
    // Lines without a bracketed state, such as the form title, are no items.
    if (open == std::string::npos || close == std::string::npos) continue;
    Item it;
    it.State = line.substr(open + 1, close - open - 1);
    it.Line = line.substr(close + 2);
    std::istringstream words(it.Line);
    words >> it.Kind;
    size_t q1 = it.Line.find('"'), q2 = it.Line.find('"', q1 + 1);
    if (q1 != std::string::npos && q2 != std::string::npos) it.Prompt = it.Line.substr(q1 + 1, q2 - q1 - 1);
    if (it.Kind == "option") {
      // An option line follows its one-of and is added to the item read last. The search for the
      // equals sign starts after the closing quote, so one inside the text is not taken. The value
      // runs to the next blank or to the end of the line: an option "IRQ 3" with value 1 and a
      // default mark after it becomes "IRQ 3=1".
      size_t eq = it.Line.find(" = ", q2);
      if (!items.empty())
        items.back().Options.push_back(it.Prompt + "=" + it.Line.substr(eq + 3, it.Line.find(' ', eq + 3) - eq - 3));
      continue;
    }
    std::string qid;
    // The second word is a question number just for these kinds. After a text or subtitle comes a
    // quoted string, on which stoi would throw, and the number of a label is not a question's, so
    // a label keeps 0.
    const bool question = it.Kind == "checkbox" || it.Kind == "oneof" || it.Kind == "numeric" || it.Kind == "ref" ||
                          it.Kind == "action" || it.Kind == "string" || it.Kind == "password";
    if (question && words >> qid) it.Qid = std::stoi(qid);
    items.push_back(it);
  }
  return items;
}

// A one-of's prompt and options ("text=value") as AdvancedItems gives them, read from its opcode
// once: the opcodes of the static image stay where they are.
struct OneOfText {
  std::string Prompt;
  std::vector<std::string> Options;
};
const OneOfText &OneOf(const IfrOp &op) {
  // Keyed by the opcode's address, so this is meant for images that outlive the map. References
  // into a std::map stay valid when entries are added, so the returned one can be kept across
  // later calls.
  static std::map<const IfrOp *, OneOfText> known;
  auto [at, added] = known.try_emplace(&op);
  if (added) {
    at->second.Prompt = Strings().Get(op.U16(2));
    // An option holds its text id at byte 2, its type at byte 5 and its value from byte 6. The low
    // two bits of the type give the width as a power of two: types 0, 1, 2 and 3 stand for values
    // of 1, 2, 4 and 8 bytes.
    for (const IfrOp &c : op.Children)
      if (c.Code == kzifr::kOneOfOption)
        at->second.Options.push_back(Strings().Get(c.U16(2)) + "=" + std::to_string(c.UN(6, 1 << (c.U8(5) & 3))));
  }
  return at->second;
}

// Returns all shown items with exactly this prompt, not just the first. A form can hold several
// variants of one setting under different conditions, so the size of the result tells whether
// none, one or too many of them show.
std::vector<Item> Shown(const std::vector<Item> &items, const std::string &prompt) {
  std::vector<Item> out;
  for (const Item &i : items)
    if (i.Shown() && i.Prompt == prompt) out.push_back(i);
  return out;
}

// Builds store contents that are zero except for the listed offset and value pairs. The offsets
// are not checked against the size, so they must lie below it.
std::vector<uint8_t> Bytes(size_t size, std::initializer_list<std::pair<int, uint8_t>> set = {}) {
  std::vector<uint8_t> b(size, 0);
  for (auto [at, v] : set) b[at] = v;
  return b;
}

// Byte 0 lets settings be changed. The two password flags, bytes 1 and 2, and byte 4, which also
// grays Fast Boot, are zero.
const std::vector<uint8_t> kUnlocked = {1, 0, 0, 0, 0};

}  // namespace

TEST(AdvancedStructure, FlagQuestionsAndQuestionCount) {
  std::string page = Page(gKzFormsAdvanced);
  // The 97 flag questions have the numbers 1003 to 1099, and 1100 must be absent. Adding a flag
  // question means raising this count, the number checked after the loop and the total of
  // questions.
  for (int q = 1003; q < 1003 + 97; q++)
    EXPECT_EQ(State(page, "numeric " + std::to_string(q) + " \"\""), "disabled") << q;
  EXPECT_EQ(State(page, "numeric 1100 "), "absent");
  // Every condition names either a page question or one of the flag questions.
  EXPECT_EQ(Check(AdvancedImage(), Strings()), std::vector<std::string>{});
  EXPECT_EQ(AdvancedImage().Questions.size(), 1096u);
}

TEST(AdvancedPorts, SerialAddressListOmitsTheOtherPortsAddresses) {
  const struct {
    // Two bytes for each port from A to D, the address choice and then the interrupt choice. In
    // the first row B holds 2, which is 2F8, and C holds 3, which is 3E8. The lists of A and D
    // lack both, while B keeps its own 2F8 and lacks just 3E8.
    std::vector<uint8_t> Resources;
    const char *Prompt;
    std::vector<std::string> Options;
  } cases[] = {
      {{0, 0, 2, 0, 3, 0, 0, 0}, "I/O Address A", {"Auto=0", "3F8=1", "2E8=4"}},
      {{0, 0, 2, 0, 3, 0, 0, 0}, "I/O Address D", {"Auto=0", "3F8=1", "2E8=4"}},
      {{0, 0, 2, 0, 3, 0, 0, 0}, "I/O Address B", {"Auto=0", "3F8=1", "2F8=2", "2E8=4"}},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "I/O Address A", {"Auto=0", "3F8=1", "2F8=2", "3E8=3", "2E8=4"}},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "Interrupt C", {"Auto=0", "IRQ 3=1", "IRQ 4=2", "IRQ 5=3", "IRQ 10=4"}},
  };
  for (const auto &c : cases) {
    auto items = AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked},
                                   {"PlatformSupport", Bytes(39, {{18, 1}, {19, 1}, {20, 1}, {21, 1}})},
                                   {"LockLegacyResources", c.Resources}});
    auto lists = Shown(items, c.Prompt);
    ASSERT_EQ(lists.size(), 1u) << c.Prompt;
    EXPECT_EQ(lists[0].Options, c.Options) << c.Prompt;
  }
}

TEST(AdvancedPorts, SerialResourceFamilyCoversEveryChoiceOfTheOtherPorts) {
  // Every assignment of distinct non-Auto values (Auto repeating) to the four ports; the
  // interrupts take the same pattern rotated so that both families see different states.
  const char *const addresses[] = {"Auto", "3F8", "2F8", "3E8", "2E8"};
  const char *const irqs[] = {"Auto", "IRQ 3", "IRQ 4", "IRQ 5", "IRQ 10"};
  int states = 0;
  for (int s = 0; s < 625; s++) {
    // Reads s as four base-5 digits, one for each port, which covers all 5 x 5 x 5 x 5 = 625
    // assignments. For s = 7 the digits are 2, 1, 0, 0: A has the second address, B the first, and
    // C and D are on Auto.
    int v[4] = {s % 5, s / 5 % 5, s / 25 % 5, s / 125};
    bool valid = true;
    // Drops assignments in which two ports hold the same value. Auto is 0 and may repeat, which
    // the v[i] test allows for.
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) valid &= !(v[i] && v[i] == v[j]);
    if (!valid) continue;
    states++;
    std::vector<uint8_t> res(8);
    // For s = 7 the addresses of A to D are 2, 1, 0, 0 and their interrupts 1, 0, 0, 2. The store
    // then reads 2, 1, 1, 0, 0, 0, 0, 2. Since the two patterns differ, a list that looked at the
    // wrong byte of a pair would be noticed.
    for (int n = 0; n < 4; n++) {
      res[2 * n] = static_cast<uint8_t>(v[n]);
      res[2 * n + 1] = static_cast<uint8_t>(v[(n + 1) % 4]);
    }
    const VarValues vars = {{"SetupMiscMemFlags", kUnlocked},
                            {"PlatformSupport", Bytes(39, {{18, 1}, {19, 1}, {20, 1}, {21, 1}})},
                            {"LockLegacyResources", res}};
    // The shown one-of lists by prompt, read from the decoded form: rendering 209 pages to text
    // and reading them back took seconds.
    std::map<std::string, std::vector<std::vector<std::string>>> lists;
    for (const FormItem &item : FormItems(AdvancedImage(), vars, 7))
      if (item.Shown() && item.Op->Code == kzifr::kOneOf)
        lists[OneOf(*item.Op).Prompt].push_back(OneOf(*item.Op).Options);
    for (int field = 0; field < 2; field++)
      for (int n = 0; n < 4; n++) {
        std::string prompt = std::string(field ? "Interrupt " : "I/O Address ") + "ABCD"[n];
        std::vector<std::string> expected{"Auto=0"};
        for (int value = 1; value < 5; value++) {
          bool held = false;
          // A value is taken when another port holds it in the same field. The port's own value is
          // left out of the test, since its list must go on offering the current choice.
          for (int m = 0; m < 4; m++) held |= m != n && res[2 * m + field] == value;
          if (!held)
            expected.push_back(std::string(field ? irqs[value] : addresses[value]) + "=" + std::to_string(value));
        }
        // Exactly one variant of the list may show in a state. A missing prompt gives an empty
        // entry through operator[], so this check fails before the index below is used.
        ASSERT_EQ(lists[prompt].size(), 1u) << prompt << " state " << s;
        EXPECT_EQ(lists[prompt][0], expected) << prompt << " state " << s;
      }
  }
  // Choosing which k ports have a value and giving them k different values out of four makes 1 +
  // 16 + 72 + 96 + 24 = 209 states for k from 0 to 4. The number proves that the filter above let
  // through neither more nor fewer.
  EXPECT_EQ(states, 209);
  // An absent port shows neither list, whatever the others hold.
  for (int n = 0; n < 4; n++) {
    std::vector<uint8_t> support = Bytes(39, {{18, 1}, {19, 1}, {20, 1}, {21, 1}});
    // Bytes 18 to 21 of PlatformSupport stand for ports A to D, so this removes one port and
    // leaves the other three present.
    support[18 + n] = 0;
    auto items = AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked}, {"PlatformSupport", support}});
    EXPECT_EQ(Shown(items, std::string("I/O Address ") + "ABCD"[n]).size(), 0u);
    EXPECT_EQ(Shown(items, std::string("Interrupt ") + "ABCD"[n]).size(), 0u);
    EXPECT_EQ(Shown(items, std::string("Serial Port ") + "ABCD"[n]).size(), 0u);
  }
}

TEST(AdvancedSystemOptions, EachPopulatedSlotPositionShowsTheLineOfItsType) {
  // The index in this table is the type byte stored for a slot position.
  const char *const types[] = {"Expansion Slot 0",
                               "PCI Express x1 Slot 1",
                               "PCI Express x1 Slot 2",
                               "PCI Express x1 Slot 3",
                               "PCI Express x4 Slot 1",
                               "PCI Express x4 Slot 2",
                               "PCI Express x16 Slot 1",
                               "PCI Slot 1",
                               "PCI Slot 2",
                               "PCI Slot 3",
                               "M.2 SSD",
                               "M.2 SSD 1",
                               "M.2 SSD 2",
                               "M.2 WLAN/BT"};
  // Question numbers of the lines for type 6, one for each position. They do not run on evenly,
  // the last being 34567, so they cannot be computed from the position.
  const int x16Ids[] = {34560, 34561, 34562, 34563, 34564, 34567};
  for (int shift = 0; shift < 14; shift++) {
    std::vector<uint8_t> info(12, 1);
    // Bytes 0 to 5 tell which positions are populated and bytes 6 to 11 give their types. With 14
    // shifts, each position meets each of the 14 types once, while its neighbours hold other
    // types.
    for (int p = 0; p < 6; p++) info[6 + p] = static_cast<uint8_t>((shift + p) % 14);
    auto items = AdvancedItems(5, {{"SetupMiscMemFlags", kUnlocked}, {"ExpansionSlotInfo", info}});
    for (int p = 0; p < 6; p++) {
      std::vector<Item> lines;
      // Lines are found by the store byte they are bound to, not by their prompt. That way a
      // second line for the same position, or one with the wrong text, shows up in the list.
      for (const Item &i : items)
        if (i.Shown() && i.Line.find("ExpansionSlotConfig[" + std::to_string(p) + "]") != std::string::npos)
          lines.push_back(i);
      ASSERT_EQ(lines.size(), 1u) << "position " << p << " shift " << shift;
      int t = info[6 + p];
      EXPECT_EQ(lines[0].Prompt, types[t]);
      bool callback = lines[0].Line.find(" callback") != std::string::npos;
      EXPECT_EQ(callback, t == 6) << lines[0].Line;
      // The x16 line is the one with a callback and has its own number for each position. The
      // other 13 types at six positions need 78 questions, which is exactly the range from 31 to
      // 108.
      if (t == 6) EXPECT_EQ(lines[0].Qid, x16Ids[p]);
      else EXPECT_TRUE(lines[0].Qid >= 31 && lines[0].Qid <= 108) << lines[0].Qid;
    }
  }
  // Absent positions show nothing, whatever their type byte says.
  std::vector<uint8_t> info = Bytes(12, {{6, 6}, {7, 6}, {8, 3}});
  for (const Item &i : AdvancedItems(5, {{"SetupMiscMemFlags", kUnlocked}, {"ExpansionSlotInfo", info}}))
    EXPECT_FALSE(i.Shown() && i.Line.find("ExpansionSlotConfig[") != std::string::npos) << i.Line;
}

TEST(AdvancedPorts, UsbGroupsListTheirCountedPorts) {
  struct Group {
    const char *Side;
    // Ports is how many port lines the form has for the group. Implemented is the offset of its
    // presence flag in one store, with the port count in the byte after it, and Config is the
    // offset of the group's own switch in the other store.
    int Ports, Implemented, Config;
  };
  const Group groups[] = {{"Front", 8, 0, 0},  {"Rear", 10, 2, 11}, {"Left", 6, 4, 22},
                          {"Right", 6, 6, 33}, {"Top", 6, 8, 44},   {"Bottom", 6, 10, 55}};
  for (int count = 0; count <= 10; count++)
    for (uint8_t groupOn : {0, 1}) {
      std::vector<uint8_t> impl(30, 0), config(85, 0);
      for (const Group &g : groups) {
        impl[g.Implemented] = 1;
        impl[g.Implemented + 1] = static_cast<uint8_t>(count);
        config[g.Config] = groupOn;
      }
      auto items = AdvancedItems(
          7, {{"SetupMiscMemFlags", kUnlocked}, {"ExUsbPortImplementation2", impl}, {"ExUsbPortConfig2", config}});
      for (const Group &g : groups) {
        EXPECT_EQ(Shown(items, std::string(g.Side) + " USB Ports").size(), 1u);
        for (int k = 1; k <= g.Ports; k++) {
          auto port = Shown(items, std::string("  ") + g.Side + " USB Port " + std::to_string(k));
          // With a count of 0 or 1 no single ports are listed and the group has just its heading.
          // A count above the group's own number of ports lists all of them: for Left, a count of
          // 10 gives six lines, as k stops at g.Ports.
          bool listed = count >= 2 && k <= count;
          ASSERT_EQ(port.size(), listed ? 1u : 0u) << g.Side << " port " << k << " count " << count;
          if (listed) EXPECT_EQ(port[0].State, groupOn ? "visible" : "grayed");
        }
      }
    }
  // Only the rear group, with four ports.
  auto items =
      AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked}, {"ExUsbPortImplementation2", Bytes(30, {{2, 1}, {3, 4}})}});
  std::vector<std::string> usb;
  for (const Item &i : items)
    if (i.Shown() && i.Prompt.find("USB Port") != std::string::npos) usb.push_back(i.Prompt);
  // Comparing the whole list also fixes the order and proves that the five groups which are not
  // implemented add neither a heading nor a port.
  EXPECT_EQ(usb, (std::vector<std::string>{"Rear USB Ports", "  Rear USB Port 1", "  Rear USB Port 2",
                                           "  Rear USB Port 3", "  Rear USB Port 4"}));
}

TEST(AdvancedPorts, UsbExtraEntriesAndTypeCCharging) {
  const struct {
    // Byte 12 assigns the docking ports, 2 to the left group and 3 to the right, and the entry
    // shows only if that group is implemented. Byte 21 changes the Type-C wording: with 16 alone
    // the prompt says "Rear", while 16, 19 and 21 together give two entries without a side.
    std::vector<uint8_t> Impl;
    const char *Prompt;
    size_t Count;
    // The heading after which the entry must stand. It is null where no group is checked.
    const char *Group;
  } cases[] = {
      {Bytes(30, {{2, 1}, {13, 1}}), "  USB Option Port", 1, "Rear USB Ports"},
      {Bytes(30, {{2, 1}}), "  USB Option Port", 0, nullptr},
      {Bytes(30, {{4, 1}, {6, 1}, {12, 2}}), "  Docking USB Ports", 1, "Left USB Ports"},
      {Bytes(30, {{4, 1}, {6, 1}, {12, 3}}), "  Docking USB Ports", 1, "Right USB Ports"},
      {Bytes(30, {{4, 1}, {6, 1}, {12, 0}}), "  Docking USB Ports", 0, nullptr},
      {Bytes(30, {{6, 0}, {12, 3}}), "  Docking USB Ports", 0, nullptr},  // right group absent
      {Bytes(30, {{16, 1}}), "Rear USB Type-C Downstream Charging", 1, nullptr},
      {Bytes(30, {{16, 1}, {21, 1}}), "Rear USB Type-C Downstream Charging", 0, nullptr},
      {Bytes(30, {{16, 1}, {19, 1}, {21, 1}}), "USB Type-C Downstream Charging", 2, nullptr},
      {Bytes(30, {{15, 1}, {20, 1}}), "Bottom USB Type-C Downstream Charging", 1, nullptr},
      {Bytes(30, {{15, 1}, {20, 1}}), "USB Type-C Downstream Charging", 0, nullptr},
      {Bytes(30, {{14, 1}}), "USB Legacy Port Charging", 1, nullptr},
  };
  for (const auto &c : cases) {
    auto items = AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked}, {"ExUsbPortImplementation2", c.Impl}});
    EXPECT_EQ(Shown(items, c.Prompt).size(), c.Count) << c.Prompt;
    if (!c.Group || !c.Count) continue;
    // The entry follows its own group's lines.
    std::string last;
    for (const Item &i : items) {
      // Remembers the last group heading passed. Group headings start without blanks, and that
      // tells them from "  Docking USB Ports", which contains the same words but is itself an
      // entry inside a group.
      if (i.Shown() && i.Prompt.find(" USB Ports") != std::string::npos && i.Prompt[0] != ' ') last = i.Prompt;
      if (i.Shown() && i.Prompt == c.Prompt) EXPECT_EQ(last, c.Group);
    }
  }
  // The battery threshold shows while charging is on and the port charges in sleep/off.
  for (uint8_t on : {0, 1}) {
    auto items = AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked},
                                   {"ExUsbPortImplementation2", Bytes(30, {{14, 1}})},
                                   {"ExUsbPortConfig2", Bytes(85, {{68, on}})}});
    EXPECT_EQ(Shown(items, "in sleep/off if battery below (%):").size(), on ? 1u : 0u);
  }
}

TEST(AdvancedPorts, SataPortsShowAsNumberedOrMsata) {
  for (uint8_t msata = 0; msata <= 6; msata++) {
    std::vector<uint8_t> impl(7, 1);
    // Byte 6 names the port that is shown as mSATA in place of its number. The value 6 matches no
    // port, so all keep their numbers. The value 5 names the port made absent below, which must
    // show nothing all the same.
    impl[6] = msata;
    impl[5] = 0;  // port 5 absent
    auto items = AdvancedItems(7, {{"SetupMiscMemFlags", kUnlocked}, {"SataPortImplemented", impl}});
    for (int n = 0; n < 6; n++) {
      std::vector<std::string> shown;
      for (const Item &i : items)
        if (i.Shown() && i.Line.find("SataPortConfig[" + std::to_string(n) + "]") != std::string::npos)
          shown.push_back(i.Prompt);
      std::vector<std::string> expected;
      if (n != 5) expected.push_back(n == msata ? "mSATA" : "SATA" + std::to_string(n));
      EXPECT_EQ(shown, expected) << "port " << n << " mSATA " << int(msata);
    }
  }
}

TEST(AdvancedDevices, VideoMemoryListFollowsTheLayout) {
  const struct {
    // The layout selects one of several lists, and the same size can have a different value in
    // them: 128 MB is 2 in layouts 2 to 5 and in 240, but 1 in layout 129, which starts with Auto.
    // Layout 6 matches no list, and with Available 0 nothing shows either.
    uint8_t Available, Layout;
    std::vector<std::string> Options;
  } cases[] = {
      {1, 1, {"32 MB=0", "64 MB=1"}},
      {1, 2, {"32 MB=0", "64 MB=1", "128 MB=2"}},
      {1, 3, {"32 MB=0", "64 MB=1", "128 MB=2", "256 MB=3"}},
      {1, 4, {"32 MB=0", "64 MB=1", "128 MB=2", "256 MB=3", "512 MB=4"}},
      {1, 5, {"32 MB=0", "64 MB=1", "128 MB=2", "256 MB=3", "512 MB=4", "1024 MB=5"}},
      {1, 240, {"64 MB=1", "128 MB=2", "256 MB=3", "512 MB=4"}},
      {1, 129, {"Auto=0", "128 MB=1", "256 MB=2", "512 MB=3"}},
      {1, 6, {}},
      {0, 3, {}},
  };
  for (const auto &c : cases) {
    auto lists = Shown(AdvancedItems(6, {{"SetupMiscMemFlags", kUnlocked},
                                         {"UmaVideoMemory", Bytes(13, {{1, c.Available}, {2, c.Layout}})}}),
                       "Video memory size");
    ASSERT_EQ(lists.size(), c.Options.empty() ? 0u : 1u) << int(c.Layout);
    if (!lists.empty()) EXPECT_EQ(lists[0].Options, c.Options) << int(c.Layout);
  }
  // Settings locked: the list is hidden, not grayed.
  EXPECT_EQ(Shown(AdvancedItems(6, {{"UmaVideoMemory", Bytes(13, {{1, 1}, {2, 1}})}}), "Video memory size").size(), 0u);
}

TEST(AdvancedBoot, FastBootGrayedWhilePowerOnPasswordOrLock) {
  const struct {
    // Fast Boot is grayed when byte 0 is 0, when byte 2 reports a power-on password, or when byte
    // 4 is set. The administrator password in byte 1 has no effect on it, as the last row shows.
    std::vector<uint8_t> Flags;
    const char *State;
  } cases[] = {
      {{1, 0, 0, 0, 0}, "visible"}, {{1, 0, 1, 0, 0}, "grayed"},  {{1, 0, 0, 0, 1}, "grayed"},
      {{0, 0, 0, 0, 0}, "grayed"},  {{1, 1, 0, 0, 0}, "visible"},
  };
  for (const auto &c : cases) {
    auto fast = Shown(AdvancedItems(2, {{"SetupMiscMemFlags", c.Flags}}), "Fast Boot");
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0].State, c.State) << int(c.Flags[0]) << int(c.Flags[2]) << int(c.Flags[4]);
  }
}

TEST(AdvancedChipset, RootPortSettingsFollowTheirPortEnable) {
  std::vector<uint8_t> chip(172, 0);
  chip[0] = chip[1] = 1;
  // Enables ports 0, 3, 6 and so on up to 21, so enabled and disabled ports stand side by side and
  // a setting tied to its neighbour's switch would be noticed.
  for (int k = 0; k < 24; k++) chip[31 + k] = k % 3 == 0;
  auto items = AdvancedItems(34817, {{"SetupMiscMemFlags", kUnlocked}, {"ChipsetAdvancedSetupoptions", chip}});
  for (int k = 0; k < 24; k++) {
    EXPECT_EQ(Shown(items, "PCIE Root Port " + std::to_string(k)).size(), 1u);
    // A port has five questions in a row, and the first is its enable switch, which must stay open
    // when the port is off. In the store the order is the other way round: 24 bytes for one
    // setting, then 24 for the next. Question 874 is the second one of port 2 and so lies at 31 +
    // 2 + 24 = 57.
    for (int q = 863 + 5 * k; q <= 867 + 5 * k; q++) {
      const Item *it = nullptr;
      for (const Item &i : items)
        if (i.Qid == q) it = &i;
      ASSERT_TRUE(it) << q;
      const bool portItem = q == 863 + 5 * k;
      EXPECT_EQ(it->State, portItem || chip[31 + k] ? "visible" : "grayed") << q;
      EXPECT_NE(it->Line.find("ChipsetAdvancedSetupoptions[" + std::to_string(31 + k + 24 * (q - 863 - 5 * k)) + "]"),
                std::string::npos)
          << it->Line;
    }
  }
  // Default values of the five Cm coefficients in their order. The Cp coefficients all default to
  // 2. Both are two bytes wide, Cm from offset 152 and Cp from 162, so the last Cp ends with the
  // 172-byte store.
  const uint64_t cm[] = {6, 4, 8, 2, 10};
  for (int i = 0; i < 5; i++) {
    auto c = Shown(items, "PCIe Gen3 SW EQ Coeff" + std::to_string(i) + " Cm");
    auto p = Shown(items, "PCIe Gen3 SW EQ Coeff" + std::to_string(i) + " Cp");
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(c[0].Line.find("[" + std::to_string(152 + 2 * i) + "]:2 = 0 range 0..63 step 1 default[0] " +
                             std::to_string(cm[i])),
              std::string::npos)
        << c[0].Line;
    EXPECT_NE(p[0].Line.find("[" + std::to_string(162 + 2 * i) + "]:2 = 0 range 0..63 step 1 default[0] 2"),
              std::string::npos)
        << p[0].Line;
  }
  // The whole page waits for the page's own switch.
  chip[1] = 0;
  for (const Item &i : AdvancedItems(34817, {{"SetupMiscMemFlags", kUnlocked}, {"ChipsetAdvancedSetupoptions", chip}}))
    if (i.Qid) EXPECT_EQ(i.State, "grayed") << i.Line;
}

TEST(AdvancedPages, SettingsLockGraysEveryChangeableItem) {
  // Everything offered: all platform and implementation flags set.
  VarValues all = {{"PlatformSupport", std::vector<uint8_t>(39, 1)},
                   {"ExUsbPortImplementation2", std::vector<uint8_t>(30, 1)},
                   {"SataPortImplemented", Bytes(7, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 9}})},
                   {"ExpansionSlotInfo", Bytes(12, {{0, 1}, {1, 1}})},
                   {"IntelTechnologiesOptions", std::vector<uint8_t>(12, 1)},
                   {"SystemAudioInfo", {1, 1, 1, 1}},
                   {"MediaCardReaderImplemented", {1}},
                   {"KZ_UsbTypeCCount", {1}},
                   {"KZ_UsbTypeCController", {1, 0}},
                   {"MeOptions", Bytes(42, {{0, 1}, {9, 1}})},
                   {"ChipsetAdvancedSetupoptions", Bytes(172, {{0, 1}, {1, 1}})},
                   {"SerrDisableOptions", {1, 0}},
                   {"KZ_AudioAlert", {0, 1}},
                   {"IntelOptaneOptionsImplemented", {1}},
                   {"InternalUSBImplement", {2}},
                   {"DeepS3Support", {1}},
                   {"UefiCaAllowDisable", {1}},
                   {"SecurtiyMemFlags", Bytes(9, {{8, 1}})}};
  const int forms[] = {12, 2, 11, 5, 6, 7, 8, 32773, 32772, 32774, 34817};
  for (uint8_t unlocked : {0, 1}) {
    VarValues vars = all;
    // Replaces the lock flags in a copy, so that the two passes differ in byte 0 alone. The
    // administrator password is set in both, so items that need one can open when unlocked.
    vars["SetupMiscMemFlags"] = {unlocked, 1, 0, 0, 0};
    int visible = 0, grayed = 0;
    for (int f : forms)
      for (const Item &i : AdvancedItems(f, vars)) {
        if (!i.Qid || !i.Shown()) continue;
        // In the locked pass each shown question has to be grayed. In the unlocked pass the
        // visible ones are counted instead, as some stay grayed for reasons of their own.
        if (unlocked) visible += i.State == "visible";
        else EXPECT_EQ(i.State, "grayed") << "form " << f << ": " << i.Line;
        grayed += i.State == "grayed";
      }
    // More than 100 items must turn up in either pass. Without these bounds a page that offered
    // nothing would pass the locked check without having tested anything.
    if (unlocked) EXPECT_GT(visible, 100);
    else EXPECT_GT(grayed, 100);
  }
  // The language choices stay open.
  for (const Item &i : AdvancedItems(13, {})) EXPECT_EQ(i.State, "visible") << i.Line;
}

TEST(FormsStructure, ChecksFindFaultsPlantedInTheCompiledBytes) {
  // The faults are planted in copies of this copy. The compiled array is shared by other tests and
  // has to stay as it is.
  std::vector<uint8_t> original(gKzFormsAdvanced, gKzFormsAdvanced + ArraySize(gKzFormsAdvanced));
  // Opcode offsets in the array (the package starts after the 4-byte array length).
  std::vector<const IfrOp *> checkboxes, conditions, options;
  std::function<void(const IfrOp &)> walk = [&](const IfrOp &op) {
    if (op.Code == 0x06) checkboxes.push_back(&op);
    if (op.Code == 0x12) conditions.push_back(&op);
    if (op.Code == 0x09) options.push_back(&op);
    for (const IfrOp &c : op.Children) walk(c);
  };
  const FormSetImage &fs = AdvancedImage();
  walk(fs.Root);
  ASSERT_GE(checkboxes.size(), 2u);
  ASSERT_FALSE(conditions.empty());
  ASSERT_FALSE(options.empty());
  // Turns a field of an opcode into an index in the array: four bytes of length, the opcode's
  // offset in the package, then the field's offset in the opcode.
  auto at = [](const IfrOp *op, size_t field) { return 4 + op->Offset + field; };
  const VarStoreDecl *store = fs.Store(checkboxes[0]->U16(8));
  ASSERT_TRUE(store);
  const struct {
    size_t Byte;
    uint16_t Value;
    // Tells whether the field takes two bytes, written low byte first, or one. The option's type
    // is a single byte, and writing a second one would spoil the value that follows it.
    bool Word;
    const char *Problem;
  } faults[] = {
      {at(checkboxes[0], 10), store->Size, true, "binds past the end of"},
      {at(checkboxes[1], 6), checkboxes[0]->U16(6), true, "used twice"},
      {at(conditions[0], 2), 60000, true, "names missing question"},
      {at(conditions[0], 2), 1, true, "holds no value"},  // the link to Display Language
      {at(conditions[0], 4), 300, true, "compares one-byte question"},
      {at(options[0], 5), 1, false, "does not match the size"},
  };
  for (const auto &f : faults) {
    std::vector<uint8_t> bytes = original;
    bytes[f.Byte] = static_cast<uint8_t>(f.Value);
    if (f.Word) bytes[f.Byte + 1] = static_cast<uint8_t>(f.Value >> 8);
    FormSetImage broken;
    std::string error;
    // The changed bytes must still parse, as these faults leave the structure of opcodes and
    // scopes whole. Finding them is the task of Check.
    ASSERT_TRUE(broken.Parse(bytes.data(), bytes.size(), error)) << error;
    bool found = false;
    for (const std::string &p : Check(broken, Strings())) found |= p.find(f.Problem) != std::string::npos;
    EXPECT_TRUE(found) << f.Problem;
  }
}

// A one-of whose stored value no option carries stops OVMF's browser. A default opcode naming
// such a value is a fault; a one-of without a default whose options leave out 0 is only noted
// (the Setup application creates its store on the first option).
TEST(FormsStructure, OneOfDefaultsThatAreNoOptionAreFound) {
  const struct {
    const char *Name;
    std::vector<std::string> Qids;
  } noted[] = {{"UefiDrivers", {}}, {"Advanced", {"19", "119", "843", "844"}}, {"Security", {}}, {"Main", {}}};
  for (const auto &n : noted) {
    SCOPED_TRACE(n.Name);
    const FormSetCase *c = nullptr;
    // Compares through std::string, as == between two char pointers would compare addresses and
    // not texts.
    for (const FormSetCase &f : kFormSets)
      if (std::string(f.Name) == n.Name) c = &f;
    ASSERT_TRUE(c);
    std::vector<std::string> qids;
    // A note starts with "question ", which is nine characters, so the number begins at position 9
    // and ends before the next blank.
    for (const std::string &note : Notes(Load(c->Array))) qids.push_back(note.substr(9, note.find(' ', 9) - 9));
    EXPECT_EQ(qids, n.Qids);
  }

  // A standard default opcode in place of the first option of a one-byte one-of without a flagged option.
  const IfrOp *oneOf = nullptr;
  std::function<void(const IfrOp &)> walk = [&](const IfrOp &op) {
    bool flagged = false;
    for (const IfrOp &c : op.Children) flagged |= c.Code == 0x09 && (c.U8(4) & 0x10);
    // Picks the first one-of that is one byte wide, starts with an option and has a second one.
    // None of its options may carry the default flag, so that the planted opcode is the single
    // default. The second option stays in place and supplies a valid value for the case that must
    // not be reported.
    if (!oneOf && op.Code == 0x05 && (op.U8(13) & 3) == 0 && op.Children.size() >= 2 && op.Children[0].Code == 0x09 &&
        !flagged)
      oneOf = &op;
    for (const IfrOp &c : op.Children) walk(c);
  };
  walk(AdvancedImage().Root);
  ASSERT_TRUE(oneOf);
  const IfrOp &first = oneOf->Children[0], &second = oneOf->Children[1];
  // The planted opcode is also seven bytes long. It can overwrite the option in place, and no
  // length or later offset has to change.
  ASSERT_EQ(first.Length, 7);
  const struct {
    uint8_t Value;
    // 200 is expected to be reported because no option carries it. The second option's own value
    // is a valid default and must not be reported, so a check that objected to each default opcode
    // fails here.
    bool Reported;
  } cases[] = {{200, true}, {static_cast<uint8_t>(second.UN(6, 1)), false}};
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes(gKzFormsAdvanced, gKzFormsAdvanced + ArraySize(gKzFormsAdvanced));
    const uint8_t op[7] = {0x5B, 7, 0, 0, 0, c.Value, 0};
    std::copy(op, op + 7, bytes.begin() + 4 + first.Offset);
    FormSetImage changed;
    std::string error;
    ASSERT_TRUE(changed.Parse(bytes.data(), bytes.size(), error)) << error;
    bool reported = false;
    for (const std::string &p : Check(changed, Strings()))
      reported |= p == "question " + std::to_string(oneOf->U16(6)) + " defaults to " + std::to_string(c.Value) +
                           ", which is not one of its options";
    EXPECT_EQ(reported, c.Reported) << int(c.Value);
  }
}

// OVMF's browser takes a condition whose first opcode opens no scope to be that opcode alone:
// written that way, "Fast Boot" stayed selectable with a power-on password set. The forms tool
// reads conditions the same way, so the unscoped layout fails here as it did there.
TEST(FormsStructure, ConditionsReadAsTheBrowserReadsThem) {
  const FormSetImage &fs = AdvancedImage();
  const IfrOp *gray = nullptr;
  std::function<void(const IfrOp &)> walk = [&](const IfrOp &op) {
    // Looks for the gray-out condition whose first child is the expression and whose second child
    // is checkbox 12290, the Fast Boot setting.
    if (op.Code == 0x19 && op.Children.size() > 1 && op.Children[1].Code == 0x06 && op.Children[1].U16(6) == 12290)
      gray = &op;
    for (const IfrOp &c : op.Children) walk(c);
  };
  walk(fs.Root);
  ASSERT_TRUE(gray);
  const IfrOp &first = gray->Children[0];
  ASSERT_EQ(first.Code, 0x12);
  // The comparisons and ORs hang below the first comparison because that opcode opens a scope.
  // This nesting is what the test takes away further down.
  ASSERT_GE(first.Children.size(), 4u) << "three comparisons and two ORs";
  const IfrOp &last = first.Children.back();
  // The second byte of an opcode holds its length in the low seven bits and the scope flag in the
  // top bit. The END that closes the expression comes right after the last child. Both places are
  // checked before they are changed, so a new layout of the form fails here rather than giving
  // damaged bytes.
  const size_t scopeByte = 4 + first.Offset + 1, endAt = 4 + last.Offset + last.Length;
  ASSERT_TRUE(gKzFormsAdvanced[scopeByte] & 0x80);
  ASSERT_EQ(gKzFormsAdvanced[endAt], 0x29);

  // The same bytes with the scope bit cleared and the END after the expression taken out.
  std::vector<uint8_t> unscoped(gKzFormsAdvanced, gKzFormsAdvanced + ArraySize(gKzFormsAdvanced));
  unscoped[scopeByte] &= 0x7F;
  // Removes the two bytes of the END opcode. With the scope flag cleared, that END would close the
  // enclosing condition instead, and the scopes after it would no longer match.
  unscoped.erase(unscoped.begin() + endAt, unscoped.begin() + endAt + 2);
  const size_t total = unscoped.size(), package = total - 4;
  // Two lengths have to follow the removal: the array's total in four bytes and the package's own
  // in the next three, which leaves out the first four. Both are stored low byte first.
  for (int i = 0; i < 4; i++) unscoped[i] = static_cast<uint8_t>(total >> (8 * i));
  for (int i = 0; i < 3; i++) unscoped[4 + i] = static_cast<uint8_t>(package >> (8 * i));

  const struct {
    const char *Name;
    // Null stands for the shared image as compiled, which needs no parsing.
    const std::vector<uint8_t> *Bytes;
    const char *State;
    bool Reported;
  } cases[] = {
      {"as compiled", nullptr, "grayed", false},
      {"first opcode without scope", &unscoped, "visible", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FormSetImage image;
    std::string error;
    if (c.Bytes) ASSERT_TRUE(image.Parse(c.Bytes->data(), c.Bytes->size(), error)) << error;
    const FormSetImage &use = c.Bytes ? image : fs;
    // Settings are unlocked and a power-on password is set. The whole expression grays the
    // checkbox because of the password. Read without the scope, the first comparison alone
    // decides, and it does not hold for these bytes, so the checkbox comes out visible.
    std::string page = RenderForm(use, Strings(), {{"SetupMiscMemFlags", {1, 0, 1, 0, 0}}}, 2);
    EXPECT_EQ(State(page, "checkbox 12290 "), c.State);
    bool reported = false;
    for (const std::string &p : Check(use, Strings())) reported |= p.find("reads only the first") != std::string::npos;
    EXPECT_EQ(reported, c.Reported);
  }
}

TEST(AdvancedLanguage, BothListsOfferTheLanguagesInSlotOrder) {
  // Listed in slot order, which differs from the order of the string packages: German is second
  // here and third there. The position in this table is the stored option value, so the order may
  // not be changed for looks.
  const char *const names[] = {"English", "Deutsch", "Español",    "Italiano", "Français", "日本語",   "Português",
                               "Dansk",   "Svenska", "Nederlands", "Norsk",    "Suomi",    "简体中文", "繁體中文"};
  std::vector<std::string> expected;
  for (int i = 0; i < 14; i++) expected.push_back(std::string(names[i]) + "=" + std::to_string(i));
  auto items = AdvancedItems(13, {});
  for (const char *prompt : {"Select Language", "Select Keyboard Layout"}) {
    auto list = Shown(items, prompt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Options, expected) << prompt;
    EXPECT_NE(list[0].Line.find(" callback"), std::string::npos);
  }
  // The Startup Menu reads the same texts through slots 85 to 98.
  for (const KzStringSlot &slot : kKzStringSlots)
    if (slot.Slot >= 85 && slot.Slot <= 98) EXPECT_EQ(Strings().Get(slot.StringId), names[slot.Slot - 85]);
}

TEST(AdvancedBoot, StartupDelayCountsInFiveSecondSteps) {
  auto list = Shown(AdvancedItems(2, {{"SetupMiscMemFlags", kUnlocked}}), "Startup Delay (sec.)");
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> expected;
  // The store holds the number of steps, not the seconds: 12 stands for 60 seconds.
  for (int v = 0; v <= 12; v++) expected.push_back(std::to_string(5 * v) + "=" + std::to_string(v));
  EXPECT_EQ(list[0].Options, expected);
}

TEST(AdvancedBoot, BootOrderAndPowerLossRules) {
  const struct {
    // The two boot orders protect each other. Checkbox 24 switches the UEFI order and is open
    // while byte 77 of the legacy store is 1; checkbox 25 is the reverse. Both also need byte 7 of
    // KZ_SecurityOptions. Questions 18 and 19 take turns: PwrOnFromKBPort hides the first when set
    // and the second when clear.
    VarValues Vars;
    int Qid;
    const char *State;
  } cases[] = {
      {{{"KZ_LegacyBootOrder", Bytes(104, {{77, 1}})}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}}, 24, "visible"},
      {{{"KZ_LegacyBootOrder", Bytes(104, {{77, 0}})}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}}, 24, "grayed"},
      {{{"KZ_LegacyBootOrder", Bytes(104, {{77, 1}})}, {"KZ_SecurityOptions", Bytes(15)}}, 24, "grayed"},
      {{{"KZ_UefiBootOrder", Bytes(104, {{77, 1}})}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}}, 25, "visible"},
      {{{"KZ_UefiBootOrder", Bytes(104)}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}}, 25, "grayed"},
      {{{"PwrOnFromKBPort", {0}}}, 18, "visible"},
      {{{"PwrOnFromKBPort", {0}}}, 19, "hidden"},
      {{{"PwrOnFromKBPort", {1}}}, 18, "hidden"},
      {{{"PwrOnFromKBPort", {1}}}, 19, "grayed"},
      {{{"PlatformSupport", Bytes(39)}}, 15, "hidden"},
      {{{"PlatformSupport", Bytes(39, {{37, 1}})}}, 15, "visible"},
      {{{"PlatformSupport", Bytes(39, {{32, 1}})}}, 16, "hidden"},
      {{{"KZ_AudioAlert", {0, 0}}}, 22, "hidden"},
      {{{"KZ_AudioAlert", {0, 1}}}, 22, "visible"},
  };
  for (const auto &c : cases) {
    VarValues vars = c.Vars;
    // Set after the row's own stores are copied, so the lock does not gray items that the row
    // expects to be open.
    vars["SetupMiscMemFlags"] = kUnlocked;
    std::string state = "absent";
    for (const Item &i : AdvancedItems(2, vars))
      if (i.Qid == c.Qid) state = i.State;
    EXPECT_EQ(state, c.State) << c.Qid;
  }
}

TEST(AdvancedSecureBoot, KeyActionsExcludeEachOtherAndDeviceGuardNeedsItsPreconditions) {
  // SecurtiyMemFlags: [1] admin (via SetupMiscMemFlags), [3] clear, [4] import, [5] reset, [6] key change
  // blocked, [7] manufacturing, [8] Device Guard possible.
  const struct {
    std::vector<uint8_t> Misc, Sec;
    uint8_t CaAllow;
    // A value of 0 means that the row is about a text line, which has no question number and is
    // found by its prompt in Item instead.
    int Qid;
    const char *Item, *State;
  } cases[] = {
      {kUnlocked, Bytes(9), 1, 12313, nullptr, "visible"},
      {kUnlocked, Bytes(9, {{3, 1}}), 1, 12313, nullptr, "grayed"},
      {kUnlocked, Bytes(9, {{5, 1}}), 1, 12313, nullptr, "grayed"},
      {kUnlocked, Bytes(9, {{4, 1}}), 1, 8218, nullptr, "grayed"},
      {kUnlocked, Bytes(9, {{6, 1}}), 1, 8218, nullptr, "grayed"},
      {kUnlocked, Bytes(9, {{6, 1}}), 1, 12313, nullptr, "visible"},
      {kUnlocked, Bytes(9, {{3, 1}}), 1, 8219, nullptr, "grayed"},
      {kUnlocked, Bytes(9, {{4, 1}}), 1, 0, "    This selection will disable secure boot", "visible"},
      {kUnlocked, Bytes(9, {{3, 1}}), 1, 0, "    This selection will disable secure boot", "visible"},
      {kUnlocked, Bytes(9, {{3, 1}, {6, 1}}), 1, 0, "    This selection will disable secure boot", "hidden"},
      {kUnlocked, Bytes(9, {{5, 1}}), 1, 0, "    This selection will disable secure boot", "hidden"},
      {kUnlocked, Bytes(9), 0, 13, nullptr, "grayed"},
      {kUnlocked, Bytes(9), 0, 0, "Not ready to disable MS UEFI CA Key.", "visible"},
      {kUnlocked, Bytes(9), 1, 0, "Not ready to disable MS UEFI CA Key.", "hidden"},
      {kUnlocked, Bytes(9), 1, 13, nullptr, "visible"},
      {{1, 1, 0, 0, 0}, Bytes(9, {{8, 1}}), 1, 12314, nullptr, "visible"},
      {{1, 0, 0, 0, 0}, Bytes(9, {{8, 1}}), 1, 12314, nullptr, "grayed"},
      {{0, 1, 0, 0, 0}, Bytes(9, {{8, 1}}), 1, 12314, nullptr, "grayed"},
      {{0, 0, 0, 0, 0}, Bytes(9, {{7, 1}, {8, 1}}), 1, 12314, nullptr, "visible"},
      {{1, 1, 0, 0, 0}, Bytes(9), 1, 12314, nullptr, "grayed"},
      {{1, 1, 0, 0, 0},
       Bytes(9),
       1,
       0,
       "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
       "visible"},
      {{1, 1, 0, 0, 0},
       Bytes(9, {{8, 1}}),
       1,
       0,
       "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
       "hidden"},
  };
  // Setting 12314 needs byte 8, the unlock flag and an administrator password together. The
  // manufacturing flag in byte 7 replaces the last two: with Misc all zero the setting is still
  // visible. The note on disabling secure boot shows for a pending clear, but not once byte 6
  // blocks the key change as well.
  for (const auto &c : cases) {
    std::string state = "absent";
    for (const Item &i : AdvancedItems(
             11, {{"SetupMiscMemFlags", c.Misc}, {"SecurtiyMemFlags", c.Sec}, {"UefiCaAllowDisable", {c.CaAllow}}}))
      if (c.Qid ? i.Qid == c.Qid : i.Prompt == c.Item) state = i.State;
    EXPECT_EQ(state, c.State) << (c.Qid ? std::to_string(c.Qid) : c.Item);
  }
}

TEST(AdvancedSystemOptions, ProcessorAndStorageRules) {
  const struct {
    // Bytes 2 and 5 together gray questions 30 and 41120. With byte 5 clear, 41120 stays open.
    // HddOptions works in opposite ways on two settings: the value 1 grays question 26 and opens
    // 34818, and the value 2 does the reverse.
    VarValues Vars;
    int Qid;
    const char *State;
  } cases[] = {
      {{{"IntelTechnologiesOptions", Bytes(12, {{9, 1}})}}, 27, "visible"},
      {{{"IntelTechnologiesOptions", Bytes(12)}}, 27, "hidden"},
      {{{"IntelTechnologiesOptions", Bytes(12, {{7, 1}})}, {"DeepS3Support", {1}}, {"DeepS3", {1}}}, 28, "grayed"},
      {{{"IntelTechnologiesOptions", Bytes(12, {{11, 1}})}, {"DeepS3Support", {1}}, {"DeepS3", {0}}}, 29, "visible"},
      {{{"IntelTechnologiesOptions", Bytes(12, {{3, 1}, {2, 1}, {5, 1}})}}, 30, "grayed"},
      {{{"IntelTechnologiesOptions", Bytes(12, {{4, 1}, {2, 1}, {5, 1}})}}, 41120, "grayed"},
      {{{"IntelTechnologiesOptions", Bytes(12, {{4, 1}, {2, 1}})}}, 41120, "visible"},
      {{{"PlatformSupport", Bytes(39, {{17, 1}})}}, 12304, "visible"},
      {{{"PlatformSupport", Bytes(39)}}, 26, "hidden"},
      {{{"PlatformSupport", Bytes(39, {{17, 1}})}, {"HddOptions", {1, 0}}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}},
       26,
       "grayed"},
      {{{"PlatformSupport", Bytes(39, {{17, 1}})}, {"HddOptions", {2, 0}}, {"KZ_SecurityOptions", Bytes(15, {{7, 1}})}},
       26,
       "visible"},
      {{{"IntelOptaneOptionsImplemented", {1}}, {"HddOptions", {2, 0}}}, 34818, "grayed"},
      {{{"IntelOptaneOptionsImplemented", {1}}, {"HddOptions", {1, 0}}}, 34818, "visible"},
      {{{"SerrDisableOptions", {0, 0}}}, 109, "hidden"},
      {{{"SerrDisableOptions", {1, 0}}}, 109, "visible"},
  };
  for (const auto &c : cases) {
    VarValues vars = c.Vars;
    vars["SetupMiscMemFlags"] = kUnlocked;
    std::string state = "absent";
    for (const Item &i : AdvancedItems(5, vars))
      if (i.Qid == c.Qid) state = i.State;
    EXPECT_EQ(state, c.State) << c.Qid;
  }
  // SetupMiscMemFlags is left out here, so the settings are locked. The note depends on bytes 2
  // and 5 alone and must show even then.
  auto vtNote = Shown(AdvancedItems(5, {{"IntelTechnologiesOptions", Bytes(12, {{2, 1}, {5, 1}})}}),
                      "    VTx and VTd cannot be disabled while TXT is enabled.");
  EXPECT_EQ(vtNote.size(), 1u);
}

TEST(AdvancedDevices, BuiltInDeviceRules) {
  const struct {
    // The ExpansionSlotInfo rows describe position 2: byte 2 marks it as populated and byte 8, its
    // type, is 13, the M.2 WLAN/BT slot. Question 126 is grayed while that position's byte in
    // ExpansionSlotConfig is 0 and opens when it is 1. Question 127 shows for an
    // InternalUSBImplement of 2 and not for 1.
    VarValues Vars;
    int Qid;
    const char *State;
  } cases[] = {
      {{{"IgdPolicy2Setup", Bytes(17, {{1, 1}, {4, 1}})}}, 113, "visible"},
      {{{"IgdPolicy2Setup", Bytes(17, {{1, 0}, {6, 1}})}}, 113, "grayed"},
      {{{"IgdPolicy2Setup", Bytes(17, {{1, 1}})}}, 113, "hidden"},
      {{{"SystemAudioInfo", {1, 1, 1, 1}}, {"SystemAudioDevice", {0, 0, 0, 0}}}, 121, "visible"},
      {{{"SystemAudioInfo", {1, 1, 1, 1}}, {"SystemAudioDevice", {0, 0, 0, 0}}}, 123, "grayed"},
      {{{"SystemAudioInfo", {1, 1, 1, 1}}, {"SystemAudioDevice", {1, 0, 0, 0}}}, 124, "visible"},
      {{{"SystemAudioInfo", {1, 0, 1, 1}}}, 122, "hidden"},
      {{{"InternalUSBImplement", {1}}}, 126, "visible"},
      {{{"InternalUSBImplement", {1}}}, 127, "hidden"},
      {{{"InternalUSBImplement", {2}}}, 127, "visible"},
      {{{"InternalUSBImplement", {1}}, {"ExpansionSlotInfo", Bytes(12, {{2, 1}, {8, 13}})}}, 126, "grayed"},
      {{{"InternalUSBImplement", {1}},
        {"ExpansionSlotInfo", Bytes(12, {{2, 1}, {8, 13}})},
        {"ExpansionSlotConfig", Bytes(6, {{2, 1}})}},
       126,
       "visible"},
      {{{"PlatformSupport", Bytes(39, {{4, 1}})}, {"WirelessDevsConfig", Bytes(32)}}, 129, "hidden"},
      {{{"PlatformSupport", Bytes(39, {{4, 1}})}, {"WirelessDevsConfig", Bytes(32, {{0, 1}})}}, 129, "visible"},
      {{{"PlatformSupport", Bytes(39, {{31, 1}})}}, 112, "visible"},
      {{{"PlatformSupport", Bytes(39)}}, 111, "hidden"},
  };
  for (const auto &c : cases) {
    VarValues vars = c.Vars;
    vars["SetupMiscMemFlags"] = kUnlocked;
    std::string state = "absent";
    for (const Item &i : AdvancedItems(6, vars))
      if (i.Qid == c.Qid) state = i.State;
    EXPECT_EQ(state, c.State) << c.Qid;
  }
}

TEST(AdvancedManagement, RemoteChipsetAndPowerRules) {
  const struct {
    // The rows cover three forms, so each names the one to render. Form 32772 turns on MeOptions:
    // byte 9 opens question 834, byte 3 then grays 831 and 833 but leaves 835 open, and byte 11
    // opens 839. On form 32774 question 841 stays open while byte 1 of the chipset store is 0,
    // which grays 842.
    int Form;
    VarValues Vars;
    int Qid;
    const char *State;
  } cases[] = {
      {32772, {{"MeOptions", Bytes(42)}}, 830, "visible"},
      {32772, {{"MeOptions", Bytes(42)}}, 834, "grayed"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}})}}, 834, "visible"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}, {3, 1}})}}, 831, "grayed"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}, {3, 1}})}}, 833, "grayed"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}, {3, 1}})}}, 835, "visible"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}})}}, 838, "grayed"},
      {32772, {{"MeOptions", Bytes(42, {{9, 1}, {11, 1}})}}, 839, "visible"},
      {32774, {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 1}})}}, 846, "visible"},
      {32774, {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 1}, {9, 2}})}}, 846, "grayed"},
      {32774, {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 0}})}}, 842, "grayed"},
      {32774, {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 0}})}}, 841, "visible"},
      {32774, {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 1}})}}, 860, "grayed"},
      {32774,
       {{"ChipsetAdvancedSetupoptions", Bytes(172, {{1, 1}})}, {"SoftwareGuardTech", Bytes(8, {{1, 1}})}},
       860,
       "visible"},
      {32773, {{"DeepS3Support", {0}}}, 34816, "hidden"},
      {32773, {{"DeepS3Support", {1}}}, 34816, "visible"},
      {32773, {{"S5MaxPowerSavings", {1}}}, 34566, "grayed"},
      {32773, {{"S5MaxPowerSavings", {0}}}, 34566, "visible"},
  };
  for (const auto &c : cases) {
    VarValues vars = c.Vars;
    vars["SetupMiscMemFlags"] = kUnlocked;
    std::string state = "absent";
    for (const Item &i : AdvancedItems(c.Form, vars))
      if (i.Qid == c.Qid) state = i.State;
    EXPECT_EQ(state, c.State) << c.Qid;
  }
  // The entry page links that depend on the platform.
  const struct {
    VarValues Vars;
    int Qid;
    const char *State;
  } links[] = {
      {{{"KZ_GraphicsConfiguration", {1, 0}}}, 9, "hidden"},
      {{{"KZ_GraphicsConfiguration", {2, 0}}}, 9, "visible"},
      {{{"PlatformSupport", Bytes(39, {{7, 1}})}, {"MeOptions", Bytes(42, {{0, 1}})}}, 11, "visible"},
      {{{"PlatformSupport", Bytes(39, {{7, 1}})}, {"MeOptions", Bytes(42)}}, 11, "hidden"},
      {{{"ChipsetAdvancedSetupoptions", Bytes(172, {{0, 1}})}}, 12, "visible"},
      {{}, 12, "hidden"},
  };
  for (const auto &c : links) {
    std::string state = "absent";
    for (const Item &i : AdvancedItems(1, c.Vars))
      if (i.Qid == c.Qid) state = i.State;
    EXPECT_EQ(state, c.State) << c.Qid;
  }
}
