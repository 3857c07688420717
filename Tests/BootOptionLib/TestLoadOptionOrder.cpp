// Order variables, the maker's UEFI order table kept in step with BootOrder, the boot-option
// list and the search for a stored option.
#include "TestLoadOptionFixture.h"

#include <random>
#include <set>

using namespace boltest;

// The test program is the module: the Kit's entry glue needs an entry to name.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

class LoadOptionOrderTest : public BolTest {
 protected:
  void StoreBoot(uint16_t n, std::u16string_view desc, const Bytes &path = DiskPath(), const Bytes &opt = {}) {
    const char16_t *hex = u"0123456789ABCDEF";
    std::u16string s = u"Boot";
    for (int i = 3; i >= 0; --i) s.push_back(hex[(n >> (4 * i)) & 0xF]);
    Set(s, StoredOption(LOAD_OPTION_ACTIVE, desc, path, opt, 0u));
  }
};

TEST_F(LoadOptionOrderTest, FreeNumberSkipsOrderAndBootNext) {
  struct Case {
    const char *Name;
    std::optional<Bytes> BootOrder, DriverOrder, BootNext;
    const char16_t *OrderName;
    uint16_t Want;
  } cases[] = {
      {"boot order and BootNext", U16Array({0, 1, 3}), {}, U16Array({2}), u"BootOrder", 4},
      {"driver order ignores BootNext", {}, U16Array({0, 1, 3}), U16Array({2}), u"DriverOrder", 2},
      {"nothing stored", {}, {}, {}, u"BootOrder", 0},
      {"odd-sized order: the stray byte is no entry", Bytes{0, 0, 1}, {}, {}, u"BootOrder", 1},
      {"short BootNext is ignored", U16Array({0}), {}, Bytes{1}, u"BootOrder", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    V().Remove(u"BootOrder", kGlobal);
    V().Remove(u"DriverOrder", kGlobal);
    V().Remove(u"BootNext", kGlobal);
    if (c.BootOrder) Set(u"BootOrder", *c.BootOrder);
    if (c.DriverOrder) Set(u"DriverOrder", *c.DriverOrder);
    if (c.BootNext) Set(u"BootNext", *c.BootNext);
    UINT16 n = 0xAAAA;
    ASSERT_EQ(FindFreeOptionNumber(c.OrderName, &n), EFI_SUCCESS);
    EXPECT_EQ(n, c.Want);
  }
}

// Recovery entries and one-shot targets live outside BootOrder; a new option must not take
// their number.
TEST_F(LoadOptionOrderTest, FreeNumberSkipsStoredOptionsOutsideTheOrder) {
  StoreBoot(0, u"Recovery");
  StoreBoot(2, u"One-shot");
  Set(u"BootOrder", U16Array({1}));
  Set(u"Driver0000", StoredOption(LOAD_OPTION_ACTIVE, u"Driver", DiskPath(), {}, 0u));
  UINT16 n = 0xAAAA;
  ASSERT_EQ(FindFreeOptionNumber(u"BootOrder", &n), EFI_SUCCESS);
  EXPECT_EQ(n, 3);
  // Each order counts its own kind of option.
  ASSERT_EQ(FindFreeOptionNumber(u"DriverOrder", &n), EFI_SUCCESS);
  EXPECT_EQ(n, 1);

  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, DiskPath(), u"New");
  ASSERT_EQ(AddLoadOptionVariable(&r), EFI_SUCCESS);
  EXPECT_EQ(r.OptionNumber, 3u);
  EXPECT_EQ(Get(u"Boot0000"), StoredOption(LOAD_OPTION_ACTIVE, u"Recovery", DiskPath(), {}, 0u));
  FreeLoadOption(&r);

  // A candidate the store cannot answer for is not taken to be free.
  V().FailRead(u"Boot0004", kGlobal, EFI_DEVICE_ERROR);
  n = 0xAAAA;
  EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &n), EFI_DEVICE_ERROR);
  EXPECT_EQ(n, 0xAAAA);
}

