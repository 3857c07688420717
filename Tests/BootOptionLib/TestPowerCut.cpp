// Power cuts at every variable write of the boot-option library: adding and removing options,
// order edits, the list's drop of a damaged option, the option Boot from file stores, BootNext
// and BootCurrent around a boot, the memory-type settings and the short-form cache. After each
// cut the next boot lists the options and creates one, and the invariants must hold.
#include "TestLoadOptionFixture.h"

#include <functional>

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootPolicy.h"
#include "Pi/Pcd.h"
#include "PowerCut.h"

using namespace boltest;
using kzhost::CheckBootOptionInvariants;
using kzhost::PowerCutRun;
using kzhost::PowerCutScenario;
using kzhost::SweepPowerCuts;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kLoaderGuid = kzhost::ParseGuid("99999999-0000-0000-0000-0000000000C1");
const char *kSata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

std::u16string BootName(uint16_t n) {
  const char16_t *hex = u"0123456789ABCDEF";
  std::u16string s = u"Boot";
  for (int i = 3; i >= 0; --i) s.push_back(hex[(n >> (4 * i)) & 0xF]);
  return s;
}

// Device-path nodes of a text path, without its end node.
Bytes Nodes(const char *text) {
  Bytes b = kzhost::DevicePathFromText(text);
  b.resize(b.size() - 4);
  return b;
}
// A short-form cache image of the given instances.
Bytes Hddp(std::vector<Bytes> instances) {
  Bytes b;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i) b.insert(b.end(), {0x7F, 0x01, 4, 0});
    b.insert(b.end(), instances[i].begin(), instances[i].end());
  }
  b.insert(b.end(), {0x7F, 0xFF, 4, 0});
  return b;
}

class PowerCutTest : public BolTest {
 public:
  using BolTest::Record;
  using BolTest::Set;
  using BolTest::V;
  std::shared_ptr<kzhost::FileSystemDevice> disk;
  int boots = 0;  // images the loader ran, over all runs

