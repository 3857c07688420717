// BitLocker detection on the boot target, the reduced-boot-path test and the memory-type
// bookkeeping done before a boot.
#include "TestLoadOptionFixture.h"

using namespace boltest;

// Builds small disk images, device paths, CMOS bytes and hand-off block lists in memory, gives
// them to the fake machine and checks what the boot code concludes from them. The disk tests ask
// about an image first directly through its Block I/O protocol, then through a load option whose
// path has to lead to the device. The memory-type tests install a previous and a current table as
// configuration tables, call UpdateMemoryTypeInformation and read back the variable it stores.
// Those tables are installed by address, so the buffers behind them must outlive the call.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const char *kSata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

// The smallest sector the tests expect to be taken for BitLocker: the signature at offset 3 and
// zeros after it, apart from the little-endian 0x0200 (512) at 0x0B. Tests spoil single bytes of
// it to get near misses.
Bytes BitLockerSector() {
  Bytes s(512, 0);
  std::memcpy(&s[3], "-FVE-FS-", 8);
  s[0x0B] = 0x00;
  s[0x0C] = 0x02;  // bytes per sector; outside the checked fields
  return s;
}

// A disk of Sectors sectors with MBR entry start LBAs and BitLocker sectors at the given LBAs.
Bytes Disk(size_t sectors, std::vector<uint32_t> starts, std::vector<size_t> bitlocker) {
  Bytes d(sectors * 512, 0);
  // The start LBA of MBR entry i lies at 0x1C6 + 16 * i, low byte first. Entry 1 with start 3
  // gives d[0x1D6] = 3 and three zero bytes. The table has room for four entries; a fifth would be
  // written past the sector's signature.
  for (size_t i = 0; i < starts.size(); ++i)
    for (int b = 0; b < 4; ++b) d[0x1C6 + 16 * i + b] = static_cast<uint8_t>(starts[i] >> (8 * b));
  // Each LBA must be below the sector count, since the copy does not check it. LBA 0 would replace
  // the whole first sector, partition table included.
  for (size_t lba : bitlocker) {
    Bytes s = BitLockerSector();
    std::copy(s.begin(), s.end(), d.begin() + lba * 512);
  }
  // Written last, so the MBR signature is there even if a sector was copied over LBA 0.
  d[510] = 0x55;
  d[511] = 0xAA;
  return d;
}

class LaunchBitLockerTest : public BolTest {
 protected:
  EFI_BLOCK_IO_PROTOCOL *BlockIoOf(EFI_HANDLE h) {
    return static_cast<EFI_BLOCK_IO_PROTOCOL *>(M.GetProtocol(h, ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value));
  }
};

