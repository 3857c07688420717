// The boot-option synchronisation on a host machine with real block devices, partitions, file
// systems and Load File devices: devices that leave and come back, two stored forms of one disk
// merged, a renamed disk, network boot off, the excluded list, and power cuts at every write.
#include "TestLoadOptionFixture.h"

#include <algorithm>
#include <functional>

#include "BootOptionLib/BootPolicy.h"
#include "BootOptionLib/BootSync.h"
#include "Kz/PlatformBootConfig.h"
#include "PowerCut.h"
#include "Uefi/ComponentName2.h"
#include "Uefi/PciIo.h"

using namespace boltest;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kLoaderGuid = kzhost::ParseGuid("99999999-0000-0000-0000-0000000000D1");
const char *kDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *kPart =
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)";
const char *kDisk2 = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
const char *kStick = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";
const char *kStick2 = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)";
const char *kNic = "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4()";

std::u16string BootName(uint16_t n) {
  const char16_t *hex = u"0123456789ABCDEF";
  std::u16string s = u"Boot";
  for (int i = 3; i >= 0; --i) s.push_back(hex[(n >> (4 * i)) & 0xF]);
  return s;
}
std::u16string BackupName(uint16_t n) {
  char buf[16];
  snprintf(buf, sizeof buf, "Boot%08x", n);
  return std::u16string(buf, buf + strlen(buf));
}
Bytes Path(const char *text) { return kzhost::DevicePathFromText(text); }
Bytes Tag() {
  Bytes b(16);
  std::memcpy(b.data(), &gAutoOptionTagGuid, 16);
  return b;
}
// The short form the OS stores: the partition's node and the loader.
Bytes ShortForm() {
  Bytes hd = Path(kPart), disk = Path(kDisk);
  Bytes node(hd.begin() + (disk.size() - 4), hd.end() - 4);
  return kzhost::AppendPath(kzhost::AppendPath(Bytes{0x7F, 0xFF, 4, 0}, node),
                            kzhost::FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI"));
}

class BootSync : public BolTest {
 protected:
  std::vector<std::function<void()>> devices;  // what this machine has, re-added by Arrange
  KzExcludedDescriptions excluded{};
  std::vector<CHAR16 *> excludedTexts;

  void SetUp() override {
    BolTest::SetUp();
    M.KeepsReachable("test", &KzBootPolicy, sizeof KzBootPolicy, "the library's policy cache, module state");
    M.RegisterFakeImage("loader", kLoaderGuid, kzhost::ImageKind::Application,
                        [](kzhost::FakeImageContext &) { return EFI_SUCCESS; });
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
    PowerOn();
  }
  void PowerOn() {
    std::memset(&KzBootPolicy, 0, sizeof KzBootPolicy);
    BindKit();
    M.InstallMarker(gFullBootMarkerGuid);
  }
  std::shared_ptr<kzhost::BlockDevice> Disk(const char *path, bool removable = false) {
    return M.AddBlockDevice(path, Bytes(512 * 64, 0), 512, removable);
  }
  // The fixed disk with a GPT partition that holds the removable-media loader.
  void BootableDisk() {
    Disk(kDisk);
    auto part = Disk(kPart);
    M.AddFileSystemOn(part, {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
  }
  void Store(uint16_t n, std::u16string_view desc, const Bytes &path, const Bytes &data, uint32_t flags,
             uint32_t attrs = LOAD_OPTION_ACTIVE) {
    Set(BootName(n), StoredOption(attrs, desc, path, data, flags));
  }
  void Order(std::vector<uint16_t> numbers) {
    Bytes b;
    for (auto n : numbers) Put16(b, n);
    Set(u"BootOrder", b);
  }
  std::vector<uint16_t> Order() {
    std::vector<uint16_t> r;
    if (auto b = Get(u"BootOrder"))
      for (size_t i = 0; i + 1 < b->size(); i += 2) r.push_back(Get16(*b, i));
    return r;
  }
  std::optional<kzhost::StoredLoadOption> Option(uint16_t n) {
    auto b = Get(BootName(n));
    return b ? kzhost::ParseStoredLoadOption(*b) : std::nullopt;
  }
  std::u16string Description(uint16_t n) {
    auto o = Option(n);
    if (!o || o->Description.size() < 2) return u"<none>";
    return std::u16string(reinterpret_cast<const char16_t *>(o->Description.data()), o->Description.size() / 2 - 1);
  }
  // Listed options whose path names the device (its path is a prefix) or the short form.
  size_t Naming(const Bytes &device) {
    size_t n = 0;
    const Bytes nodes(device.begin(), device.end() - 4);
    for (auto num : Order()) {
      auto o = Option(num);
      if (o && o->FilePath.size() >= nodes.size() && std::equal(nodes.begin(), nodes.end(), o->FilePath.begin())) ++n;
    }
    return n;
  }
  size_t NamingShortForm() {
    size_t n = 0;
    for (auto num : Order())
      if (auto o = Option(num); o && o->FilePath == ShortForm()) ++n;
    return n;
  }
  void Exclude(std::vector<std::u16string> texts) {
    for (auto &t : texts)
      excludedTexts.push_back(static_cast<CHAR16 *>(AllocateCopyPool((t.size() + 1) * 2, t.c_str())));
    excluded = {excludedTexts.data(), excludedTexts.size()};
    PlatformBootConfigProtocol record{};
    record.ExcludedDescriptions = &excluded;
    M.ProvideService(record);
  }
  void TearDown() override {
    for (auto *t : excludedTexts) FreePool(t);
    BolTest::TearDown();
  }
  EFI_STATUS Sync() { return SyncBootOptions(); }
  // Puts the store back as it was, for runs of one scenario with a fault at another place.
  void Restore(const std::map<kzhost::VariableKey, kzhost::VariableStore::Var> &before) {
    const auto now = V().All();
    for (auto &[key, var] : now) V().Remove(key.Name, key.Guid);
    for (auto &[key, var] : before) V().Set(key.Name, key.Guid, var.Attributes, var.Data);
  }
  void Merge(uint32_t twinFlags, uint16_t survivor, uint16_t gone);
};

TEST_F(BootSync, WithoutTheFullBootMarkerNothingIsWritten) {
  M.PowerCycle();
  BindKit();
  Disk(kDisk);
  int refreshes = 0;
  static int *counter;
  counter = &refreshes;
  KzLegacyRefreshHandler = [] { ++*counter; };
  const size_t before = V().TotalWrites();
  EXPECT_EQ(Sync(), EFI_NOT_FOUND);
  EXPECT_EQ(V().TotalWrites(), before);
  EXPECT_EQ(refreshes, 0);
  M.InstallMarker(gFullBootMarkerGuid);
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(refreshes, 1);
  KzLegacyRefreshHandler = nullptr;
}

TEST_F(BootSync, CandidatesOfEveryKindInTheirPassOrder) {
  Disk(kStick, true);
  BootableDisk();
  M.AddFileSystem("PciRoot(0x0)/Pci(0x5,0x0)", {});
  M.AddLoadFile(kNic, [](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &) { return EFI_NOT_FOUND; });
  UINTN count = 0;
  LoadOptionRecord *e = EnumerateBootCandidates(&count);
  ASSERT_EQ(count, 4u);  // the partition is not a candidate
  auto path = [&](UINTN i) {
    return Bytes(reinterpret_cast<uint8_t *>(e[i].FilePath),
                 reinterpret_cast<uint8_t *>(e[i].FilePath) + kzhost::DevicePathSize(e[i].FilePath));
  };
  EXPECT_EQ(path(0), Path(kStick));
  EXPECT_EQ(e[0].Flags, KZ_OPTION_FLAG_REMOVABLE);
  EXPECT_EQ(path(1), Path(kDisk));
  EXPECT_EQ(e[1].Flags, KZ_OPTION_FLAG_FIXED);
  EXPECT_EQ(std::u16string(e[2].Description), u"UEFI Non-Block Boot Device");
  EXPECT_EQ(e[2].Flags, 0u);
  EXPECT_EQ(path(3), Path(kNic));
  EXPECT_EQ(std::u16string(e[3].Description), u"IPV4 Network");
  for (UINTN i = 0; i < count; ++i) EXPECT_EQ(e[i].OptionNumber, OPTION_NUMBER_NONE);
  FreeLoadOptions(e, count);
}

TEST_F(BootSync, DeviceGoneThenBack) {
  // 0: a tagged option the synchronisation made for the stick; 1 and 2: maintained options of a
  // second stick that is gone, inactive and active with a backup; 3: maintained, no backup.
  Store(0, u"USB Device", Path(kStick), Tag(), KZ_OPTION_FLAG_REMOVABLE);
  Store(1, u"Old stick", Path(kStick2), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE, 0);
  Store(2, u"Old stick 2", Path(kStick2), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE);
  const Bytes restored = StoredOption(LOAD_OPTION_ACTIVE, u"Restored", Path(kDisk2), {}, 0u);
  Set(BackupName(2), restored, kKz);
  Store(3, u"Old stick 3", Path(kStick2), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE);
  Order({0, 1, 2, 3});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<uint16_t>{2, 3}));
  EXPECT_TRUE(Option(0).has_value()) << "the option variable of a pulled stick stays";
  EXPECT_EQ(Get(BootName(2)), restored);
  EXPECT_FALSE(Get(BackupName(2), kKz));
  EXPECT_EQ(Description(3), u"Old stick 3");

  // The stick is back: listed again, once.
  Disk(kStick, true);
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Naming(Path(kStick)), 1u);
  EXPECT_EQ(Order().size(), 3u);
  // And a run with nothing new changes nothing.
  const size_t writes = V().TotalWrites();
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(V().TotalWrites(), writes);
}