  void SetUp() override {
    BolTest::SetUp();
    M.KeepsReachable("test", &KzBootPolicy, sizeof KzBootPolicy, "the library's policy cache, module state");
    PowerOn(M);
    M.RegisterFakeImage("loader", kLoaderGuid, kzhost::ImageKind::Application, [this](kzhost::FakeImageContext &) {
      ++boots;
      return EFI_SUCCESS;
    });
    disk = M.AddFileSystem(kSata, {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  }

  Bytes LoaderPath() { return kzhost::AppendPath(disk->Path(), kzhost::FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")); }
  void Store(uint16_t n, std::u16string_view desc) {
    Set(BootName(n), StoredOption(LOAD_OPTION_ACTIVE, desc, LoaderPath(), {}, 0u));
  }
  // Options 0..count-1, listed in order, in the maker table with the given enabled bytes.
  void Options(std::vector<uint8_t> enabled) {
    OrderTableFields t{static_cast<uint16_t>(enabled.size()), {}, {}, 1, enabled};
    std::vector<uint16_t> order;
    for (uint16_t i = 0; i < enabled.size(); ++i) {
      Store(i, u"Option " + std::u16string(1, char16_t(u'0' + i)));
      order.push_back(i);
      t.Order.push_back(static_cast<uint8_t>(i + 1));
      t.Numbers.push_back(i);
    }
    Bytes b;
    for (uint16_t n : order) Put16(b, n);
    Set(u"BootOrder", b);
    Set(u"KZ_UefiBootOrder", OrderTable(t), kKz);
  }

  // What a boot has besides non-volatile state; the library's module state starts empty.
  void PowerOn(kzhost::Machine &m) {
    std::memset(&KzBootPolicy, 0, sizeof(KzBootPolicy));  // its buffers went with the RAM
    BindKit();
    gImageHandle = m.FindImage("firmware");
  }

  // The next boot lists the options, then the next option is created: it must be admitted.
  bool nextAdmitted = false;
  UINTN nextNumber = OPTION_NUMBER_NONE;
  void ListThenCreate() {
    LoadOptionArray().ReadBootOptions();
    LoadOptionOwner next;
    *next.get() = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Next");
    ASSERT_EQ(AddLoadOptionVariable(next.get()), EFI_SUCCESS);
    nextNumber = next->OptionNumber;
    nextAdmitted = IsBootOptionAllowed(next.get());
  }

  size_t Sweep(std::function<void()> operation, std::function<void(const PowerCutRun &)> extra = {}) {
    PowerCutScenario s;
    s.PowerOn = [this](kzhost::Machine &m) { PowerOn(m); };
    s.Operation = [operation](kzhost::Machine &m) {
      return m.RunScenario([&] {
        operation();
        return EFI_SUCCESS;
      });
    };
    s.NextBoot = [this](kzhost::Machine &) { ListThenCreate(); };
    s.Check = [this, extra](kzhost::Machine &m, const PowerCutRun &run) {
      CheckBootOptionInvariants(m, run);
      EXPECT_TRUE(nextAdmitted) << "the next option created (number " << nextNumber << ") is refused";
      if (extra) extra(run);
    };
    return SweepPowerCuts(M, s);
  }
};

// ---- load options and the order

struct Row {
  const char *Name;
  std::vector<uint8_t> Enabled;                 // options 0..n-1 and their maker-table bytes
  std::function<void(PowerCutTest &)> Arrange;  // more state, may be null
  std::function<void(PowerCutTest &)> Operation;
  size_t Writes;  // of the whole run, today
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.Name; }

class LibrarySweep : public PowerCutTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LibrarySweep, KeepsTheInvariants) {
  const Row &row = GetParam();
  Options(row.Enabled);
  if (row.Arrange) row.Arrange(*this);
  size_t writes = Sweep([this, &row] { row.Operation(*this); });
  EXPECT_GE(writes, row.Writes);
}

const Row kRows[] = {
    {"AddAnOption",
     {1, 1, 1},
     nullptr,
     [](PowerCutTest &t) {
       LoadOptionOwner r;
       *r.get() = PowerCutTest::Record(OPTION_NUMBER_NONE, t.LoaderPath(), u"Added");
       EXPECT_EQ(AddLoadOptionVariable(r.get()), EFI_SUCCESS);
     },
     2},
    // The option write is refused, and the order takes the number back.
    {"AddAnOptionWhoseWriteFails",
     {1, 1, 1},
     nullptr,
     [](PowerCutTest &t) {
       t.V().FailWrite(2, EFI_OUT_OF_RESOURCES);
       LoadOptionOwner r;
       *r.get() = PowerCutTest::Record(OPTION_NUMBER_NONE, t.LoaderPath(), u"Added");
       EXPECT_EQ(AddLoadOptionVariable(r.get()), EFI_OUT_OF_RESOURCES);
     },
     3},
    {"ListAStoredOption",
     {1, 1},
     [](PowerCutTest &t) { t.Store(2, u"Stored"); },
     [](PowerCutTest &) { EXPECT_EQ(AddToOrderVariable(u"BootOrder", 2), EFI_SUCCESS); },
     1},
    // BootOrder loses the option, the cut comes before the maker table does; the option variable
    // stays, so its number is not reused and the entry is only left over.
    {"RemoveADisabledOption",
     {1, 0, 1},
     nullptr,
     [](PowerCutTest &) { EXPECT_EQ(RemoveFromOrderVariable(u"BootOrder", 1), EFI_SUCCESS); },
     2},
    {"ListDropsADamagedDisabledOption",
     {1, 0, 1},
     [](PowerCutTest &t) {
       t.Set(u"Boot0001", Bytes{1, 0, 0, 0, 4, 0, 'X', 0, 0, 0});
     },
     [](PowerCutTest &) { LoadOptionArray().ReadBootOptions(); },
     2},
    // The removal the next option can reuse the number of: the option variable is gone, and
    // its maker entries outlive a cut between the two writes of the drop.
    {"ListDropsAMissingDisabledOption",
     {1, 0, 1},
     [](PowerCutTest &t) { t.V().Remove(u"Boot0001", kGlobal); },
     [](PowerCutTest &) {
       LoadOptionArray list;
       list.ReadBootOptions();
     },
     2},
    {"BootFromFileStoresItsOption",
     {1, 1},
     nullptr,
     [](PowerCutTest &t) {
       LoadOptionOwner r;
       *r.get() = PowerCutTest::Record(OPTION_NUMBER_NONE, t.LoaderPath(), u"BOOTX64.EFI");
       BootLoadOption(r.get());
       EXPECT_EQ(r->Status, EFI_SUCCESS);
     },
     3},
};
INSTANTIATE_TEST_SUITE_P(BootOptionLib, LibrarySweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.Name); });

// BootNext is deleted before the boot: after a cut it still names the option or is gone.
TEST_F(PowerCutTest, BootNextNamesTheOptionOrNothing) {
  Options({1, 1});
  Set(u"BootNext", U16Array({1}));
  Sweep(
      [] {
        LoadOptionArray list;
        ASSERT_EQ(list.ReadBootOptions(), EFI_SUCCESS);
        BootLoadOption(&list[0]);
      },
      [this](const PowerCutRun &run) {
        auto next = Get(u"BootNext");
        if (next) EXPECT_EQ(*next, U16Array({1}));
        if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_FALSE(next.has_value());
        EXPECT_FALSE(Get(u"BootCurrent").has_value()) << "BootCurrent is volatile";
      });
  EXPECT_GE(boots, 1);
}

// ---- the repair: maker-table entries of unlisted numbers

// Count, then (number, enabled) of each entry in Order's sequence.
std::pair<uint16_t, std::vector<std::pair<uint16_t, uint8_t>>> TableInOrder(const Bytes &t) {
  uint16_t count = Get16(t, 0);
  std::vector<std::pair<uint16_t, uint8_t>> v;
  for (size_t slot = 0; slot < count && slot < 25; ++slot) {
    size_t j = t[2 + slot] - 1u;
    if (j >= count) return {count, {}};
    v.push_back({Get16(t, 27 + 2 * j), t[79 + j]});
  }
  return {count, v};
}

TEST_F(PowerCutTest, StaleEntriesGoWhenTheTableIsNextWritten) {
  // Option 1 left BootOrder, but a cut kept its entry; shown third.
  Set(u"BootOrder", U16Array({0, 2, 3}));
  Set(u"KZ_UefiBootOrder", OrderTable({4, {1, 4, 2, 3}, {0, 1, 2, 3}, 1, {1, 0, 1, 1}}), kKz);
  ASSERT_EQ(RemoveFromOrderVariable(u"BootOrder", 3), EFI_SUCCESS);
  auto [count, entries] = TableInOrder(*Get(u"KZ_UefiBootOrder", kKz));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries, (std::vector<std::pair<uint16_t, uint8_t>>{{0, 1}, {2, 1}}));
}

