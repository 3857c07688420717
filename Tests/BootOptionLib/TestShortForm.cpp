/*
 * Tests how short boot device paths are resolved: hard-drive nodes through the HDDP variable or a
 * scan of the handles, and USB class and WWID nodes by matching devices. The disk tests install
 * fake partitions, often seed the variable, expand a short path, then compare both the resulting
 * path and the variable that is left behind. The USB tests compare lists of handles and recorded
 * connects instead. They share the fixture's fake machine and its list of connects, so counts are
 * taken or cleared just before the call that is measured.
 */
#include <array>
#include <optional>

#include "TestBootDeviceFixture.h"

using namespace bol2test;

// The Kit's entry glue wants a module; these tests call the library directly.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

constexpr uint32_t kSig = 0x12345678;

// Builds a value for the variable: the instances are joined by end-instance nodes and closed by
// one end node. Two instances A and B give A, separator, B, end; the test on i keeps a separator
// from coming first.
Bytes Hddp(const std::vector<Bytes> &instances) {
  Dp d;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i) d.EndInstance();
    d.B.insert(d.B.end(), instances[i].begin(), instances[i].end());
  }
  return d.End();
}

// The PCI device number sets where the disk sits, while signature and partition number are what a
// short path is matched on. Two partitions can thus have equal hard-drive nodes at different
// locations, which the stale-cache test depends on.
Dp Partition(uint8_t pciDev, uint32_t sig, uint32_t part = 1) {
  return Dp().Root().Pci(pciDev, 0).Sata(0).Hd(part, SIGNATURE_TYPE_MBR, sig);
}

class ShortForm : public DeviceTest {
 protected:
  std::optional<Bytes> Cache() { return m.Variables().Get(u"HDDP", kKzHddpVariableGuid); }
  void SetCache(const Bytes &b) { m.Variables().Set(u"HDDP", kKzHddpVariableGuid, KZ_VAR_NV_BS_RT, b); }
  size_t CacheWrites() { return m.Variables().Writes(u"HDDP", kKzHddpVariableGuid); }
  EFI_HANDLE AddPartition(const Dp &p) {
    return Install(Handle(p.End()), ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &Keep<FakeBlockIo>(false)->Protocol);
  }
  // The short form of the option: the hard-drive node, then a file.
  Bytes ShortPath(uint32_t sig, uint32_t part = 1) {
    return Dp().Hd(part, SIGNATURE_TYPE_MBR, sig).File(u"\\EFI\\OS\\BOOT.EFI").End();
  }
  // Works on a copy because callers go on using the same builder for the cache comparison.
  Bytes Expected(const Dp &p) { return Dp(p).File(u"\\EFI\\OS\\BOOT.EFI").End(); }
  EFI_STATUS Status = EFI_SUCCESS;
  // ExpandHardDrivePath replaces the pointer it is given: a full path on success, null on error,
  // and the check holds status and pointer to that. Only the pointer that comes back is freed
  // here, so the input belongs to the callee once the call is made. Failure gives empty bytes,
  // with the code kept in Status until the next call.
  Bytes Expand(const Bytes &shortPath) {
    EFI_DEVICE_PATH_PROTOCOL *p = PoolPath(shortPath);
    Status = ExpandHardDrivePath(&p);
    EXPECT_EQ(EFI_ERROR(Status), p == nullptr);
    if (!p) return {};
    Bytes r = PathBytes(p);
    FreePool(p);
    return r;
  }
};

TEST_F(ShortForm, ScanFindsPresentDiskAndCachesIt) {
  Dp disk = Partition(0x17, kSig, 2);
  // The foreign partition goes in first, so taking the first partition found would give the wrong
  // path.
  AddPartition(Partition(0x18, 0x9999));
  AddPartition(disk);
  EXPECT_EQ(Expand(ShortPath(kSig, 2)), Expected(disk));
  EXPECT_GE(RecursiveConnects(), 1u);
  EXPECT_EQ(Cache(), Hddp({disk.Nodes()}));
  EXPECT_EQ(m.Variables().Attributes(u"HDDP", kKzHddpVariableGuid), KZ_VAR_NV_BS_RT);
}