// Option 0 is the OS's short form of the disk, option 1 the full form; one of them survives.
void BootSync::Merge(uint32_t twinFlags, uint16_t survivor, uint16_t gone) {
  BootableDisk();
  const Bytes shortOption = StoredOption(LOAD_OPTION_ACTIVE, u"Windows Boot Manager", ShortForm(), {}, 0u);
  const Bytes twin = StoredOption(LOAD_OPTION_ACTIVE, u"Hard Drive", Path(kDisk), Tag(), twinFlags);
  Set(BootName(0), shortOption);
  Set(BootName(1), twin);
  Order({0, 1});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<uint16_t>{survivor}));
  EXPECT_FALSE(Option(gone));
  auto merged = Option(survivor);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->FilePath, ShortForm()) << "the merged option keeps the OS's form";
  EXPECT_EQ(*merged->Flags, (twinFlags & KZ_OPTION_FLAG_SYNC ? twinFlags : 0) | KZ_OPTION_FLAG_MERGED);
  // The twin's stored form is kept as a backup.
  EXPECT_EQ(Get(BackupName(survivor), kKz), twin);
  if (twinFlags & KZ_OPTION_FLAG_SYNC) {
    // The merged option is maintained, and no device reports its description and path: the
    // next run's pruning puts the twin's form back from its backup.
    EXPECT_EQ(Sync(), EFI_SUCCESS);
    EXPECT_EQ(Get(BootName(survivor)), twin);
    EXPECT_FALSE(Get(BackupName(survivor), kKz));
  }
  // Then a run leaves the disk's one option alone.
  const size_t writes = V().TotalWrites();
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(V().TotalWrites(), writes);
  EXPECT_EQ(Order(), (std::vector<uint16_t>{survivor}));
}

