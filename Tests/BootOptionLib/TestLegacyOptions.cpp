// Legacy (BBS) boot options against a CSM model whose BBS table holds real 69-byte records with
// their strings in the real-mode area: descriptions, the option's path and flags, and the
// refresh's re-pairing, purge, maintained options, KZ_LegacyBootOrder upkeep and power cuts.
#include "TestLoadOptionFixture.h"

#include <cstring>
#include <map>

#include "BootOptionLib/Legacy.h"
#include "Csm.h"
#include "PowerCut.h"

using namespace boltest;
using kzhost::BbsEntry;
using kzhost::PciLocation;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

constexpr PciLocation kSataAt{0, 0x1F, 2}, kUsbAt{0, 0x14, 0}, kNicAt{0, 3, 0}, kNic2At{0, 4, 0};
enum : size_t { kDisk = 0, kCd = 1, kUsb = 18, kNic = 22, kTableSize = 24 };

std::u16string BootName(uint16_t n) {
  const char16_t *hex = u"0123456789ABCDEF";
  std::u16string s = u"Boot";
  for (int i = 3; i >= 0; --i) s.push_back(hex[(n >> (4 * i)) & 0xF]);
  return s;
}

std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

class LegacyTest : public BolTest {
 protected:
  kzhost::CsmModel csm{M};
  bool withCsm = true;

  // No option exists yet when this ends: tests that need them call Refresh, after adjusting the
  // table or strings where necessary. The CD-ROM holds a blank disc, which is enough here, because
  // the refresh stores an option for the drive without a bootable medium.
  void SetUp() override {
    BolTest::SetUp();
    M.AddPciDevice("PciRoot(0x0)/Pci(0x1F,0x2)", kSataAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x14,0x0)", kUsbAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", kNicAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x4,0x0)", kNic2At, Bytes(64, 0));
    auto disk = M.AddBlockDevice("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", Bytes(4096, 0));
    M.AddDiskInfo(disk, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("KZ SSD"));
    auto cd = M.AddBlockDevice("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", Bytes(4096, 0), 2048, true);
    M.AddDiskInfo(cd, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("KZ DVD"));

    csm.Table.assign(kTableSize, BbsEntry(BBS_IGNORE_ENTRY, 0, {}));
    csm.Table[kDisk] = BbsEntry(0, BBS_HARDDISK, kSataAt, 1, 6, 0x10, 0xFFFF);
    csm.Table[kCd] = BbsEntry(1, BBS_CDROM, kSataAt, 1, 6, 0x11, 0xFFFF);
    csm.Table[kUsb] = BbsEntry(2, BBS_USB, kUsbAt, 0x0C, 3);
    csm.Table[kNic] = BbsEntry(3, BBS_EMBED_NETWORK, kNicAt, 2, 0);
    csm.SetMfgString(kDisk, "KZ SSD 512GB");
    csm.SetMfgString(kCd, "KZ DVD-RW");
    csm.SetDescString(kUsb, "USB Stick");
    csm.SetMfgString(kNic, "KZ PXE");
    csm.SetDescString(kNic, "Slot 1");
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    PowerOn(M);
  }

  // Runs at the start and again after a modelled power loss. Module state lives in the test
  // process and would outlast the cycle, so the cached policy is zeroed. The image handle is set
  // after BindKit, which resets it to null.
  void PowerOn(kzhost::Machine &m) {
    std::memset(&KzBootPolicy, 0, sizeof(KzBootPolicy));
    BindKit();
    gImageHandle = m.FindImage("firmware");
    if (withCsm) csm.Install();
  }

  void Refresh() {
    M.RunScenario([] {
      RefreshLegacyBootOptions();
      return EFI_SUCCESS;
    });
  }

  std::vector<uint16_t> Order() {
    std::vector<uint16_t> o;
    if (auto b = Get(u"BootOrder"))
      for (size_t i = 0; i + 1 < b->size(); i += 2) o.push_back(Get16(*b, i));
    return o;
  }
  // The stored legacy options by number: description, BBS index, flags.
  struct Seen {
    std::u16string Description;
    uint16_t Index;
    uint32_t Flags;
    Bytes Path;
  };
  // Follows BootOrder, so a stored option the order does not list stays unseen. A listed one that
  // is missing, does not parse or has no BBS index is left out, which lets callers find such
  // numbers by comparing with Order(). The map runs by option number, not by boot order.
  std::map<uint16_t, Seen> Options() {
    std::map<uint16_t, Seen> out;
    for (uint16_t n : Order()) {
      auto b = Get(BootName(n));
      if (!b) continue;
      auto o = kzhost::ParseStoredLoadOption(*b);
      if (!o || o->OptionalData.size() < 2) continue;
      std::u16string d;
      // The bound drops the terminator: "AB" is stored as six bytes, and i takes only 0 and 2.
      for (size_t i = 0; i + 3 < o->Description.size(); i += 2) d.push_back(char16_t(Get16(o->Description, i)));
      out[n] = {d, Get16(o->OptionalData, 0), o->Flags.value_or(0), o->FilePath};
    }
    return out;
  }
  std::vector<uint16_t> Indexes() {
    std::vector<uint16_t> v;
    for (auto &[n, s] : Options()) v.push_back(s.Index);
    return v;
  }
  std::u16string Description(const BBS_TABLE &e) {
    CHAR16 buf[KZ_LEGACY_DESCRIPTION_BYTES / 2];
    BuildLegacyDescription(&e, sizeof buf, buf);
    return buf;
  }
};