// "No such partition" and "could not look" are told apart: a caller may drop an option for
// the first, never for the second.
TEST_F(ShortForm, ExpansionTellsNoMatchFromAFailedSearch) {
  Dp disk = Partition(0x17, kSig);
  AddPartition(disk);
  EXPECT_EQ(Expand(ShortPath(0x0BADF00D)), Bytes{});
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Expand(Dp(disk).File(u"\\EFI\\OS\\BOOT.EFI").End()), Bytes{});
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);  // no short form
  // The first pass removes the variable before each run and so forces a scan; the second starts
  // with the variable as the scan pass left it.
  for (bool cached : {false, true}) {
    EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
    EFI_STATUS st = EFI_SUCCESS;
    const size_t failures = m.SweepPoolFailures(
        [&] {
          if (!cached) m.Variables().Remove(u"HDDP", kKzHddpVariableGuid);
          p = PoolPath(ShortPath(kSig));
        },
        [&] { st = ExpandHardDrivePath(&p); },
        [&](size_t n, bool failed) {
          FreePool(p);
          if (!failed) EXPECT_EQ(st, EFI_SUCCESS);
          else EXPECT_NE(st, EFI_NOT_FOUND) << "allocation " << n << (cached ? " (cached)" : " (scan)");
        });
    // Guards against a sweep that never reached an allocation and so proved nothing.
    EXPECT_GE(failures, 2u);
  }
}

TEST_F(ShortForm, CacheHitOnNextBootConnectsOnlyItsOwnPath) {
  Dp disk = Partition(0x17, kSig);
  AddPartition(disk);
  EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
  m.PowerCycle();
  // The globals must point at the restarted machine's tables before SetUp or the library uses them
  // again.
  gST = m.SystemTable(), gBS = m.BootServices(), gRT = m.RuntimeServices();
  SetUp();
  AddPartition(disk);
  // The first expansion had to scan, so its recursive connects are dropped before counting those
  // of this boot.
  connects.clear();
  size_t writes = CacheWrites();
  EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
  EXPECT_EQ(RecursiveConnects(), 0u);
  EXPECT_EQ(CacheWrites(), writes);  // first-instance hit: nothing to rewrite
}

TEST_F(ShortForm, LaterCacheHitMovesToFront) {
  Dp other = Partition(0x18, 0xABCD), disk = Partition(0x17, kSig);
  AddPartition(other);
  AddPartition(disk);
  // The wanted disk is second, so the hit must also reorder the value: other, disk becomes disk,
  // other.
  SetCache(Hddp({other.Nodes(), disk.Nodes()}));
  EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
  EXPECT_EQ(RecursiveConnects(), 0u);
  EXPECT_EQ(Cache(), Hddp({disk.Nodes(), other.Nodes()}));
}

TEST_F(ShortForm, StaleInstanceIsPassedThenAllControllersAreScanned) {
  // The paths gone and disk carry the same hard-drive node, but gone sits at PCI device 0x1A and
  // is never installed. Its cache entry matches the signature yet leads to no handle.
  Dp gone = Partition(0x1A, kSig), disk = Partition(0x17, kSig), other = Partition(0x18, 0xABCD);
  AddPartition(other);
  SetCache(Hddp({gone.Nodes(), other.Nodes()}));
  // The disk shows up only once drivers are connected everywhere.
  bool arrived = false;
  onConnect = [&](const Connect &c) {
    // The flag installs the disk once, however many recursive connects follow.
    if (c.Recursive && !arrived) {
      arrived = true;
      AddPartition(disk);
    }
    return EFI_NOT_FOUND;
  };
  EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
  EXPECT_GE(RecursiveConnects(), 1u);
  // The stale entry is kept, one place further back, and the path just found goes in front.
  EXPECT_EQ(Cache(), Hddp({disk.Nodes(), gone.Nodes(), other.Nodes()}));
}

// An MBR signature names the disk, so partitions of one disk share it: the partition number
// tells them apart, both in the cache and in the scan.
TEST_F(ShortForm, MbrPartitionNumberPicksThePartition) {
  Dp first = Partition(0x17, kSig, 1), second = Partition(0x17, kSig, 2);
  AddPartition(first);
  AddPartition(second);
  // Only partition 1 is cached. A request for partition 2 has the same signature but must pass
  // that entry by and be found by the scan.
  SetCache(Hddp({first.Nodes()}));
  EXPECT_EQ(Expand(ShortPath(kSig, 2)), Expected(second));
  EXPECT_EQ(Cache(), Hddp({second.Nodes(), first.Nodes()}));
  EXPECT_EQ(Expand(ShortPath(kSig, 1)), Expected(first));
  EXPECT_TRUE(Expand(ShortPath(kSig, 3)).empty());
}

TEST_F(ShortForm, FullCacheDropsTheTwelfth) {
  std::vector<Bytes> old;
  for (uint8_t i = 0; i < 12; ++i) old.push_back(Partition(0x40 + i, 0x1000 + i).Nodes());
  SetCache(Hddp(old));
  Dp disk = Partition(0x17, kSig);
  AddPartition(disk);
  EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
  std::vector<Bytes> want = {disk.Nodes()};
  // Twelve entries is the limit: the new path takes the front, signatures 0x1000 to 0x100A stay,
  // and 0x100B falls off the end.
  want.insert(want.end(), old.begin(), old.begin() + 11);
  EXPECT_EQ(Cache(), Hddp(want));
}

