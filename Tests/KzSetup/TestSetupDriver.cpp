// KzSetup loaded as a driver into the host machine: what it publishes, the flag variables it
// writes, its string-slot lookup and its configuration access.
#include "SetupPlatformFake.h"

#include <set>

namespace setuptest {
namespace {

using kzhost::Machine;

// The order is a contract: Access(row) indexes this table, and the row constants in SetupConfig
// (kDrivers 0, kAdvanced 1, kSecurity 2, kMain 3) repeat it. Reordering the GUIDs without those
// constants sends configuration strings to the wrong form set.
const EFI_GUID kFormSets[4] = {gKzUefiDriversFormSetGuid, gKzAdvancedFormSetGuid, gKzSecurityFormSetGuid,
                               gKzMainFormSetGuid};

// The machine's HII database refuses every new package list.
EFI_STATUS EFIAPI RefuseNewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *,
                                       EFI_HANDLE, EFI_HII_HANDLE *) {
  // The status comes back unchanged from the driver's start in
  // FailedPublicationWithdrawsEverythingButTheFlags, so the two have to agree.
  return EFI_OUT_OF_RESOURCES;
}

// Takes the first handle that carries T's GUID and returns the interface installed there, or
// nullptr when no handle has it. The pointer is to the live interface, not a copy, which is why
// tests can replace one of its function members to change what the driver meets.
template <class T> T *MachineProtocol(Machine &m) {
  auto hs = m.HandlesWith(ProtocolGuidOf<T>::Value);
  return hs.empty() ? nullptr : static_cast<T *>(m.GetProtocol(hs.front(), ProtocolGuidOf<T>::Value));
}

// SetUp prepares the machine but does not load the driver. Each test calls Load itself, so that it
// can first set platform answers, seed variables or replace a service that the driver uses while
// starting.
class SetupDriver : public ::testing::Test {
 protected:
  Machine m;
  void SetUp() override {
    // The answers are global and outlive a test, so they are reset here; otherwise a feature
    // record or jumper answer set by one test would leak into the next.
    Platform() = PlatformAnswers{};
    m.KeepsPublished("KzSetup");
  }

  // Loads and starts KzSetup; the platform services named by the flags are provided first.
  EFI_STATUS Load(bool feature = true, bool mfg = true, bool smm = true) {
    // Providing a protocol is separate from giving it an answer. With the protocol present but
    // Platform().Feature unset the driver's call fails, while feature = false removes the protocol
    // altogether; both cases have a test.
    if (feature) ProvideFeature(m);
    if (mfg) ProvideManufacturingMode(m);
    if (smm) ProvideSmm(m);
    EFI_HANDLE image = m.LoadModule("KzSetup");
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a status.
    EXPECT_NE(image, nullptr);
    return m.Start(image).Status;
  }
  // A variable that does not exist and one that is empty both come back as empty Bytes. Existence
  // is therefore checked through the expected size or contents.
  Bytes Var(std::u16string_view name, const EFI_GUID &g = gKzVariableGuid) {
    auto v = m.Variables().Get(name, g);
    return v ? *v : Bytes{};
  }
  template <class T> T *Protocol() { return MachineProtocol<T>(m); }
  // The first list of the GUID in the database, and the driver handle it was published for.
  const Machine::HiiListInfo *List(const EFI_GUID &g) {
    // Takes a fresh snapshot on every call. The returned pointer points into the member vector, so
    // the next List, ListHandle or Access call invalidates it; copy what you need first.
    lists = m.HiiLists();
    for (auto &l : lists)
      if (l.Guid == g) return &l;
    return nullptr;
  }
  EFI_HII_HANDLE ListHandle(const EFI_GUID &g) {
    auto *l = List(g);
    return l ? l->Handle : nullptr;
  }
  // Goes from the row to its GUID, then to the package list, then to the driver handle the list
  // was published for, and reads the protocol from that handle. A missing list is recorded as a
  // test failure and gives nullptr.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access(size_t row) {
    if (auto *l = List(kFormSets[row])) {
      return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
          m.GetProtocol(l->Driver, ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    }
    ADD_FAILURE() << "no configuration access for form-set row " << row;
    return nullptr;
  }
  // Counts blocks, not bytes.
  size_t LivePoolOfSetup() { return m.LeakedPool("KzSetup").size(); }
  // Storage behind the pointers that List returns; it has to outlive the call, hence a member.
  std::vector<Machine::HiiListInfo> lists;
};

// ---- publication

TEST_F(SetupDriver, PublishesFourFormSetsAndTheStringList) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // Four form-set lists plus the string list, so an extra list fails as well as a missing one.
  ASSERT_EQ(m.HiiLists().size(), 5u);
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *first = nullptr;
  std::vector<EFI_HANDLE> drivers;
  for (size_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    auto *list = List(kFormSets[row]);
    ASSERT_NE(list, nullptr);
    // Copied out now because Access(row) below refreshes the lists and leaves the list pointer
    // dangling.
    EFI_HANDLE driver = list->Driver;
    ASSERT_NE(driver, nullptr);
    drivers.push_back(driver);
    auto *path = static_cast<const uint8_t *>(m.GetProtocol(driver, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value));
    ASSERT_NE(path, nullptr);
    // The third byte of each node is its length. The first node is 4 header bytes plus the 16-byte
    // GUID, 20 in all, so the end node starts at offset 20 and the whole path takes 24 bytes, the
    // size HoldsOnlyThePublishedRecordsInPool looks for.
    const uint8_t head[4] = {0x01, 0x04, 20, 0}, end[4] = {0x7F, 0xFF, 4, 0};
    EXPECT_EQ(memcmp(path, head, 4), 0);
    EXPECT_EQ(memcmp(path + 4, &kFormSets[row], 16), 0);
    EXPECT_EQ(memcmp(path + 20, end, 4), 0);
    auto *access = Access(row);
    ASSERT_NE(access, nullptr);
    if (first == nullptr) first = access;
    // All rows share the same three functions, yet the same string can be accepted for one row and
    // refused for another. The functions therefore depend on the This pointer they are given, and
    // callers must pass the row's own protocol.
    EXPECT_EQ(access->ExtractConfig, first->ExtractConfig);
    EXPECT_EQ(access->RouteConfig, first->RouteConfig);
    EXPECT_EQ(access->Callback, first->Callback);
  }
  // The set drops duplicates, so a size of 4 proves that no two form sets share a driver handle.
  EXPECT_EQ(std::set<EFI_HANDLE>(drivers.begin(), drivers.end()).size(), 4u);
  auto *strings = List(gKzSetupStringsGuid);
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->Driver, nullptr);
}

