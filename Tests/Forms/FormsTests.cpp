// The compiled Setup pages, read back from their bytes: structure, page behaviour for given flag
// values, and the string set.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "KzSetup/Forms/FormIds.h"
#include "KzSetup/Forms/FormPackages.h"
#include "Tools/Forms/formstool/FormsDecode.h"

using namespace kzformstool;

namespace {

size_t ArraySize(const UINT8 *a) { return a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<size_t>(a[3]) << 24); }

const StringSet &Strings() {
  static StringSet s = [] {
    StringSet set;
    std::string error;
    EXPECT_TRUE(set.Load(gKzSetupStrings, ArraySize(gKzSetupStrings), error)) << error;
    return set;
  }();
  return s;
}

FormSetImage Load(const UINT8 *array) {
  FormSetImage fs;
  std::string error;
  EXPECT_TRUE(fs.Parse(array, ArraySize(array), error)) << error;
  return fs;
}

std::string Page(const UINT8 *array, const VarValues &vars = {}) { return Render(Load(array), Strings(), vars); }

// State of the first item whose line contains `item` ("ref 4 ", "text \"Feature Byte\""...).
std::string State(const std::string &page, const std::string &item) {
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("] " + item);
    if (at == std::string::npos) continue;
    size_t open = line.find('[');
    return line.substr(open + 1, at - open - 1);
  }
  return "absent";
}

struct FormSetCase {
  const char *Name;
  const UINT8 *Array;
  const char *Header;
  int Class, Forms;
};
const FormSetCase kFormSets[] = {
    {"UefiDrivers", gKzFormsUefiDrivers,
     "formset 23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9 \"UEFI Drivers\" class-guid E58809F8-FBC1-48E2-883A-A30FDC4B441E", 201, 1},
    {"Advanced", gKzFormsAdvanced,
     "formset 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5 \"Advanced\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 200, 14},
    {"Security", gKzFormsSecurity,
     "formset D6E5D4DD-1537-4680-B804-676FB7E36DB5 \"Security\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 194, 11},
    {"Main", gKzFormsMain,
     "formset 4D2B0B66-3C1E-4115-B810-30EF8669EB08 \"Main\" class-guid 940591D7-BF74-4A56-AFAC-F7A02BEAE023", 193, 14},
};

}  // namespace

// ---- Structure ---------------------------------------------------------------------------

TEST(FormsStructure, EveryFormSetDecodesAndPassesTheChecks) {
  for (const FormSetCase &c : kFormSets) {
    SCOPED_TRACE(c.Name);
    FormSetImage fs = Load(c.Array);
    EXPECT_EQ(Check(fs, Strings()), std::vector<std::string>{});
    EXPECT_FALSE(fs.Questions.empty());
  }
}

TEST(FormsStructure, FormSetHeaderLayout) {
  for (const FormSetCase &c : kFormSets) {
    SCOPED_TRACE(c.Name);
    std::string page = Page(c.Array);
    std::string expectedTop = std::string(c.Header) + "\nclass " + std::to_string(c.Class) +
                              "\nsubclass 0\ndefaultstore 0 \"\"\ndefaultstore 1 \"\"\n";
    EXPECT_EQ(page.substr(0, expectedTop.size()), expectedTop);
    int forms = 0;
    std::istringstream in(page);
    std::string first;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("form ", 0) == 0 && forms++ == 0) first = line;
    EXPECT_EQ(forms, c.Forms);
    EXPECT_EQ(first.rfind("form 1 ", 0), 0u) << "the entry page comes first";
  }
}

TEST(FormsStructure, StoresDeclaredWithTheirTableIdsAndSizes) {
  const struct { const UINT8 *Array; UINT8 Mask; } sets[] = {
      {gKzFormsMain, kKzInMain}, {gKzFormsSecurity, kKzInSecurity}, {gKzFormsAdvanced, kKzInAdvanced}};
  for (const auto &s : sets) {
    FormSetImage fs = Load(s.Array);
    std::vector<std::string> expected, got;
    for (const KzVarStore &v : kKzVarStores)
      if (v.FormSets & s.Mask) expected.push_back(std::string(v.AsciiName) + "/" + std::to_string(v.Id) + "/" + std::to_string(v.Size));
    for (const VarStoreDecl &d : fs.Stores) got.push_back(d.Name + "/" + std::to_string(d.Id) + "/" + std::to_string(d.Size));
    EXPECT_EQ(got, expected);
  }
}

TEST(FormsStructure, HiddenFlagQuestionsAreDisabledNumericsWithEmptyPrompts) {
  const struct { const UINT8 *Array; int First, Count; } sets[] = {{gKzFormsMain, 31, 24}, {gKzFormsSecurity, 35, 32}};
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
  EXPECT_NE(main.find("numeric 45 \"\" KzCpuFlags[4]:2 = 0 range 0..65535 step 0"), std::string::npos);
  EXPECT_NE(main.find("numeric 47 \"\" KzCpuFlags[2]:2 = 0 range 0..65535 step 0"), std::string::npos);
}