TEST_F(ShortForm, DamagedCacheIsDeletedAndIgnored) {
  Bytes good = Hddp({Partition(0x17, kSig).Nodes()});
  Bytes noEnd = Partition(0x17, kSig).Nodes();
  Bytes zeroNode = good;
  // Bytes 2 and 3 hold the first node's length; with a length of zero, a walk over the nodes would
  // never advance.
  zeroNode[2] = zeroNode[3] = 0;
  Bytes longEnd = good;
  // The end node claims five bytes, and a fifth is appended so that it still fits the buffer. Only
  // the rule that an end node is exactly four bytes long can reject it.
  longEnd[longEnd.size() - 2] = 5;
  longEnd.push_back(0);
  Bytes overrun = good;
  // The first node now claims 0xF0 bytes, more than the whole value holds.
  overrun[2] = 0xF0;
  // The last two cases are a value too short for a node header, and a node whose length of 3 is
  // less than its own four-byte header.
  Bytes cases[] = {noEnd, zeroNode, longEnd, overrun, Bytes{0x7F}, Bytes{1, 1, 3, 0, 0x7F, 0xFF, 4, 0}};
  Dp disk = Partition(0x17, kSig);
  AddPartition(disk);
  for (auto &bad : cases) {
    EXPECT_FALSE(IsWellFormedHddp(bad.data(), bad.size()));
    SetCache(bad);
    EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
    // Nothing of the damaged value survives; the scan starts a new cache with the found disk
    // alone.
    EXPECT_EQ(Cache(), Hddp({disk.Nodes()}));
  }
  EXPECT_TRUE(IsWellFormedHddp(good.data(), good.size()));
}

// A cache the store cannot read is not an empty one: the scan still finds the disk, but the
// cache is neither rebuilt from that one path nor deleted.
TEST_F(ShortForm, UnreadableCacheIsLeftAsItIs) {
  // Neither entry is the wanted disk, so rewriting the variable from the scan result would lose
  // both.
  const Bytes cache = Hddp({Partition(0x18, 0xABCD).Nodes(), Partition(0x19, 0xBCDE).Nodes()});
  Dp disk = Partition(0x17, kSig);
  AddPartition(disk);
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}) {
    SCOPED_TRACE(status);
    SetCache(cache);
    m.Variables().FailRead(u"HDDP", kKzHddpVariableGuid, status);
    const size_t writes = CacheWrites();
    EXPECT_EQ(Expand(ShortPath(kSig)), Expected(disk));
    EXPECT_EQ(CacheWrites(), writes);
    m.Variables().ClearFaults();
    EXPECT_EQ(Cache(), cache);
  }
}

TEST_F(ShortForm, NoMatchingDiskGivesNull) {
  AddPartition(Partition(0x17, 0xABCD));
  EXPECT_TRUE(Expand(ShortPath(kSig)).empty());
  EXPECT_FALSE(Cache().has_value());
  // Not a hard-drive node at all, or one cut short.
  EXPECT_TRUE(Expand(Dp().File(u"\\x").End()).empty());
  // With its header this node has 24 bytes, against the 42 of a full hard-drive node.
  EXPECT_TRUE(Expand(Dp().Node(4, 1, Bytes(20, 0)).End()).empty());
}