// ---- descriptions

TEST_F(LegacyTest, DescriptionsFromRealModeStrings) {
  // Long enough for either part to overflow the limit: the manufacturer fills 59 characters, the
  // colon is the 60th and nothing of the description fits.
  const std::string longText(80, 'x');
  // One string for both addresses. The builder compares addresses, not text: two copies of "Same"
  // give "Same: Same", one shared copy gives "Same".
  const UINT32 shared = csm.PlaceString("Same");
  struct Case {
    const char *Name;
    UINT16 Type;
    std::optional<std::string> Mfg, Desc;
    std::u16string Expected;
  } cases[] = {
      {"no strings", BBS_PCMCIA, {}, {}, u"PCMCIAe"},
      {"no strings, unknown type", 0x42, {}, {}, u"Unknown"},
      {"manufacturer only", BBS_HARDDISK, "KZ SSD", {}, u"KZ SSD"},
      {"description only", BBS_HARDDISK, {}, "Port 0", u": Port 0"},
      {"both", BBS_EMBED_NETWORK, "KZ PXE", "Slot 1", u"KZ PXE: Slot 1"},
      {"same text at two addresses", BBS_CDROM, "Same", "Same", u"Same: Same"},
      {"long strings stop at 60 characters", BBS_HARDDISK, longText, longText, Wide(std::string(59, 'x') + ":")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    BBS_TABLE e = BbsEntry(0, c.Type, {});
    if (c.Mfg) kzhost::CsmModel::SetAddress(e, false, csm.PlaceString(*c.Mfg));
    if (c.Desc) kzhost::CsmModel::SetAddress(e, true, csm.PlaceString(*c.Desc));
    EXPECT_EQ(Description(e), c.Expected);
  }
  SCOPED_TRACE("equal addresses");
  BBS_TABLE e = BbsEntry(0, BBS_CDROM, {});
  kzhost::CsmModel::SetAddress(e, false, shared);
  kzhost::CsmModel::SetAddress(e, true, shared);
  EXPECT_EQ(Description(e), u"Same");
}

TEST_F(LegacyTest, StringReadsStopAtOneMebibyte) {
  // Text that runs past 1 MiB is cut there; an address beyond it (segment 0xFFFF) reads nothing.
  csm.PlaceString("ABCDEFGH", 0xFFFFC);
  BBS_TABLE e = BbsEntry(0, BBS_HARDDISK, {});
  // Segment times 16 plus offset: 0xFFFF0 + 0xC is 0xFFFFC, four bytes below 1 MiB, so only ABCD
  // is read.
  kzhost::CsmModel::SetAddress(e, false, (0xFFFFu << 16) | 0xC);  // 0xFFFFC
  kzhost::CsmModel::SetAddress(e, true, (0xFFFFu << 16) | 0x20);  // 0x10FFF0... past the area
  // The second address is set and differs from the first, so the separator is written although its
  // text reads as empty.
  EXPECT_EQ(Description(e), u"ABCD: ");
  // A small buffer truncates the result.
  CHAR16 small[4];
  BuildLegacyDescription(&e, sizeof small, small);
  EXPECT_EQ(std::u16string(small), u"ABC");
}

// ---- options built by the refresh

TEST_F(LegacyTest, RefreshStoresOneOptionPerBootableEntry) {
  csm.Table[kCd].BootPriority = BBS_UNPRIORITIZED_ENTRY;  // qualifies
  // The priorities of slots 5 and 6 bar them from getting an option. Slot 7 has a usable priority
  // but no device to take a path from, so four options remain.
  csm.Table[5] = BbsEntry(BBS_DO_NOT_BOOT_FROM, BBS_HARDDISK, kSataAt, 1, 6, 0x10, 0xFFFF);
  csm.Table[6] = BbsEntry(BBS_LOWEST_PRIORITY, BBS_HARDDISK, kSataAt, 1, 6, 0x10, 0xFFFF);
  csm.Table[7] = BbsEntry(4, BBS_HARDDISK, kSataAt, 1, 6, 0x12, 0xFFFF);  // no disk on port 2
  Refresh();
  auto opts = Options();
  ASSERT_EQ(opts.size(), 4u);
  std::map<uint16_t, Seen> byIndex;
  for (auto &[n, s] : opts) byIndex[s.Index] = s;
  EXPECT_EQ(byIndex[kDisk].Description, u"KZ SSD 512GB");
  EXPECT_EQ(byIndex[kDisk].Flags, 0x10u);
  EXPECT_EQ(byIndex[kCd].Flags, 0x8u) << "a CD-ROM is removable media";
  EXPECT_EQ(byIndex[kUsb].Description, u": USB Stick");
  EXPECT_EQ(byIndex[kNic].Description, u"KZ PXE: Slot 1");

  // BBS node with the ASCII description, then the device's own path and the tails.
  auto bbs = [](uint16_t type, const char *d) {
    // The fixture's Bbs() writes zero status flags, while the refresh stores the enabled status,
    // so the node is built here.
    Bytes p;
    Put16(p, type);
    Put16(p, BBS_STATUS_ENABLED);
    for (const char *c = d; *c; ++c) p.push_back(uint8_t(*c));
    p.push_back(0);
    return Node(5, 1, p);
  };
  // The disk's path comes from the device found on port 0 and keeps its real Sata node. The USB
  // and network entries name only a controller, so their paths end in a filler node of 0xFF or
  // zero bytes.
  EXPECT_EQ(byIndex[kDisk].Path, PathOf({bbs(BBS_HARDDISK, "KZ SSD 512GB"), PciRoot(), Pci(0x1F, 2), Sata(0)}));
  EXPECT_EQ(byIndex[kUsb].Path,
            PathOf({bbs(BBS_USB, ": USB Stick"), PciRoot(), Pci(0x14, 0), Node(3, 5, {0xFF, 0xFF})}));
  EXPECT_EQ(byIndex[kNic].Path,
            PathOf({bbs(BBS_EMBED_NETWORK, "KZ PXE: Slot 1"), PciRoot(), Pci(3, 0), Node(3, 12, Bytes(23, 0))}));

  // A second refresh finds everything in place and writes nothing.
  const size_t writes = V().TotalWrites();
  Refresh();
  EXPECT_EQ(V().TotalWrites(), writes);
  EXPECT_EQ(Options().size(), 4u);
}

// The refresh has to tell a table it could not get from one that lists no devices: purging after a
// failed read would delete options whose devices are still there.
TEST_F(LegacyTest, WithoutTheProtocolOrItsTableNothingChanges) {
  Refresh();
  const auto before = V().All();
  for (bool protocol : {false, true}) {
    SCOPED_TRACE(protocol ? "GetBbsInfo fails" : "no Legacy BIOS protocol");
    withCsm = protocol;
    csm.BbsInfoStatus = protocol ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    csm.Table.resize(2);  // would purge the NIC and USB options if it were read
    // An installed protocol lasts until the machine is power-cycled; PowerOn then installs it
    // again or leaves it out. Writes are counted only after that, so set-up does not blur the
    // result.
    M.PowerCycle();
    PowerOn(M);
    const size_t writes = V().TotalWrites();
    Refresh();
    EXPECT_EQ(V().TotalWrites(), writes);
    EXPECT_EQ(V().All().size(), before.size());
  }
}

TEST_F(LegacyTest, ATableThatShrinksPurgesOptionsBeyondIt) {
  Refresh();
  ASSERT_EQ(Indexes(), (std::vector<uint16_t>{kDisk, kCd, kUsb, kNic}));
  csm.Table.resize(20);  // USB (18) stays, the NIC (22) is gone
  Refresh();
  EXPECT_EQ(Indexes(), (std::vector<uint16_t>{kDisk, kCd, kUsb}));
  // Indexes() skips options that do not read, so the order is counted separately: the deleted
  // number must have left it too.
  EXPECT_EQ(Order().size(), 3u);
  csm.Table[kCd].BootPriority = BBS_DO_NOT_BOOT_FROM;
  Refresh();
  EXPECT_EQ(Indexes(), (std::vector<uint16_t>{kDisk, kUsb}));
}

TEST_F(LegacyTest, NetworkCardMovingToAnotherIndexKeepsItsOption) {
  Refresh();
  auto before = Options();
  uint16_t number = 0;
  for (auto &[n, s] : before)
    if (s.Index == kNic) number = n;
  // Slot 23 was ignored, so the card now sits there with its strings and PCI location unchanged.
  // The refresh must pair by what the entry describes, not by its index, and rewrite the stored
  // index from 22 to 23 under the same number.
  std::swap(csm.Table[kNic], csm.Table[kNic + 1]);
  Refresh();
  auto after = Options();
  EXPECT_EQ(after.size(), before.size()) << "no second option";
  ASSERT_TRUE(after.count(number));
  EXPECT_EQ(after[number].Index, kNic + 1);
}

TEST_F(LegacyTest, ChangedModelTextReplacesOrdinaryOptionsAndRenamesMaintainedOnes) {
  Refresh();
  auto opts = Options();
  uint16_t disk = 0;
  for (auto &[n, s] : opts)
    if (s.Index == kDisk) disk = n;
  const auto order = Order();

  csm.SetMfgString(kDisk, "KZ SSD 1TB");
  Refresh();
  auto after = Options();
  // The disk's option led the order before. The checks below look at position, not at a new
  // number, because the option stored again may get the freed number back.
  ASSERT_EQ(Order().size(), order.size());
  EXPECT_NE(Order().front(), disk) << "the purge removed the ordinary option";
  EXPECT_EQ(after[Order().back()].Description, u"KZ SSD 1TB") << "stored again at the end";

  // A maintained, active option (flag bit 0) without a backup keeps its number.
  uint16_t maintained = Order().back();
  auto b = *Get(BootName(maintained));
  // Lowest byte of the trailer's flags, which start eight bytes before the end. With this flag the
  // refresh renames the option in place, where the ordinary one was deleted and stored again.
  b[b.size() - 8] |= KZ_OPTION_FLAG_SYNC;
  Set(BootName(maintained), b);
  csm.SetMfgString(kDisk, "KZ SSD 2TB");
  Refresh();
  after = Options();
  ASSERT_TRUE(after.count(maintained));
  EXPECT_EQ(after[maintained].Description, u"KZ SSD 2TB");
  EXPECT_EQ(Order().size(), order.size()) << "no second option";
}

TEST_F(LegacyTest, MaintainedOptionWithoutEntryComesBackFromItsBackupOrLeaves) {
  Refresh();
  uint16_t disk = 0;
  for (auto &[n, s] : Options())
    if (s.Index == kDisk) disk = n;
  auto stored = *Get(BootName(disk));
  auto maintained = stored;
  maintained[maintained.size() - 8] |= KZ_OPTION_FLAG_SYNC;
  // Its entry's text changed: no candidate matches it exactly any more.
  csm.SetMfgString(kDisk, "KZ SSD (renamed)");

  // The backup's name has eight hex digits and only the last is filled in, so this works for
  // numbers up to 15. The first refresh of an empty store stays below that.
  std::u16string backup = u"Boot0000000" + std::u16string(1, u"0123456789ABCDEF"[disk]);
  Set(BootName(disk), maintained);
  Set(backup, stored, kKz);
  Refresh();
  EXPECT_FALSE(Get(backup, kKz)) << "the backup was consumed";
  ASSERT_TRUE(Options().count(disk));

  // Inactive: it leaves the order, the store and the maker table.
  auto inactive = maintained;
  // Clears the active bit. The backup was used up above, so nothing is left to restore the option
  // from.
  inactive[0] = 0;  // attributes
  Set(BootName(disk), inactive);
  Set(u"KZ_LegacyBootOrder", OrderTable({1, {1}, {disk}, 1, {1}}), kKz);
  Refresh();
  // Checked by description, because the freed number may already belong to another option.
  for (auto &[n, o] : Options()) EXPECT_NE(o.Description, u"KZ SSD 512GB") << "the inactive option left";
  EXPECT_EQ(Get16(*Get(u"KZ_LegacyBootOrder", kKz), 0), 0) << "its maker-table entry went too";
}

// A stored option the store cannot read now may be a candidate's own: the refresh adds no second
// copy of it. BootNext alone names it, so the purge, which walks BootOrder, never reads it.
TEST_F(LegacyTest, AnUnreadableStoredOptionIsNotAddedAgain) {
  Refresh();
  uint16_t disk = 0;
  for (auto &[n, s] : Options())
    if (s.Index == kDisk) disk = n;
  std::vector<uint16_t> rest;
  Bytes order;
  for (uint16_t n : Order())
    if (n != disk) rest.push_back(n), Put16(order, n);
  Set(u"BootOrder", order);
  Set(u"BootNext", U16Array({disk}));
  V().FailRead(BootName(disk), kGlobal, EFI_DEVICE_ERROR);
  // Counted after the test's own writes. A refresh that took the unreadable option for a missing
  // one would store the disk again and raise the count.
  const size_t writes = V().TotalWrites();
  Refresh();
  V().ClearFaults();
  EXPECT_EQ(V().TotalWrites(), writes);
  EXPECT_EQ(Order(), rest);
}

// ---- deletion and the maker table

TEST_F(LegacyTest, DeleteRenumbersTheLegacyOrderTable) {
  Set(BootName(5), StoredOption(LOAD_OPTION_ACTIVE, u"Harddisk", PathOf({Bbs(2), PciRoot()}), {0, 0}, 0u));
  Set(BootName(6), StoredOption(LOAD_OPTION_ACTIVE, u"CDROM", PathOf({Bbs(3), PciRoot()}), {1, 0}, 0u));
  // Option 5 comes first with Order value 1 and is enabled; option 6 comes second with 2 and is
  // disabled. Removing 5 must close the gap in all three arrays.
  Set(u"KZ_LegacyBootOrder", OrderTable({2, {1, 2}, {5, 6}, 1, {1, 0}}), kKz);
  UINT16 order[] = {6, 5, 7};
  UINTN size = sizeof order;
  EXPECT_EQ(DeleteLegacyBootOption(5, order, &size), EFI_SUCCESS);
  EXPECT_FALSE(Get(BootName(5)));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(order[0], 6);
  EXPECT_EQ(order[1], 7);
  Bytes t = *Get(u"KZ_LegacyBootOrder", kKz);
  EXPECT_EQ(Get16(t, 0), 1) << "Count";
  EXPECT_EQ(t[2], 1) << "the remaining entry's Order value 2 became 1";
  EXPECT_EQ(t[3], 0);
  EXPECT_EQ(Get16(t, 27), 6);
  EXPECT_EQ(t[79], 0) << "its enabled byte moved with it";
}

// ---- power cuts

// The shared checker counts a number that the whole run freed and gave to a new option as kept;
// the removal sweep therefore checks its own invariants.
class LegacyPowerCutTest : public LegacyTest {
 protected:
  // Cuts power during one refresh, lets the next boot repair the store, then checks the result.
  // The list in present must be ascending, as the found indexes are sorted before the comparison.
  // Callers demand a minimum for the returned count, so a refresh with hardly any cut points
  // cannot pass.
  size_t Sweep(bool sharedInvariants, std::vector<uint16_t> present) {
    kzhost::PowerCutScenario s;
    s.PowerOn = [this](kzhost::Machine &m) { PowerOn(m); };
    s.Operation = [](kzhost::Machine &m) {
      return m.RunScenario([] {
        RefreshLegacyBootOptions();
        return EFI_SUCCESS;
      });
    };
    // The next boot refreshes again, as the agent does at every synchronisation.
    s.NextBoot = [](kzhost::Machine &m) {
      m.RunScenario([] {
        LoadOptionArray list;
        list.ReadBootOptions();
        RefreshLegacyBootOptions();
        return EFI_SUCCESS;
      });
    };
    s.Check = [this, sharedInvariants, present](kzhost::Machine &m, const kzhost::PowerCutRun &run) {
      SCOPED_TRACE(run.Cut.Text());
      if (sharedInvariants) kzhost::CheckBootOptionInvariants(m, run);
      for (uint16_t n : Order()) EXPECT_TRUE(Options().count(n)) << "BootOrder lists an option that does not read";
      auto got = Indexes();
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, present) << "one option per present device, none lost, none doubled";
    };
    return kzhost::SweepPowerCuts(M, s);
  }
};