TEST(FormsStructure, DefaultsCarriedByFlagsOptionsAndDefaultOpcodes) {
  std::string main = Page(gKzFormsMain), security = Page(gKzFormsSecurity);
  EXPECT_NE(main.find("checkbox 19 \"Allow BIOS Updates Using a Network\" KzNetUpdateBiosViaNetwork[0]:1 = 0 default on reset-required"), std::string::npos);
  EXPECT_NE(main.find("numeric 27 \"Data transfer timeout\" KzNetworkTransferOptDataTransferTimeout[0]:2 = 0 range 1..65535 step 1 default[0] 30"), std::string::npos);
  EXPECT_NE(main.find("option \"Monthly\" = 2 default"), std::string::npos);
  EXPECT_NE(security.find("numeric 7 \"Password Minimum Length \" KZ_SecurityOptions[0]:2 = 0 range 4..32 step 1 default[0] 8"), std::string::npos);
  EXPECT_NE(security.find("option \"Available\" = 1 default"), std::string::npos);
}

TEST(FormsStructure, InsertionLabels) {
  std::string security = Page(gKzFormsSecurity);
  EXPECT_NE(security.find("form 8 \"Select a Drive\"\n  [visible] subtitle \"Select a Drive\"\n  [visible] label 10\n  [visible] label 65535\n"), std::string::npos);
  EXPECT_NE(security.find("form 10 \"Select a Drive\"\n  [visible] subtitle \"Select a Drive\"\n  [visible] label 1\n  [visible] label 2\n"), std::string::npos);
  std::string advanced = Page(gKzFormsAdvanced);
  const char *const regions[] = {
      "ref 12 \"Chipset Advanced Setup Options\" -> form 32774\n  [visible] label 1\n  [visible] label 65535\nform 13 ",
      "checkbox 24 \"UEFI Boot Order\" KZ_UefiBootOrder[77]:1 = 0 default on\n  [visible] label 4\n  [visible] label 65535\n"
      "  [grayed] subtitle \"         ---------------------------\"\n",
      "checkbox 25 \"Legacy Boot Order\" KZ_LegacyBootOrder[77]:1 = 0 default on\n  [visible] label 3\n  [visible] label 65535\n"
      "  [grayed] subtitle \"         ---------------------------\"\nform 11 ",
      "checkbox 113 \"Integrated Video\" IgdPolicy2Setup[0]:1 = 0\n  [visible] label 63\n  [visible] label 65535\n",
      "form 9 \"Graphics Configuration\"\n  [visible] subtitle \"\"\n  [visible] subtitle \"\"\n  [visible] subtitle \"\"\n"
      "  [visible] label 10\n  [visible] label 65535\nform 32773 ",
  };
  for (const char *r : regions) EXPECT_NE(advanced.find(r), std::string::npos) << r;
}

TEST(FormsStructure, UefiDriversPage) {
  EXPECT_NE(Page(gKzFormsUefiDrivers).find(
                "form 1 \"UEFI Drivers\"\n"
                "  [visible] subtitle \"This will restart the system into the 3rd Party Option ROM Management application.\"\n"
                "  [visible] subtitle \"You can get to this application directly by pressing F3 during startup.\"\n"
                "  [visible] subtitle \"\"\n"
                "  [visible] ref 61441 \"3rd Party Option ROM Management\" -> form 1 callback\n"),
            std::string::npos);
}

// ---- Main --------------------------------------------------------------------------------

TEST(MainPage, MachineUniqueDataOnlyOutsideProductionMode) {
  const struct { UINT8 Manufacturing, Gray; const char *State; } cases[] = {
      {0, 0, "hidden"}, {0, 1, "hidden"}, {1, 0, "visible"}, {1, 1, "grayed"}};
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"SecurtiyMemFlags", {0, 0, 0, 0, 0, 0, 0, c.Manufacturing}},
                                           {"MudAndSysIdsDisplay", {c.Gray, 0}}});
    EXPECT_EQ(State(page, "ref 4 \"Set Machine Unique Data\""), c.State) << int(c.Manufacturing) << int(c.Gray);
  }
}

TEST(MainPage, AdvancedLayoutOnTheBasicPage) {
  const struct { UINT8 Layout, Lines; const char *Item, *State; } cases[] = {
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
    std::string form2 = page.substr(page.find("form 2 "), page.find("form 3 ") - page.find("form 2 "));
    EXPECT_EQ(State(form2, c.Item), c.State) << c.Item << " layout " << int(c.Layout);
  }
}

