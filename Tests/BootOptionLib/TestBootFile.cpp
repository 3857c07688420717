/*
 * Resolves boot device paths to file contents on a simulated machine and checks the bytes, the
 * status and the final path. Load is the common route: it passes a pool copy of a path to
 * LoadBootFileBuffer, then leaves what the path became in Resolved and the outcome in Status.
 * Devices are added to the machine before the call, and an onConnect hook can add more during it,
 * as bus drivers would. The firmware-volume tests reuse the same route with files that carry a tag
 * byte, so the loaded bytes tell which volume answered. Devices stay for the rest of a test, so
 * table loops that add some give each case its own path.
 */
#include "TestBootDeviceFixture.h"

#include "Kit/FileLib.h"

using namespace bol2test;

// The Kit's entry glue wants a module; these tests call the library directly.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const char *kUsbStick = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";
const char *kSataDisk = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)";

// Resolved and Status describe the latest Load only, so a test that loads twice has to check them
// before the second call.
class BootFile : public DeviceTest {
 protected:
  // Runs the resolution on a pool copy; Resolved is what the path became.
  Bytes Load(const Bytes &path) {
    EFI_DEVICE_PATH_PROTOCOL *p = PoolPath(path);
    // The size of 77 and the pointer value 1 are junk on purpose: a failing call that left its
    // outputs untouched would be caught by the null and zero checks below.
    UINTN size = 77;
    VOID *buf = reinterpret_cast<VOID *>(1);
    // The path is passed by address because resolution may replace it with a longer one or null
    // it; from here on p is whatever the call left, and that is what gets freed.
    Status = LoadBootFileBuffer(&p, &buf, &size);
    Resolved = p ? PathBytes(p) : Bytes{};
    FreePool(p);
    // Status and buffer must agree in both directions: an error never comes with a buffer, and
    // success never comes without one.
    EXPECT_EQ(EFI_ERROR(Status), buf == nullptr);
    if (!buf) {
      EXPECT_EQ(size, 0u);
      EXPECT_TRUE(Resolved.empty()) << "a failed resolution leaves no path";
      return {};
    }
    // The bytes are copied out so the pool buffer can be freed here; callers get a plain value and
    // own nothing.
    Bytes r(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
    FreePool(buf);
    return r;
  }
  Bytes Resolved;
  EFI_STATUS Status = EFI_SUCCESS;
};

// Failure shows as an empty result, so a directory, the volume root, a missing file and an empty
// file all want {}. ReadFailuresKeepTheirStatusAndOnlyAbsenceIsNotFound tells these apart by
// status.
TEST_F(BootFile, FileSystemPathsTable) {
  Bytes app = Bytes{'a', 'p', 'p'};
  m.AddFileSystem(std::string(kSataDisk) + "/HD(1,MBR,0x12345678,0x800,0x1000)",
                  {{u"\\EFI\\APP\\A.EFI", app}, {u"\\EFI\\APP\\EMPTY.BIN", {}}});
  Dp vol = Tp(std::string(kSataDisk) + "/HD(1,MBR,0x12345678,0x800,0x1000)");
  struct Case {
    Bytes Path;
    Bytes Want;
  } cases[] = {
      {Dp(vol).File(u"\\EFI\\APP\\A.EFI").End(), app},
      {Dp(vol).File(u"\\EFI").File(u"APP").File(u"A.EFI").End(), app},
      {Dp(vol).File(u"\\EFI\\APP").End(), {}},  // a directory
      {Dp(vol).End(), {}},                      // the volume root
      {Dp(vol).File(u"\\EFI\\APP\\MISSING.EFI").End(), {}},
      {Dp(vol).File(u"\\EFI\\APP\\EMPTY.BIN").End(), {}},
      {Dp(vol).File(u"\\EFI").Usb(1).End(), {}},  // only file nodes after the volume
  };
  for (auto &c : cases) {
    EXPECT_EQ(Load(c.Path), c.Want) << kzhost::DevicePathToText(AsPath(c.Path));
    // A path that already names its file comes back unchanged, even when the name is split over
    // three file nodes: they are joined for the lookup but not in the path. Failed cases are left
    // out because Load has already checked that their path is gone.
    if (!c.Want.empty()) EXPECT_EQ(Resolved, c.Path);
  }
}

TEST_F(BootFile, FileNodeNameWithoutTerminatorIsReadWithinTheNode) {
  m.AddFileSystem(kSataDisk, {{u"\\A.EFI", {1, 2, 3}}});
  Bytes name = kzhost::Utf16Bytes(u"\\A.EFI", false);
  // The name fills its node with 12 bytes and no terminator, and the end node follows directly. A
  // reader that looked for a zero character would run on into the end node's bytes and ask for a
  // file that does not exist.
  EXPECT_EQ(Load(Tp(kSataDisk).Node(4, 4, name).End()), (Bytes{1, 2, 3}));
}

// A path that stops at the device loads \EFI\BOOT\BOOTX64.EFI from a volume below it, but only if
// its headers pass. Each refused row differs from a loadable one in a single respect, such as the
// machine, the subsystem, the optional header's magic, the length or the file name.
TEST_F(BootFile, RemovableDefaultTable) {
  struct Case {
    std::vector<kzhost::FileEntry> Files;
    bool Loads;
  } cases[] = {
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10)}}, true},
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x0EBC, 10)}}, true},
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10, 0x10B)}}, true},
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x014C, 10)}}, false},  // IA32
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 11)}}, false},  // a driver
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10, 0x107)}}, false},
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10, 0x20B, 300)}}, false},  // headers cut off
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes{'M', 'Z'}}}, false},
      {{{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes(4096, 'x')}}, false},
      {{{u"\\EFI\\BOOT\\OTHER.EFI", PeImage(0x8664, 10)}}, false},
  };
  uint8_t port = 1;
  for (auto &c : cases) {
    // Earlier sticks stay attached, so each case needs its own port or a loadable image from a
    // previous row could answer. The digits are decimal behind a 0x prefix: the tenth case becomes
    // 0x10, which is still distinct from 0x1 to 0x9.
    std::string stick = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x" + std::to_string(port++) + ",0x0)";
    auto fs = m.AddFileSystem(stick + "/HD(1,MBR,0xAABBCCDD,0x800,0x1000)", c.Files);
    Bytes got = Load(Tp(stick).End());
    if (c.Loads) {
      EXPECT_EQ(got, c.Files[0].Data);
      // The short request has grown by the partition node and the default file name, so the caller
      // can see exactly what was loaded.
      EXPECT_EQ(Resolved, Tp(stick + "/HD(1,MBR,0xAABBCCDD,0x800,0x1000)").File(u"\\EFI\\BOOT\\BOOTX64.EFI").End());
    } else {
      EXPECT_TRUE(got.empty()) << stick;
    }
    // Checked for the refused images too, since a file that is opened and then rejected by its
    // headers must be closed as well.
    EXPECT_EQ(kzhost::OpenFileCount(*fs), 0u) << "every opened file is closed";
  }
}