TEST_F(PowerCutTest, AReusedNumberLosesItsOldEntries) {
  struct Creator {
    const char *Name;
    std::function<void(PowerCutTest &)> Create;  // makes one option under the first free number
  } creators[] = {
      {"AddLoadOptionVariable",
       [](PowerCutTest &t) {
         LoadOptionOwner r;
         *r.get() = PowerCutTest::Record(OPTION_NUMBER_NONE, t.LoaderPath(), u"New");
         EXPECT_EQ(AddLoadOptionVariable(r.get()), EFI_SUCCESS);
       }},
      {"Boot from file",
       [](PowerCutTest &t) {
         LoadOptionOwner r;
         *r.get() = PowerCutTest::Record(OPTION_NUMBER_NONE, t.LoaderPath(), u"New");
         BootLoadOption(r.get());
         EXPECT_EQ(r->Status, EFI_SUCCESS);
       }},
  };
  for (auto &c : creators) {
    SCOPED_TRACE(c.Name);
    Options({1, 1, 1});
    Set(u"BootOrder", U16Array({0, 2}));  // 1 was removed; its maker entries stayed
    V().Remove(u"Boot0001", kGlobal);
    Set(u"KZ_UefiBootOrder", OrderTable({3, {3, 2, 1}, {0, 1, 2}, 1, {1, 0, 1}}), kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({1, {1}, {1}, 1, {0}}), kKz);
    DropPolicy();
    c.Create(*this);
    LoadOptionOwner made;
    ASSERT_EQ(ReadBootOption(1, made.get()), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(made->Description), u"New");
    EXPECT_EQ(TableInOrder(*Get(u"KZ_UefiBootOrder", kKz)).second,
              (std::vector<std::pair<uint16_t, uint8_t>>{{2, 1}, {0, 1}}));
    EXPECT_EQ(TableInOrder(*Get(u"KZ_LegacyBootOrder", kKz)).first, 0u);
    DropPolicy();
    EXPECT_TRUE(IsBootOptionAllowed(made.get()));
  }
  // With nothing stale, a new option costs its two writes only.
  Options({1, 1});
  size_t writes = V().TotalWrites();
  LoadOptionOwner r;
  *r.get() = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Plain");
  ASSERT_EQ(AddLoadOptionVariable(r.get()), EFI_SUCCESS);
  EXPECT_EQ(V().TotalWrites(), writes + 2);
}

