// kzvars reads three store formats and reports with the modules' own parsers; malformed input
// is reported, never fatal, and a password record shows only as present.
#include <gtest/gtest.h>

#include <string.h>

#include "Kit/Crc32.h"
#include "Kit/Kit.h"
#include "Tools/kzvars/Report.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

using Bytes = std::vector<uint8_t>;
// UEFI's global variable namespace, where BootOrder and the Boot#### options live; the KZ_ tables
// go under kKz and the password record under kMenuPlatform.
constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kKz = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
constexpr EFI_GUID kHddp = {0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
constexpr EFI_GUID kMenuPlatform = {0x3F5D1C2A, 0x8E47, 0x4B90, {0xA1, 0x6C, 0x52, 0xD9, 0x0E, 0x7B, 0x34, 0xC8}};

// Appends the value low byte first, so Put32(b, 7) adds 07 00 00 00. The image and record builders
// use it for their 32-bit fields.
void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies the structure as it lies in memory, which matches the stored form only because EFI_GUID
// is 16 bytes without padding and the host is little-endian.
void PutGuid(Bytes &b, const EFI_GUID &g) {
  const auto *p = reinterpret_cast<const uint8_t *>(&g);
  b.insert(b.end(), p, p + 16);
}
// Widens ASCII only, with a zero high byte per character. The terminator is part of the result, so
// "BootOrder" gives 20 bytes, and the name sizes written by the builders count it too.
Bytes Utf16(const char *s) {
  Bytes b;
  for (; *s; ++s) b.push_back(uint8_t(*s)), b.push_back(0);
  b.push_back(0), b.push_back(0);
  return b;
}
// Boot option: active, "<desc>", one file-path node, end; `trailer` appends the maker trailer.
Bytes Option(const char *Desc, bool Trailer = false) {
  // Type 4, subtype 4 is a file-path node. Its length covers the 4-byte header: the name is 6
  // characters and a terminator, 14 bytes, so the node is 18 bytes and the list with its end node
  // 22.
  Bytes fp = {4, 4};
  Bytes name = Utf16("\\X.EFI");
  uint16_t len = uint16_t(4 + name.size());
  fp.push_back(uint8_t(len)), fp.push_back(uint8_t(len >> 8));
  fp.insert(fp.end(), name.begin(), name.end());
  fp.insert(fp.end(), {0x7F, 0xFF, 4, 0});
  Bytes b;
  // An EFI_LOAD_OPTION: attributes (1 is active), the 16-bit length of the path list, the
  // description, then the list. The high length byte is a constant 0, so the list must stay below
  // 256 bytes.
  Put32(b, 1);
  b.push_back(uint8_t(fp.size())), b.push_back(0);
  Bytes d = Utf16(Desc);
  b.insert(b.end(), d.begin(), d.end());
  b.insert(b.end(), fp.begin(), fp.end());
  // Whatever follows the path list is the option's optional data. The trailer is two 32-bit words
  // there, flags first; the report is expected to show them as flags=0x00000001.
  if (Trailer) Put32(b, 0x00000001), Put32(b, 0x4B5A4C4F);
  return b;
}

// A variable without attributes: each store builder writes 7 (non-volatile, boot service and
// runtime access) for it.
struct Var {
  const char *Name;
  EFI_GUID Guid;
  Bytes Data;
};

// An OVMF_VARS image: volume header, authenticated store, records; `deleted` marks the first.
Bytes OvmfImage(const std::vector<Var> &Vars, bool FirstDeleted = false, size_t Size = 0x4000) {
  // Erased flash reads as 0xFF, so the space behind the last record holds no record start mark.
  Bytes b(Size, 0xFF);
  const EFI_GUID Nv = {0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
  const EFI_GUID Auth = {0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
  // Only the file system GUID, the signature and the header length are filled in. The volume
  // length and checksum stay zero, and the reader is expected to accept that.
  memset(b.data(), 0, 0x48);
  memcpy(&b[16], &Nv, 16);
  memcpy(&b[40], "_FVH", 4);
  b[48] = 0x48;
  memcpy(&b[0x48], &Auth, 16);
  // The store size counts from the store's own header to the end of the image: 0x4000 - 0x48 =
  // 0x3FB8.
  const uint32_t StoreSize = uint32_t(Size - 0x48);
  memcpy(&b[0x48 + 16], &StoreSize, 4);
  // The format and state bytes of a store that is formatted and healthy.
  b[0x48 + 20] = 0x5A, b[0x48 + 21] = 0xFE;
  memset(&b[0x48 + 22], 0, 6);
  // The store header is 28 bytes, so the first record starts at 0x48 + 28 = 0x64.
  size_t off = 0x64;
  for (size_t i = 0; i < Vars.size(); ++i) {
    // A record's state changes by clearing bits: 0x3F is a complete, live record, and 0x3C has the
    // two deletion bits cleared as well.
    Bytes r = {0xAA, 0x55, uint8_t(FirstDeleted && i == 0 ? 0x3C : 0x3F), 0};
    Put32(r, 7);
    // The monotonic count, time stamp and public key index of an authenticated record, zero here.
    // They put the name size at offset 36, the data size at 40 and the name at 60.
    r.resize(r.size() + 8 + 16 + 4, 0);
    Bytes n = Utf16(Vars[i].Name);
    Put32(r, uint32_t(n.size()));
    Put32(r, uint32_t(Vars[i].Data.size()));
    PutGuid(r, Vars[i].Guid);
    r.insert(r.end(), n.begin(), n.end());
    r.insert(r.end(), Vars[i].Data.begin(), Vars[i].Data.end());
    // There is no check against Size here, so a caller must pass variables that fit the image.
    memcpy(&b[off], r.data(), r.size());
    // Records start on 4-byte boundaries. BootOrder takes 60 + 20 + 6 = 86 bytes from offset 100,
    // ends at 186, and the next record starts at 188.
    off = (off + r.size() + 3) & ~size_t(3);
  }
  return b;
}

// Records in the format of the UEFI shell's dmpstore command, packed without padding: both sizes,
// name, GUID, attributes, data and a CRC.
Bytes Dmpstore(const std::vector<Var> &Vars, bool BreakCrcOfFirst = false) {
  Bytes b;
  for (size_t i = 0; i < Vars.size(); ++i) {
    Bytes r, n = Utf16(Vars[i].Name);
    Put32(r, uint32_t(n.size()));
    Put32(r, uint32_t(Vars[i].Data.size()));
    r.insert(r.end(), n.begin(), n.end());
    PutGuid(r, Vars[i].Guid);
    Put32(r, 7);
    r.insert(r.end(), Vars[i].Data.begin(), Vars[i].Data.end());
    // The CRC covers the whole record before it, sizes included, so it has to be appended last.
    // Flipping one bit is enough to break it.
    Put32(r, CalculateCrc32(r.data(), r.size()) ^ (BreakCrcOfFirst && i == 0 ? 1 : 0));
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// The shared starting point of the tests. BootOrder comes first, so the flags that damage or
// delete the first record hit it; the order is 0002, 0001, 0003, which differs from numeric order.
// The password bytes are later searched for in hex.
const std::vector<Var> kMachine = {
    {"BootOrder", kGlobal, {0x02, 0, 0x01, 0, 0x03, 0}},
    {"Boot0001", kGlobal, Option("First")},
    {"Boot0002", kGlobal, Option("Second", true)},
    {"Boot0003", kGlobal, {1, 2, 3}},  // malformed
    {"KzAdminPassword", kMenuPlatform, {0x53, 0x45, 0x43, 0x52, 0x45, 0x54}},
};

TEST(KzVars, EveryReaderGivesTheSameReport) {
  kzvars::Store A, B, C;
  Bytes Img = OvmfImage(kMachine), Dmp = Dmpstore(kMachine);
  ASSERT_TRUE(kzvars::ReadOvmfImage(Img.data(), Img.size(), &A));
  ASSERT_TRUE(kzvars::ReadDmpstore(Dmp.data(), Dmp.size(), &B));
  for (const Var &V : kMachine) {
    // An efivarfs file is the 4-byte attributes followed by the data; name and GUID come from the
    // file name. One call adds one variable, so C fills up over the loop.
    Bytes f;
    Put32(f, 7);
    f.insert(f.end(), V.Data.begin(), V.Data.end());
    ASSERT_TRUE(
        kzvars::ReadEfivarfsEntry(std::string(V.Name) + "-" + kzvars::GuidText(V.Guid), f.data(), f.size(), &C));
  }
  const std::string R = kzvars::Report(A, false);
  EXPECT_EQ(R, kzvars::Report(B, false));
  EXPECT_EQ(R, kzvars::Report(C, false));
  // The malformed Boot0003 is a matter for the report. Problems concerns the store format, which
  // is intact here.
  EXPECT_TRUE(A.Problems.empty());
  // No maker tables: the admission policy lists nothing, and says so per option.
  EXPECT_NE(R.find("Boot Menu:\nKZ_BootOptions: absent"), std::string::npos) << R;
  EXPECT_NE(R.find("not listed: refused by the admission policy"), std::string::npos) << R;
  EXPECT_NE(R.find("Boot0003  MALFORMED"), std::string::npos) << R;
  EXPECT_NE(R.find("maker trailer: flags=0x00000001"), std::string::npos) << R;
  EXPECT_NE(R.find("maker trailer: none"), std::string::npos) << R;
  EXPECT_NE(R.find("Administrator password record: present"), std::string::npos);
  // The record's bytes in hex happen to be digits only, so the search works for upper and lower
  // case output alike.
  for (bool Json : {false, true}) EXPECT_EQ(kzvars::Report(A, Json).find("534543524554"), std::string::npos);
  EXPECT_NE(kzvars::Report(A, true).find("\"admin_password_record\": true"), std::string::npos);
}

// The deleted record is BootOrder, so its order must vanish from the report and the store must
// hold one variable fewer.
TEST(KzVars, DeletedRecordsAreNotLive) {
  kzvars::Store S;
  Bytes Img = OvmfImage(kMachine, true);
  ASSERT_TRUE(kzvars::ReadOvmfImage(Img.data(), Img.size(), &S));
  EXPECT_EQ(kzvars::Report(S, false).find("BootOrder: 0002"), std::string::npos);
  EXPECT_EQ(S.Variables.size(), kMachine.size() - 1);
}

TEST(KzVars, DamagedInputIsReportedNotFatal) {
  struct Case {
    const char *What;
    Bytes Input;
    bool Ovmf;
    bool Accepted;
  };
  Bytes Img = OvmfImage(kMachine);
  Bytes Oversized = Img;
  Oversized[0x64 + 40] = 0xFF, Oversized[0x64 + 41] = 0xFF;  // BootOrder's DataSize past the store
  // The first record starts at 0x64, so the cut at 0x80 leaves 28 bytes of its 60-byte header.
  Bytes Truncated(Img.begin(), Img.begin() + 0x80);
  Bytes Dmp = Dmpstore(kMachine, true);
  // Six bytes hold the name size and half of the data size.
  Bytes DmpShort(Dmp.begin(), Dmp.begin() + 6);
  // Accepted is the reader's return value: damage inside a recognised store still returns true,
  // while input with no usable start returns false. Both must leave a problem behind.
  const Case Cases[] = {
      {"record sizes past the store", Oversized, true, true},
      {"image cut inside the first record", Truncated, true, true},
      {"not a volume", Bytes(64, 0), true, false},
      {"dmpstore CRC broken", Dmp, false, true},
      {"dmpstore cut in a header", DmpShort, false, false},
  };
  for (const Case &C : Cases) {
    kzvars::Store S;
    const bool Ok = C.Ovmf ? kzvars::ReadOvmfImage(C.Input.data(), C.Input.size(), &S)
                           : kzvars::ReadDmpstore(C.Input.data(), C.Input.size(), &S);
    EXPECT_EQ(Ok, C.Accepted) << C.What;
    EXPECT_FALSE(S.Problems.empty()) << C.What;
    // The text does not matter here; the call shows that a store read from damaged input can still
    // be reported.
    if (Ok) kzvars::Report(S, true);
  }
  kzvars::Store S;
  // The first name carries no GUID. The second is well formed, but two bytes cannot hold the
  // attributes, and the null pointer shows the data must not be touched before the size is
  // checked.
  EXPECT_FALSE(kzvars::ReadEfivarfsEntry("Boot0001", nullptr, 0, &S));
  EXPECT_FALSE(kzvars::ReadEfivarfsEntry("Boot0001-" + kzvars::GuidText(kGlobal), nullptr, 2, &S));
  EXPECT_EQ(S.Problems.size(), 2u);
}

// A KzOrderTable: Entries are (option number, enabled) in entry order, Order the 1-based slots.
Bytes OrderTable(std::vector<std::pair<uint16_t, bool>> Entries, Bytes Order, uint8_t SourceEnabled = 1) {
  // Layout: count at 0, 25 order slots from 2, 25 two-byte option numbers from 27, the source flag
  // at 77 and 25 enable bytes from 79, which ends at 104. The count is taken from Order, so a test
  // can name an entry that was not given.
  Bytes t(104, 0);
  t[0] = uint8_t(Order.size());
  for (size_t i = 0; i < Order.size(); ++i) t[2 + i] = Order[i];
  for (size_t i = 0; i < Entries.size(); ++i) {
    t[27 + 2 * i] = uint8_t(Entries[i].first), t[28 + 2 * i] = uint8_t(Entries[i].first >> 8);
    t[79 + i] = Entries[i].second;
  }
  t[77] = SourceEnabled;
  return t;
}

std::string ReportOf(const std::vector<Var> &Vars, bool Json = false) {
  kzvars::Store S;
  Bytes Img = OvmfImage(Vars);
  // EXPECT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(kzvars::ReadOvmfImage(Img.data(), Img.size(), &S));
  return kzvars::Report(S, Json);
}

// The maker tables are read field by field at their offsets: the UEFI table's Order names
// entries, not options, and its enable bytes decide what the Boot Menu leaves out.
TEST(KzVars, MakerTablesAreDecoded) {
  std::vector<Var> Vars = kMachine;
  Vars.push_back({"KZ_BootOptions", kKz, {1, 0, 1, 0, 0, 1}});
  // Slot 1 names entry 2, which is Boot0001 and disabled; slot 2 names entry 1, Boot0002 and
  // enabled. Order and entries run in opposite directions so that mixing up the two shows.
  Vars.push_back({"KZ_UefiBootOrder", kKz, OrderTable({{0x0002, true}, {0x0001, false}}, {2, 1})});
  Vars.push_back({"KZ_LegacyBootOrder", kKz, OrderTable({{0x0100, true}}, {1}, 0)});
  const std::string R = ReportOf(Vars);
  EXPECT_NE(R.find("KZ_BootOptions:\n  network boot: 1\n  fast boot: 1\n  CD-ROM boot: 0\n  USB storage boot: 1\n"),
            std::string::npos)
      << R;
  EXPECT_NE(R.find("KZ_UefiBootOrder:\n  source enabled: yes\n  entries in order (2):\n"
                   "    1. Boot0001  disabled  (entry 2)\n    2. Boot0002  enabled  (entry 1)\n"),
            std::string::npos)
      << R;
  EXPECT_NE(R.find("KZ_LegacyBootOrder:\n  source enabled: no\n  entries in order (1):\n    1. Boot0100  enabled"),
            std::string::npos)
      << R;
  // Boot0001 is disabled in the table, Boot0002 enabled: the menu lists only the second.
  EXPECT_NE(R.find("Boot Menu:\n  UEFI - Second  (Boot0002)\nKZ_BootOptions"), std::string::npos) << R;
  const std::string J = ReportOf(Vars, true);
  EXPECT_NE(J.find("\"KZ_UefiBootOrder\": {\"count\": 2, \"source_enabled\": true, \"order\": [{\"number\": \"0001\", "
                   "\"entry\": 2, \"enabled\": false}, {\"number\": \"0002\", \"entry\": 1, \"enabled\": true}], "
                   "\"malformed\": []"),
            std::string::npos)
      << J;
  EXPECT_NE(J.find("\"usb_storage_boot\": 1"), std::string::npos) << J;
}

TEST(KzVars, DamagedMakerTablesSaySo) {
  Bytes Short = OrderTable({{1, true}}, {1});
  Short.resize(50);
  Bytes Overfull = OrderTable({{1, true}}, {1});
  Overfull[0] = 30;
  // The count is 2, so slot 2 names an entry beyond the counted ones although the table has room
  // for 25.
  Bytes BadSlot = OrderTable({{1, true}, {2, true}}, {1, 7});
  struct Case {
    const char *Name;
    Bytes Data;
    const char *Expected;
  } Cases[] = {
      {"KZ_UefiBootOrder", Short, "malformed: 50 bytes, not 104"},
      {"KZ_UefiBootOrder", Overfull, "malformed: count 30 exceeds 25"},
      {"KZ_LegacyBootOrder", BadSlot, "malformed: slot 2 names entry 7"},
      {"KZ_LegacyBootOrder", {}, "malformed: 0 bytes, not 104"},
      {"KZ_BootOptions", {1, 0}, "malformed: 2 bytes, not 6"},
  };
  for (const Case &C : Cases) {
    // A new copy for each case, so one damaged table never meets another.
    std::vector<Var> Vars = kMachine;
    Vars.push_back({C.Name, kKz, C.Data});
    const std::string R = ReportOf(Vars);
    EXPECT_NE(R.find(C.Expected), std::string::npos) << C.Expected << "\n" << R;
    EXPECT_NE(ReportOf(Vars, true).find("\"malformed\": "), std::string::npos) << C.Expected;
  }
}

TEST(KzVars, HddpListsItsInstancesInOrder) {
  // An ACPI node for a PCI root bridge with UID 0, shown in the report as PciRoot(0x0).
  const Bytes Root = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  auto Hd = [](uint8_t Partition) {
    Bytes n = {4, 1, 42, 0, Partition, 0, 0, 0};
    n.resize(42, 0);
    n[8 + 8] = 0x08;   // start LBA 0x800
    n[16 + 8] = 0x10;  // size 0x1000 sectors
    for (int i = 0; i < 16; ++i) n[24 + i] = uint8_t(0x10 + i);
    n[40] = 2, n[41] = 2;  // GPT, GUID signature
    return n;
  };
  Bytes Good;
  // Partition 3 goes before 1, so a report that sorted its instances would fail.
  for (uint8_t P : {3, 1}) {
    Good.insert(Good.end(), Root.begin(), Root.end());
    Bytes h = Hd(P);
    Good.insert(Good.end(), h.begin(), h.end());
    // Subtype 0x01 ends one instance and lets another follow; 0xFF ends the whole path.
    Good.insert(Good.end(), {0x7F, uint8_t(P == 3 ? 0x01 : 0xFF), 4, 0});
  }
  std::vector<Var> Vars = kMachine;
  Vars.push_back({"HDDP", kHddp, Good});
  const std::string R = ReportOf(Vars);
  const size_t First = R.find("HDDP:\n  1. PciRoot(0x0)/HD(3,GPT,"), Second = R.find("\n  2. PciRoot(0x0)/HD(1,GPT,");
  EXPECT_NE(First, std::string::npos) << R;
  EXPECT_NE(Second, std::string::npos) << R;
  EXPECT_NE(ReportOf(Vars, true).find("\"hddp\": {\"malformed\": false, \"instances\": [\"PciRoot(0x0)/HD(3,GPT,"),
            std::string::npos);

  Bytes Cut(Good.begin(), Good.end() - 2);  // the end node cut short
  // HDDP was added last, so back() is its entry. The damage sits in the second instance, yet the
  // variable as a whole must be called malformed.
  Vars.back().Data = Cut;
  EXPECT_NE(ReportOf(Vars).find("HDDP:\n  malformed device path"), std::string::npos);
  EXPECT_NE(ReportOf(Vars, true).find("\"hddp\": {\"malformed\": true"), std::string::npos);
}

}  // namespace