TEST_F(BootFile, ExclusionMarkerBarsOnlyNonUsbVolumes) {
  auto sata = m.AddFileSystem(kSataDisk, {{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10)}});
  auto usb = m.AddFileSystem(kUsbStick, {{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10)}});
  // Both volumes hold the same image and carry the same marker, so the bus in their device path is
  // the only difference left to explain the two outcomes.
  Install(sata->Handle(), kKzVolumeExclusionMarkerGuid, nullptr);
  Install(usb->Handle(), kKzVolumeExclusionMarkerGuid, nullptr);
  EXPECT_TRUE(Load(Tp(kSataDisk).End()).empty());
  EXPECT_FALSE(Load(Tp(kUsbStick).End()).empty());
  // The handle search must apply the same rule as the load, otherwise one would offer a volume
  // that the other refuses.
  EXPECT_EQ(FindRemovableBootHandle(AsPath(Tp(kSataDisk).End())), nullptr);
  EXPECT_EQ(FindRemovableBootHandle(AsPath(Tp(kUsbStick).End())), usb->Handle());
}

TEST_F(BootFile, RemovableMediaIsProbedBeforeTheSearch) {
  // The drive has block I/O but no file system yet, the state of a medium whose partitions have
  // not been connected.
  auto *blk = Keep<FakeBlockIo>(true);
  EFI_HANDLE drive = Install(Handle(Tp(kUsbStick).End()), ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &blk->Protocol);
  EXPECT_EQ(FindRemovableBootHandle(AsPath(Tp(kUsbStick).End())), nullptr);
  // One read touches the medium, then the drive is connected recursively so partition and file
  // system drivers can attach. The hook adds nothing here, so the search still ends with null.
  EXPECT_EQ(blk->Reads, 1u);
  ASSERT_FALSE(connects.empty());
  EXPECT_EQ(connects[0].Handle, drive);
  EXPECT_TRUE(connects[0].Recursive);
}