// An old entry that cannot be cleared (its table neither reads nor writes) keeps its number from a
// new listed option: the option would be refused for good once the store works again.
TEST_F(PowerCutTest, ANumberWhoseOldEntryStaysIsNotHandedOut) {
  struct Fault {
    const char *Name;
    std::function<void(kzhost::VariableStore &)> Inject;
  } faults[] = {
      {"the table write fails", [](kzhost::VariableStore &v) { v.FailWrite(1, EFI_DEVICE_ERROR); }},
      {"the table read fails",
       [](kzhost::VariableStore &v) { v.FailRead(u"KZ_UefiBootOrder", kKz, EFI_DEVICE_ERROR); }},
  };
  for (auto &f : faults) {
    SCOPED_TRACE(f.Name);
    Options({1, 0, 1});
    Set(u"BootOrder", U16Array({0, 2}));  // 1 was dropped and its variable is gone; the entry stayed
    V().Remove(u"Boot0001", kGlobal);
    const Bytes table = *Get(u"KZ_UefiBootOrder", kKz);
    DropPolicy();
    f.Inject(V());
    LoadOptionOwner r;
    *r.get() = Record(OPTION_NUMBER_NONE, LoaderPath(), u"New");
    EXPECT_EQ(AddLoadOptionVariable(r.get()), EFI_DEVICE_ERROR);
    V().ClearFaults();
    EXPECT_EQ(Get(u"BootOrder"), U16Array({0, 2}));
    EXPECT_FALSE(Get(u"Boot0001").has_value());
    EXPECT_EQ(Get(u"KZ_UefiBootOrder", kKz), table);
    // With the store working, the number goes to the new option without the entry.
    LoadOptionOwner again;
    *again.get() = Record(OPTION_NUMBER_NONE, LoaderPath(), u"New");
    ASSERT_EQ(AddLoadOptionVariable(again.get()), EFI_SUCCESS);
    EXPECT_EQ(again->OptionNumber, 1u);
    DropPolicy();
    EXPECT_TRUE(IsBootOptionAllowed(again.get()));
  }
}

// ---- memory-type settings, written before a boot and followed by a cold reset

struct PiPcd {
  static BOOLEAN EFIAPI GetBool(const EFI_GUID *Space, UINTN Token) {
    return *Space == gKzPlatformTokenSpaceGuid && Token == 2;  // reset when the settings change
  }
};

class MemoryTypePowerCut : public PowerCutTest {
 protected:
  Bytes hobs, current;
  EFI_PCD_PROTOCOL pcd{};
  static Bytes Entries(std::vector<std::pair<UINT32, UINT32>> e) {
    Bytes b;
    for (auto &[t, p] : e) Put32(b, t), Put32(b, p);
    Put32(b, 15), Put32(b, 0);
    return b;
  }
  // The platform hands the stored settings back as the previous ones; usage is the same each boot.
  void PowerOnWithHobs(kzhost::Machine &m) {
    PowerOn(m);
    Bytes previous =
        Get(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid).value_or(Entries({{EfiBootServicesData, 40}}));
    hobs.clear();
    Put16(hobs, 1), Put16(hobs, 56), Put32(hobs, 0), Put32(hobs, 9), Put32(hobs, 0);
    hobs.resize(56, 0);
    Put16(hobs, 4), Put16(hobs, static_cast<uint16_t>(24 + previous.size())), Put32(hobs, 0);
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&gEfiMemoryTypeInformationGuid);
    hobs.insert(hobs.end(), g, g + 16);
    hobs.insert(hobs.end(), previous.begin(), previous.end());
    Put16(hobs, 0xFFFF), Put16(hobs, 8), Put32(hobs, 0);
    current = Entries({{EfiBootServicesData, 400}});
    SealHobList(hobs);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, hobs.data()), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, current.data()), EFI_SUCCESS);
    pcd.GetBool = PiPcd::GetBool;
    m.InstallProtocol(nullptr, ProtocolGuidOf<EFI_PCD_PROTOCOL>::Value, &pcd);
  }
};

TEST_F(MemoryTypePowerCut, TheNextBootEndsWithTheNewSettings) {
  Set(u"MemoryTypeInformation", Entries({{EfiBootServicesData, 40}}), gEfiMemoryTypeInformationGuid, KZ_VAR_NV_BS);
  PowerCutScenario s;
  s.PowerOn = [this](kzhost::Machine &m) { PowerOnWithHobs(m); };
  s.Operation = [](kzhost::Machine &m) {
    return m.RunScenario([] {
      UpdateMemoryTypeInformation();
      return EFI_SUCCESS;
    });
  };
  s.NextBoot = [](kzhost::Machine &m) {
    m.RunScenario([] {
      UpdateMemoryTypeInformation();
      return EFI_SUCCESS;
    });
  };
  s.Check = [this](kzhost::Machine &, const PowerCutRun &run) {
    EXPECT_EQ(Get(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid), Entries({{EfiBootServicesData, 500}}));
    EXPECT_EQ(V().Attributes(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid), KZ_VAR_NV_BS);
    if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_EQ(run.Result.How, kzhost::EndReason::Reset);
  };
  EXPECT_EQ(SweepPowerCuts(M, s), 1u);
  gBS->InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, nullptr);
}