// Only a missing order is an empty one: any other read failure fails the call before it writes.
TEST_F(LoadOptionOrderTest, UnreadableOrderFailsAndWritesNothing) {
  StoreBoot(0, u"Zero");
  StoreBoot(3, u"Three");
  const Bytes order = U16Array({0, 3});
  const Bytes table = OrderTable({2, {1, 2}, {0, 3}, 1, {1, 1}});
  Set(u"BootOrder", order);
  Set(u"KZ_UefiBootOrder", table, kKz);
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}) {
    for (const char16_t *broken : {u"BootOrder", u"BootNext"}) {
      SCOPED_TRACE(kzhost::Narrow(broken) + " " + std::to_string(status));
      V().FailRead(broken, kGlobal, status);
      size_t writes = V().TotalWrites();
      UINT16 n = 0xAAAA;
      EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &n), status);
      EXPECT_EQ(n, 0xAAAA);
      LoadOptionRecord r = Record(OPTION_NUMBER_NONE, DiskPath(), u"From file");
      EXPECT_EQ(AddLoadOptionVariable(&r), status);
      EXPECT_EQ(r.OptionNumber, OPTION_NUMBER_NONE);
      FreeLoadOption(&r);
      if (broken == std::u16string_view(u"BootOrder")) {
        EXPECT_EQ(AddToOrderVariable(u"BootOrder", 5), status);
        EXPECT_EQ(RemoveFromOrderVariable(u"BootOrder", 3), status);
      }
      EXPECT_EQ(V().TotalWrites(), writes);
      V().ClearFaults();
      EXPECT_EQ(Get(u"BootOrder"), order);
      EXPECT_EQ(Get(u"KZ_UefiBootOrder", kKz), table);
      EXPECT_EQ(Get(u"Boot0000"), StoredOption(LOAD_OPTION_ACTIVE, u"Zero", DiskPath(), {}, 0u));
    }
  }
  // Driver numbers do not depend on BootNext, so its read cannot fail them.
  V().FailRead(u"BootNext", kGlobal, EFI_DEVICE_ERROR);
  UINT16 n = 0xAAAA;
  EXPECT_EQ(FindFreeOptionNumber(u"DriverOrder", &n), EFI_SUCCESS);
  EXPECT_EQ(n, 0);
}

// The search stops once the order, BootNext and the stored options it met leave no room for
// doubt; the answer stays the lowest number none of them uses. Rows where the answer lies past
// the order's own count, then stores drawn at random, each against a plain full search.
TEST_F(LoadOptionOrderTest, FreeNumberIsTheLowestUnused) {
  struct Case {
    std::vector<uint16_t> Order;
    std::optional<uint16_t> BootNext;
    std::set<uint16_t> Stored;
  };
  std::vector<Case> cases = {
      {{0, 1, 2}, {}, {3, 4}},
      {{100, 200}, {}, {0, 1, 2}},
      {{1, 2, 3}, 0, {4, 5, 6, 7, 8, 9}},
      {{0xFFFF, 0xFFFE, 7, 7}, 0xFFFD, {0, 1, 2, 3, 4, 5}},
      {{}, {}, {0, 1, 2, 5}},
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    Case c;
    const int top = 1 + static_cast<int>(rng() % 64);
    for (uint32_t n = rng() % 40; n-- > 0;) c.Order.push_back(rng() % 8 == 0 ? 0xFFFF - rng() % 4 : rng() % top);
    if (rng() % 2) c.BootNext = static_cast<uint16_t>(rng() % top);
    for (uint32_t n = rng() % 40; n-- > 0;) c.Stored.insert(static_cast<uint16_t>(rng() % top));
    cases.push_back(c);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    std::vector<kzhost::VariableKey> old;
    for (const auto &entry : V().All()) old.push_back(entry.first);
    for (const auto &key : old) V().Remove(key.Name, key.Guid);
    Bytes order;
    for (uint16_t v : c.Order) Put16(order, v);
    Set(u"BootOrder", order);
    if (c.BootNext) Set(u"BootNext", U16Array({*c.BootNext}));
    for (uint16_t n : c.Stored) StoreBoot(n, u"Stored");
    std::set<uint16_t> taken(c.Order.begin(), c.Order.end());
    taken.insert(c.Stored.begin(), c.Stored.end());
    if (c.BootNext) taken.insert(*c.BootNext);
    uint32_t want = 0;
    while (taken.count(static_cast<uint16_t>(want))) ++want;
    UINT16 n = 0xAAAA;
    ASSERT_EQ(FindFreeOptionNumber(u"BootOrder", &n), EFI_SUCCESS);
    EXPECT_EQ(n, want);
  }
}