TEST_F(BootSync, TwoStoredFormsMergeIntoTheShortFormsNumber) { Merge(KZ_OPTION_FLAG_FIXED, 0, 1); }
TEST_F(BootSync, TwoStoredFormsMergeIntoTheMaintainedTwinsNumber) {
  Merge(KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_FIXED, 1, 0);
}

TEST_F(BootSync, ShortFormWhoseDiskLostItsLoader) {
  Disk(kDisk);
  auto part = Disk(kPart);
  M.AddFileSystemOn(part, {});
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);
  Set(BackupName(0), StoredOption(LOAD_OPTION_ACTIVE, u"Someone else", Path(kDisk2), {}, 0u), kKz);
  Store(1, u"Hard Drive", Path(kDisk), Tag(), KZ_OPTION_FLAG_FIXED);
  Order({0, 1});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  // No boot file and a backup that is neither maintained nor a present device: all gone.
  EXPECT_EQ(Order(), (std::vector<uint16_t>{1}));
  EXPECT_FALSE(Option(0));
  EXPECT_FALSE(Get(BackupName(0), kKz));
}

TEST_F(BootSync, BackupUnreadableForAnotherReasonKeepsTheOption) {
  Disk(kStick, true);  // some candidate: without any, nothing is reconciled
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);
  Set(BackupName(0), StoredOption(LOAD_OPTION_ACTIVE, u"Backup", Path(kDisk2), {}, 0u), kKz);
  Order({0});
  V().FailRead(BackupName(0), kKz, EFI_DEVICE_ERROR);
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  V().ClearFaults();
  EXPECT_EQ(Order(), (std::vector<uint16_t>{0, 1}));  // 1: the stick
  EXPECT_TRUE(Option(0));
  EXPECT_TRUE(Get(BackupName(0), kKz));
}