TEST_F(BootFile, CheckBootx64ImageGivesHeaders) {
  auto fs = m.AddFileSystem(kUsbStick, {{u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x014C, 10)}});
  KZ_BOOT_IMAGE_HEADERS h;
  // Reading headers and judging them are separate steps: a 0x014C image is parsed with success,
  // and only IsRemovableBootImage turns it down. The assertion stops the test on failure because h
  // is not initialised before the call.
  ASSERT_EQ(CheckBootx64Image(fs->Handle(), &h), EFI_SUCCESS);
  EXPECT_EQ(h.Machine, 0x014C);
  EXPECT_EQ(h.Subsystem, 10);
  EXPECT_FALSE(IsRemovableBootImage(&h));
  // A handle without a file system gives a load error instead of headers.
  EXPECT_EQ(CheckBootx64Image(Handle(Tp(kSataDisk).End()), &h), EFI_LOAD_ERROR);
}

const EFI_GUID kApp = kzhost::ParseGuid("6D8E7A52-0F51-4C1B-8A0C-6E3A3A2C9B11");
const EFI_GUID kOther = kzhost::ParseGuid("0C1A9A63-7C9B-4F0E-9F0D-1E2B3C4D5E6F");

// Adds firmware volumes to the fixture. Files are found by GUID, and each volume is told apart by
// its tag, which appears both in its device path and in its files.
class FirmwareVolume : public BootFile {
 protected:
  EFI_HANDLE Volume(uint8_t tag, std::vector<EFI_GUID> files) {
    auto *fv = Keep<FakeFv>();
    // The tag is the first content byte, so a result of {2, 'p', 'e'} proves the file came from
    // volume 2 even when volume 3 holds the same GUID.
    for (auto &g : files) fv->Files[kzhost::GuidText(g)] = Bytes{tag, 'p', 'e'};
    return Install(Handle(Mapped(tag).End()), ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value, &fv->Protocol);
  }
  static Dp Mapped(uint8_t tag) {
    // A memory-mapped node carries 20 bytes after its header: a 4-byte memory type, then the start
    // and end addresses. Offset 4 is the low byte of the start address, so tag 9 gives a volume at
    // address 9 and different tags never share a path.
    Bytes p(20, 0);
    p[4] = tag;
    return Dp().Node(1, 3, p);
  }
  // Makes the running image appear to come from the given volume, by pointing gImageHandle at a
  // loaded-image record with that device handle. The fallback to the module's own volume depends
  // on it.
  void RunningFrom(EFI_HANDLE volume) {
    auto *li = Keep<EFI_LOADED_IMAGE_PROTOCOL>();
    li->DeviceHandle = volume;
    gImageHandle = Install(nullptr, ProtocolGuidOf<EFI_LOADED_IMAGE_PROTOCOL>::Value, li);
  }
};

TEST_F(FirmwareVolume, FileInNamedVolume) {
  Volume(1, {kApp});
  EXPECT_EQ(Load(Mapped(1).FvFile(kApp).End()), (Bytes{1, 'p', 'e'}));
  EXPECT_EQ(Resolved, Mapped(1).FvFile(kApp).End());
  EXPECT_TRUE(Load(Mapped(1).FvFile(kOther).End()).empty());
}

