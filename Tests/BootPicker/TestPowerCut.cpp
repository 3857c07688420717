// Power cuts during the Boot Menu's boot path: booting a listed option (BootCurrent) and Boot
// from file (the option it stores, then BootCurrent). After each cut the next Boot Menu must
// list what it listed before, and the boot options keep their invariants.
#include "BootPickerFixture.h"

#include <cstring>

#include "PowerCut.h"

using namespace bptest;

namespace {

struct Row {
  const char *Name;
  bool FromFile;  // else option 4 is chosen
};
// gtest calls this to print the parameter; without it a Row would show as raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.Name; }

class BootMenuPowerCut : public BootPickerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BootMenuPowerCut, NextMenuListsTheSameOptions) {
  AdmitAll();
  Set(u"KZ_UefiBootOrder", OrderTable(1, {1, 4}), kKz);
  Set(u"Boot0001", StoredOption(1, u"Other", PathOf({Pci(9)})));
  Set(u"Boot0004", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({1, 4}));
  const bool fromFile = GetParam().FromFile;
  S().Explorer = [this](CHAR16 **desc, EFI_DEVICE_PATH_PROTOCOL **path) {
    Bytes p = LoaderPath();
    std::u16string d = u"LOADER.EFI";
    *desc = static_cast<CHAR16 *>(M.AllocateForImage("BootPicker", (d.size() + 1) * 2));
    std::copy(d.c_str(), d.c_str() + d.size() + 1, *desc);
    *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(M.AllocateForImage("BootPicker", p.size()));
    std::memcpy(*path, p.data(), p.size());
    return EFI_SUCCESS;
  };
  std::vector<std::u16string> firstMenu, nextMenu;

  kzhost::PowerCutScenario s;
  s.Operation = [&](kzhost::Machine &) {
    // The sweep runs this repeatedly, so the menus of the previous run are dropped first and
    // Menus[0] is this run's own.
    S().Menus.clear();
    // Boot from file is the last entry of the menu, so its value is taken from the back; 4 selects
    // Boot0004, the disk loader.
    S().Answer = [fromFile](const MenuCall &m) { return std::optional<UINT64>(fromFile ? m.Values.back() : 4); };
    auto r = RunPicker();
    // Kept from the first run that showed a menu, giving the later checks one fixed reference.
    if (firstMenu.empty() && !S().Menus.empty()) firstMenu = S().Menus[0].Texts;
    return r;
  };
  s.NextBoot = [&](kzhost::Machine &) {
    S().Menus.clear();
    // No choice is made here: this run only serves to read the menu back.
    S().Answer = [](const MenuCall &) { return std::nullopt; };
    RunPicker();
    // An absent menu yields an empty list, so a menu left from an earlier cut cannot satisfy the
    // comparison.
    nextMenu = S().Menus.empty() ? std::vector<std::u16string>{} : S().Menus[0].Texts;
  };
  s.Check = [&](kzhost::Machine &m, const kzhost::PowerCutRun &run) {
    kzhost::CheckBootOptionInvariants(m, run);
    EXPECT_EQ(nextMenu, firstMenu);
    EXPECT_FALSE(Get(u"BootCurrent").has_value());
  };
  // Boot from file stores an option as well as BootCurrent, so its lower bound is one higher.
  EXPECT_GE(kzhost::SweepPowerCuts(M, s), fromFile ? 3u : 2u);
  EXPECT_EQ(firstMenu, (std::vector<std::u16string>{u"UEFI - Other", u"UEFI - Disk", u"Boot from file"}));
  ASSERT_FALSE(boots.empty());
  EXPECT_TRUE(boots.back().Ran);
}

const Row kRows[] = {{"ChosenOption", false}, {"BootFromFile", true}};
INSTANTIATE_TEST_SUITE_P(BootMenu, BootMenuPowerCut, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.Name); });

}  // namespace