TEST(MainPage, FeatureByteLinesFollowTheLineCount) {
  for (UINT8 lines = 1; lines <= 5; lines++) {
    std::string page = Page(gKzFormsMain, {{"SetupMemFlags", {0, lines, 1, 0}}});
    std::string form2 = page.substr(page.find("form 2 "), page.find("form 3 ") - page.find("form 2 "));
    int shown = 0;
    std::istringstream in(form2);
    bool inFeature = false;
    for (std::string l; std::getline(in, l);) {
      if (l.find("text \"Feature Byte\"") != std::string::npos) { inFeature = true; continue; }
      if (!inFeature) continue;
      if (l.find("text \"System Board ID\"") != std::string::npos) break;
      shown += l.find("[visible]") != std::string::npos;
    }
    EXPECT_EQ(shown, lines - 1) << "line count " << int(lines);
  }
}

TEST(MainPage, MemorySlotLinesFollowTheSixteenBitCounts) {
  const struct { UINT8 Cpu[6]; int Shown; } cases[] = {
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
  const struct { UINT8 Source, NoNetwork; const char *Site, *Network; } cases[] = {
      {0, 0, "visible", "hidden"}, {1, 0, "hidden", "visible"}, {0, 1, "hidden", "hidden"}, {1, 1, "hidden", "hidden"}};
  for (const auto &c : cases) {
    std::vector<uint8_t> factory(24, 0);
    factory[14] = c.NoNetwork;
    std::string page = Page(gKzFormsMain, {{"KzNetBiosUpdateServerBaseSourceType", {c.Source}},
                                           {"KzNetUpdateBiosViaNetwork", {1}},
                                           {"FactoryConfigFlags", factory}});
    EXPECT_EQ(State(page, "action 28674 "), c.Site);
    EXPECT_EQ(State(page, "action 28678 "), c.Network);
    EXPECT_EQ(State(page, "checkbox 19 "), c.NoNetwork ? "hidden" : "visible");
  }
}

TEST(MainPage, NetworkUpdateGraying) {
  const struct { UINT8 Net, Lock, Auto, Ip, Dns; const char *Item, *State; } cases[] = {
      {0, 0, 0, 0, 0, "action 28674 ", "grayed"},
      {1, 1, 0, 0, 0, "action 28674 ", "grayed"},
      {1, 1, 0, 0, 0, "checkbox 19 ", "grayed"},
      {1, 0, 0, 0, 0, "ref 20 ", "visible"},
      {0, 0, 0, 0, 0, "ref 21 ", "grayed"},
      {0, 0, 0, 0, 0, "checkbox 22 ", "hidden"},
      {1, 0, 0, 0, 0, "action 28675 ", "grayed"},
      {1, 0, 0, 0, 0, "oneof 24 ", "grayed"},
      {1, 0, 2, 0, 0, "oneof 24 ", "visible"},
      {1, 0, 0, 0, 0, "action 28931 ", "grayed"},
      {1, 0, 0, 1, 0, "action 28931 ", "visible"},
      {1, 0, 0, 1, 0, "oneof 26 ", "grayed"},
      {1, 0, 0, 0, 1, "action 28929 ", "visible"},
  };
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsMain, {{"KzNetUpdateBiosViaNetwork", {c.Net}}, {"KZ_BulwarkSetup", {0, 0, c.Lock, 0, 0, 0}},
                                           {"KzNetBiosUpdateAutomaticSetting", {c.Auto}},
                                           {"KzNetworkTransferOptIpConfigMethods", {c.Ip}},
                                           {"KzNetworkTransferOptDnsOptions", {c.Dns}}});
    EXPECT_EQ(State(page, c.Item), c.State) << c.Item;
  }
}