TEST_F(LoadOptionOrderTest, FreeNumberExhausted) {
  Bytes all;
  for (uint32_t i = 0; i < 0x10000; ++i) Put16(all, static_cast<uint16_t>(i));
  V().MaxVariableSize = all.size();
  V().MaxStorage = 4 * all.size();
  Set(u"BootOrder", all);
  UINT16 n = 0;
  EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &n), EFI_OUT_OF_RESOURCES);
}

TEST_F(LoadOptionOrderTest, AddAppendsAndNumbers) {
  Set(u"BootOrder", U16Array({3, 0}));
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, DiskPath(), u"New");
  ASSERT_EQ(AddLoadOptionVariable(&r), EFI_SUCCESS);
  EXPECT_EQ(r.OptionNumber, 1u);
  EXPECT_EQ(Get(u"BootOrder"), U16Array({3, 0, 1}));
  EXPECT_EQ(Get(u"Boot0001"), StoredOption(LOAD_OPTION_ACTIVE, u"New", DiskPath(), {}, 0u));

  // A given number goes at the end too; one already listed changes nothing.
  r.OptionNumber = 2;
  ASSERT_EQ(AddLoadOptionVariable(&r), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootOrder"), U16Array({3, 0, 1, 2}));
  size_t writes = V().TotalWrites();
  EXPECT_EQ(AddLoadOptionVariable(&r), EFI_ALREADY_STARTED);
  EXPECT_EQ(V().TotalWrites(), writes);

  r.OptionNumber = 0x10001;
  EXPECT_EQ(AddLoadOptionVariable(&r), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddLoadOptionVariable(nullptr), EFI_INVALID_PARAMETER);

  r.OptionType = LoadOptionTypeDriver;
  r.OptionNumber = OPTION_NUMBER_NONE;
  ASSERT_EQ(AddLoadOptionVariable(&r), EFI_SUCCESS);
  EXPECT_EQ(Get(u"DriverOrder"), U16Array({0}));
  EXPECT_TRUE(Get(u"Driver0000").has_value());
  FreeLoadOption(&r);
}

TEST_F(LoadOptionOrderTest, FailedOptionWriteRollsOrderBack) {
  Set(u"BootOrder", U16Array({0}));
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, DiskPath(), u"New");
  V().FailWrite(2, EFI_DEVICE_ERROR);  // 1: BootOrder, 2: Boot0001
  EXPECT_EQ(AddLoadOptionVariable(&r), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"BootOrder"), U16Array({0}));
  EXPECT_FALSE(Get(u"Boot0001").has_value());
  // A failed order write stores nothing at all.
  V().FailWrite(1, EFI_DEVICE_ERROR);
  r.OptionNumber = OPTION_NUMBER_NONE;
  EXPECT_EQ(AddLoadOptionVariable(&r), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Get(u"Boot0001").has_value());
  FreeLoadOption(&r);
}