// The first refresh runs outside the sweep, so the cuts hit a store that already holds four
// options. The pending changes need an index rewritten (22 to 23), the disk's option replaced and
// a new one stored for slot 19.
TEST_F(LegacyPowerCutTest, RefreshThatMovesRenamesAndAdds) {
  Refresh();
  std::swap(csm.Table[kNic], csm.Table[kNic + 1]);
  csm.SetMfgString(kDisk, "KZ SSD 1TB");
  csm.Table[kUsb + 1] = BbsEntry(5, BBS_USB, kUsbAt);
  EXPECT_GT(Sweep(true, {kDisk, kCd, kUsb, kUsb + 1, kNic + 1}), 3u);
}

TEST_F(LegacyPowerCutTest, RefreshThatAlsoRemoves) {
  Refresh();
  std::swap(csm.Table[kNic], csm.Table[kNic + 1]);
  csm.SetMfgString(kDisk, "KZ SSD 1TB");
  csm.Table[kCd].BootPriority = BBS_IGNORE_ENTRY;
  // Slot 18 goes blank and slot 19 gets a USB entry without a description string. It therefore
  // does not pass for the old stick moved by one: the old option has to go while a new one is
  // stored.
  csm.Table[kUsb] = BbsEntry(BBS_IGNORE_ENTRY, 0, {});
  csm.Table[kUsb + 1] = BbsEntry(5, BBS_USB, kUsbAt);
  EXPECT_GT(Sweep(false, {kDisk, kUsb + 1, kNic + 1}), 4u);
}

}  // namespace
