// The settings lock over every question of every form set: what guards access (the whole of
// KZ_SecurityOptions, the password actions, whatever the Security pages gray under the lock,
// the lock itself) is grayed in the pages while an administrator password is set and was not
// given, and RouteConfig refuses to change it even when a browser sends the change anyway.
#include "SetupPlatformFake.h"

#include <set>
#include <sstream>

#include "KzSetup/Forms/FormIds.h"
#include "KzSetup/Forms/FormPackages.h"
#include "Tools/Forms/formstool/FormsDecode.h"

namespace setuptest {
namespace {

using kzformstool::FormSetImage;
using kzformstool::KnownBytes;
using kzformstool::QuestionsUnder;

size_t ArraySize(const UINT8 *a) { return a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<size_t>(a[3]) << 24); }

struct FormSetUnderTest {
  const char *Name;
  const UINT8 *Array;
  size_t Row;  // in KzSetup's form-set table
};
const FormSetUnderTest kFormSets[] = {{"Main", gKzFormsMain, 3},
                                      {"Security", gKzFormsSecurity, 2},
                                      {"Advanced", gKzFormsAdvanced, 1},
                                      {"UEFI Drivers", gKzFormsUefiDrivers, 0}};
const EFI_GUID kRowGuids[4] = {gKzUefiDriversFormSetGuid, gKzAdvancedFormSetGuid, gKzSecurityFormSetGuid,
                               gKzMainFormSetGuid};

// SetupMiscMemFlags: byte 0 the settings may change, byte 1 an administrator password is set.
const KnownBytes kLocked = {{"SetupMiscMemFlags", {{0, 0}, {1, 1}}}};
const KnownBytes kUnlocked = {{"SetupMiscMemFlags", {{0, 1}, {1, 1}}}};
const std::set<uint16_t> kPasswordActions = {8231, 8213, 8232, 8212};

const KzVarStore *StoreNamed(const std::string &name) {
  for (const KzVarStore &s : kKzVarStores)
    if (name == s.AsciiName) return &s;
  return nullptr;
}

FormSetImage Parse(const UINT8 *array) {
  FormSetImage fs;
  std::string error;
  EXPECT_TRUE(fs.Parse(array, ArraySize(array), error)) << error;
  return fs;
}

using ByteSet = std::set<std::pair<std::string, int>>;  // store name, offset

// The bytes that guard access, read from the pages themselves: all of KZ_SecurityOptions and
// the lock's own store, and every byte of a Security question that the lock alone grays.
ByteSet GuardedBytes() {
  ByteSet out;
  for (const char *whole : {"KZ_SecurityOptions", "SetupMiscMemFlags"})
    for (int i = 0; i < StoreNamed(whole)->Size; ++i) out.insert({whole, i});
  FormSetImage fs = Parse(gKzFormsSecurity);
  auto locked = QuestionsUnder(fs, kLocked), unlocked = QuestionsUnder(fs, kUnlocked);
  EXPECT_EQ(locked.size(), unlocked.size());
  for (size_t i = 0; i < locked.size() && i < unlocked.size(); ++i) {
    const kzformstool::Binding *b = fs.Question(locked[i].Op->U16(6));
    if (!locked[i].Blocked || unlocked[i].Blocked || b == nullptr || b->Width == 0) continue;
    const auto *store = fs.Store(b->StoreId);
    for (int k = 0; k < b->Width; ++k) out.insert({store->Name, b->Offset + k});
  }
  return out;
}

std::u16string Hex(uint64_t v, int digits = 0) {
  std::ostringstream s;
  s << std::hex << v;
  std::string t = s.str();
  if (static_cast<int>(t.size()) < digits) t.insert(0, digits - t.size(), '0');
  return std::u16string(t.begin(), t.end());
}

class SetupLock : public ::testing::Test {
 protected:
  kzhost::Machine m;
  void SetUp() override {
    Platform() = PlatformAnswers{};
    ProvideFeature(m);
    ProvideManufacturingMode(m);
    ProvideSmm(m);
    m.KeepsPublished("KzSetup");  // its form sets and their records live until the end of boot
    ASSERT_EQ(m.Start(m.LoadModule("KzSetup")).Status, EFI_SUCCESS);
    // Every store present, so a refusal can only come from the lock.
    for (const KzVarStore &s : kKzVarStores)
      if (!m.Variables().Exists(s.Name, *s.Guid)) m.Variables().Set(s.Name, *s.Guid, KZ_VAR_NV_BS_RT, Bytes(s.Size, 0));
    Flags({0, 1, 0, 0, 0});
  }
  void Flags(const Bytes &b, UINT32 attributes = KZ_VAR_BS_RT) {
    m.Variables().Remove(u"SetupMiscMemFlags", gKzVariableGuid);
    m.Variables().Set(u"SetupMiscMemFlags", gKzVariableGuid, attributes, b);
  }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access(size_t row) {
    for (const auto &l : m.HiiLists())
      if (l.Guid == kRowGuids[row])
        return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
            m.GetProtocol(l.Driver, ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    ADD_FAILURE() << "no configuration access for row " << row;
    return nullptr;
  }
  // Sets the bytes at Offset of the store, as the browser sends them (VALUE is a number, so its
  // last byte comes first).
  EFI_STATUS Route(size_t row, const KzVarStore &s, int offset, const Bytes &bytes) {
    std::u16string value;
    for (size_t i = bytes.size(); i-- > 0;) value += Hex(bytes[i], 2);
    const int width = static_cast<int>(bytes.size());
    std::u16string config =
        ConfigHeader(*s.Guid, s.Name, u"&OFFSET=" + Hex(offset) + u"&WIDTH=" + Hex(width) + u"&VALUE=" + value);
    const CHAR16 *progress = nullptr;
    auto *a = Access(row);
    return a->RouteConfig(a, config.c_str(), &progress);
  }
  uint8_t Byte(const std::string &store, int offset) {
    const KzVarStore *s = StoreNamed(store);
    auto v = m.Variables().Get(s->Name, *s->Guid);
    return v && offset < static_cast<int>(v->size()) ? (*v)[offset] : 0xEE;
  }
};

TEST_F(SetupLock, NoQuestionOfAnyFormSetChangesWhatGuardsAccessWhileLocked) {
  const ByteSet guarded = GuardedBytes();
  // The walk found what the Security pages mark, not only the two whole stores.
  EXPECT_TRUE(guarded.count({"TpmPolicy", 0}));
  EXPECT_TRUE(guarded.count({"IntelTechnologiesOptions", 2}));
  // The cover sensor can demand the administrator password after the cover was opened, and the
  // cover lock keeps the board (and its clear-password jumper) out of reach.
  EXPECT_TRUE(guarded.count({"CasewardenInfo", 2}));
  EXPECT_TRUE(guarded.count({"CasewardenInfo", 3}));
  std::map<std::pair<std::string, int>, uint8_t> before;
  for (const auto &g : guarded) before[g] = Byte(g.first, g.second);

  size_t routed = 0, refused = 0;
  for (const FormSetUnderTest &set : kFormSets) {
    SCOPED_TRACE(set.Name);
    FormSetImage fs = Parse(set.Array);
    for (const auto &q : QuestionsUnder(fs, kLocked)) {
      const uint16_t qid = q.Op->U16(6);
      const kzformstool::Binding *b = fs.Question(qid);
      ASSERT_NE(b, nullptr);
      if (set.Row == 2 && kPasswordActions.count(qid)) EXPECT_TRUE(q.Blocked) << "password action " << qid;
      if (b->Width == 0 || b->StoreId == 0) continue;
      const std::string store = fs.Store(b->StoreId)->Name;
      bool touches = false;
      for (int k = 0; k < b->Width; ++k) touches |= guarded.count({store, b->Offset + k}) > 0;
      if (touches)
        EXPECT_TRUE(q.Blocked) << "question " << qid << " on " << store << "[" << b->Offset << "] is editable";

      // The browser sends the change whatever the page showed.
      const KzVarStore *s = StoreNamed(store);
      ASSERT_NE(s, nullptr) << store;
      Bytes flipped;
      for (int k = 0; k < b->Width; ++k) flipped.push_back(static_cast<uint8_t>(Byte(store, b->Offset + k) ^ 0x5A));
      EFI_STATUS status = Route(set.Row, *s, b->Offset, flipped);
      ++routed;
      if (touches) {
        EXPECT_EQ(status, EFI_ACCESS_DENIED) << "question " << qid << " on " << store << "[" << b->Offset << "]";
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 20u);
  EXPECT_GT(routed, refused);
  for (const auto &[g, value] : before) EXPECT_EQ(Byte(g.first, g.second), value) << g.first << "[" << g.second << "]";
}

TEST_F(SetupLock, OnlyTheFlagsOfThisBootOpenTheLock) {
  const KzVarStore &policy = *StoreNamed("KZ_SecurityOptions");
  const struct {
    const char *What;
    std::optional<Bytes> Flags;
    UINT32 Attributes;
    EFI_STATUS Status;
  } cases[] = {
      {"password given", Bytes{1, 1, 0, 0, 0}, KZ_VAR_BS_RT, EFI_SUCCESS},
      {"no password", Bytes{1, 0, 0, 0, 0}, KZ_VAR_BS_RT, EFI_SUCCESS},
      {"password not given", Bytes{0, 1, 0, 0, 0}, KZ_VAR_BS_RT, EFI_ACCESS_DENIED},
      {"as KzSetup leaves them", Bytes{0, 0, 0, 0, 0}, KZ_VAR_BS_RT, EFI_ACCESS_DENIED},
      {"non-volatile copy", Bytes{1, 1, 0, 0, 0}, KZ_VAR_NV_BS_RT, EFI_ACCESS_DENIED},
      {"of another size", Bytes{1, 1, 0, 0}, KZ_VAR_BS_RT, EFI_ACCESS_DENIED},
      {"absent", std::nullopt, 0, EFI_ACCESS_DENIED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    m.Variables().Set(policy.Name, gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes(15, 0));
    m.Variables().Remove(u"SetupMiscMemFlags", gKzVariableGuid);
    if (c.Flags) Flags(*c.Flags, c.Attributes);
    const size_t writes = m.Variables().TotalWrites();
    EXPECT_EQ(Route(2, policy, 12, {0x01}), c.Status);
    EXPECT_EQ(Byte("KZ_SecurityOptions", 12), c.Status == EFI_SUCCESS ? 1 : 0);
    EXPECT_EQ(m.Variables().TotalWrites(), writes + (c.Status == EFI_SUCCESS ? 1 : 0));
    // What no page guards still changes under the lock.
    EXPECT_EQ(Route(3, *StoreNamed("KZ_BootOptions"), 3, {0x02}), EFI_SUCCESS);
    m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes(6, 0));
  }
}

TEST_F(SetupLock, PasswordActionsAreRefusedWhileLocked) {
  for (size_t row : {2u, 3u}) {
    for (uint16_t qid : kPasswordActions) {
      SCOPED_TRACE(std::to_string(row) + "/" + std::to_string(qid));
      auto *a = Access(row);
      EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
      Flags({0, 1, 0, 0, 0});
      EXPECT_EQ(a->Callback(a, EFI_BROWSER_ACTION_CHANGED, qid, 0, nullptr, &request),
                row == 2 ? EFI_ACCESS_DENIED : EFI_NOT_FOUND);
      Flags({1, 1, 0, 0, 0});
      // Past the lock, the callback looks for the handler registry, which this machine lacks.
      EXPECT_EQ(a->Callback(a, EFI_BROWSER_ACTION_CHANGED, qid, 0, nullptr, &request), EFI_NOT_FOUND);
    }
  }
}

}  // namespace
}  // namespace setuptest