TEST_F(LoadOptionOrderTest, RemoveShiftsOrderAndMakerTable) {
  Set(u"BootOrder", U16Array({0x10, 4, 0x20, 4}));
  // Entry j = 1 holds option 4; Order = 2,1,3.
  Set(u"KZ_UefiBootOrder", OrderTable({3, {2, 1, 3}, {0x10, 4, 0x20}, 1, {1, 0, 1}}), kKz);
  ASSERT_EQ(RemoveFromOrderVariable(u"BootOrder", 4), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootOrder"), U16Array({0x10, 0x20, 4}));
  // The vacated last entry keeps its old bytes; Count and Order no longer reach it.
  EXPECT_EQ(*Get(u"KZ_UefiBootOrder", kKz), OrderTable({2, {1, 2}, {0x10, 0x20, 0x20}, 1, {1, 1, 1}}));
  EXPECT_EQ(RemoveFromOrderVariable(u"BootOrder", 5), EFI_NOT_FOUND);
}

// The maker table follows BootOrder only once BootOrder really changed: otherwise a disabled
// option would lose its entry and the admission policy would then admit it.
TEST_F(LoadOptionOrderTest, FailedOrderWriteLeavesMakerTable) {
  StoreBoot(4, u"Disabled");
  Set(u"BootOrder", U16Array({7, 4, 9}));
  const Bytes table = OrderTable({2, {1, 2}, {7, 4}, 1, {1, 0}});
  Set(u"KZ_UefiBootOrder", table, kKz);
  Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  V().FailWrite(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(RemoveFromOrderVariable(u"BootOrder", 4), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"BootOrder"), U16Array({7, 4, 9}));
  EXPECT_EQ(Get(u"KZ_UefiBootOrder", kKz), table);
  EXPECT_EQ(V().Writes(u"KZ_UefiBootOrder", kKz), 0u);
  LoadOptionOwner o;
  ASSERT_EQ(ReadBootOption(4, o.get()), EFI_SUCCESS);
  EXPECT_FALSE(IsBootOptionAllowed(o.get()));
}

TEST_F(LoadOptionOrderTest, RemoveFromDriverOrderLeavesBootTable) {
  Bytes table = OrderTable({2, {1, 2}, {4, 5}, 1, {1, 1}});
  Set(u"DriverOrder", U16Array({4}));
  Set(u"KZ_UefiBootOrder", table, kKz);
  ASSERT_EQ(RemoveFromOrderVariable(u"DriverOrder", 4), EFI_SUCCESS);
  EXPECT_FALSE(Get(u"DriverOrder").has_value());  // an empty order is a deleted one
  EXPECT_EQ(*Get(u"KZ_UefiBootOrder", kKz), table);
}

// Stored tables are outside input: a lying Count or a short table must stay within its bytes.
TEST_F(LoadOptionOrderTest, RemoveWithDamagedMakerTable) {
  struct Case {
    const char *Name;
    Bytes Table;
    std::optional<Bytes> Want;  // nullopt: left as stored
  } cases[] = {
      {"count 26, option in last real entry",
       [] {
         OrderTableFields s{26, {}, {}, 1, {}};
         for (int i = 0; i < 25; ++i)
           s.Order.push_back(static_cast<uint8_t>(i + 1)), s.Numbers.push_back(0x100 + i), s.Enabled.push_back(1);
         s.Numbers[24] = 4;
         return OrderTable(s);
       }(),
       [] {
         // The vacated last entry keeps its bytes; only Count and Order say it is gone.
         OrderTableFields s{24, {}, {}, 1, {}};
         for (int i = 0; i < 25; ++i) s.Numbers.push_back(0x100 + i), s.Enabled.push_back(1);
         for (int i = 0; i < 24; ++i) s.Order.push_back(static_cast<uint8_t>(i + 1));
         s.Numbers[24] = 4;
         return OrderTable(s);
       }()},
      {"larger than 104 bytes",
       [] {
         Bytes b = OrderTable({1, {1}, {4}, 1, {1}});
         b.resize(200, 0xEE);
         return b;
       }(),
       std::nullopt},
  };
  // The other entries name listed options, so only option 4's entry leaves.
  Bytes listed = U16Array({4});
  for (uint16_t i = 0; i < 25; ++i) Put16(listed, static_cast<uint16_t>(0x100 + i));
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Set(u"BootOrder", listed);
    Set(u"KZ_UefiBootOrder", c.Table, kKz);
    ASSERT_EQ(RemoveFromOrderVariable(u"BootOrder", 4), EFI_SUCCESS);
    EXPECT_EQ(*Get(u"KZ_UefiBootOrder", kKz), c.Want.value_or(c.Table));
  }
  // Count far beyond 25 is taken as 25 (the unused entries name option 0).
  Set(u"BootOrder", U16Array({5, 4, 0}));
  Set(u"KZ_UefiBootOrder", OrderTable({0xFFFF, {2, 1}, {4, 5}, 1, {1, 0}}), kKz);
  ASSERT_EQ(RemoveFromOrderVariable(u"BootOrder", 5), EFI_SUCCESS);
  Bytes after = *Get(u"KZ_UefiBootOrder", kKz);
  EXPECT_EQ(Get16(after, 0), 24);
  EXPECT_EQ(Get16(after, 27), 4);
  EXPECT_EQ(after[2], 1);  // value 2 removed, nothing above 1 left to shift but zeros

  // A short table is read into a zeroed buffer and written back whole.
  Set(u"BootOrder", U16Array({4}));
  Set(u"KZ_UefiBootOrder", Bytes{1, 0, 1}, kKz);
  ASSERT_EQ(RemoveFromOrderVariable(u"BootOrder", 4), EFI_SUCCESS);
  EXPECT_EQ(Get(u"KZ_UefiBootOrder", kKz)->size(), 3u);  // option 4 is not in a table without entries
}