// A backup that is there but does not parse may still be the user's only copy.
TEST_F(BootSync, BackupThatDoesNotParseKeepsTheOption) {
  Disk(kStick, true);
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);
  const Bytes damaged = {1, 0, 0, 0, 0xFF, 0xFF};
  Set(BackupName(0), damaged, kKz);
  Order({0});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<uint16_t>{0, 1}));
  EXPECT_TRUE(Option(0));
  EXPECT_EQ(Get(BackupName(0), kKz), damaged);
}

// The disk is there but its file system fails: the short form's option is not taken for one
// whose disk vanished, and keeps its place in BootOrder.
TEST_F(BootSync, ShortFormWhoseDiskCannotBeReadIsKept) {
  Disk(kDisk);
  auto fs = M.AddFileSystemOn(Disk(kPart), {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);
  Order({0});
  const auto before = V().All();
  for (bool openFails : {true, false}) {
    SCOPED_TRACE(openFails ? "the volume does not open" : "the medium fails under the file");
    Restore(before);
    fs->FailOpen = openFails;
    fs->ReadStatus = openFails ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    EXPECT_EQ(Sync(), EFI_SUCCESS);
    EXPECT_EQ(Get(BootName(0)), before.at({kGlobal, BootName(0)}).Data);
    ASSERT_FALSE(Order().empty());
    EXPECT_EQ(Order()[0], 0u);
  }
}

// An option for the whole partition boots its removable-media loader: when that file is there
// but cannot be read, the disk has not lost its loader and the option stays.
TEST_F(BootSync, WholePartitionShortFormWhoseLoaderCannotBeReadIsKept) {
  Disk(kDisk);
  auto fs = M.AddFileSystemOn(Disk(kPart), {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
  const Bytes hd = Path(kPart), disk = Path(kDisk);
  const Bytes wholePartition =
      kzhost::AppendPath(Bytes{0x7F, 0xFF, 4, 0}, Bytes(hd.begin() + (disk.size() - 4), hd.end() - 4));
  Store(0, u"Windows Boot Manager", wholePartition, {}, 0);
  Order({0});
  const Bytes stored = *Get(BootName(0));
  fs->ReadStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Get(BootName(0)), stored);
  ASSERT_FALSE(Order().empty());
  EXPECT_EQ(Order()[0], 0u);
}

// After a merge the disk's one option is the short form. A run in which the disk does not read
// cannot tell it is the same disk: it changes nothing, and adds no second option for it.
TEST_F(BootSync, MergedDiskThatCannotBeReadGetsNoSecondOption) {
  Disk(kDisk);
  auto fs = M.AddFileSystemOn(Disk(kPart), {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
  Store(0, u"Windows Boot Manager", ShortForm(), {}, KZ_OPTION_FLAG_MERGED);
  Order({0});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  ASSERT_EQ(Order(), (std::vector<uint16_t>{0}));
  const size_t writes = V().TotalWrites();
  for (bool openFails : {true, false}) {
    SCOPED_TRACE(openFails ? "the volume does not open" : "the medium fails under the file");
    fs->FailOpen = openFails;
    fs->ReadStatus = openFails ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    EXPECT_EQ(Sync(), EFI_SUCCESS);
    EXPECT_EQ(Order(), (std::vector<uint16_t>{0}));
    EXPECT_FALSE(Option(1));
    EXPECT_EQ(V().TotalWrites(), writes);
  }
}

// Firmware out of pool at any one allocation of a run: a short form of a disk that is there
// keeps its option and its place, and no option is listed twice.
TEST_F(BootSync, PoolFailureAnywhereKeepsTheOptionsOfPresentDisks) {
  BootableDisk();
  Disk(kStick, true);
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);
  Store(1, u"USB Device", Path(kStick), Tag(), KZ_OPTION_FLAG_REMOVABLE);
  Order({0, 1});
  const auto before = V().All();
  auto check = [&](size_t n, bool failed) {
    if (!failed) return;
    SCOPED_TRACE("allocation " + std::to_string(n));
    auto order = Order();
    EXPECT_TRUE(Option(0));
    EXPECT_TRUE(std::find(order.begin(), order.end(), 0) != order.end());
    EXPECT_EQ(Naming(Path(kStick)), 1u);
    for (size_t i = 0; i < order.size(); ++i)
      for (size_t j = i + 1; j < order.size(); ++j) {
        auto a = Option(order[i]), b = Option(order[j]);
        EXPECT_FALSE(a && b && a->SameOption(*b)) << order[i] << " and " << order[j] << " are one option";
      }
  };
  const size_t failures = M.SweepPoolFailures([&] { Restore(before); }, [&] { EXPECT_EQ(Sync(), EFI_SUCCESS); }, check);
  EXPECT_GT(failures, 10u);
}

// A write that fails (the store is full) during a merge: the twin is deleted only once its
// stored form is kept in the backup.
TEST_F(BootSync, FailedWriteAnywhereInAMergeLosesNoStoredForm) {
  BootableDisk();
  const Bytes shortOption = StoredOption(LOAD_OPTION_ACTIVE, u"Windows Boot Manager", ShortForm(), {}, 0u);
  const Bytes twin = StoredOption(LOAD_OPTION_ACTIVE, u"Hard Drive", Path(kDisk), Tag(), KZ_OPTION_FLAG_FIXED);
  Set(BootName(0), shortOption);
  Set(BootName(1), twin);
  Order({0, 1});
  const auto before = V().All();
  for (size_t n = 1;; ++n) {
    Restore(before);
    const size_t start = V().TotalWrites();
    V().FailWrite(n, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Sync(), EFI_SUCCESS);
    V().ClearFaults();
    if (V().TotalWrites() - start < n) break;
    SCOPED_TRACE("write " + std::to_string(n));
    EXPECT_TRUE(Get(BootName(1)) == twin || Get(BackupName(0), kKz) == twin);
    EXPECT_TRUE(Option(0));
  }
}

TEST_F(BootSync, RenamedDiskRenamesOnlyItsMaintainedOption) {
  auto disk = Disk(kDisk);
  M.AddDiskInfo(disk, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("New Disk"));
  UINTN count = 0;
  LoadOptionRecord *e = EnumerateBootCandidates(&count);
  ASSERT_EQ(count, 1u);
  const std::u16string now(e[0].Description);
  FreeLoadOptions(e, count);
  ASSERT_NE(now.find(u"New Disk"), std::u16string::npos);

  // Active and hidden: pruning keeps it (no backup), renaming rewrites it exactly active.
  Store(0, u"Old Disk", Path(kDisk), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_FIXED,
        LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
  Store(1, u"Old Disk", Path(kDisk), Tag(), KZ_OPTION_FLAG_FIXED);  // not maintained
  Store(2, u"Old Disk", Path(kDisk), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_SYNC_KEEP | KZ_OPTION_FLAG_FIXED);
  Store(3, u"Old Disk", Path(kDisk), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE);  // other class
  Order({0, 1, 2, 3});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Description(0), now);
  EXPECT_EQ(Option(0)->Attributes, LOAD_OPTION_ACTIVE) << "rewritten active";
  EXPECT_EQ(Description(2), u"Old Disk");
  EXPECT_EQ(Description(3), u"Old Disk");
  // Option 1 is tagged and its device has no identical candidate: it leaves the order.
  EXPECT_EQ(Order(), (std::vector<uint16_t>{0, 2, 3}));
  EXPECT_EQ(Naming(Path(kDisk)), 3u) << "the renamed option covers the disk: nothing added";
}

TEST_F(BootSync, NetworkBootOffDropsTaggedNetworkOptions) {
  M.AddLoadFile(kNic, [](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &) { return EFI_NOT_FOUND; });
  for (uint8_t network : {1, 0}) {
    SCOPED_TRACE(network);
    Set(u"KZ_BootOptions", Bytes{network, 0, 0, 0, 1, 1}, kKz);
    Store(0, u"IPV4 Network", Path(kNic), Tag(), 0);
    Store(1, u"IPV4 Network", Path(kNic), Tag(), KZ_OPTION_FLAG_SYNC);
    Store(2, u"PXE by hand", Path(kNic), {}, 0);  // untagged, not short-form: not reconciled
    Order({0, 1, 2});
    EXPECT_EQ(Sync(), EFI_SUCCESS);
    if (network) EXPECT_EQ(Order(), (std::vector<uint16_t>{0, 1, 2}));
    else EXPECT_EQ(Order(), (std::vector<uint16_t>{1, 2}));
  }
}

// A network option's description carries its driver's controller name. Out of pool while the
// name is looked up, the run cannot describe the device as before: it changes nothing, rather
// than dropping the option from BootOrder and adding a second one for the device.
TEST_F(BootSync, NetworkControllerNameNotLookedUpChangesNothing) {
  static EFI_PCI_IO_PROTOCOL pciIo{};
  static char languages[] = "en";
  static CHAR16 name[] = u"Kz Gigabit";
  static EFI_COMPONENT_NAME2_PROTOCOL names{};
  names.SupportedLanguages = languages;
  names.GetControllerName = [](EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, const CHAR8 *, CHAR16 **out)
                                EFIAPI -> EFI_STATUS {
    *out = name;
    return EFI_SUCCESS;
  };
  EFI_HANDLE pci = M.NewHandleWithPath("PciRoot(0x0)/Pci(0x3,0x0)");
  M.InstallProtocol(pci, &pciIo);
  EFI_HANDLE driver = M.InstallProtocol(nullptr, &names);
  auto nic = M.AddLoadFile(kNic, [](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &) { return EFI_NOT_FOUND; });
  VOID *iface = nullptr;
  const EFI_GUID pciGuid = ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value;
  ASSERT_EQ(gBS->OpenProtocol(pci, &pciGuid, &iface, driver, pci, 0x10), EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(pci, &pciGuid, &iface, driver, nic->Handle(), 0x08), EFI_SUCCESS);
  Order({});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  ASSERT_EQ(Order(), (std::vector<uint16_t>{0}));
  const std::u16string described = Description(0);
  ASSERT_NE(described.find(u" - Kz Gigabit"), std::u16string::npos);
  const auto before = V().All();
  auto check = [&](size_t n, bool failed) {
    if (!failed) return;
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(Order(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(Description(0), described);
    EXPECT_FALSE(Option(1));
  };
  const size_t failures = M.SweepPoolFailures([&] { Restore(before); }, [&] { EXPECT_EQ(Sync(), EFI_SUCCESS); }, check);
  EXPECT_GT(failures, 3u);
}

TEST_F(BootSync, ExcludedDescriptionsAreUntouched) {
  Exclude({u"Keep Me"});
  Disk(kDisk);
  Store(0, u"Keep Me", Path(kStick), Tag(), KZ_OPTION_FLAG_REMOVABLE);                   // gone, tagged
  Store(1, u"Keep Me", Path(kDisk), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_FIXED);  // would be renamed
  Order({0, 1});
  EXPECT_EQ(Sync(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<uint16_t>{0, 1, 2}));  // the disk gets its own option
  EXPECT_EQ(Description(1), u"Keep Me");
  EXPECT_EQ(Description(2), u"Hard Drive");
}

TEST_F(BootSync, NodeCoverAndSamePath) {
  struct Case {
    const char *A, *B;
    bool Cover;
  } cases[] = {{kDisk, kPart, true},
               {"PciRoot(0x0)/Pci(0x1F,0x2)", "Pci(0x1F,0x2)/PciRoot(0x0)", true},
               {"Pci(0x1F,0x2)/Pci(0x1F,0x2)", "Pci(0x1F,0x2)/PciRoot(0x0)", false},
               {kPart, kDisk, false},
               {kStick, kDisk, false}};
  for (auto &c : cases) {
    Bytes a = Path(c.A), b = Path(c.B);
    EXPECT_EQ(SyncNodeCover(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(a.data()),
                            reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(b.data())),
              c.Cover)
        << c.A << " in " << c.B;
  }
}

// ---- power cuts

class BootSyncPowerCut : public BootSync {};

TEST_F(BootSyncPowerCut, EveryWriteOfAMergeDropRestoreRenameAndAdd) {
  BootableDisk();
  auto disk2 = Disk(kDisk2);
  M.AddDiskInfo(disk2, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("Renamed Disk"));
  Disk(kStick2, true);                                                // new: gets an option
  Store(0, u"Windows Boot Manager", ShortForm(), {}, 0);              // merged with 1
  Store(1, u"Hard Drive", Path(kDisk), Tag(), KZ_OPTION_FLAG_FIXED);  // the twin
  Store(2, u"Old stick", Path(kStick), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE, 0);  // dropped
  Store(3, u"Old stick 2", Path(kStick), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_REMOVABLE);   // restored
  Set(BackupName(3), StoredOption(LOAD_OPTION_ACTIVE, u"Restored", Path(kDisk2), {}, 0u), kKz);
  Store(4, u"Old name", Path(kDisk2), Tag(), KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_FIXED);  // renamed
  Order({0, 1, 2, 3, 4});
  Set(u"KZ_UefiBootOrder", OrderTable({5, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, 1, {1, 1, 1, 1, 1}}), kKz);
  Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);

  kzhost::PowerCutScenario s;
  s.PowerOn = [this](kzhost::Machine &) { PowerOn(); };
  s.Operation = [](kzhost::Machine &m) { return m.RunScenario([] { return SyncBootOptions(); }); };
  s.NextBoot = [](kzhost::Machine &) {
    UINTN count = 0;
    LoadOptionRecord *list = nullptr;
    if (!EFI_ERROR(GetBootOptions(&list, &count))) FreeLoadOptions(list, count);
  };
  s.Check = [this](kzhost::Machine &m, const kzhost::PowerCutRun &run) {
    // 0 is merged, 3 restored from its backup, 4 renamed: each stays the option of its number.
    kzhost::CheckBootOptionInvariantsWithRewrites(m, run, {0, 3, 4});
    SCOPED_TRACE(run.Cut.Text());
    // No option listed twice under two numbers.
    auto order = Order();
    for (size_t i = 0; i < order.size(); ++i)
      for (size_t j = i + 1; j < order.size(); ++j) {
        auto a = Option(order[i]), b = Option(order[j]);
        EXPECT_FALSE(a && b && a->SameOption(*b)) << order[i] << " and " << order[j] << " are one option";
      }
    // The disks that were there before are still named by a listed option.
    EXPECT_GE(Naming(Path(kDisk)) + NamingShortForm(), 1u);
    EXPECT_GE(Naming(Path(kDisk2)), 1u);
  };
  const size_t writes = kzhost::SweepPowerCuts(M, s);
  EXPECT_GE(writes, 8u);
}

}  // namespace
