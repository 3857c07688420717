// Setup's platform services driver: the SMM stand-in makes the factory stores of a fresh machine,
// and nothing else does.
#include "SetupPlatformFake.h"

namespace setuptest {
namespace {

using kzhost::Machine;

// Names with sizes in bytes. The first test expects every one of them to appear, the second
// expects none.
const std::pair<const char16_t *, size_t> kFactoryStores[] = {{u"FactoryConfig", 500},
                                                              {u"BuildId", 112},
                                                              {u"KZ_MUD", 390},
                                                              {u"FactoryConfigFlags", 24},
                                                              {u"MeoptionsFactoryConfigFlags", 1}};

TEST(SetupPlatform, TheSmmStandInMakesTheMissingFactoryStores) {
  Machine m;
  // Filled with 0x41 at its full 112 bytes, so a driver that overwrote it with zeros would be
  // noticed; the other four are absent and must come out as zeros.
  m.Variables().Set(u"BuildId", gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, Bytes(112, 0x41));
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  for (auto [name, size] : kFactoryStores) {
    SCOPED_TRACE(kzhost::Narrow(name));
    auto v = m.Variables().Get(name, gKzFactoryVariableGuid);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, Bytes(size, std::u16string_view(name) == u"BuildId" ? 0x41 : 0)) << "an existing one is kept";
    EXPECT_EQ(m.Variables().Attributes(name, gKzFactoryVariableGuid), std::optional<UINT32>(KZ_VAR_NV_BS_RT));
  }
  // Another start (a second dispatch) changes nothing.
  const size_t writes = m.Variables().TotalWrites();
  m.Run("SetupPlatform");
  // Counting writes also catches a rewrite with identical bytes, which comparing the contents
  // could not show.
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
}

TEST(SetupPlatform, AFirmwareWithItsOwnSmmKeepsItsOwnFactoryData) {
  Machine m;
  ProvideSmm(m);
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  for (auto [name, size] : kFactoryStores) EXPECT_FALSE(m.Variables().Exists(name, gKzFactoryVariableGuid));
}

}  // namespace
}  // namespace setuptest
