// Power cuts while the platform writes its first-boot defaults (the boot settings, then the two
// order tables from BootOrder): whatever survives, the next start completes them to what a
// whole first boot leaves, and the tables name only listed options.
#include <gtest/gtest.h>

#include <functional>

#include "Csm/LegacyBios.h"
#include "HostModel.h"
#include "Kit/Kit.h"
#include "Kz/Guids.h"
#include "Platform/Firmware/PlatformServices/PlatformDrivers.h"
#include "PowerCut.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"

using kzhost::Bytes;
using loadoptionbytes::Node;
using loadoptionbytes::PathOf;
using loadoptionbytes::StoredOption;
using loadoptionbytes::U16Array;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kGlobal = gEfiGlobalVariableGuid;

struct Row {
  const char *Name;
  bool Csm;
};
void PrintTo(const Row &r, std::ostream *os) { *os << r.Name; }

class DefaultsPowerCut : public ::testing::TestWithParam<Row> {
 protected:
  kzhost::Machine M;
  EFI_LEGACY_BIOS_PROTOCOL legacy{};

  void PowerOn(kzhost::Machine &m) {
    gST = m.SystemTable();
    gBS = m.BootServices();
    gRT = m.RuntimeServices();
    if (GetParam().Csm) m.InstallProtocol(nullptr, &legacy);
  }
  kzhost::RunResult FirstBootDefaults(kzhost::Machine &m) {
    return m.RunScenario([] {
      kzfw::WriteFirstBootDefaults();
      return EFI_SUCCESS;
    });
  }
};

TEST_P(DefaultsPowerCut, NextStartCompletesThem) {
  auto &v = M.Variables();
  v.Set(u"Boot0000", kGlobal, KZ_VAR_NV_BS_RT, StoredOption(1, u"Disk", PathOf({Node(1, 1, {0, 2})})));
  v.Set(u"Boot0001", kGlobal, KZ_VAR_NV_BS_RT, StoredOption(1, u"Legacy", PathOf({Node(5, 1, {2, 0, 0, 0, 'L', 0})})));
  v.Set(u"Boot0002", kGlobal, KZ_VAR_NV_BS_RT, StoredOption(1, u"Other disk", PathOf({Node(1, 1, {0, 3})})));
  v.Set(u"BootOrder", kGlobal, KZ_VAR_NV_BS_RT, U16Array({2, 1, 0}));

  kzhost::PowerCutScenario s;
  s.PowerOn = [this](kzhost::Machine &m) { PowerOn(m); };
  s.Operation = [this](kzhost::Machine &m) { return FirstBootDefaults(m); };
  s.NextBoot = [this](kzhost::Machine &m) { FirstBootDefaults(m); };
  s.Check = [](kzhost::Machine &m, const kzhost::PowerCutRun &run) {
    kzhost::CheckBootOptionInvariants(m, run);
    for (const char16_t *name : {u"KZ_BootOptions", u"KZ_UefiBootOrder", u"KZ_LegacyBootOrder"}) {
      auto whole = run.Whole.find({gKzVariableGuid, name});
      ASSERT_NE(whole, run.Whole.end());
      EXPECT_EQ(m.Variables().Get(name, gKzVariableGuid), whole->second.Data) << kzhost::Narrow(name);
    }
    // The Setup stores made from the pages' defaults are completed as well.
    for (auto &[key, var] : run.Whole)
      EXPECT_EQ(m.Variables().Get(key.Name, key.Guid), var.Data) << kzhost::Narrow(key.Name);
  };
  // The boot settings and the two tables, then one write per Setup store.
  EXPECT_GT(kzhost::SweepPowerCuts(M, s), 3u);

  // What a whole first boot leaves: UEFI options 2, 0 and legacy option 1, all enabled.
  Bytes uefi = *v.Get(u"KZ_UefiBootOrder", gKzVariableGuid),
        legacyTable = *v.Get(u"KZ_LegacyBootOrder", gKzVariableGuid);
  EXPECT_EQ(Bytes(uefi.begin(), uefi.begin() + 4), (Bytes{2, 0, 1, 2}));
  EXPECT_EQ(Bytes(uefi.begin() + 27, uefi.begin() + 31), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(uefi[77], 1);
  EXPECT_EQ(Bytes(legacyTable.begin() + 27, legacyTable.begin() + 29), (Bytes{1, 0}));
  EXPECT_EQ(legacyTable[77], GetParam().Csm ? 1 : 0);
  EXPECT_EQ(v.Get(u"KZ_BootOptions", gKzVariableGuid), (Bytes{1, 0, 0, 0, 1, 1}));
  M.ExpectNoLeaks();
}

const Row kRows[] = {{"WithCompatibilitySupport", true}, {"WithoutCompatibilitySupport", false}};
INSTANTIATE_TEST_SUITE_P(FirstBoot, DefaultsPowerCut, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.Name); });

}  // namespace
