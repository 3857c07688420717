// Power cuts while RouteConfig writes a store: after the cut KzSetup starts again, the store
// holds all of the old or all of the new bytes with its attributes, and reads back through
// ExtractConfig. The maker's order table, a store of the Advanced pages, keeps the boot-option
// invariants too.
#include "SetupPlatformFake.h"

#include <functional>

#include "PowerCut.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"

namespace setuptest {
namespace {

using kzhost::Machine;

// Row numbers into kFormSets below; a change in that table's order must be followed here.
constexpr size_t kAdvanced = 1, kMain = 3;
const EFI_GUID kFormSets[4] = {gKzUefiDriversFormSetGuid, gKzAdvancedFormSetGuid, gKzSecurityFormSetGuid,
                               gKzMainFormSetGuid};

struct Row {
  const char *Name;
  size_t FormSet;
  const char16_t *Store;
  Bytes Initial;
  // The numbers are hexadecimal, as in a browser's configuration string.
  const char16_t *Elements;  // OFFSET/WIDTH/VALUE after the header
};
// GoogleTest finds this by name and prints the row's name in place of its raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.Name; }

class SetupPowerCut : public ::testing::TestWithParam<Row> {
 protected:
  Machine m;

  // The platform services last; the HII database is a new one at every boot.
  void SetUp() override {
    Platform() = PlatformAnswers{};
    m.KeepsPublished("KzSetup");
    ProvideFeature(m);
    ProvideManufacturingMode(m);
    ProvideSmm(m);
  }
  void Start(Machine &mm) { ASSERT_EQ(mm.Run("KzSetup").Status, EFI_SUCCESS); }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access(size_t row) {
    // Searched anew on each call, because handles and lists belong to one boot and the sweep
    // starts the driver again and again.
    for (auto &l : m.HiiLists()) {
      if (l.Guid != kFormSets[row]) continue;
      return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
          m.GetProtocol(l.Driver, ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    }
    ADD_FAILURE() << "no configuration access for form-set row " << row;
    return nullptr;
  }
};

TEST_P(SetupPowerCut, StoreIsWholeOldOrWholeNew) {
  const Row &row = GetParam();
  m.Variables().Set(row.Store, gKzVariableGuid, KZ_VAR_NV_BS_RT, row.Initial);
  // One boot option and an order that names it, so the boot-option invariants have something
  // consistent to hold for.
  m.Variables().Set(
      u"Boot0001", gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT,
      loadoptionbytes::StoredOption(1, u"Disk", loadoptionbytes::PathOf({loadoptionbytes::Node(1, 1, {0, 2})})));
  m.Variables().Set(u"BootOrder", gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, loadoptionbytes::U16Array({1}));
  const std::u16string config = ConfigHeader(gKzVariableGuid, row.Store, row.Elements);
  Bytes extracted;

  kzhost::PowerCutScenario s;
  s.PowerOn = [this](Machine &mm) { Start(mm); };
  s.Operation = [&](Machine &mm) {
    // The access protocol is looked up inside the operation, so each run uses the handle of its
    // own boot.
    return mm.RunScenario([&] {
      const CHAR16 *progress = nullptr;
      return Access(row.FormSet)->RouteConfig(Access(row.FormSet), config.c_str(), &progress);
    });
  };
  s.NextBoot = [&](Machine &) {
    auto v = m.Variables().Get(row.Store, gKzVariableGuid);
    ASSERT_TRUE(v.has_value());
    char width[8];
    // WIDTH is hexadecimal: the 104 bytes of the order table are asked for as 68.
    snprintf(width, sizeof width, "%zx", v->size());
    std::u16string request = ConfigHeader(gKzVariableGuid, row.Store, u"&OFFSET=0&WIDTH=");
    for (const char *c = width; *c; ++c) request += char16_t(*c);
    const CHAR16 *progress = nullptr;
    CHAR16 *results = nullptr;
    ASSERT_EQ(Access(row.FormSet)->ExtractConfig(Access(row.FormSet), request.c_str(), &progress, &results),
              EFI_SUCCESS);
    // VALUE is the block as one number, most significant byte first.
    const Bytes number(v->rbegin(), v->rend());
    EXPECT_EQ(std::u16string(results), request + u"&VALUE=" + HexBytes(number.data(), number.size()));
    // The caller owns the result string of ExtractConfig and has to free it.
    m.BootServices()->FreePool(results);
  };
  s.Check = [&](Machine &mm, const kzhost::PowerCutRun &run) {
    auto now = mm.Variables().Get(row.Store, gKzVariableGuid);
    ASSERT_TRUE(now.has_value());
    const Bytes &whole = run.Whole.at({gKzVariableGuid, row.Store}).Data;
    EXPECT_TRUE(*now == row.Initial || *now == whole);
    // If a row's elements changed nothing, old and new would be equal and the whole-or-nothing
    // check above would pass without testing anything.
    EXPECT_NE(whole, row.Initial) << "the configuration changed nothing";
    EXPECT_EQ(mm.Variables().Attributes(row.Store, gKzVariableGuid), std::optional<UINT32>(KZ_VAR_NV_BS_RT));
    kzhost::CheckBootOptionInvariants(mm, run);
  };
  EXPECT_EQ(kzhost::SweepPowerCuts(m, s), 1u);
}

Bytes OrderTableWithOption1() {
  Bytes t(104, 0);
  // Byte 77 is 4d in hexadecimal, the offset that the last row switches from 1 to 0.
  t[0] = 1, t[2] = 1, t[27] = 1, t[77] = 1, t[79] = 1;
  return t;
}

// The second row changes byte 0 and bytes 4 and 5 in one request, so a cut that kept only the
// first element would leave a mix of old and new. The same store is written through two form sets.
const Row kRows[] = {
    {"FastBootInMain", kMain, u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, u"&OFFSET=2&WIDTH=1&VALUE=01"},
    {"SeveralBootSettingsInAdvanced", kAdvanced, u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1},
     u"&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=4&WIDTH=2&VALUE=0000"},
    {"UefiBootOrderSwitchedOff", kAdvanced, u"KZ_UefiBootOrder", OrderTableWithOption1(),
     u"&OFFSET=4d&WIDTH=1&VALUE=00"},
};
INSTANTIATE_TEST_SUITE_P(RouteConfig, SetupPowerCut, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace setuptest