TEST_F(LaunchBitLockerTest, DiskScanReadsMbrPartitionsAndSectorZero) {
  Bytes nearMiss = Disk(8, {2, 4, 5, 6}, {2});
  // Changes one byte at offset 0x0E of LBA 2, the sector the first entry points to. The signature
  // stays intact, so a FALSE here shows that the signature alone is not enough.
  nearMiss[2 * 512 + 0x0E] = 1;
  Bytes sectorZero = Disk(8, {2, 4, 5, 6}, {});
  Bytes s = BitLockerSector();
  std::copy(s.begin(), s.begin() + 0x40, sectorZero.begin());  // keep the partition table
  struct Case {
    const char *Name;
    Bytes Image;
    BOOLEAN Want;
  } cases[] = {
      {"BitLocker in the second partition", Disk(8, {1, 3, 0, 0}, {3}), TRUE},
      {"protective MBR: only LBA 1 is looked at", Disk(8, {1, 0, 0, 0}, {5}), FALSE},
      {"volume at sector 0 with four partitions", sectorZero, TRUE},
      {"entry beyond the disk, nothing found", Disk(4, {100, 0, 0, 0}, {}), FALSE},
      {"reserved bytes not zero", nearMiss, FALSE},
      {"plain disk", Disk(8, {1, 2, 3, 4}, {}), FALSE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    auto dev = M.AddBlockDevice(kSata, c.Image);
    EXPECT_EQ(DiskHasBitLockerVolume(BlockIoOf(dev->Handle())), c.Want);
  }
  // A medium that cannot be read at all.
  auto tiny = M.AddBlockDevice("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", Bytes{}, 512);
  EXPECT_FALSE(DiskHasBitLockerVolume(BlockIoOf(tiny->Handle())));
  // A null protocol pointer has to be answered with FALSE, not dereferenced.
  EXPECT_FALSE(DiskHasBitLockerVolume(nullptr));
}

// Both devices hold the same BitLocker image, so the differing answers can come only from how the
// option's path is matched and from the stick being removable.
TEST_F(LaunchBitLockerTest, BootTargetIsTheFixedDiskOnTheOptionsPath) {
  Bytes locked = Disk(8, {2, 0, 0, 0}, {2});
  auto sata = M.AddBlockDevice(kSata, locked);
  auto stick = M.AddBlockDevice("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)", locked, 512, true);
  Bytes sataPath = sata->Path();
  // Cuts off the 4-byte end node, so that partition and file nodes can follow the disk's own
  // nodes.
  Bytes sataNodes(sataPath.begin(), sataPath.end() - 4);
  Bytes onSata = sataNodes;
  for (auto &n : {HardDrive(1, 0x0B), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), EndNode()})
    onSata.insert(onSata.end(), n.begin(), n.end());
  Bytes stickPath = stick->Path();
  Bytes onStick(stickPath.begin(), stickPath.end() - 4);
  for (auto &n : {FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), EndNode()}) onStick.insert(onStick.end(), n.begin(), n.end());
  Bytes legacy = Bbs(2, "SATA");
  // Here the disk's path keeps its end node, because nothing follows it: the result is a BBS node
  // and then the complete path of the disk.
  legacy.insert(legacy.end(), sataPath.begin(), sataPath.end());
  struct Case {
    const char *Name;
    Bytes Path;
    BOOLEAN Want;
  } cases[] = {
      {"UEFI option on the SATA disk", onSata, TRUE},
      {"removable stick is not examined", onStick, FALSE},
      {"other controller", PathOf({PciRoot(), Pci(0x17, 0), Sata(0), FileNode(u"\\A.EFI")}), FALSE},
      {"same nodes, other PCI function", PathOf({PciRoot(), Pci(0x1F, 3), Sata(0)}), FALSE},
      {"legacy option naming the disk", legacy, TRUE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    LoadOptionRecord r = Record(1, c.Path);
    EXPECT_EQ(BootTargetHasBitLocker(&r), c.Want);
    FreeLoadOption(&r);
  }
}

UINT32 gQueryValue;
EFI_STATUS gQueryStatus;
EFI_STATUS EFIAPI Query(UINT32 *Value) {
  // The value is passed in as well as out: the caller must have set it to 5 before asking.
  EXPECT_EQ(*Value, 5u);
  *Value = gQueryValue;
  return gQueryStatus;
}

// The query protocol and the full-boot marker are installed once and stay for the later rows, so
// the row order matters: rows without a query come first and the marker row is last. CMOS 0xFE
// against 0x01 shows that bit 0 decides. A failing query does not count, even though it returned
// 2, which would otherwise give FALSE.
TEST_F(LaunchBitLockerTest, ReducedBootPath) {
  static KzBootPathQueryProtocol query{Query};
  struct Case {
    const char *Name;
    bool Marker;
    uint8_t Cmos;
    bool HasQuery;
    UINT32 Value;
    EFI_STATUS Status;
    BOOLEAN Want;
  } cases[] = {
      {"fast boot off", false, 0xFE, false, 0, EFI_SUCCESS, FALSE},
      {"fast boot, no query service", false, 0x01, false, 0, EFI_SUCCESS, TRUE},
      {"query says 1", false, 0x01, true, 1, EFI_SUCCESS, TRUE},
      {"query says 2", false, 0x01, true, 2, EFI_SUCCESS, FALSE},
      {"query fails", false, 0x01, true, 2, EFI_DEVICE_ERROR, TRUE},
      {"full boot requested", true, 0x01, true, 1, EFI_SUCCESS, FALSE},
  };
  EFI_HANDLE queryHandle = nullptr, marker = nullptr;
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    M.ExtCmos[0x6B] = c.Cmos;
    gQueryValue = c.Value;
    gQueryStatus = c.Status;
    if (c.HasQuery && !queryHandle)
      queryHandle = M.InstallProtocol(nullptr, ProtocolGuidOf<KzBootPathQueryProtocol>::Value, &query);
    if (c.Marker && !marker) marker = M.InstallMarker(gFullBootMarkerGuid);
    EXPECT_EQ(IsReducedBootPath(), c.Want);
  }
}