TEST_F(LoadOptionOrderTest, GetBootOptionsListsBootNextFirst) {
  StoreBoot(5, u"Five");
  StoreBoot(1, u"One");
  Set(u"BootNext", U16Array({5}));
  Set(u"BootOrder", U16Array({5, 1}));
  LoadOptionArray list;
  ASSERT_EQ(list.ReadBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0].OptionNumber, 5u);
  EXPECT_TRUE(list[0].BootNext);
  EXPECT_EQ(list[1].OptionNumber, 5u);
  EXPECT_TRUE(list[1].BootNext);
  EXPECT_EQ(list[2].OptionNumber, 1u);
  EXPECT_FALSE(list[2].BootNext);
}

TEST_F(LoadOptionOrderTest, GetBootOptionsDropsDamagedOptionsFromOrder) {
  StoreBoot(1, u"One");
  Set(u"Boot0002", Bytes{1, 0, 0, 0, 4, 0, 'X'});  // malformed
  Set(u"BootNext", U16Array({3}));                 // missing, and not in BootOrder
  Set(u"BootOrder", U16Array({2, 1, 6}));          // 6 missing
  {
    LoadOptionArray list;
    ASSERT_EQ(list.ReadBootOptions(), EFI_SUCCESS);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0].OptionNumber, 1u);
    EXPECT_EQ(Get(u"BootOrder"), U16Array({1}));
  }

  V().Remove(u"BootOrder", kGlobal);
  V().Remove(u"BootNext", kGlobal);
  LoadOptionRecord *raw = reinterpret_cast<LoadOptionRecord *>(1);
  UINTN count = 7;
  EXPECT_EQ(GetBootOptions(&raw, &count), EFI_NOT_FOUND);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(count, 0u);
  Set(u"BootOrder", U16Array({9}));
  EXPECT_EQ(GetBootOptions(&raw, &count), EFI_NOT_FOUND);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(Get(u"BootOrder").has_value());
}

