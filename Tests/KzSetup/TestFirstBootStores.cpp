// The Setup stores a fresh machine gets at first boot from the pages' defaults: the ordinary
// stores only, once, and nothing over what is already there.
#include <gtest/gtest.h>

#include <set>

#include "HostModel/HostModel.h"
#include "Kit/Kit.h"
#include "Kz/Guids.h"
#include "KzSetup/Forms/FormIds.h"
#include "Platform/Setup/StoreDefaults.h"

namespace {

using kzhost::Bytes;

// What other owners write with their own attributes and contents.
const std::set<std::u16string> kNotOrdinary = {
    u"PlatformSupport",
    u"SetupMiscMemFlags",
    u"SetupMemFlags",
    u"SecurtiyMemFlags",
    u"MudAndSysIdsDisplay",
    u"RestoreApplyDisplay",
    u"PwDisplay",
    u"KzCpuFlags",
    u"KZ_UefiBootOrder",
    u"KZ_LegacyBootOrder",
    u"FactoryConfig",
    u"BuildId",
    u"KZ_MUD",
    u"FactoryConfigFlags",
    u"MeoptionsFactoryConfigFlags",
};

class FirstBootStores : public ::testing::Test {
 protected:
  kzhost::Machine m;
  void SetUp() override {
    gST = m.SystemTable();
    gBS = m.BootServices();
    gRT = m.RuntimeServices();
  }
  void TearDown() override { m.ExpectNoLeaks(); }
  std::optional<Bytes> Store(const KzVarStore &s) { return m.Variables().Get(s.Name, *s.Guid); }
};

TEST_F(FirstBootStores, OrdinaryStoresFromThePagesDefaultsAndNothingElse) {
  const UINTN written = CreateMissingSetupStores();
  size_t ordinary = 0;
  for (const KzVarStore &s : kKzVarStores) {
    SCOPED_TRACE(s.AsciiName);
    if (kNotOrdinary.count(s.Name)) {
      EXPECT_FALSE(Store(s).has_value());
      continue;
    }
    ++ordinary;
    ASSERT_TRUE(Store(s).has_value());
    EXPECT_EQ(Store(s)->size(), s.Size);
    EXPECT_EQ(m.Variables().Attributes(s.Name, *s.Guid), std::optional<UINT32>(KZ_VAR_NV_BS_RT));
  }
  EXPECT_EQ(written, ordinary);
  EXPECT_EQ(m.Variables().All().size(), ordinary);

  // Defaults of each kind: a DEFAULT opcode, checkbox flags, a flagged option, in every form set
  // that declares the store.
  auto at = [&](const char16_t *name, size_t offset) { return (*m.Variables().Get(name, gKzVariableGuid))[offset]; };
  EXPECT_EQ(at(u"KZ_SecurityOptions", 0), 8) << "Password Minimum Length";
  EXPECT_EQ(at(u"KzNetworkTransferOptDataTransferTimeout", 0), 30);
  EXPECT_EQ(at(u"KzNetUpdateBiosViaNetwork", 0), 1);
  EXPECT_EQ(at(u"KZ_BootOptions", 4), 1) << "CD-ROM Boot, Advanced";
  EXPECT_EQ(at(u"KZ_DeviceOptions", 1), 1) << "NumLock on at boot";
  EXPECT_EQ(at(u"TpmOptions", 0), 1) << "TPM Device: Available";

  // Once: a second first boot writes nothing.
  const size_t writes = m.Variables().TotalWrites();
  EXPECT_EQ(CreateMissingSetupStores(), 0u);
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
}

TEST_F(FirstBootStores, WhatIsThereStaysAndAFailedWriteStopsNothing) {
  m.Variables().Set(u"KZ_SecurityOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes(15, 0x77));
  m.Variables().Set(u"KZ_AudioAlert", gKzVariableGuid, KZ_VAR_BS_RT, Bytes{1});  // even of another kind
  m.Variables().FailWrite(1, EFI_DEVICE_ERROR);
  const UINTN written = CreateMissingSetupStores();
  EXPECT_EQ(*m.Variables().Get(u"KZ_SecurityOptions", gKzVariableGuid), Bytes(15, 0x77));
  EXPECT_EQ(*m.Variables().Get(u"KZ_AudioAlert", gKzVariableGuid), Bytes{1});
  const auto &log = m.Variables().WriteLog();
  ASSERT_GT(log.size(), 2u);
  EXPECT_FALSE(m.Variables().Exists(log[0].Key.Name, log[0].Key.Guid)) << "the failed write";
  EXPECT_EQ(written, log.size() - 1);
  for (const auto &w : log) EXPECT_NE(kzhost::Narrow(w.Key.Name), "KZ_SecurityOptions");
}

}  // namespace