// ---- memory-type bookkeeping

struct PiPcdState {
  BOOLEAN ResetOnChange = FALSE;
} gPiPcd;
BOOLEAN EFIAPI PiGetBool(const EFI_GUID *Space, UINTN Token) {
  return *Space == gKzPlatformTokenSpaceGuid && Token == 2 ? gPiPcd.ResetOnChange : FALSE;
}

class MemoryTypeTest : public BolTest {
 protected:
  Bytes hobs, current;
  // Builds a three-block list: a 56-byte hand-off block, a GUID block with the previous settings
  // and an end block. The GUID block's length is 24 bytes of header and GUID plus 8 per entry,
  // terminator included, so two entries give 24 + 8 * 3 = 48. Both buffers are members because the
  // installed tables point into them; a second call refills them and installs them again.
  void Install(UINT32 bootMode, std::vector<std::pair<UINT32, UINT32>> previous,
               std::vector<std::pair<UINT32, UINT32>> now) {
    hobs.clear();
    Put16(hobs, 1);  // handoff
    Put16(hobs, 56);
    Put32(hobs, 0);
    Put32(hobs, 9);  // version
    Put32(hobs, bootMode);
    hobs.resize(56, 0);
    Put16(hobs, 4);  // GUID extension
    Put16(hobs, static_cast<uint16_t>(24 + 8 * (previous.size() + 1)));
    Put32(hobs, 0);
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&gEfiMemoryTypeInformationGuid);
    hobs.insert(hobs.end(), g, g + 16);
    for (auto &[t, p] : previous) Put32(hobs, t), Put32(hobs, p);
    Put32(hobs, 15), Put32(hobs, 0);
    Put16(hobs, 0xFFFF);
    Put16(hobs, 8);
    Put32(hobs, 0);
    current.clear();
    for (auto &[t, p] : now) Put32(current, t), Put32(current, p);
    Put32(current, 15), Put32(current, 0);
    SealHobList(hobs);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, hobs.data()), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, current.data()), EFI_SUCCESS);
  }
  static Bytes Entries(std::vector<std::pair<UINT32, UINT32>> e) {
    Bytes b;
    for (auto &[t, p] : e) Put32(b, t), Put32(b, p);
    Put32(b, 15), Put32(b, 0);
    return b;
  }
  // Takes the tables out while the fixture's buffers still exist, so no table entry is left
  // pointing at freed memory.
  void TearDown() override {
    gBS->InstallConfigurationTable(&gEfiHobListGuid, nullptr);
    gBS->InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, nullptr);
    BolTest::TearDown();
  }
};