TEST_F(SetupDriver, FormSetProtocolFindsEachFormSetAndPublishesItsConstants) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto *p = Protocol<KzSetupFormSetProtocol>();
  ASSERT_NE(p, nullptr);
  for (const auto &g : kFormSets) EXPECT_EQ(p->FindFormSetHiiHandle(&g), ListHandle(g));
  // The string list is in the database too, but it is not a form set, so the lookup has to answer
  // nullptr instead of returning whatever list matches the GUID.
  EXPECT_EQ(p->FindFormSetHiiHandle(&gKzSetupStringsGuid), nullptr);
  EXPECT_EQ(p->FindFormSetHiiHandle(nullptr), nullptr);
  // Compared as 12 raw bytes, so the order and width of the fields matter as well as their values.
  const UINT16 constants[6] = {0xFFFF, 2, 3, 8, 4, 9};
  EXPECT_EQ(memcmp(p->Constants, constants, sizeof constants), 0);
  for (auto b : p->Reserved) EXPECT_EQ(b, 0);
  // Both lookup protocols share one handle.
  auto a = m.HandlesWith(ProtocolGuidOf<KzSetupFormSetProtocol>::Value);
  auto b = m.HandlesWith(ProtocolGuidOf<KzSetupStringSlotProtocol>::Value);
  ASSERT_EQ(a.size(), 1u);
  // With the first vector known to hold one handle, equality means the second protocol is on that
  // handle and on no other.
  EXPECT_EQ(a, b);
}