// Volume 9 is never installed. Volumes 2 and 3 both hold kApp, so getting 2 shows that the running
// image's volume is tried first; kOther exists only in 3, which shows the wider search. In both
// cases the path is rewritten to the volume that was used.
TEST_F(FirmwareVolume, VanishedVolumeFallsBackToOwnThenAnyVolume) {
  EFI_HANDLE own = Volume(2, {kApp});
  Volume(3, {kApp, kOther});
  RunningFrom(own);
  EXPECT_EQ(Load(Mapped(9).FvFile(kApp).End()), (Bytes{2, 'p', 'e'}));
  EXPECT_EQ(Resolved, Mapped(2).FvFile(kApp).End());
  EXPECT_EQ(Load(Mapped(9).FvFile(kOther).End()), (Bytes{3, 'p', 'e'}));
  EXPECT_EQ(Resolved, Mapped(3).FvFile(kOther).End());
  EXPECT_TRUE(Load(Mapped(9).FvFile(kzhost::ParseGuid("00000000-0000-0000-0000-000000000001")).End()).empty());
}

TEST_F(FirmwareVolume, ResolveLeavesUnresolvablePathAlone) {
  Bytes path = Mapped(9).FvFile(kApp).End();
  EFI_DEVICE_PATH_PROTOCOL *p = PoolPath(path);
  ResolveFirmwareVolumeFile(&p);
  ASSERT_NE(p, nullptr);
  // Unlike LoadBootFileBuffer, which nulls the path on failure, this step alone keeps it intact,
  // and the caller still owns it and frees it.
  EXPECT_EQ(PathBytes(p), path);
  FreePool(p);
}

TEST_F(BootFile, LoadFileDeviceGivesDownloadedImage) {
  Bytes image = PeImage(0x8664, 10);
  Bytes asked;
  BOOLEAN policy = FALSE;
  m.AddLoadFile("PciRoot(0x0)/Pci(0x19,0x0)", [&](const EFI_DEVICE_PATH_PROTOCOL *rest, BOOLEAN boot, Bytes &out) {
    asked = PathBytes(rest);
    policy = boot;
    out = image;
    return EFI_SUCCESS;
  });
  Bytes path = Tp("PciRoot(0x0)/Pci(0x19,0x0)").Mac().Ipv4().End();
  EXPECT_EQ(Load(path), image);
  // The device is handed only what follows its own nodes: of PciRoot, Pci, MAC and IPv4, the last
  // two remain. The path itself comes back whole.
  EXPECT_EQ(asked, Dp().Mac().Ipv4().End());
  EXPECT_TRUE(policy);
  EXPECT_EQ(Resolved, path);
}

TEST_F(BootFile, LoadFileFailureGivesNull) {
  m.AddLoadFile("PciRoot(0x0)/Pci(0x19,0x0)",
                [](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &) { return EFI_NOT_FOUND; });
  EXPECT_TRUE(Load(Tp("PciRoot(0x0)/Pci(0x19,0x0)").Mac().Ipv4().End()).empty());
}