// The expected values follow from two sums. A previous count above one and a half times the usage
// is a fall (100 > 75), which is kept in boot mode 0 but becomes 50 + 12 = 62 in mode 4. Usage
// above the previous count gets a quarter more, 20 + 5 = 25. For 0xB0000000 one and a half times
// is 0x108000000; cut to 32 bits it would look like a fall from 0xFFFFFFFF.
TEST_F(MemoryTypeTest, NextSettingsFollowUsage) {
  struct Case {
    const char *Name;
    UINT32 BootMode;
    UINT32 Previous, Current, Want;
  } cases[] = {
      {"usage fell well below: keep", 0, 100, 50, 100},
      {"usage fell well below, default settings", 4, 100, 50, 62},
      {"usage grew: add a quarter", 0, 10, 20, 25},
      {"usage steady", 0, 40, 40, 40},
      {"tiny counts become 4", 0, 3, 2, 4},
      {"nothing used stays 0", 0, 0, 0, 0},
      // Page counts near 2^32: the sums must not wrap in 32 bits.
      {"growth past 2^32 stops at the top", 0, 0x10, 0xF0000000u, 0xFFFFFFFFu},
      {"a half more than the top is no fall", 4, 0xFFFFFFFFu, 0xB0000000u, 0xFFFFFFFFu},
      {"steady at the top", 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Without a stored variable even an unchanged result has to be written, which lets the steady
    // rows be checked as well.
    V().Remove(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);
    // The current table lists the types in the opposite order, so entries must be matched by type
    // and not by position. The result keeps the order of the previous settings.
    Install(c.BootMode, {{EfiBootServicesData, c.Previous}, {EfiACPIReclaimMemory, 7}},
            {{EfiACPIReclaimMemory, 7}, {EfiBootServicesData, c.Current}});
    UpdateMemoryTypeInformation();
    EXPECT_EQ(Get(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid),
              Entries({{EfiBootServicesData, c.Want}, {EfiACPIReclaimMemory, 7}}));
    EXPECT_EQ(V().Attributes(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid), KZ_VAR_NV_BS);
  }
  EXPECT_TRUE(M.Resets().empty());
}

// A block whose length runs over the end block the hand-off header names must not lead the walk
// to the bytes behind the list: here the previous settings a damaged length would reach.
TEST_F(MemoryTypeTest, NoBlockIsReadPastTheEndOfTheList) {
  Install(0, {{EfiBootServicesData, 40}}, {{EfiBootServicesData, 400}});
  Bytes list;
  Put16(list, 1), Put16(list, 56), Put32(list, 0), Put32(list, 9), Put32(list, 0);
  list.resize(56, 0);
  // From offset 56 a length of 32 leads to 88, just past the end block at 80 and exactly onto the
  // settings block. Following it would find 40 pages before and 400 now, and store 500.
  Put16(list, 3), Put16(list, 32), Put32(list, 0);  // 24 bytes of resource block, length says 32
  list.resize(80, 0);
  Put16(list, 0xFFFF), Put16(list, 8), Put32(list, 0);
  list.insert(list.end(), hobs.begin() + 56, hobs.end());  // the settings block and its own end
  // Taken after the last insert, since growing the vector can move its bytes. The hand-off block
  // holds the address of the end block at offset 48.
  const uint64_t end = reinterpret_cast<uintptr_t>(list.data()) + 80;
  std::memcpy(list.data() + 48, &end, sizeof end);
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, list.data()), EFI_SUCCESS);
  UpdateMemoryTypeInformation();
  EXPECT_FALSE(Get(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid).has_value());
  EXPECT_EQ(V().TotalWrites(), 0u);
}

TEST_F(MemoryTypeTest, WritesOnlyOnChangeAndResetsWhenAsked) {
  static EFI_PCD_PROTOCOL pcd{};
  pcd.GetBool = PiGetBool;
  M.InstallProtocol(nullptr, ProtocolGuidOf<EFI_PCD_PROTOCOL>::Value, &pcd);
  gPiPcd.ResetOnChange = TRUE;
  Bytes stored = Entries({{EfiBootServicesData, 40}});
  Set(u"MemoryTypeInformation", stored, gEfiMemoryTypeInformationGuid, KZ_VAR_NV_BS);

  Install(0, {{EfiBootServicesData, 40}}, {{EfiBootServicesData, 40}});
  // Counted after the test's own Set, so later differences come from the code under test.
  size_t writes = V().TotalWrites();
  UpdateMemoryTypeInformation();
  EXPECT_EQ(V().TotalWrites(), writes);  // unchanged and present: nothing to do
  EXPECT_TRUE(M.Resets().empty());

  Install(0x20, {{EfiBootServicesData, 40}}, {{EfiBootServicesData, 400}});
  UpdateMemoryTypeInformation();
  EXPECT_EQ(V().TotalWrites(), writes);  // recovery boot: left alone

  Install(0, {{EfiBootServicesData, 40}}, {{EfiBootServicesData, 400}});
  // This is the call expected to request a reset, so it runs inside RunScenario. The usage of 400
  // grows by a quarter to 500, which differs from the stored 40.
  M.RunScenario([] {
    UpdateMemoryTypeInformation();
    return EFI_SUCCESS;
  });
  EXPECT_EQ(Get(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid), Entries({{EfiBootServicesData, 500}}));
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0].Type, EfiResetCold);
}

}  // namespace