// ---- the short-form cache: whatever survives, the next boot finds the disk and caches it first

struct CacheRow {
  const char *Name;
  std::function<Bytes(const Bytes &disk, const Bytes &other)> Cache;  // empty: none stored
};

void PrintTo(const CacheRow &r, std::ostream *os) { *os << r.Name; }

class ShortFormPowerCut : public PowerCutTest, public ::testing::WithParamInterface<CacheRow> {
 protected:
  static constexpr const char *kDisk =
      "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)";
  static constexpr const char *kOther =
      "PciRoot(0x0)/Pci(0x18,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0000ABCD,0x800,0x1000)";
  // The hard-drive node alone (an MBR one is 42 bytes), then the file.
  static Bytes ShortPath() {
    Bytes hd = Nodes(kDisk);
    Bytes s(hd.end() - 42, hd.end());
    Bytes file = kzhost::FilePathNode(u"\\EFI\\OS\\BOOT.EFI");
    s.insert(s.end(), file.begin(), file.end());
    s.insert(s.end(), {0x7F, 0xFF, 4, 0});
    return s;
  }
  Bytes Expand() {
    Bytes s = ShortPath();
    auto *p = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(s.size(), s.data()));
    ExpandHardDrivePath(&p);
    if (!p) return {};
    Bytes r(reinterpret_cast<uint8_t *>(p), reinterpret_cast<uint8_t *>(p) + kzhost::DevicePathSize(p));
    FreePool(p);
    return r;
  }
};

TEST_P(ShortFormPowerCut, NextBootFindsTheDiskAndCachesItFirst) {
  M.AddBlockDevice(kDisk, Bytes(512 * 8, 0));
  M.AddBlockDevice(kOther, Bytes(512 * 8, 0));
  Bytes cache = GetParam().Cache(Nodes(kDisk), Nodes(kOther));
  if (!cache.empty()) Set(u"HDDP", cache, kKzHddpVariableGuid);
  const Bytes full =
      kzhost::AppendPath(kzhost::DevicePathFromText(kDisk), kzhost::FilePathNode(u"\\EFI\\OS\\BOOT.EFI"));
  Bytes seen;
  PowerCutScenario s;
  s.PowerOn = [this](kzhost::Machine &m) { PowerOn(m); };
  s.Operation = [this, &full](kzhost::Machine &m) {
    return m.RunScenario([&] {
      EXPECT_EQ(Expand(), full);
      return EFI_SUCCESS;
    });
  };
  s.NextBoot = [&](kzhost::Machine &) { seen = Expand(); };
  s.Check = [&](kzhost::Machine &, const PowerCutRun &) {
    EXPECT_EQ(seen, full);
    auto now = Get(u"HDDP", kKzHddpVariableGuid);
    ASSERT_TRUE(now.has_value());
    Bytes disk = Nodes(kDisk);
    ASSERT_GE(now->size(), disk.size() + 4);
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), now->begin()) && (*now)[disk.size()] == 0x7F)
        << "the disk is not the first instance";
    // Node by node to an end-of-path node that is the last four bytes.
    size_t at = 0;
    while (at + 4 <= now->size() && !((*now)[at] == 0x7F && (*now)[at + 1] == 0xFF)) {
      size_t len = Get16(*now, at + 2);
      ASSERT_GE(len, 4u);
      at += len;
    }
    EXPECT_EQ(at + 4, now->size()) << "the cache is not one well-formed path list";
  };
  EXPECT_GE(SweepPowerCuts(M, s), 1u);
}

const CacheRow kCacheRows[] = {
    {"NoCacheYet", [](const Bytes &, const Bytes &) { return Bytes{}; }},
    {"DamagedCache",
     [](const Bytes &d, const Bytes &) {
       Bytes b = d;
       b.push_back(0x7F);
       return b;
     }},
    {"DiskCachedSecond",
     [](const Bytes &d, const Bytes &o) {
       return Hddp({o, d});
     }},
    {"OnlyAnotherDiskCached", [](const Bytes &, const Bytes &o) { return Hddp({o}); }},
};
INSTANTIATE_TEST_SUITE_P(BootOptionLib, ShortFormPowerCut, ::testing::ValuesIn(kCacheRows),
                         [](const ::testing::TestParamInfo<CacheRow> &i) { return std::string(i.param.Name); });

}  // namespace