TEST_F(BootFile, UsbClassShortFormConnectsHostControllersOnceThenFindsStick) {
  Install(Handle(Tp("PciRoot(0x0)/Pci(0x14,0x0)").End()), ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
          &Keep<FakePciIo>(0x0C, 0x03)->Protocol);
  Bytes image = PeImage(0x8664, 10);
  size_t hostConnects = 0;
  onConnect = [&](const Connect &c) {
    // The counter sits last in the condition, so it goes up only for a non-recursive connect that
    // carries a USB class node (type 3, subtype 15). The stick arrives on the first such connect;
    // a second one counts but finds nothing.
    if (!c.Recursive && !c.Remaining.empty() && c.Remaining[0] == 3 && c.Remaining[1] == 15 && ++hostConnects == 1) {
      // The USB driver enumerates the stick and its file system.
      auto *io = Keep<FakeUsbIo>();
      io->Device.IdVendor = 0x0781;
      io->Interface.InterfaceClass = 8;
      Install(Handle(Tp(kUsbStick).End()), ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &io->Protocol);
      m.AddFileSystem(std::string(kUsbStick) + "/HD(1,MBR,0x1,0x800,0x1000)", {{u"\\EFI\\BOOT\\BOOTX64.EFI", image}});
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  };
  // 0xFFFF and 0xFF match anything, which leaves interface class 8 as the one real condition, and
  // the stick added by the hook meets it.
  EXPECT_EQ(Load(Dp().UsbClass(0xFFFF, 0xFFFF, 8, 0xFF, 0xFF).End()), image);
  EXPECT_EQ(hostConnects, 1u);
  EXPECT_EQ(Resolved,
            Tp(std::string(kUsbStick) + "/HD(1,MBR,0x1,0x800,0x1000)").File(u"\\EFI\\BOOT\\BOOTX64.EFI").End());
  // Nothing attached at all: null, and the controllers were asked once more only.
  EXPECT_TRUE(Load(Dp().UsbClass(0x1234, 0xFFFF, 0xFF, 0xFF, 0xFF).End()).empty());
  // The stick is still attached but its vendor is 0x0781, not 0x1234. The miss leads to one more
  // connect of the host controller, from 1 to 2, and then the search gives up instead of looping.
  EXPECT_EQ(hostConnects, 2u);
}

TEST_F(BootFile, HardDriveShortFormReadsFromExpandedPath) {
  const char *part = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)";
  auto fs = m.AddFileSystem(part, {{u"\\EFI\\OS\\BOOT.EFI", {9, 9}}});
  Install(fs->Handle(), ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &Keep<FakeBlockIo>(false)->Protocol);
  Bytes hd = kzhost::DevicePathFromText("HD(1,MBR,0x12345678,0x800,0x1000)");
  // The parsed text ends with a 4-byte end node, which has to go before a file node can be
  // appended.
  hd.resize(hd.size() - 4);
  Dp shortForm;
  shortForm.B = hd;
  EXPECT_EQ(Load(shortForm.File(u"\\EFI\\OS\\BOOT.EFI").End()), (Bytes{9, 9}));
  EXPECT_EQ(Resolved, Tp(part).File(u"\\EFI\\OS\\BOOT.EFI").End());
  // A partition that is nowhere: null.
  Bytes missing = Dp().Hd(1, SIGNATURE_TYPE_MBR, 0x0BADF00D).File(u"\\EFI\\OS\\BOOT.EFI").End();
  EXPECT_TRUE(Load(missing).empty());
}