TEST(HardDriveNodeMatches, SignatureTable) {
  auto hd = [](uint8_t mbrType, uint8_t sigType, uint32_t sig, uint8_t fill, uint32_t part = 1) {
    Bytes b = Dp().Hd(part, sigType, sig, fill).Nodes();
    // Offset 40 is the partition format byte, just ahead of the signature type at 41, and is
    // patched in after the node is built.
    b[40] = mbrType;
    return b;
  };
  // Format and signature type must agree as well as the signature. Types 0 and 3 offer no
  // signature to compare, so even identical nodes do not match.
  struct Case {
    Bytes Cached, Wanted;
    bool Match;
  } cases[] = {
      {hd(1, 1, kSig, 0), hd(1, 1, kSig, 0), true},
      {hd(1, 1, kSig, 0, 3), hd(1, 1, kSig, 0, 1), false},
      {hd(1, 1, kSig, 0, 3), hd(1, 1, kSig, 0, 3), true},
      {hd(1, 1, kSig, 0), hd(1, 1, kSig + 1, 0), false},
      {hd(2, 1, kSig, 0), hd(1, 1, kSig, 0), false},
      {hd(2, 2, 0, 0xA5), hd(2, 2, 0, 0xA5), true},
      // A GUID signature names the partition itself; its number may differ.
      {hd(2, 2, 0, 0xA5, 3), hd(2, 2, 0, 0xA5, 1), true},
      {hd(2, 2, 0, 0xA5), hd(2, 2, 0, 0xA6), false},
      {hd(2, 2, 0, 0xA5), hd(2, 1, 0, 0xA5), false},
      {hd(1, 0, 0, 0), hd(1, 0, 0, 0), false},
      {hd(1, 3, 0, 0), hd(1, 3, 0, 0), false},
  };
  for (auto &c : cases) {
    // The cached side is a full path without an end node: the hard-drive node has to be found
    // behind others, and only the size bounds the walk.
    Bytes cached = Dp().Root().Pci(1, 0).Nodes();
    cached.insert(cached.end(), c.Cached.begin(), c.Cached.end());
    EXPECT_EQ(HardDriveNodeMatches(cached.data(), cached.size(), AsPath(c.Wanted)), c.Match);
  }
  // A hard-drive node shorter than its fixed size is never read.
  Bytes shortNode = Dp().Node(4, 1, Bytes(10, 0)).Nodes();
  EXPECT_FALSE(HardDriveNodeMatches(shortNode.data(), shortNode.size(), AsPath(hd(1, 0, 0, 0))));
}

class Usb : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The stick and the device called other have equal ids and interface class but sit on
    // different controllers, and only the stick gets a serial number. Device class 0 leaves the
    // class to the interface; the keyboard states class 3 on the device itself.
    stick = Device(Dp().Root().Pci(0x14, 0).Usb(1), 0x0781, 0x5581, 0, {8, 6, 0x50});
    stick->Strings[{0x0409, 3}] = u"4C530001234567891234";
    // The string's index must equal StrSerialNumber, or the serial number cannot be looked up.
    stick->Device.StrSerialNumber = 3;
    keyboard = Device(Dp().Root().Pci(0x14, 0).Usb(2), 0x046D, 0xC31C, 3, {3, 1, 1});
    other = Device(Dp().Root().Pci(0x1A, 0).Usb(1), 0x0781, 0x5581, 0, {8, 6, 0x50});
  }
  FakeUsbIo *Device(const Dp &path, uint16_t vid, uint16_t pid, uint8_t cls, std::array<uint8_t, 3> iface) {
    auto *io = Keep<FakeUsbIo>();
    io->Device.IdVendor = vid;
    io->Device.IdProduct = pid;
    io->Device.DeviceClass = cls;
    io->Device.DeviceSubClass = cls ? 1 : 0;
    io->Device.DeviceProtocol = cls ? 1 : 0;
    io->Interface.InterfaceClass = iface[0];
    io->Interface.InterfaceSubClass = iface[1];
    io->Interface.InterfaceProtocol = iface[2];
    handles[io] = Install(Handle(path.End()), ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &io->Protocol);
    return io;
  }
  std::vector<EFI_HANDLE> Find(const Bytes &path, size_t prefix) {
    // Starts at a wrong count so that a call which leaves it unset is noticed; no match must give
    // zero.
    UINTN n = 99;
    EFI_HANDLE *found = FindUsbHandles(AsPath(path), prefix, &n);
    std::vector<EFI_HANDLE> r(found, found + n);
    if (!found) EXPECT_EQ(n, 0u);
    FreePool(found);
    return r;
  }
  FakeUsbIo *stick, *keyboard, *other;
  std::map<FakeUsbIo *, EFI_HANDLE> handles;
};