TEST(MainPage, ExitAndRestoreActionsFollowTheirFlags) {
  const struct { const char *Store; int Byte; const char *Item; } cases[] = {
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
  const struct { UINT8 Admin, PowerOn; const char *Create, *Change, *CreatePo, *ChangePo, *Policies, *RestoreLink, *RestoreAction; } cases[] = {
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
  const struct { UINT8 Change, Pw0, Pw1; const char *Admin, *PowerOn; } cases[] = {
      {1, 0, 0, "visible", "visible"}, {0, 0, 0, "grayed", "visible"},
      {1, 1, 0, "grayed", "visible"},  {1, 0, 1, "visible", "grayed"}};
  for (const auto &c : cases) {
    std::string page = Page(gKzFormsSecurity, {{"SetupMiscMemFlags", {c.Change}}, {"PwDisplay", {c.Pw0, c.Pw1}}});
    EXPECT_EQ(State(page, "action 8231 "), c.Admin);
    EXPECT_EQ(State(page, "action 8232 "), c.PowerOn);
  }
}

TEST(SecurityPage, TxtWaitsForVtxVtdAndTpm) {
  const struct { UINT8 Vtx, Vtd, Device, State, Offered; const char *Txt, *Note; } cases[] = {
      {1, 1, 1, 1, 1, "visible", "hidden"}, {0, 1, 1, 1, 1, "grayed", "visible"},
      {1, 0, 1, 1, 1, "grayed", "visible"}, {1, 1, 0, 1, 1, "grayed", "visible"},
      {1, 1, 1, 0, 1, "grayed", "visible"}, {0, 0, 0, 0, 0, "hidden", "hidden"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> tech(12, 0);
    tech[0] = c.Vtx;
    tech[1] = c.Vtd;
    tech[5] = c.Offered;
    std::string page = Page(gKzFormsSecurity, {{"SetupMiscMemFlags", {1}}, {"IntelTechnologiesOptions", tech},
                                               {"TpmOptions", {c.Device, c.State, 0, 0}}});
    SCOPED_TRACE(std::to_string(c.Vtx) + std::to_string(c.Vtd) + std::to_string(c.Device) + std::to_string(c.State));
    EXPECT_EQ(State(page, "checkbox 12305 "), c.Txt);
    EXPECT_EQ(State(page, "text \"    TXT cannot be enabled"), c.Note);
  }
  std::vector<uint8_t> factory(24, 0);
  factory[4] = 1;  // the factory turned the TPM off: no TXT
  std::vector<uint8_t> tech(12, 1);
  EXPECT_EQ(State(Page(gKzFormsSecurity, {{"IntelTechnologiesOptions", tech}, {"FactoryConfigFlags", factory}}),
                  "checkbox 12305 "), "hidden");
}

TEST(SecurityPage, CoverRemovalSensorOffersAdministratorPasswordOnlyWithOne) {
  const struct { UINT8 Admin; const char *Three, *Two; } cases[] = {{0, "hidden", "visible"}, {1, "visible", "hidden"}};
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
  const struct { VarValues Vars; const char *Item, *State; } cases[] = {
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
      {{{"KZ_BulwarkSetup", {0, 0, 0, 1, 1, 0}}, {"SecurtiyMemFlags", {0, 0, 0, 0, 0, 0, 0, 1}}}, "checkbox 30 ", "hidden"},
      {{{"KZ_MbrSaveRestore", {0, 1}}}, "checkbox 18 ", "visible"},
      {{{"KZ_MbrSaveRestore", {0, 1}}}, "text \"Save/Restore MBR of the system", "hidden"},
      {{{"KZ_GptSaveRestore", {0, 0}}}, "text \"Save/Restore GPT of the system", "grayed"},
  };
  for (const auto &c : cases) EXPECT_EQ(State(Page(gKzFormsSecurity, c.Vars), c.Item), c.State) << c.Item;
}

TEST(FormsPages, LockedSettingsGrayTheChangeableItems) {
  const struct { const UINT8 *Array; const char *Item; } cases[] = {
      {gKzFormsMain, "ref 2 "}, {gKzFormsMain, "action 8192 "}, {gKzFormsMain, "date 29 "},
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
  const char *const names[] = {"English", "Dansk", "Deutsch", "Español", "Suomi", "Français", "Italiano",
                               "にほんご", "Nederlands", "Norsk", "Português", "Svenska", "简体中文", "繁体中文"};
  const StringSet &s = Strings();
  ASSERT_EQ(s.Languages.size(), 14u);
  for (int i = 0; i < 14; i++) {
    EXPECT_EQ(s.Languages[i], codes[i]);
    EXPECT_EQ(s.LanguageNameId.at(codes[i]), 1);
    EXPECT_TRUE(s.Has(codes[i], 1));
    if (s.Has(codes[i], 1)) EXPECT_EQ(s.Text.at(codes[i]).at(1), names[i]);
    EXPECT_EQ(s.Text.at(codes[i]).rbegin()->first <= kKzStringCount, true);
  }
}

TEST(FormsStrings, EnglishDefinesTheWholeIdSpace) {
  const auto &en = Strings().Text.at("en-US");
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
  std::set<std::string> english;
  for (auto &[id, text] : Strings().Text.at("en-US")) english.insert(text);
  std::ifstream f(KZ_FORMS_TEST_DIR "/PageTexts.txt");
  ASSERT_TRUE(f);
  int n = 0;
  for (std::string line; std::getline(f, line);) {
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
  for (int id; f >> id;) ids.insert(id);
  ASSERT_GT(ids.size(), 40u);
  const StringSet &s = Strings();
  for (const std::string &lang : s.Languages) {
    if (lang == "en-US") continue;
    for (int id : ids) EXPECT_TRUE(s.Has(lang, id)) << lang << " lacks " << s.Get(id);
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
