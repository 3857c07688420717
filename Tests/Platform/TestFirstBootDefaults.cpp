// The platform's first-boot defaults build the maker's order tables from BootOrder and the
// options it lists: an order or option the store cannot read says nothing about which options
// exist, so no table is made from it; the next start, which can read them, makes it.
#include <gtest/gtest.h>

#include "HostModel.h"
#include "Kit/Kit.h"
#include "Kz/Guids.h"
#include "Platform/Firmware/PlatformServices/PlatformDrivers.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"

using kzhost::Bytes;
using loadoptionbytes::Node;
using loadoptionbytes::PathOf;
using loadoptionbytes::StoredOption;
using loadoptionbytes::U16Array;

namespace {

const EFI_GUID kGlobal = gEfiGlobalVariableGuid;

class FirstBootDefaults : public ::testing::Test {
 protected:
  kzhost::Machine M;
  void SetUp() override {
    gST = M.SystemTable();
    gBS = M.BootServices();
    gRT = M.RuntimeServices();
    auto &v = M.Variables();
    v.Set(u"Boot0000", kGlobal, KZ_VAR_NV_BS_RT, StoredOption(1, u"Disk", PathOf({Node(1, 1, {0, 2})})));
    v.Set(u"Boot0001", kGlobal, KZ_VAR_NV_BS_RT,
          StoredOption(1, u"Legacy", PathOf({Node(5, 1, {2, 0, 0, 0, 'L', 0})})));
    v.Set(u"BootOrder", kGlobal, KZ_VAR_NV_BS_RT, U16Array({1, 0}));
  }
  void Run() {
    M.RunScenario([] {
      kzfw::WriteFirstBootDefaults();
      return EFI_SUCCESS;
    });
  }
};

TEST_F(FirstBootDefaults, UnreadableOrderOrOptionMakesNoTable) {
  for (const char16_t *broken : {u"BootOrder", u"Boot0000", u"Boot0001"}) {
    for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}) {
      SCOPED_TRACE(kzhost::Narrow(broken) + " " + std::to_string(status));
      auto &v = M.Variables();
      v.Remove(u"KZ_UefiBootOrder", gKzVariableGuid);
      v.Remove(u"KZ_LegacyBootOrder", gKzVariableGuid);
      v.FailRead(broken, kGlobal, status);
      Run();
      EXPECT_FALSE(v.Exists(u"KZ_UefiBootOrder", gKzVariableGuid));
      EXPECT_FALSE(v.Exists(u"KZ_LegacyBootOrder", gKzVariableGuid));
      // The boot settings do not depend on the options.
      EXPECT_TRUE(v.Exists(u"KZ_BootOptions", gKzVariableGuid));

      v.ClearFaults();
      Run();
      auto uefi = v.Get(u"KZ_UefiBootOrder", gKzVariableGuid), legacy = v.Get(u"KZ_LegacyBootOrder", gKzVariableGuid);
      ASSERT_TRUE(uefi && legacy);
      EXPECT_EQ(Bytes(uefi->begin(), uefi->begin() + 3), (Bytes{1, 0, 1}));
      EXPECT_EQ(Bytes(uefi->begin() + 27, uefi->begin() + 29), (Bytes{0, 0}));
      EXPECT_EQ(Bytes(legacy->begin(), legacy->begin() + 3), (Bytes{1, 0, 1}));
      EXPECT_EQ(Bytes(legacy->begin() + 27, legacy->begin() + 29), (Bytes{1, 0}));
    }
  }
  M.ExpectNoLeaks();
}

// A listed option that is really gone is simply not in the table.
TEST_F(FirstBootDefaults, MissingOptionIsLeftOut) {
  M.Variables().Remove(u"Boot0001", kGlobal);
  Run();
  auto legacy = M.Variables().Get(u"KZ_LegacyBootOrder", gKzVariableGuid);
  ASSERT_TRUE(legacy);
  EXPECT_EQ((*legacy)[0], 0);
  auto uefi = M.Variables().Get(u"KZ_UefiBootOrder", gKzVariableGuid);
  ASSERT_TRUE(uefi);
  EXPECT_EQ((*uefi)[0], 1);
}

}  // namespace