TEST_F(SetupDriver, LookupStringSlot) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  auto *p = Protocol<KzSetupStringSlotProtocol>();
  ASSERT_NE(p, nullptr);
  // Slots 0 to 115 are in range: 23, 110 and 115 are empty and give EFI_NOT_FOUND, while 116 and
  // above give EFI_INVALID_PARAMETER. Ids do not follow from slots by one offset: 84 and 98 are
  // both 401 below their ids and 1 and 52 both 645 below, but 83 is 643 below and 109 only 563.
  // FormSet stays null for the failing rows, which never read it.
  struct Case {
    UINT32 Slot;
    EFI_STATUS Status;
    const EFI_GUID *FormSet;
    EFI_STRING_ID Id;
  } cases[] = {
      {84, EFI_SUCCESS, &gKzAdvancedFormSetGuid, 485},
      {98, EFI_SUCCESS, &gKzAdvancedFormSetGuid, 499},
      {0, EFI_SUCCESS, &gKzSecurityFormSetGuid, 920},
      {105, EFI_SUCCESS, &gKzSecurityFormSetGuid, 869},
      {1, EFI_SUCCESS, &gKzMainFormSetGuid, 646},
      {52, EFI_SUCCESS, &gKzMainFormSetGuid, 697},
      {83, EFI_SUCCESS, &gKzMainFormSetGuid, 726},
      {109, EFI_SUCCESS, &gKzMainFormSetGuid, 672},
      {23, EFI_NOT_FOUND, nullptr, 0},
      {110, EFI_NOT_FOUND, nullptr, 0},
      {115, EFI_NOT_FOUND, nullptr, 0},
      {116, EFI_INVALID_PARAMETER, nullptr, 0},
      {0xFFFFFFFF, EFI_INVALID_PARAMETER, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Slot);
    // Marker values that no successful case expects, so the failure branch can show that both
    // outputs were left untouched.
    EFI_HII_HANDLE h = reinterpret_cast<EFI_HII_HANDLE>(0x77);
    EFI_STRING_ID id = 0x7777;
    EXPECT_EQ(p->LookupStringSlot(c.Slot, &h, &id), c.Status);
    if (c.Status == EFI_SUCCESS) {
      EXPECT_EQ(h, ListHandle(*c.FormSet));
      EXPECT_EQ(id, c.Id);
    } else {
      EXPECT_EQ(h, reinterpret_cast<EFI_HII_HANDLE>(0x77));
      EXPECT_EQ(id, 0x7777);
    }
  }
  EFI_HII_HANDLE h;
  EFI_STRING_ID id;
  // Slot 84 resolves in the table above, so the null output alone accounts for the refusal.
  EXPECT_EQ(p->LookupStringSlot(84, nullptr, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->LookupStringSlot(84, &h, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SetupDriver, LookupFindsTheListEvenWhenAnotherModulePublishedItFirst) {
  // The first list of that GUID in the database answers, whoever added it.
  EFI_HII_HANDLE early = nullptr;
  // The smallest complete package list: a 20-byte header holding the GUID and the total length,
  // 24, at offset 16, then a 4-byte end package with its own length, 4, and type 0xDF in its last
  // byte.
  Bytes list(20 + 4, 0);
  memcpy(list.data(), &gKzAdvancedFormSetGuid, 16);
  list[16] = 24;
  list[20] = 4, list[23] = 0xDF;
  // Has to run before Load, since the test depends on this list standing ahead of KzSetup's own
  // list with the same GUID.
  auto *db = Protocol<EFI_HII_DATABASE_PROTOCOL>();
  ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), nullptr, &early),
            EFI_SUCCESS);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EFI_HII_HANDLE h;
  EFI_STRING_ID id;
  ASSERT_EQ(Protocol<KzSetupStringSlotProtocol>()->LookupStringSlot(84, &h, &id), EFI_SUCCESS);
  EXPECT_EQ(h, early);
}

TEST_F(SetupDriver, FailedPublicationWithdrawsEverythingButTheFlags) {
  // The database refuses the first package list.
  Protocol<EFI_HII_DATABASE_PROTOCOL>()->NewPackageList = RefuseNewPackageList;
  // The error must reach the caller of the entry point, and everything installed before it has to
  // be gone again, as the empty handle lists below show.
  EXPECT_EQ(Load(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value).empty());
  EXPECT_TRUE(m.HandlesWith(ProtocolGuidOf<KzSetupFormSetProtocol>::Value).empty());
  EXPECT_TRUE(m.HandlesWith(ProtocolGuidOf<KzSetupStringSlotProtocol>::Value).empty());
  // The flag variables survive the failed start. An absent variable would read as size 0, so the
  // sizes are enough to prove they were written.
  EXPECT_EQ(Var(u"PlatformSupport").size(), 39u);
  EXPECT_EQ(Var(u"PwDisplay").size(), 2u);
  // After a successful start five blocks stay allocated; here nothing remains published that could
  // need them, so the count has to be zero.
  EXPECT_EQ(LivePoolOfSetup(), 0u);
}

// ---- flag variables

