/*
 * Exercises the Kit's device path functions on in-memory paths: the validity walk, sizing,
 * joining, instance iteration, comparison, and conversion to and from text. Input is either a
 * hand-written byte vector viewed in place through Dp or a pool path parsed from text. Results
 * become plain values before they are compared, through ToBytes for the exact nodes or Text for
 * the printed form, and Text also frees the path it is given. The fixture sets up a fake firmware
 * per test and expects no live pool at teardown, so a test must free what the Kit hands back.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using Bytes = std::vector<UINT8>;

// The result points into the vector's own storage, so B must outlive it, and it must not be passed
// to FreePool.
const EFI_DEVICE_PATH_PROTOCOL *Dp(const Bytes &B) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(B.data());
}

// The length comes from following the nodes to the end node, so P has to be a whole path. NULL has
// size 0 and gives an empty vector, which turns a failed conversion into a readable mismatch.
Bytes ToBytes(const EFI_DEVICE_PATH_PROTOCOL *P) {
  const UINT8 *B = reinterpret_cast<const UINT8 *>(P);
  return Bytes(B, B + GetDevicePathSize(P));
}

// Text of a pool path, freeing it.
std::u16string Text(EFI_DEVICE_PATH_PROTOCOL *P, bool DisplayOnly = false, bool Shortcuts = false) {
  // The markers stand in for a missing path or text, so a failure shows up in the string
  // comparison and the test goes on.
  if (P == nullptr) return u"<NULL>";
  CHAR16 *T = ConvertDevicePathToText(P, DisplayOnly, Shortcuts);
  // The text is an allocation of its own, so the path can go first; that way the early return
  // below leaks nothing.
  FreePool(P);
  if (T == nullptr) return u"<NO TEXT>";
  std::u16string S(T);
  FreePool(T);
  return S;
}

// TearDown runs before F is destroyed, so the pool count is still there to read. Every pool block
// a test receives must be freed by the end of its body.
struct DevicePathTest : ::testing::Test {
  fakefw::Firmware F;
  void TearDown() override { EXPECT_EQ(fakefw::LivePool(), 0); }
};

// Type 1, subtype 1, a little-endian length of 6, then function 0 and device 0x1F, so it prints as
// Pci(0x1F,0x0). It has no end node, which lets it serve both as a single node and as an
// unfinished path.
const Bytes kPci = {1, 1, 6, 0, 0, 0x1F};
const Bytes kEnd = {0x7F, 0xFF, 4, 0};

// Joins the pieces as they are and adds no end node, so a case can also build a path that is cut
// short or malformed.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes R;
  for (auto &P : Parts) R.insert(R.end(), P.begin(), P.end());
  return R;
}

// The whole path of the first row is 6 + 4 = 10 bytes. With a limit of 9 the end node does not
// fit, and with 8 only half of its header does. The limit may also be larger than the path: the
// two-instance row has 20 bytes under a limit of 24. An end node of length 5 is refused although
// all 11 bytes are within the limit.
TEST_F(DevicePathTest, ValidityWalkStaysInsideItsLimit) {
  struct Case {
    const char *Name;
    Bytes Path;
    UINTN MaxSize;
    bool Valid;
  } Cases[] = {
      {"node and end, exact size", Cat({kPci, kEnd}), 10, true},
      {"no explicit size", Cat({kPci, kEnd}), 0, true},
      {"end alone", kEnd, 4, true},
      {"two instances", Cat({kPci, {0x7F, 0x01, 4, 0}, kPci, kEnd}), 24, true},
      {"zero-length node", Cat({{1, 1, 0, 0, 0, 0}, kEnd}), 10, false},
      {"node shorter than a header", Cat({{1, 1, 3, 0, 0, 0}, kEnd}), 10, false},
      {"end node past MaxSize", Cat({kPci, kEnd}), 9, false},
      {"node past MaxSize", Cat({{1, 1, 0x20, 0, 0, 0}, kEnd}), 10, false},
      {"missing end", kPci, 6, false},
      {"ends with end-instance only", Cat({kPci, {0x7F, 0x01, 4, 0}}), 10, false},
      {"end node of length 5", Cat({kPci, {0x7F, 0xFF, 5, 0, 0}}), 11, false},
      {"header cut by MaxSize", Cat({kPci, kEnd}), 8, false},
  };
  for (auto &C : Cases) {
    EXPECT_EQ(IsDevicePathValid(Dp(C.Path), C.MaxSize), C.Valid) << C.Name;
    // GetDevicePathSize has no bound of its own; only paths that are whole in memory go there.
    if (C.Valid) EXPECT_EQ(GetDevicePathSize(Dp(C.Path)), C.Path.size()) << C.Name;
  }
  // NULL is not a valid path, yet its size is defined as 0 and not as that of a lone end node.
  EXPECT_FALSE(IsDevicePathValid(nullptr, 0));
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);

  // Without an explicit size the walk still stops at the Kit's bound.
  Bytes Long;
  // 0x10000 / 6 is 10922, so 10923 nodes are added. They take 65538 bytes, which passes 0x10000
  // before the end node is reached.
  for (int I = 0; I < 0x10000 / 6 + 1; ++I) Long.insert(Long.end(), kPci.begin(), kPci.end());
  Long.insert(Long.end(), kEnd.begin(), kEnd.end());
  EXPECT_FALSE(IsDevicePathValid(Dp(Long), 0));
  // A path that the walk refuses is not copied in part; the caller gets NULL.
  EXPECT_EQ(DuplicateDevicePath(Dp(Long)), nullptr);
}

TEST_F(DevicePathTest, AppendHandlesNullAndInvalidInputs) {
  // Two NULL inputs give an allocated path holding just an end node. NULL as a result is therefore
  // left to mean failure.
  EFI_DEVICE_PATH_PROTOCOL *Empty = AppendDevicePath(nullptr, nullptr);
  EXPECT_EQ(ToBytes(Empty), kEnd);
  FreePool(Empty);

  // Root and Dev are inputs to several appends below. Appending builds a new path and leaves its
  // inputs alone, so both stay owned by the test until the end.
  auto *Root = ConvertTextToDevicePath(u"PciRoot(0x0)");
  auto *Dev = ConvertTextToDevicePath(u"Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(Text(AppendDevicePath(Root, Dev)), u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(Text(AppendDevicePath(nullptr, Dev)), u"Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(Text(AppendDevicePath(Root, nullptr)), u"PciRoot(0x0)");
  // The first node claims length 0, less than its own 4-byte header, so a walk could not move past
  // it. The append is refused whichever side the broken path is on.
  const Bytes Broken = Cat({{1, 1, 0, 0}, kEnd});
  EXPECT_EQ(AppendDevicePath(Root, Dp(Broken)), nullptr);
  EXPECT_EQ(AppendDevicePath(Dp(Broken), Root), nullptr);

  // The node is passed without an end node: its header alone tells how much to copy, and the
  // result gets its own end.
  EXPECT_EQ(Text(AppendDevicePathNode(Root, Dp(kPci))), u"PciRoot(0x0)/Pci(0x1F,0x0)");
  EXPECT_EQ(Text(AppendDevicePathNode(nullptr, Dp(kPci))), u"Pci(0x1F,0x0)");
  EXPECT_EQ(Text(AppendDevicePathNode(Root, nullptr)), u"PciRoot(0x0)");

  // Out of memory gives NULL and leaks nothing.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  // PoolCalls() + 1 names the very next allocation, so nothing that allocates may come between
  // arming the failure and this call.
  EXPECT_EQ(AppendDevicePath(Root, Dev), nullptr);
  FreePool(Root);
  FreePool(Dev);
}

TEST_F(DevicePathTest, InstancesAppendAndIterate) {
  auto *A = ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  auto *B = ConvertTextToDevicePath(u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)");
  EFI_DEVICE_PATH_PROTOCOL *Multi = AppendDevicePathInstance(A, B);
  ASSERT_NE(Multi, nullptr);
  EXPECT_TRUE(IsDevicePathMultiInstance(Multi));
  EXPECT_FALSE(IsDevicePathMultiInstance(A));
  // The first instance is 12 + 6 + 12 bytes of nodes plus a 4-byte separator, 34 in all; the
  // second is 11 bytes plus the 4-byte end node, 15.
  EXPECT_EQ(GetDevicePathSize(Multi), 34u + 15u);

  // Walk is a cursor into Multi, not an allocation, and it becomes NULL after the last instance.
  // Multi is kept apart because it is the pointer to free.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Multi;
  UINTN Size = 0;
  std::vector<std::u16string> Seen;
  std::vector<UINTN> Sizes;
  while (Walk != nullptr) {
    // The instance is a pool copy closed by its own end node, which Text frees below. Size
    // includes that end node.
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size);
    ASSERT_NE(Instance, nullptr);
    Sizes.push_back(Size);
    Seen.push_back(Text(Instance));
  }
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)",
                                               u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)"}));
  // The separator and the end node are both 4 bytes, so the sizes of the copies add up to the 49
  // bytes of Multi.
  EXPECT_EQ(Sizes, (std::vector<UINTN>{34, 15}));
  EXPECT_EQ(Text(DuplicateDevicePath(Multi)),
            u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0),UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)");

  const Bytes Broken = {1, 1, 0, 0};
  EFI_DEVICE_PATH_PROTOCOL *BrokenWalk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(Broken));
  // On a broken node the cursor is set to NULL and the size to 0 as well, so a loop like the one
  // above ends and does not retry the same node.
  EXPECT_EQ(GetNextDevicePathInstance(&BrokenWalk, &Size), nullptr);
  EXPECT_EQ(BrokenWalk, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Text(AppendDevicePathInstance(nullptr, B)), u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)");
  FreePool(Multi);
  FreePool(A);
  FreePool(B);
}

// Only subtype 0x01 ends an instance and 0xFF the path; any other node of the end type is kept
// whole, with its own length, in the instance it stands in.
TEST_F(DevicePathTest, InstanceWalkKeepsOtherEndTypeNodes) {
  // In the second case the separator after the Pci node comes back as an end node, 0x7F 0xFF,
  // which makes a 10-byte copy. The 0x7F 0x10 node then opens the next instance, whose 4 + 6 + 4
  // bytes are returned unchanged.
  struct Case {
    const char *Name;
    Bytes Path;
    std::vector<Bytes> Instances;
  } Cases[] = {
      {"foreign end-type nodes in a single instance",
       {0x7F, 0xDC, 4, 0, 0x7F, 0x04, 5, 0, 0xD5, 0x7F, 0xFF, 4, 0},
       {{0x7F, 0xDC, 4, 0, 0x7F, 0x04, 5, 0, 0xD5, 0x7F, 0xFF, 4, 0}}},
      {"foreign node in the second instance",
       {1, 1, 6, 0, 0, 0x1F, 0x7F, 0x01, 4, 0, 0x7F, 0x10, 4, 0, 1, 1, 6, 0, 2, 0, 0x7F, 0xFF, 4, 0},
       {{1, 1, 6, 0, 0, 0x1F, 0x7F, 0xFF, 4, 0}, {0x7F, 0x10, 4, 0, 1, 1, 6, 0, 2, 0, 0x7F, 0xFF, 4, 0}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(GetDevicePathSize(Dp(C.Path)), C.Path.size());
    EXPECT_EQ(IsDevicePathMultiInstance(Dp(C.Path)), C.Instances.size() > 1);
    EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(C.Path));
    std::vector<Bytes> Seen;
    while (Walk != nullptr) {
      UINTN Size = 0;
      EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size);
      ASSERT_NE(Instance, nullptr);
      // The copy is taken with the reported Size and not by measuring the instance again, so a
      // wrong Size fails the comparison too.
      Seen.push_back(Bytes(reinterpret_cast<UINT8 *>(Instance), reinterpret_cast<UINT8 *>(Instance) + Size));
      FreePool(Instance);
    }
    EXPECT_EQ(Seen, C.Instances);
  }
}

TEST_F(DevicePathTest, CompareAndPrefix) {
  auto *Full = ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x1000)");
  auto *Prefix = ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1D,0x0)");
  auto *Other = ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1D,0x1)");
  // Empty text parses to a lone end node, which counts as a prefix of a path that has nodes.
  auto *End = ConvertTextToDevicePath(u"");
  // The end node of the prefix takes no part in the match: Full has a USB node where Prefix ends.
  EXPECT_TRUE(DevicePathStartsWith(Full, Prefix));
  EXPECT_TRUE(DevicePathStartsWith(Full, Full));
  EXPECT_TRUE(DevicePathStartsWith(Full, End));
  EXPECT_FALSE(DevicePathStartsWith(Full, Other));
  EXPECT_FALSE(DevicePathStartsWith(Prefix, Full));
  EXPECT_FALSE(DevicePathStartsWith(nullptr, Prefix));
  EXPECT_EQ(CompareDevicePath(Full, Full), 0);
  // These two have the same length and differ in the function number alone. Only a non-zero result
  // is expected; its sign is left open.
  EXPECT_NE(CompareDevicePath(Prefix, Other), 0);
  EXPECT_NE(CompareDevicePath(Full, Prefix), 0);
  EXPECT_TRUE(IsDevicePathEqual(nullptr, nullptr));
  for (auto *P : {Full, Prefix, Other, End}) FreePool(P);
}

TEST_F(DevicePathTest, FileAndFirmwareVolumePaths) {
  auto *DevPath = ConvertTextToDevicePath(
      u"PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)");
  // The handles are plain numbers used as lookup keys. Disk gets a device path installed, Bare
  // gets none.
  EFI_HANDLE Disk = reinterpret_cast<EFI_HANDLE>(0x2000), Bare = reinterpret_cast<EFI_HANDLE>(0x3000);
  // DevPath itself is installed, not a copy, so it may be freed only after the last lookup through
  // Disk.
  fakefw::Install(Disk, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, DevPath);
  EXPECT_EQ(Text(FileDevicePath(Disk, u"\\EFI\\BOOT\\BOOTX64.EFI")),
            u"PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/"
            u"\\EFI\\BOOT\\BOOTX64.EFI");
  // With no device path on the handle, or no handle, the result is the file node alone. A missing
  // file name gives NULL, even for a handle that has a path.
  EXPECT_EQ(Text(FileDevicePath(Bare, u"a.efi")), u"a.efi");
  EXPECT_EQ(Text(FileDevicePath(nullptr, u"a.efi")), u"a.efi");
  EXPECT_EQ(FileDevicePath(Disk, nullptr), nullptr);

  const EFI_GUID File = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  auto *Fv = CreateFvFileDevicePath(&File);
  // A 4-byte header and a 16-byte GUID, then the 4-byte end node.
  EXPECT_EQ(GetDevicePathSize(Fv), 24u);
  EXPECT_EQ(Text(AppendDevicePath(DevPath, Fv)),
            u"PciRoot(0x0)/Pci(0x3,0x0)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/"
            u"FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)");
  FreePool(Fv);
  FreePool(DevPath);
}

// Canonical texts: text -> bytes -> the same text, and the bytes read back the same.
TEST_F(DevicePathTest, TextRoundTrip) {
  const CHAR16 *Texts[] = {
      u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)",
      u"PcieRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-25-38-5A-91-B0-73-31)",
      u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80013400)",
      u"Acpi(0x1234FFFF,0x0)/Acpi(USX1234,0x0)/AcpiAdr(0x1,0x2,0x3)",
      u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)/VenPcAnsi()",
      u"PciRoot(0x0)/Pci(0x16,0x3)/Uart(DEFAULT,DEFAULT,D,D)/VenVt100Plus()",
      u"Uart(9600,7,E,1.5)/VenUtf8(),Uart(19200,8,O,2)/VenVt100()",
      u"MemoryMapped(0xB,0xFFC00000,0xFFFFFFFF)/Ctrl(0x0)/PcCard(0x1)",
      u"VenHw(3D7C2B09-3A53-4C5E-9A1F-2B71D0E6C0AA)",
      u"VenHw(3D7C2B09-3A53-4C5E-9A1F-2B71D0E6C0AA,0102ABFF)",
      u"VenMsg(3D7C2B09-3A53-4C5E-9A1F-2B71D0E6C0AA,00)/VenMedia(3D7C2B09-3A53-4C5E-9A1F-2B71D0E6C0AA)",
      u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
      u"Ata(Secondary,Slave,0x1)/Ata(0x2,0x3,0x4)",
      u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x1,0x2)",
      u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/USB(0x1,0x0)/Unit(0x0)",
      u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)",
      u"UsbWwid(0x781,0x5581,0x0,\"4C530001234567891234\")",
      u"UsbWwid(0x1,0x2,0x3,\"\")",
      u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
      u"HD(2,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0xFA000,0x2000000)",
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0x0,0x0)/HD(1,MBR,0x0000ABCD,0x3F,0x1F4000)/CDROM(0x0,0x1A4,0x1000)",
      u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(525400123456,0x1)/"
      u"IPv4(192.168.1.10,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
      u"MAC(525400123456,0x0)/IPv4(10.0.0.1,TCP,Static,10.0.0.2,10.0.0.254,255.255.255.0)/Uri(http://10.0.0.1/"
      u"boot.efi)",
      u"MAC(000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F,0x6)",
      u"IPv6(FE80:0:0:0:0:0:0:1,UDP,StatelessAutoConfigure,0:0:0:0:0:0:0:0,0x40,2001:DB8:0:0:0:0:0:FFFF)",
      u"Uri(http://host/a,b)",
      u"Uri()",
      u"PciRoot(0x0)/Pci(0x1A,0x0)/SD(0x0)/Vlan(100)",
      u"PciRoot(0x0)/Pci(0x1B,0x0)/eMMC(0x1)/Ctrl(0x2)",
      u"\\EFI\\BOOT\\BOOTX64.EFI",
      u"HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi",
      u"\\EFI\\foo (1).efi",
      u"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)",
      u"Media(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)/Offset(0x1000,0x1FFF)",
      u"BBS(HD,Kingston DataTraveler,0x0)",
      u"BBS(Network,IBA GE Slot 00C8 v1553,0x10)/BBS(0x80,,0x0)",
      u"Path(1,6)/Path(3,200,ABCDEF)/Path(2,2,00000000)",
      u"PciRoot(0x0),PciRoot(0x1)",
      u"",
  };
  for (const CHAR16 *T : Texts) {
    EFI_DEVICE_PATH_PROTOCOL *P = ConvertTextToDevicePath(T);
    // Narrowing the characters to char only serves the failure message.
    ASSERT_NE(P, nullptr) << std::string(T, T + StrLen(T));
    ASSERT_TRUE(IsDevicePathValid(P, 0));
    Bytes B = ToBytes(P);
    CHAR16 *Back = ConvertDevicePathToText(P, FALSE, FALSE);
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(std::u16string(Back), std::u16string(T));
    EFI_DEVICE_PATH_PROTOCOL *Again = ConvertTextToDevicePath(Back);
    // EXPECT lets the test go on after a text mismatch, so this still tells whether the printed
    // form at least carries the same bytes.
    EXPECT_EQ(ToBytes(Again), B);
    FreePool(Again);
    FreePool(Back);
    FreePool(P);
  }
}

// A round trip cannot see a mistake that parser and printer share, so the bytes are fixed here.
// Pci(31,2) is stored function first, as 2, 31, and the NVMe identifier is stored in reverse,
// 01-02-...-08 as 8 down to 1. The comma at the end of the sixth text opens an empty second
// instance, which gives a separator directly followed by the end node.
TEST_F(DevicePathTest, TextGivesTheDocumentedBytes) {
  struct Case {
    const CHAR16 *Text;
    Bytes Want;
  } Cases[] = {
      {u"UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)", {3, 15, 11, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 1, 0x7F, 0xFF, 4, 0}},
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)",
       {2,    1, 12, 0,  0xD0, 0x41, 0x03, 0x0A, 0,    0, 0, 0, 1, 1,    6,    0, 0,
        0x1F, 2, 1,  12, 0,    0xD0, 0x41, 0x03, 0x03, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}},
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)", {3, 23, 16, 0, 1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x7F, 0xFF, 4, 0}},
      {u"BBS(CDROM,ab,0x5)", {5, 1, 11, 0, 3, 0, 5, 0, 'a', 'b', 0, 0x7F, 0xFF, 4, 0}},
      {u"a", {4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4, 0}},
      {u"Pci(31,2)/,", {1, 1, 6, 0, 2, 31, 0x7F, 0x01, 4, 0, 0x7F, 0xFF, 4, 0}},
  };
  for (auto &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *P = ConvertTextToDevicePath(C.Text);
    EXPECT_EQ(ToBytes(P), C.Want) << std::string(C.Text, C.Text + StrLen(C.Text));
    FreePool(P);
  }
  auto *Serial =
      ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)/VenPcAnsi()");
  // 12 + 6 + 12 + 19 + 20 bytes of nodes plus 4 for the end make 73.
  EXPECT_EQ(GetDevicePathSize(Serial), 73u);
  FreePool(Serial);
}

TEST_F(DevicePathTest, LenientInputCanonicalOutput) {
  // Missing arguments take defaults, and the output spells them out. Acpi(0x0A0341D0,0) becomes
  // PciRoot because the number is the packed form of PNP0A03. In fe80::2:1 three of the eight
  // groups are given, so "::" stands for five zero groups. Empty pieces between slashes are
  // dropped.
  struct Case {
    const CHAR16 *In;
    const CHAR16 *Out;
  } Cases[] = {
      {u"Pci(31, 2)", u"Pci(0x1F,0x2)"},
      {u"Pci()", u"Pci(0x0,0x0)"},
      {u"Keyboard(0)/Serial(1)/Floppy(0)/ParallelPort(0)",
       u"Acpi(PNP0301,0x0)/Acpi(PNP0501,0x1)/Acpi(PNP0604,0x0)/Acpi(PNP0401,0x0)"},
      {u"Acpi(0x0A0341D0,0)", u"PciRoot(0x0)"},
      {u"IPv6(::1)", u"IPv6(0:0:0:0:0:0:0:1,0x0,Static,0:0:0:0:0:0:0:0,0x0,0:0:0:0:0:0:0:0)"},
      {u"IPv6(fe80::2:1)", u"IPv6(FE80:0:0:0:0:0:2:1,0x0,Static,0:0:0:0:0:0:0:0,0x0,0:0:0:0:0:0:0:0)"},
      {u"IPv4(1.2.3.4)", u"IPv4(1.2.3.4,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {u"Ata(7)", u"Ata(Primary,Master,0x7)"},
      {u"//Pci(0x1,0x0)//", u"Pci(0x1,0x0)"},
      {u"Foo(1)/bar", u"Foo(1)/bar"},  // not a keyword: file names
  };
  for (auto &C : Cases) {
    EXPECT_EQ(Text(ConvertTextToDevicePath(C.In)), std::u16string(C.Out)) << std::string(C.In, C.In + StrLen(C.In));
  }
  // The shortcut names are printed only on request; without the flag the same node reads
  // Acpi(PNP0301,0x0).
  EXPECT_EQ(Text(ConvertTextToDevicePath(u"Keyboard(0)"), false, true), u"Keyboard(0x0)");
  EXPECT_EQ(Text(ConvertTextToDevicePath(u"IPv4(1.2.3.4,TCP,Static,5.6.7.8,0.0.0.0,0.0.0.0)"), true), u"IPv4(1.2.3.4)");
  EXPECT_EQ(Text(ConvertTextToDevicePath(u"BBS(HD,disk,0x3)"), true), u"BBS(HD,disk)");
}

TEST_F(DevicePathTest, MalformedArgumentsAreRefused) {
  // Once a keyword is recognized, a bad argument refuses the whole text; it does not fall back to
  // a file name as Foo(1) does. Several entries lie one past a field's range: 0x100 and 256 for a
  // byte, 0x10000 for 16 bits, 0x100000000 for 32 bits. The data 123 is refused because its odd
  // digit count leaves half a byte.
  const CHAR16 *Bad[] = {
      u"Pci(0x100,0x0)",
      u"Pci(zz,0)",
      u"Pci(1,2,3)",
      u"PciRoot(0x0)/Pci(1,0))",
      u"HD(1,XYZ,0,0,0)",
      u"HD(1,GPT,1234,0,0)",
      u"VenHw(not-a-guid)",
      u"VenHw(3D7C2B09-3A53-4C5E-9A1F-2B71D0E6C0AA,123)",
      u"Path(1)",
      u"Path(256,1)",
      u"MAC(123,0x1)",
      u"IPv4(1.2.3)",
      u"IPv4(1.2.3.256)",
      u"IPv6(1::2::3)",
      u"IPv6(1:2:3:4:5:6:7:8:9)",
      u"Uart(1,2,X,1)",
      u"NVMe(0x1,0102)",
      u"Acpi(PNPZZZZ,0)",
      u"Sata(0x10000,0,0)",
      u"Ctrl(0x100000000)",
      u"VenPcAnsi(1)",
      u"AcpiAdr()",
      u"Uri(\u0100)",
  };
  for (const CHAR16 *T : Bad) {
    EFI_DEVICE_PATH_PROTOCOL *P = ConvertTextToDevicePath(T);
    EXPECT_EQ(P, nullptr) << std::string(T, T + StrLen(T));
    // Frees a path that should not have been produced, so the pool check does not add a second
    // failure.
    FreePool(P);
  }
  // NULL text is an error, unlike empty text, which gives a path with just an end node.
  EXPECT_EQ(ConvertTextToDevicePath(nullptr), nullptr);
}

// Nodes whose bytes a named form could not carry print as Path() and still read back exactly.
TEST_F(DevicePathTest, OddNodesPrintGenerically) {
  // Path(type,subtype,data) shows the bytes after the 4-byte header, and the length is worked out
  // again on reading: 001FEE is 3 bytes, hence length 7. The file name Pci() is well formed, but
  // printed as it stands it would read back as a Pci node, so it takes the generic form too.
  struct Case {
    Bytes Node;
    const CHAR16 *Want;
  } Cases[] = {
      {{1, 1, 7, 0, 0, 0x1F, 0xEE}, u"Path(1,1,001FEE)"},                              // Pci with a stray byte
      {{4, 4, 8, 0, 'a', 0, 'b', 0}, u"Path(4,4,61006200)"},                           // file name without its NUL
      {{4, 4, 10, 0, 'a', 0, '/', 0, 0, 0}, u"Path(4,4,61002F000000)"},                // '/' would split the node
      {{4, 4, 12, 0, 'P', 0, 'c', 0, 'i', 0, '(', 0}, u"Path(4,4,5000630069002800)"},  // no NUL at the end
      {{4, 4, 16, 0, 'P', 0, 'c', 0, 'i', 0, '(', 0, ')', 0, 0, 0}, u"Path(4,4,500063006900280029000000)"},
      {{5, 1, 9, 0, 2, 0, 0, 0, 'x'}, u"Path(5,1,0200000078)"},  // BBS text without NUL
      {{3, 12, 27, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       u"Path(3,12,0102030405060708000100000600000000000000000000)"},  // IPv4 with a port
      {{0x7F, 0x01, 5, 0, 9}, u"Path(127,1,09)"},                      // end-instance with data
  };
  for (auto &C : Cases) {
    Bytes Path = Cat({C.Node, kEnd});
    CHAR16 *T = ConvertDevicePathToText(Dp(Path), FALSE, FALSE);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(std::u16string(T), std::u16string(C.Want));
    EFI_DEVICE_PATH_PROTOCOL *Back = ConvertTextToDevicePath(T);
    EXPECT_EQ(ToBytes(Back), Path) << std::string(C.Want, C.Want + StrLen(C.Want));
    FreePool(Back);
    FreePool(T);
  }
  const Bytes Broken = {1, 1, 0, 0};
  // A path that fails the validity walk gives no text at all, not the text up to the bad node.
  EXPECT_EQ(ConvertDevicePathToText(Dp(Broken), FALSE, FALSE), nullptr);
}

// Any valid path, however odd, survives bytes -> text -> bytes.
TEST_F(DevicePathTest, RandomPathsRoundTripExactly) {
  // The fixed seed repeats the same paths on each run, so a failing round can be reproduced.
  std::mt19937 Rng(1234);
  const UINT8 Types[] = {1, 2, 3, 4, 5, 0x7F, 0x10};
  for (int Round = 0; Round < 5000; ++Round) {
    Bytes Path;
    // Zero to four nodes; zero leaves the lone end node, whose text is empty.
    int Nodes = Rng() % 5;
    for (int I = 0; I < Nodes; ++I) {
      UINT8 Type = Types[Rng() % sizeof(Types)];
      // Type 0x7F is held to subtype 1, the instance separator; a random 0xFF here would end the
      // path early and cut off the nodes behind it.
      UINT8 Sub = static_cast<UINT8>(Type == 0x7F ? 1 : Rng() % 32);
      UINTN Len = 4 + Rng() % 64;
      if (Rng() % 2) {  // use the exact size of the named forms now and then
        // A named form needs its exact node size, which a random length from 4 to 67 would seldom
        // hit.
        static const UINTN Sizes[] = {5, 6, 8, 10, 11, 12, 16, 19, 20, 24, 27, 37, 42, 60};
        Len = Sizes[Rng() % (sizeof(Sizes) / sizeof(Sizes[0]))];
      }
      if (Type == 0x7F) Len = 4;
      Bytes Node(Len);
      Node[0] = Type;
      Node[1] = Sub;
      // The lengths stay below 256, so the high length byte can keep its initial 0.
      Node[2] = static_cast<UINT8>(Len);
      for (UINTN K = 4; K < Len; ++K) {
        UINT32 R = Rng();
        // About a quarter of the bytes are 0 and a quarter are printable, 0x20 to 0x7E; the rest
        // come from other bits of R. The zeros make terminated strings and plausible UTF-16 text
        // likely.
        Node[K] = static_cast<UINT8>(R % 4 == 0 ? 0 : R % 4 == 1 ? 0x20 + R % 0x5F : R >> 8);
      }
      Path.insert(Path.end(), Node.begin(), Node.end());
    }
    Path.insert(Path.end(), kEnd.begin(), kEnd.end());
    CHAR16 *T = ConvertDevicePathToText(Dp(Path), FALSE, FALSE);
    ASSERT_NE(T, nullptr);
    EFI_DEVICE_PATH_PROTOCOL *Back = ConvertTextToDevicePath(T);
    ASSERT_EQ(ToBytes(Back), Path) << std::string(T, T + StrLen(T));
    FreePool(Back);
    FreePool(T);
  }
}

}  // namespace