TEST_F(BootFile, MalformedPathIsFreedAndNulled) {
  // The first node claims a length of 2, less than its own 4-byte header, so a walk that trusted
  // it would step into the middle of the node.
  Bytes bad = {4, 4, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_TRUE(Load(bad).empty());
  UINTN size = 5;
  EFI_DEVICE_PATH_PROTOCOL *none = nullptr;
  VOID *buf = nullptr;
  // A null path is a caller error with its own status, yet both outputs are still set: size goes
  // from 5 to 0.
  EXPECT_EQ(LoadBootFileBuffer(&none, &buf, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(BootFile, ConnectDevicePathWalksTowardTheTarget) {
  Bytes path = Tp(kSataDisk).End();
  EFI_HANDLE root = Handle(Tp("PciRoot(0x0)").End());
  EFI_HANDLE disk = nullptr;
  // Each connect makes the next node's handle appear, as bus drivers do.
  onConnect = [&](const Connect &c) {
    // The root's connect creates the PCI handle and the next one creates the disk. The third
    // connect, on the disk itself, adds nothing and has no path remaining, which makes three in
    // all.
    if (c.Handle == root) Handle(Tp("PciRoot(0x0)/Pci(0x17,0x0)").End());
    else if (!disk) disk = Handle(path);
    return EFI_SUCCESS;
  };
  EXPECT_EQ(ConnectDevicePath(AsPath(path)), EFI_SUCCESS);
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_EQ(connects[0].Handle, root);
  EXPECT_EQ(connects[2].Handle, disk);
  EXPECT_TRUE(connects[2].Remaining.empty());
  // No driver makes progress: no dispatcher to run here, so the search ends.
  connects.clear();
  onConnect = nullptr;
  EXPECT_NE(ConnectDevicePath(AsPath(Tp(kSataDisk).File(u"\\x").End())), EFI_SUCCESS);
  // The bound matters more than the exact number: when a connect brings no new handle, the walk
  // must stop rather than retry the same one.
  EXPECT_LE(connects.size(), 2u);
  EXPECT_EQ(ConnectDevicePath(AsPath(Tp("PciRoot(0x1)").End())), EFI_NOT_FOUND);
}

// Absence is EFI_NOT_FOUND and nothing else: a volume that fails keeps its own status, so that
// a caller that drops what is gone does not drop what it merely could not read.
TEST_F(BootFile, ReadFailuresKeepTheirStatusAndOnlyAbsenceIsNotFound) {
  enum Fault { None, OpenFails, ReadFails };
  struct Case {
    const char *What;
    std::u16string File;  // the path names this file
    Fault F;
    bool ShortForm;  // through the partition's hard-drive node alone
    EFI_STATUS Want;
  } cases[] = {
      {"present", u"\\EFI\\OS\\BOOT.EFI", None, false, EFI_SUCCESS},
      {"missing", u"\\EFI\\OS\\NONE.EFI", None, false, EFI_NOT_FOUND},
      {"directory", u"\\EFI\\OS", None, false, EFI_NOT_FOUND},
      {"empty", u"\\EFI\\OS\\EMPTY.EFI", None, false, EFI_LOAD_ERROR},
      {"volume will not open", u"\\EFI\\OS\\BOOT.EFI", OpenFails, false, EFI_DEVICE_ERROR},
      {"medium fails under the file", u"\\EFI\\OS\\BOOT.EFI", ReadFails, false, EFI_VOLUME_CORRUPTED},
      {"short form, present", u"\\EFI\\OS\\BOOT.EFI", None, true, EFI_SUCCESS},
      {"short form, missing", u"\\EFI\\OS\\NONE.EFI", None, true, EFI_NOT_FOUND},
      {"short form, volume will not open", u"\\EFI\\OS\\BOOT.EFI", OpenFails, true, EFI_DEVICE_ERROR},
      {"short form, medium fails", u"\\EFI\\OS\\BOOT.EFI", ReadFails, true, EFI_VOLUME_CORRUPTED},
  };
  // Partitions from earlier rows stay attached, and a short form is matched by signature, so each
  // row gets a new one, from 0x101 to 0x10A. With a shared signature, a healthy partition could
  // answer for a failing one.
  uint32_t signature = 0x100;
  for (auto &c : cases) {
    char text[96];
    snprintf(text, sizeof text, "%s/HD(1,MBR,0x%X,0x800,0x1000)", kSataDisk, ++signature);
    auto part = m.AddBlockDevice(text, Bytes(512 * 8, 0));
    auto fs = m.AddFileSystemOn(part, {{u"\\EFI\\OS\\BOOT.EFI", {7, 7}}, {u"\\EFI\\OS\\EMPTY.EFI", {}}});
    fs->FailOpen = c.F == OpenFails;
    if (c.F == ReadFails) fs->ReadStatus = EFI_VOLUME_CORRUPTED;
    Dp path = c.ShortForm ? Dp().Hd(1, SIGNATURE_TYPE_MBR, signature) : Tp(text);
    Bytes got = Load(path.File(c.File).End());
    EXPECT_EQ(Status, c.Want) << c.What;
    EXPECT_EQ(got.empty(), c.Want != EFI_SUCCESS) << c.What;
  }
  // A partition that is nowhere, and a Load File device that has nothing or does not answer.
  Load(Dp().Hd(1, SIGNATURE_TYPE_MBR, 0x0BADF00D).File(u"\\EFI\\OS\\BOOT.EFI").End());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // The callback captures this by reference, so the same device can first have nothing and then
  // not respond, without being added again.
  EFI_STATUS answer = EFI_NOT_FOUND;
  m.AddLoadFile("PciRoot(0x0)/Pci(0x19,0x0)",
                [&](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &) { return answer; });
  Load(Tp("PciRoot(0x0)/Pci(0x19,0x0)").Mac().Ipv4().End());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  answer = EFI_NO_RESPONSE;
  Load(Tp("PciRoot(0x0)/Pci(0x19,0x0)").Mac().Ipv4().End());
  EXPECT_EQ(Status, EFI_NO_RESPONSE);
}

// Firmware out of pool at any one allocation of a short-form load (expansion by scan, then from
// the "HDDP" cache it wrote): the load succeeds or says why it failed, never "not there".
TEST_F(BootFile, PoolFailureAnywhereIsNeverTakenForAbsence) {
  const char *part = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)";
  m.AddFileSystemOn(m.AddBlockDevice(part, Bytes(512 * 8, 0)),
                    {{u"\\EFI\\OS\\BOOT.EFI", {9, 9}}, {u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage(0x8664, 10)}});
  // The named loader, and the whole partition, which boots the removable-media loader.
  const Bytes named = Dp().Hd(1, SIGNATURE_TYPE_MBR, 0x12345678).File(u"\\EFI\\OS\\BOOT.EFI").End();
  const Bytes whole = Dp().Hd(1, SIGNATURE_TYPE_MBR, 0x12345678).End();
  // Order matters: each scan run leaves the variable that the cached run after it starts from.
  for (const auto &[shortForm, cached] : {std::pair{named, false}, {named, true}, {whole, false}, {whole, true}}) {
    EFI_DEVICE_PATH_PROTOCOL *p = nullptr;
    VOID *buf = nullptr;
    UINTN size = 0;
    EFI_STATUS st = EFI_SUCCESS;
    const size_t failures = m.SweepPoolFailures(
        [&] {
          // Removed before every attempt, because an earlier attempt may have written the cache
          // and the next would then skip the scan.
          if (!cached) m.Variables().Remove(KZ_HDDP_VARIABLE_NAME, kKzHddpVariableGuid);
          p = PoolPath(shortForm);
          buf = nullptr;
          size = 0;
        },
        [&] { st = LoadBootFileBuffer(&p, &buf, &size); },
        [&](size_t n, bool failed) {
          FreePool(p);
          FreePool(buf);
          if (!failed) {
            // The attempt without a failure must load, which proves that the errors in the others
            // come from the missing memory.
            EXPECT_EQ(st, EFI_SUCCESS);
            return;
          }
          EXPECT_NE(st, EFI_NOT_FOUND) << "allocation " << n << (cached ? " (cached)" : " (scan)")
                                       << (shortForm == whole ? " of the whole partition" : "");
          EXPECT_EQ(EFI_ERROR(st), buf == nullptr);
        });
    EXPECT_GT(failures, 3u);
    EXPECT_TRUE(m.Variables().Exists(KZ_HDDP_VARIABLE_NAME, kKzHddpVariableGuid));
  }
}

// The Kit's reader of a small file on whichever volume has it: absent only when no volume has it,
// and a volume that cannot be opened may be the one.
TEST_F(BootFile, AnyVolumeReaderTellsAbsentFromUnread) {
  auto broken = m.AddFileSystem(kSataDisk, {{u"\\KZ\\A.BIN", {1}}});
  m.AddFileSystem(kUsbStick, {{u"\\KZ\\B.BIN", {2, 3}}});
  broken->FailOpen = true;
  UINT8 buf[4] = {};
  // The size is capacity on the way in and bytes read on the way out, so it is set again before
  // each call.
  UINTN size = sizeof buf;
  EXPECT_EQ(ReadFileFromAnyVolume(u"\\KZ\\B.BIN", buf, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  size = sizeof buf;
  // The healthy volume lacks A.BIN, but the one that will not open might have it, so the answer is
  // the device error. C.BIN below is reported absent only once both volumes can be opened.
  EXPECT_EQ(ReadFileFromAnyVolume(u"\\KZ\\A.BIN", buf, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 0u);
  broken->FailOpen = false;
  size = sizeof buf;
  EXPECT_EQ(ReadFileFromAnyVolume(u"\\KZ\\C.BIN", buf, &size), EFI_NOT_FOUND);
  size = sizeof buf;
  EXPECT_EQ(ReadFileFromAnyVolume(u"\\KZ\\A.BIN", buf, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
}

}  // namespace