TEST_F(SetupDriver, FlagVariablesHaveTheirSizesAndAreVolatile) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // Names are looked up letter by letter, so SecurtiyMemFlags must keep this spelling to match the
  // variable the driver writes.
  const std::pair<const char16_t *, size_t> flags[] = {
      {u"PlatformSupport", 39},    {u"SetupMiscMemFlags", 5},   {u"SetupMemFlags", 4}, {u"SecurtiyMemFlags", 9},
      {u"MudAndSysIdsDisplay", 2}, {u"RestoreApplyDisplay", 4}, {u"PwDisplay", 2},
  };
  for (auto [name, size] : flags) {
    SCOPED_TRACE(kzhost::Narrow(name));
    EXPECT_EQ(Var(name).size(), size);
    // Comparing with a filled optional makes a missing variable fail too. KZ_VAR_BS_RT has no
    // non-volatile attribute, so these flags are rebuilt at each boot rather than kept.
    EXPECT_EQ(m.Variables().Attributes(name, gKzVariableGuid), std::optional<UINT32>(KZ_VAR_BS_RT));
  }
  // Only these four are zero whatever the platform answers in this suite. The other three carry
  // platform data and have their own tests below.
  for (auto n : {u"SetupMiscMemFlags", u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay"})
    for (auto b : Var(n)) EXPECT_EQ(b, 0);
}

TEST_F(SetupDriver, PlatformSupportFromTheFeatureRecordAndTheSmmQuery) {
  std::array<uint8_t, 32> r;
  // Gives each record byte its own nonzero value, 0x40 to 0x5F, so a byte copied to the wrong
  // place shows. The SMM answer 0x99 lies outside that range and cannot be mistaken for record
  // data.
  for (int i = 0; i < 32; ++i) r[i] = static_cast<uint8_t>(0x40 + i);
  Platform().Feature = r;
  Platform().JumperAnswer = 0x99;
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // PlatformSupport byte -> record byte (-1: zero, -2: the SMM answer).
  const int from[39] = {6,  7,  -1, -1, -1, -1, -1, 8,  0,  1,  -1, 2,  3,  -1, 4,  5,  9,  10, 11, 12,
                        13, 14, 15, 16, 17, 18, 19, -2, 20, 21, 22, 23, -1, 25, 26, 27, 29, 30, 31};
  Bytes ps = Var(u"PlatformSupport");
  ASSERT_EQ(ps.size(), 39u);
  for (int i = 0; i < 39; ++i) {
    // For example, byte 0 takes record byte 6 and must be 0x46, byte 2 is zero, and byte 27 is the
    // SMM answer 0x99. Byte 32 is still zero here although record byte 24 holds 0x58; that one
    // arrives at End of DXE.
    uint8_t want = from[i] == -1 ? 0 : from[i] == -2 ? 0x99 : r[from[i]];
    EXPECT_EQ(ps[i], want) << "byte " << i;
  }
  EXPECT_EQ(Platform().SmmCalls, 1u);

  // End of DXE takes a fresh record for bytes 32 and 37 only.
  Platform().Feature->at(24) = 0x01;
  Platform().Feature->at(30) = 0x02;
  // Record byte 6 feeds byte 0. Changing it as well shows that the refresh does not rebuild the
  // whole variable.
  Platform().Feature->at(6) = 0xEE;
  // Counted before the first signal, so the final writes + 1 covers both signals: one write for
  // the first, none for the second.
  size_t writes = m.Variables().Writes(u"PlatformSupport", gKzVariableGuid);
  m.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  Bytes after = Var(u"PlatformSupport");
  ASSERT_EQ(after.size(), 39u);
  EXPECT_EQ(after[32], 0x01);
  EXPECT_EQ(after[37], 0x02);
  EXPECT_EQ(after[0], ps[0]);
  // Puts the two refreshed bytes back to their earlier values, so that the single comparison below
  // proves the other 37 did not change.
  after[32] = ps[32], after[37] = ps[37];
  EXPECT_EQ(after, ps);
  EXPECT_EQ(m.Variables().Attributes(u"PlatformSupport", gKzVariableGuid), std::optional<UINT32>(KZ_VAR_BS_RT));
  // Runs once.
  m.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(m.Variables().Writes(u"PlatformSupport", gKzVariableGuid), writes + 1);
}

TEST_F(SetupDriver, WithoutAFeatureRecordPlatformSupportIsZeroAndStaysSo) {
  ASSERT_EQ(Load(/*feature*/ true), EFI_SUCCESS);  // Platform().Feature unset: the call fails
  EXPECT_EQ(Var(u"PlatformSupport"), Bytes(39, 0));
  // Load provided the SMM service, so zero calls means the driver does not ask for the jumper
  // answer unless it first got a feature record.
  EXPECT_EQ(Platform().SmmCalls, 0u);
  size_t writes = m.Variables().Writes(u"PlatformSupport", gKzVariableGuid);
  m.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  // With no record to take bytes 32 and 37 from, the End of DXE step must not write at all, not
  // even the same zeros.
  EXPECT_EQ(m.Variables().Writes(u"PlatformSupport", gKzVariableGuid), writes);
}

TEST_F(SetupDriver, WithoutTheFeatureProtocolPlatformSupportIsZero) {
  ASSERT_EQ(Load(/*feature*/ false), EFI_SUCCESS);
  // A missing protocol is no reason to fail or to skip the variable: it is still written at its
  // full 39 bytes.
  EXPECT_EQ(Var(u"PlatformSupport"), Bytes(39, 0));
}

TEST_F(SetupDriver, RefreshLeavesAPlatformSupportOfAnotherSizeAlone) {
  Platform().Feature = std::array<uint8_t, 32>{};
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // Bytes 32 and 37, which the refresh would set, lie beyond these 10 bytes. The stored size has
  // to be checked before patching.
  m.Variables().Set(u"PlatformSupport", gKzVariableGuid, KZ_VAR_BS_RT, Bytes(10, 7));
  // Taken after the Set above, so the test's own write is not counted. The total covers all
  // variables, so a stray write under another name would fail too.
  size_t writes = m.Variables().TotalWrites();
  m.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
  EXPECT_EQ(Var(u"PlatformSupport"), Bytes(10, 7));
}

struct HddCase {
  const char *What;
  // nullopt means the variable is not set at all, which differs from a variable with zero
  // contents.
  std::optional<Bytes> HddOptions;
  uint8_t Byte3;
};

// Byte 3 is 1 exactly when the first byte of HddOptions is 2. The case {1, 2} shows that the
// second byte is ignored, and the one-byte {2} shows that no second byte is needed.
TEST(SetupFlags, SetupMemFlagsByte3FollowsHddOptions) {
  const HddCase cases[] = {
      {"absent", std::nullopt, 0}, {"2", Bytes{2, 0}, 1}, {"2, one byte", Bytes{2}, 1},
      {"1", Bytes{1, 2}, 0},       {"0", Bytes{0, 0}, 0}, {"0xFF", Bytes{0xFF, 0}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    Platform() = PlatformAnswers{};
    // A new machine for each case, because the flags are computed while the driver starts.
    // HddOptions must therefore be set before Start. No platform service is provided, and the
    // start still has to succeed.
    Machine local;
    local.KeepsPublished("KzSetup");
    if (c.HddOptions) local.Variables().Set(u"HddOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, *c.HddOptions);
    EFI_HANDLE image = local.LoadModule("KzSetup");
    ASSERT_EQ(local.Start(image).Status, EFI_SUCCESS);
    EXPECT_EQ(*local.Variables().Get(u"SetupMemFlags", gKzVariableGuid), (Bytes{0, 0, 0, c.Byte3}));
  }
}

// Three cases suffice, as the mode only has meaning when the protocol is present: an absent
// protocol and a mode of FALSE both give 0, and TRUE gives 1 in byte 7 with the other eight bytes
// zero.
TEST(SetupFlags, SecurityFlagsByte7IsTheManufacturingMode) {
  struct {
    bool Present;
    BOOLEAN Mode;
    uint8_t Byte7;
  } cases[] = {{false, FALSE, 0}, {true, FALSE, 0}, {true, TRUE, 1}};
  for (const auto &c : cases) {
    // Gives each case its own trace number: 0, 2 and 3.
    SCOPED_TRACE(c.Present * 2 + c.Mode);
    Platform() = PlatformAnswers{};
    Platform().Manufacturing = c.Mode;
    Machine local;
    local.KeepsPublished("KzSetup");
    if (c.Present) ProvideManufacturingMode(local);
    ASSERT_EQ(local.Start(local.LoadModule("KzSetup")).Status, EFI_SUCCESS);
    Bytes want(9, 0);
    want[7] = c.Byte7;
    EXPECT_EQ(*local.Variables().Get(u"SecurtiyMemFlags", gKzVariableGuid), want);
  }
}

// ---- configuration access

// The machine's BlockToConfig, leaving Progress at the eighth character of a request it took.
decltype(EFI_HII_CONFIG_ROUTING_PROTOCOL::BlockToConfig) gModelBlockToConfig;
// Forwards to the saved original, so gModelBlockToConfig must be set before this is installed.
EFI_STATUS EFIAPI BlockToConfigLeavingProgressAt7(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                                  const UINT8 *Block, UINTN Size, CHAR16 **Config,
                                                  const CHAR16 **Progress) {
  EFI_STATUS s = gModelBlockToConfig(This, Request, Block, Size, Config, Progress);
  // Position 7 is neither the start nor the end of a request, so a driver that sets Progress
  // itself would be noticed. On an error the original's Progress is kept.
  if (!EFI_ERROR(s)) *Progress = Request + 7;
  return s;
}

// Loads the driver over a few known stores, so each test starts with a running KzSetup and can
// call its configuration access at once.
class SetupConfig : public SetupDriver {
 protected:
  void SetUp() override {
    // First, because it resets the platform answers that Load goes on to use.
    SetupDriver::SetUp();
    m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes{1, 0, 0, 0, 1, 1});
    m.Variables().Set(u"FactoryConfigFlags", gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, Bytes(24, 0));
    m.Variables().Set(u"BiosRollback", gKzVariableGuid, KZ_VAR_BS_RT, Bytes{0});  // volatile on purpose
    ASSERT_EQ(Load(), EFI_SUCCESS);
    // Blocks the driver rightly keeps after starting. Tests compare against this count afterwards,
    // so any buffer left over from a configuration call shows up as a leak.
    baseline = LivePoolOfSetup();
  }
  // Always hands the driver a real Progress pointer, since RouteConfig refuses a null one, and
  // copies it out only when the caller asks.
  EFI_STATUS Route(size_t row, const std::u16string &config, const CHAR16 **progress = nullptr) {
    const CHAR16 *p = nullptr;
    EFI_STATUS s = Access(row)->RouteConfig(Access(row), config.c_str(), &p);
    if (progress) *progress = p;
    return s;
  }
  size_t baseline = 0;
  // Row numbers into kFormSets; they must follow its order.
  static constexpr size_t kMain = 3, kSecurity = 2, kAdvanced = 1, kDrivers = 0;
};

TEST_F(SetupConfig, RouteConfigWritesOnlyChangedDataWithTheAttributesRead) {
  size_t writes = m.Variables().TotalWrites();
  // Byte 0 of KZ_BootOptions is already 1, so the call succeeds without touching the variable.
  EXPECT_EQ(Route(kMain, ConfigHeader(gKzVariableGuid, u"KZ_BootOptions", u"&OFFSET=0&WIDTH=1&VALUE=01")), EFI_SUCCESS);
  EXPECT_EQ(m.Variables().TotalWrites(), writes) << "unchanged data was written";

  // Only byte 2 is named, but the whole variable is written back: {1, 0, 0, 0, 1, 1} becomes {1,
  // 0, 1, 0, 1, 1}.
  EXPECT_EQ(Route(kAdvanced, ConfigHeader(gKzVariableGuid, u"KZ_BootOptions", u"&OFFSET=2&WIDTH=1&VALUE=01")),
            EFI_SUCCESS);
  EXPECT_EQ(m.Variables().TotalWrites(), writes + 1);
  EXPECT_EQ(Var(u"KZ_BootOptions"), (Bytes{1, 0, 1, 0, 1, 1}));  // full size despite BlockSize's answer

  // SetUp stored BiosRollback without the non-volatile attribute. A driver that wrote with fixed
  // attributes would fail the next check.
  EXPECT_EQ(Route(kMain, ConfigHeader(gKzVariableGuid, u"BiosRollback", u"&OFFSET=0&WIDTH=1&VALUE=01")), EFI_SUCCESS);
  EXPECT_EQ(m.Variables().Attributes(u"BiosRollback", gKzVariableGuid), std::optional<UINT32>(KZ_VAR_BS_RT));
  EXPECT_EQ(Var(u"BiosRollback"), Bytes{1});
  EXPECT_EQ(LivePoolOfSetup(), baseline);
}

TEST_F(SetupConfig, RouteConfigNeverWritesFactoryConfigFlags) {
  size_t writes = m.Variables().TotalWrites();
  // The UEFI Drivers row is left out because it declares no stores and answers EFI_NOT_FOUND.
  // These three report success yet drop the data, and since ffff differs from the stored zeros, it
  // is not the unchanged-data shortcut that prevents the write.
  for (size_t row : {kMain, kSecurity, kAdvanced}) {
    EXPECT_EQ(Route(row, ConfigHeader(gKzFactoryVariableGuid, u"FactoryConfigFlags", u"&OFFSET=0&WIDTH=2&VALUE=ffff")),
              EFI_SUCCESS);
  }
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
  EXPECT_EQ(Var(u"FactoryConfigFlags", gKzFactoryVariableGuid), Bytes(24, 0));
}

// The factory stores go to the SMM handler as one message each, whose answer is the browser's;
// KzSetup itself never writes them, not even when the handler fails.
TEST_F(SetupConfig, FactoryStoresAreWrittenOnlyThroughTheSmmHandler) {
  m.Variables().Set(u"BuildId", gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, Bytes(112, 0x20));
  m.Variables().Set(u"FactoryConfig", gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, Bytes(500, 0));
  // Answer is the status the handler puts in its reply, Communicate the status of the call that
  // carries the message. A failed call decides the result even if Answer says success, as in the
  // last case.
  struct Case {
    const char16_t *Name;
    UINT64 Kind;
    EFI_STATUS Answer, Communicate, Want;
  };
  const Case cases[] = {
      {u"BuildId", KZ_FACTORY_DATA_STORE_BUILD_ID, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {u"BuildId", KZ_FACTORY_DATA_STORE_BUILD_ID, EFI_WRITE_PROTECTED, EFI_SUCCESS, EFI_WRITE_PROTECTED},
      {u"FactoryConfig", KZ_FACTORY_DATA_STORE_FACTORY_CONFIG, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {u"FactoryConfig", KZ_FACTORY_DATA_STORE_FACTORY_CONFIG, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {u"FactoryConfig", KZ_FACTORY_DATA_STORE_FACTORY_CONFIG, EFI_SUCCESS, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(kzhost::Narrow(c.Name) + " " + std::to_string(c.Answer) + " " + std::to_string(c.Communicate));
    // Messages collect in the global answers, so they are cleared for each case to make the count
    // of one meaningful.
    Platform().FactoryMessages.clear();
    Platform().FactoryAnswer = c.Answer;
    Platform().FactoryCommunicate = c.Communicate;
    const Bytes before = Var(c.Name, gKzFactoryVariableGuid);
    const size_t writes = m.Variables().TotalWrites();
    EXPECT_EQ(Route(kMain, ConfigHeader(gKzFactoryVariableGuid, c.Name, u"&OFFSET=1&WIDTH=1&VALUE=41")), c.Want);
    EXPECT_EQ(m.Variables().TotalWrites(), writes);
    EXPECT_EQ(Var(c.Name, gKzFactoryVariableGuid), before);
    ASSERT_EQ(Platform().FactoryMessages.size(), 1u);
    EXPECT_EQ(Platform().FactoryMessages[0].first, c.Kind);
    // The configuration string names one byte, yet the message must hold the full 112 or 500 bytes
    // with only byte 1 replaced. As the variable itself is never written, every case starts from
    // the same contents.
    Bytes sent = before;
    sent[1] = 0x41;
    EXPECT_EQ(Platform().FactoryMessages[0].second, sent) << "the handler gets the whole new contents";
    EXPECT_EQ(LivePoolOfSetup(), baseline) << "the message is freed";
  }
  Platform().FactoryMessages.clear();
  // BuildId is filled with 0x20, so VALUE=20 changes nothing.
  EXPECT_EQ(Route(kMain, ConfigHeader(gKzFactoryVariableGuid, u"BuildId", u"&OFFSET=0&WIDTH=1&VALUE=20")), EFI_SUCCESS);
  EXPECT_TRUE(Platform().FactoryMessages.empty()) << "unchanged data sends nothing";
}

TEST_F(SetupConfig, MalformedOrForeignConfigurationsAreRefusedBeforeAnyVariableAccess) {
  const std::u16string guid = HexBytes(&gKzVariableGuid, 16);
  const std::u16string name = NameHex(u"KZ_BootOptions");
  // Text that breaks the layout gives EFI_INVALID_PARAMETER; well-formed text naming a store this
  // form set does not declare gives EFI_NOT_FOUND. Position 37 follows from the 5 characters of
  // GUID= and the 32 hex digits of a 16-byte GUID. Name and GUID must both match, as the factory
  // flags under another GUID show.
  struct Case {
    const char *What;
    size_t Row;
    std::u16string Text;
    EFI_STATUS Status;
  } cases[] = {
      {"'&' missing at 37", kMain, u"GUID=" + guid + u"#NAME=" + name + u"&OFFSET=0&WIDTH=1&VALUE=00",
       EFI_INVALID_PARAMETER},
      {"name without closing '&'", kMain, u"GUID=" + guid + u"&NAME=" + name, EFI_INVALID_PARAMETER},
      {"too short", kMain, u"GUID=" + guid.substr(0, 20), EFI_INVALID_PARAMETER},
      {"odd name digits", kMain, u"GUID=" + guid + u"&NAME=" + name.substr(1) + u"&", EFI_INVALID_PARAMETER},
      {"store of another form set", kMain, ConfigHeader(gKzVariableGuid, u"KZ_TAGS", u"&OFFSET=0&WIDTH=1&VALUE=00"),
       EFI_NOT_FOUND},
      {"UEFI Drivers declares no store", kDrivers,
       ConfigHeader(gKzVariableGuid, u"KZ_BootOptions", u"&OFFSET=0&WIDTH=1&VALUE=00"), EFI_NOT_FOUND},
      {"not a store", kSecurity, ConfigHeader(gKzVariableGuid, u"AdminPW", u"&OFFSET=0&WIDTH=1&VALUE=00"),
       EFI_NOT_FOUND},
      {"factory flags to a form set without stores", kDrivers,
       ConfigHeader(gKzFactoryVariableGuid, u"FactoryConfigFlags", u"&OFFSET=0&WIDTH=2&VALUE=ffff"), EFI_NOT_FOUND},
      {"factory flags under another GUID", kMain,
       ConfigHeader(gKzVariableGuid, u"FactoryConfigFlags", u"&OFFSET=0&WIDTH=2&VALUE=ffff"), EFI_NOT_FOUND},
      {"name longer than any store", kMain, ConfigHeader(gKzVariableGuid, std::u16string(200, u'A'), u""),
       EFI_NOT_FOUND},
  };
  // Asking for a variable's size with too small a buffer raises this count, so an unchanged value
  // shows that the refusal came before any such probe.
  size_t probes = m.Variables().BufferTooSmallAnswers();
  size_t writes = m.Variables().TotalWrites();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(Route(c.Row, c.Text, &progress), c.Status);
    // Compares addresses, not text: on refusal Progress must point to the start of the caller's
    // own string.
    EXPECT_EQ(progress, c.Text.c_str());
    const CHAR16 *p2 = nullptr;
    CHAR16 *results = nullptr;
    // The same text must be refused with the same status in both directions, reading and writing.
    EXPECT_EQ(Access(c.Row)->ExtractConfig(Access(c.Row), c.Text.c_str(), &p2, &results), c.Status);
    EXPECT_EQ(p2, c.Text.c_str());
  }
  EXPECT_EQ(m.Variables().BufferTooSmallAnswers(), probes);
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
  EXPECT_EQ(LivePoolOfSetup(), baseline);
}

TEST_F(SetupConfig, NullArguments) {
  auto *a = Access(kMain);
  ASSERT_NE(a, nullptr);
  std::u16string req = ConfigHeader(gKzVariableGuid, u"KZ_BootOptions", u"&OFFSET=0&WIDTH=1");
  // A marker address that is only compared, never read through. It also passes through the call
  // with null Results, so the check below covers both refusals.
  const CHAR16 *p = reinterpret_cast<const CHAR16 *>(0x1);
  CHAR16 *r = nullptr;
  EXPECT_EQ(a->ExtractConfig(a, req.c_str(), nullptr, &r), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->ExtractConfig(a, req.c_str(), &p, nullptr), EFI_INVALID_PARAMETER);
  // A null request is EFI_NOT_FOUND here, whereas RouteConfig treats a null configuration as
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(a->ExtractConfig(a, nullptr, &p, &r), EFI_NOT_FOUND);
  EXPECT_EQ(p, reinterpret_cast<const CHAR16 *>(0x1)) << "Progress moved for a null request";
  EXPECT_EQ(a->RouteConfig(a, nullptr, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->RouteConfig(a, req.c_str(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->Callback(a, EFI_BROWSER_ACTION_CHANGED, 4097, 0, nullptr, nullptr), EFI_NOT_FOUND)
      << "no handler registry";
}

TEST_F(SetupConfig, ExtractConfigProgress) {
  auto *a = Access(kAdvanced);
  ASSERT_NE(a, nullptr);
  // With OFFSET elements Progress stays where BlockToConfig put it.
  std::u16string withOffset = ConfigHeader(gKzVariableGuid, u"KZ_BootOptions", u"&OFFSET=2&WIDTH=1");
  auto *routing = Protocol<EFI_HII_CONFIG_ROUTING_PROTOCOL>();
  // Save before replacing: the wrapper calls through this pointer. The original goes back right
  // after the call, so the header-only request below runs against the normal service.
  gModelBlockToConfig = routing->BlockToConfig;
  routing->BlockToConfig = BlockToConfigLeavingProgressAt7;
  const CHAR16 *p = nullptr;
  CHAR16 *r = nullptr;
  ASSERT_EQ(a->ExtractConfig(a, withOffset.c_str(), &p, &r), EFI_SUCCESS);
  routing->BlockToConfig = gModelBlockToConfig;
  EXPECT_EQ(p, withOffset.c_str() + 7);
  // Byte 2 of KZ_BootOptions is 0 in SetUp, hence VALUE=00 appended to the request.
  EXPECT_EQ(std::u16string(r), withOffset + u"&VALUE=00");
  // The caller owns the result string and has to free it.
  m.BootServices()->FreePool(r);
  // Without them it ends at the terminating NUL.
  std::u16string header = ConfigHeader(gKzVariableGuid, u"KZ_BootOptions");
  ASSERT_EQ(a->ExtractConfig(a, header.c_str(), &p, &r), EFI_SUCCESS);
  // The end must be that of the caller's string, even though the request carries no OFFSET element
  // of its own for BlockToConfig to work through.
  EXPECT_EQ(p, header.c_str() + header.size());
  m.BootServices()->FreePool(r);
  // A store that is declared but not set answers the variable services' status.
  std::u16string missing = ConfigHeader(gKzVariableGuid, u"KZ_AudioAlert", u"&OFFSET=0&WIDTH=1");
  EXPECT_EQ(a->ExtractConfig(a, missing.c_str(), &p, &r), EFI_NOT_FOUND);
  EXPECT_EQ(LivePoolOfSetup(), baseline);
}

TEST_F(SetupDriver, HoldsOnlyThePublishedRecordsInPool) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  // The four records in one block and the four vendor paths live until the end of boot.
  auto live = m.LeakedPool("KzSetup");
  ASSERT_EQ(live.size(), 5u);
  size_t paths = 0;
  // Adds 1 for each block of 24 bytes, the size of a vendor path with its end node; the fifth
  // block is the one with the records.
  for (auto &b : live) paths += b.Size == 24;
  EXPECT_EQ(paths, 4u);
  auto *slots = Protocol<KzSetupStringSlotProtocol>();
  EFI_HII_HANDLE h;
  EFI_STRING_ID id;
  // Runs past the last valid slot, 115, so found, empty and refused lookups are all exercised. The
  // results do not matter here, only that neither the lookups nor the End of DXE signal leaves a
  // block behind.
  for (UINT32 s = 0; s < 120; ++s) slots->LookupStringSlot(s, &h, &id);
  m.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(m.LeakedPool("KzSetup").size(), 5u);
}

}  // namespace
}  // namespace setuptest