// A store that cannot read an option now says nothing about the option: it stays in the order,
// and a list left empty by such a read is no empty list.
TEST_F(LoadOptionOrderTest, GetBootOptionsKeepsUnreadableOptionsInOrder) {
  StoreBoot(1, u"One");
  StoreBoot(2, u"Two");
  Set(u"BootOrder", U16Array({2, 1}));
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}) {
    SCOPED_TRACE(status);
    V().FailRead(u"Boot0002", kGlobal, status);
    LoadOptionOwner o;
    EXPECT_EQ(ReadBootOption(2, o.get()), status);
    {
      LoadOptionArray list;
      ASSERT_EQ(list.ReadBootOptions(), EFI_SUCCESS);
      ASSERT_EQ(list.Count(), 1u);
      EXPECT_EQ(list[0].OptionNumber, 1u);
    }
    EXPECT_EQ(Get(u"BootOrder"), U16Array({2, 1}));
    V().FailRead(u"Boot0001", kGlobal, status);
    LoadOptionArray none;
    EXPECT_EQ(none.ReadBootOptions(), status);
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(Get(u"BootOrder"), U16Array({2, 1}));
    V().ClearFaults();
  }
  V().FailRead(u"BootOrder", kGlobal, EFI_DEVICE_ERROR);
  LoadOptionArray list;
  EXPECT_EQ(list.ReadBootOptions(), EFI_DEVICE_ERROR);
}

TEST_F(LoadOptionOrderTest, FindBootOptionNumber) {
  Bytes net = NetPath();
  StoreBoot(4, u"Disk", DiskPath(), {1});
  StoreBoot(6, u"Net", net);
  Set(u"BootOrder", U16Array({6, 4}));
  struct Case {
    const char *Name;
    UINTN Number;
    Bytes Path;
    std::u16string Desc;
    Bytes Opt;
    EFI_STATUS Status;
    UINT16 Want;
  } cases[] = {
      {"own number matches", 4, DiskPath(), u"Disk", {1}, EFI_SUCCESS, 4},
      {"no number, found by search", OPTION_NUMBER_NONE, net, u"Net", {}, EFI_SUCCESS, 6},
      {"wrong number, found by search", 6, DiskPath(), u"Disk", {1}, EFI_SUCCESS, 4},
      {"optional data differs", OPTION_NUMBER_NONE, DiskPath(), u"Disk", {2}, EFI_NOT_FOUND, 0},
      {"found nowhere", 2, DiskPath(), u"Other", {}, EFI_NOT_FOUND, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    LoadOptionRecord r = Record(c.Number, c.Path, c.Desc, c.Opt);
    UINT16 number = 0;
    EXPECT_EQ(FindBootOptionNumber(&r, &number), c.Status);
    if (c.Status == EFI_SUCCESS) EXPECT_EQ(number, c.Want);
    FreeLoadOption(&r);
  }
  UINT16 number = 0;
  EXPECT_EQ(FindBootOptionNumber(nullptr, &number), EFI_INVALID_PARAMETER);
}

// An option the store cannot read may be the one asked for: "none" would be a guess.
TEST_F(LoadOptionOrderTest, FindBootOptionNumberDoesNotGuessPastAnUnreadableOption) {
  StoreBoot(4, u"Disk", DiskPath(), {1});
  Set(u"BootOrder", U16Array({4}));
  V().FailRead(u"Boot0004", kGlobal, EFI_DEVICE_ERROR);
  for (UINTN own : {UINTN{4}, UINTN{OPTION_NUMBER_NONE}}) {
    SCOPED_TRACE(own);
    LoadOptionOwner r;
    *r.get() = Record(own, DiskPath(), u"Disk", {1});
    UINT16 number = 0;
    EXPECT_EQ(FindBootOptionNumber(r.get(), &number), EFI_DEVICE_ERROR);
  }
}

}  // namespace