// In class nodes 0xFFFF and 0xFF match any value, but in a WWID node 0xFFFF is an ordinary vendor
// id. A WWID serial matches the tail of the device's: "1234" fits, while one with an extra leading
// X is longer than the device's and fails. Handles are compared in order of installation.
TEST_F(Usb, ClassAndWwidTable) {
  EFI_HANDLE s = handles[stick], k = handles[keyboard], o = handles[other];
  struct Case {
    Bytes Path;
    std::vector<EFI_HANDLE> Want;
  } cases[] = {
      {Dp().UsbClass(0xFFFF, 0xFFFF, 8, 6, 0x50).End(), {s, o}},
      {Dp().UsbClass(0x0781, 0xFFFF, 0xFF, 0xFF, 0xFF).End(), {s, o}},
      {Dp().UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF).End(), {s, k, o}},
      {Dp().UsbClass(0x0781, 0x1234, 0xFF, 0xFF, 0xFF).End(), {}},
      {Dp().UsbClass(0xFFFF, 0xFFFF, 3, 0xFF, 0xFF).End(), {k}},
      // Device class 3 is on the device, so the interface triple is not consulted.
      {Dp().UsbClass(0xFFFF, 0xFFFF, 3, 1, 2).End(), {}},
      {Dp().UsbWwid(0, 0x0781, 0x5581, u"1234", true).End(), {s}},
      {Dp().UsbWwid(0, 0x0781, 0x5581, u"91234", false).End(), {s}},
      {Dp().UsbWwid(0, 0x0781, 0x5581, u"4C530001234567891234", true).End(), {s}},
      {Dp().UsbWwid(0, 0x0781, 0x5581, u"X4C530001234567891234", true).End(), {}},
      {Dp().UsbWwid(0, 0x0781, 0x5581, u"9999", true).End(), {}},
      {Dp().UsbWwid(1, 0x0781, 0x5581, u"1234", true).End(), {}},
      {Dp().UsbWwid(0, 0xFFFF, 0x5581, u"1234", true).End(), {}},
      {Dp().Pci(1, 0).End(), {}},
  };
  for (auto &c : cases) EXPECT_EQ(Find(c.Path, 0), c.Want) << kzhost::DevicePathToText(AsPath(c.Path));
  // The prefix narrows the search to one controller.
  Bytes prefixed = Dp().Root().Pci(0x14, 0).UsbClass(0xFFFF, 0xFFFF, 8, 0xFF, 0xFF).End();
  // The device called other also has class 8, but its controller is 0x1A, so the prefix excludes
  // it.
  EXPECT_EQ(Find(prefixed, Dp().Root().Pci(0x14, 0).Nodes().size()), std::vector<EFI_HANDLE>{s});
  // A prefix length that does not land on the USB node, or runs past the path.
  EXPECT_EQ(Find(prefixed, 2), std::vector<EFI_HANDLE>{});
  EXPECT_EQ(Find(prefixed, prefixed.size()), std::vector<EFI_HANDLE>{});
}

TEST_F(Usb, WwidNeedsSerialIndexAndLanguages) {
  Bytes path = Dp().UsbWwid(0, 0x0781, 0x5581, u"1234", true).End();
  stick->Languages = {0x0407, 0x0409};
  stick->Strings[{0x0407, 3}] = u"other";
  EXPECT_EQ(Find(path, 0), std::vector<EFI_HANDLE>{handles[stick]});  // second language matches
  stick->Languages.clear();
  EXPECT_TRUE(Find(path, 0).empty());
  // Languages are restored first, so that the serial index of 0, meaning no such string, is the
  // only reason left for the miss.
  stick->Languages = {0x0409};
  stick->Device.StrSerialNumber = 0;
  EXPECT_TRUE(Find(path, 0).empty());
}

TEST_F(Usb, ConnectShortFormTouchesOnlyUsbHostControllers) {
  EFI_HANDLE xhci = Install(Handle(Dp().Root().Pci(0x14, 0).End()), ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
                            &Keep<FakePciIo>(0x0C, 0x03)->Protocol);
  Install(Handle(Dp().Root().Pci(0x1F, 2).End()), ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
          &Keep<FakePciIo>(0x01, 0x06)->Protocol);
  // Shares base class 0x0C with the USB controller, so the subclass has to be checked too.
  Install(Handle(Dp().Root().Pci(0x1F, 4).End()), ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
          &Keep<FakePciIo>(0x0C, 0x05)->Protocol);
  Bytes path = Dp().UsbClass(0xFFFF, 0xFFFF, 8, 6, 0x50).End();
  EXPECT_EQ(ConnectUsbShortForm(AsPath(path)), EFI_NOT_FOUND);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].Handle, xhci);
  // The controller is connected with the whole short path as the remaining path, not recursively.
  EXPECT_EQ(connects[0].Remaining, path);
  EXPECT_FALSE(connects[0].Recursive);
  onConnect = [](const Connect &) { return EFI_SUCCESS; };
  EXPECT_EQ(ConnectUsbShortForm(AsPath(path)), EFI_SUCCESS);
  EXPECT_EQ(ConnectUsbShortForm(AsPath(Dp().UsbWwid(0, 1, 2, u"9", true).End())), EFI_SUCCESS);
  // The USB node must come first; a root node ahead of it makes the path no short form.
  EXPECT_EQ(ConnectUsbShortForm(AsPath(Dp().Root().UsbClass(0xFFFF, 0xFFFF, 8, 6, 0x50).End())), EFI_INVALID_PARAMETER);
}

}  // namespace
