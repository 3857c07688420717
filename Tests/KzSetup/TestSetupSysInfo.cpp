// The system-information fill: KzSetup and Setup's platform driver (its string service) on the
// machine's own HII, an SMBIOS protocol serving the records a test gives, and the trigger.
#include "SetupPlatformFake.h"

#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "Uefi/Smbios.h"

namespace setuptest {
namespace {

using kzhost::Machine;

// Handle, then the formatted bytes after the header, then the strings.
Bytes Rec(UINT8 type, UINT16 handle, Bytes formatted, std::vector<std::string> strings) {
  // The length byte counts the four header bytes and the formatted ones, not the strings. The
  // handle is stored low byte first.
  Bytes r = {type, UINT8(4 + formatted.size()), UINT8(handle), UINT8(handle >> 8)};
  r.insert(r.end(), formatted.begin(), formatted.end());
  for (auto &s : strings) {
    r.insert(r.end(), s.begin(), s.end());
    r.push_back(0);
  }
  // Each string has its own zero and one more closes the set, so a record without strings still
  // has to end in two zeros.
  if (strings.empty()) r.push_back(0);
  r.push_back(0);
  return r;
}
void Put16(Bytes &b, size_t at, UINT16 v) {
  // Grows the buffer when needed. The callers subtract 4 from an offset because Rec() adds the
  // header later.
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = UINT8(v);
  b[at + 1] = UINT8(v >> 8);
}
void Put32(Bytes &b, size_t at, UINT32 v) {
  // Low half first: 8 * 1024 * 1024 - 1 is stored as FF FF 7F 00.
  Put16(b, at, UINT16(v));
  Put16(b, at + 2, UINT16(v >> 16));
}
// Formatted bytes (offsets from the record's start) of the given size.
Bytes Fields(size_t length) { return Bytes(length - 4, 0); }

// SmbiosGetNext hands out pointers into these buffers, so they must not change while a fill is
// running.
std::vector<Bytes> gRecords;

// Walks gRecords in its own order, with the handle as the only position. Handles must therefore be
// unique: a repeated one would lead back to its first record and the walk would not end.
EFI_STATUS EFIAPI SmbiosGetNext(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *handle, EFI_SMBIOS_TYPE *type,
                                EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *) {
  EXPECT_EQ(type, nullptr) << "the fill walks every type";
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  size_t next = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    while (next < gRecords.size() && (gRecords[next][2] | gRecords[next][3] << 8) != *handle) ++next;
    // Steps past the record found. An unknown handle has already run to the end, so it gives
    // EFI_NOT_FOUND.
    ++next;
  }
  if (next >= gRecords.size()) return EFI_NOT_FOUND;
  *handle = UINT16(gRecords[next][2] | gRecords[next][3] << 8);
  *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(gRecords[next].data());
  return EFI_SUCCESS;
}

class SystemInformation : public ::testing::Test {
 protected:
  Machine m;
  // The drivers start before any SMBIOS protocol exists; a test provides it, or leaves it out,
  // before calling Trigger().
  void SetUp() override {
    m.KeepsPublished("KzSetup");
    m.KeepsPublished("SetupPlatform");
    gRecords.clear();
    ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
  }
  void ProvideSmbios() { m.ProvideService(EFI_SMBIOS_PROTOCOL{nullptr, nullptr, nullptr, SmbiosGetNext, 3, 0}); }
  void Trigger() {
    m.RunScenario([&] {
      // The arrival of this marker protocol is the event that the fill waits for, so the slots can
      // be read as soon as Trigger() returns.
      m.InstallMarker(gKzSysInfoTriggerProtocolGuid);
      return EFI_SUCCESS;
    });
  }
  // A slot's text in en-US (the Main form set's string set holds every slot read here).
  std::u16string Slot(UINT32 slot) {
    auto *sets = static_cast<KzSetupFormSetProtocol *>(
        m.GetProtocol(m.HandlesWith(gKzSetupFormSetProtocolGuid).front(), gKzSetupFormSetProtocolGuid));
    for (const KzStringSlot &row : kKzStringSlots) {
      // Rows without a form set have no string to read and are passed over. The two marker texts
      // returned below keep a failed lookup apart from a slot that is really empty.
      if (row.Slot != slot || row.FormSet == nullptr) continue;
      return m.HiiString(sets->FindFormSetHiiHandle(row.FormSet), row.StringId, "en-US").value_or(u"<unreadable>");
    }
    return u"<no slot>";
  }
  Bytes Var(std::u16string_view name, const EFI_GUID &g = gKzVariableGuid) {
    // A missing variable reads as empty bytes, so a comparison fails plainly instead of throwing.
    return m.Variables().Get(name, g).value_or(Bytes{});
  }
};

// The letters repeat after 26, so a text cut at the wrong place no longer matches its expected
// part.
std::string Chars(size_t n, char first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char(first + i % 26));
  return s;
}
std::u16string U(const std::string &s) { return std::u16string(s.begin(), s.end()); }

TEST_F(SystemInformation, FillsTheSlotsFromSmbiosAndTheFactoryVariables) {
  Bytes bios = Fields(0x12);
  // These bytes are string numbers, counted from 1: the version is string 1 and the date string 2
  // of the record built below.
  bios[0x05 - 4] = 1, bios[0x08 - 4] = 2;
  Bytes sys = Fields(0x1B);
  sys[0x05 - 4] = 2, sys[0x07 - 4] = 3, sys[0x19 - 4] = 4, sys[0x1A - 4] = 5;
  // The bytes 1 to 16 make the order visible: the first three UUID fields are stored low byte
  // first and print as 04030201-0605-0807, the rest in plain order.
  for (int i = 0; i < 16; ++i) sys[0x08 - 4 + i] = UINT8(i + 1);
  Bytes board = Fields(0x0F);
  board[0x05 - 4] = 1, board[0x07 - 4] = 2;
  Bytes chassis = Fields(0x15);
  chassis[0x08 - 4] = 1;
  Bytes cpu = Fields(0x30);
  // The low four bits of the processor signature are the stepping: 0xEA gives the "A" of slot 47.
  cpu[0x08 - 4] = 0xEA, cpu[0x10 - 4] = 1;
  Put16(cpu, 0x16 - 4, 2400);
  // The handles of the first, second and third level caches. The first names only 0x0701, yet the
  // expected 64 KB takes in 0x0702 of the same level too, 32 KB each.
  Put16(cpu, 0x1A - 4, 0x0701), Put16(cpu, 0x1C - 4, 0x0703), Put16(cpu, 0x1E - 4, 0x0704);
  // The top bit of the size selects units of 64 KB instead of 1 KB: 0x8004 is 4 * 64 = 256 KB, and
  // 0x0800 is 2048 KB, shown as 2 MB.
  auto cache = [](UINT16 level, UINT16 size, UINT8 kind) {
    Bytes c = Fields(0x1B);
    Put16(c, 0x05 - 4, level), Put16(c, 0x09 - 4, size);
    c[0x11 - 4] = kind;
    return c;
  };
  Bytes array = Fields(0x17);
  Put16(array, 0x0D - 4, 2);
  auto dimm = [](UINT16 size, UINT16 array) {
    Bytes d = Fields(0x28);
    // The rated speed is 3200 and the configured one 2933; slot 51 expects the configured one. A
    // size of 0 marks an empty socket, as for "DIMM B".
    Put16(d, 0x04 - 4, array), Put16(d, 0x0C - 4, size), Put16(d, 0x15 - 4, 3200), Put16(d, 0x20 - 4, 2933);
    d[0x10 - 4] = 1, d[0x17 - 4] = 2;
    return d;
  };
  Bytes range = Fields(0x1F);
  // The addresses are in KB and the end is inclusive: 0 to 8388607 is 8388608 KB, or 8192 MB.
  Put32(range, 0x04 - 4, 0), Put32(range, 0x08 - 4, 8 * 1024 * 1024 - 1);
  Bytes battery = Fields(0x1A);
  // The date is packed as year since 1980, month and day: 0x4C21 holds 38, 1 and 1, which is
  // 2018/01/01.
  Put16(battery, 0x10 - 4, 42), Put16(battery, 0x12 - 4, 0x4C21);
  gRecords = {Rec(0, 0x0000, bios, {"KZ 1.02", "03/04/2024"}),
              Rec(1, 0x0001, sys, {"KZ", "Model 7", "SN-123", "SKU9", "Family"}),
              Rec(2, 0x0002, board, {"Board", "BSN"}),
              Rec(3, 0x0003, chassis, {"CHASSIS-TAG"}),
              Rec(7, 0x0701, cache(0x180, 0x0020, 4), {}),
              Rec(7, 0x0702, cache(0x180, 0x0020, 3), {}),
              Rec(7, 0x0703, cache(0x181, 0x8004, 5), {}),
              Rec(7, 0x0704, cache(0x182, 0x0800, 5), {}),
              Rec(4, 0x0400, cpu, {"KZ Processor"}),
              Rec(16, 0x1000, array, {}),
              Rec(17, 0x1100, dimm(8192, 0x1000), {"DIMM A", "ACME"}),
              Rec(17, 0x1101, dimm(0, 0x1000), {"DIMM B", "0000"}),
              Rec(19, 0x1300, range, {}),
              Rec(22, 0x2200, battery, {})};
  ProvideSmbios();
  // The 51 characters exceed the 26 of the first tracking line and leave 25 for the second; 120
  // characters fill three lines of 40 exactly.
  const std::string tag = Chars(51, 'a'), feature = Chars(120, 'A');
  Bytes tags = kzhost::Utf16Bytes(U(tag));
  tags.resize(KZ_TAGS_SIZE);
  m.Variables().Set(KZ_VAR_TAGS, gKzVariableGuid, KZ_VAR_NV_BS_RT, tags);
  Bytes fc = kzhost::Utf16Bytes(U(feature));
  fc.resize(KZ_FACTORY_CONFIG_SIZE);
  m.Variables().Set(KZ_VAR_FACTORY_CONFIG, gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, fc);
  m.Variables().Set(KZ_VAR_BORN_ON_DATE, gKzFactoryInfoGuid, KZ_VAR_NV_BS_RT,
                    Bytes{'2', '0', '1', '9', '0', '7', '1', '5'});
  Bytes support = Var(KZ_VAR_PLATFORM_SUPPORT);
  ASSERT_GT(support.size(), 7u);
  // Only this byte is changed in the copy read back, so the rest stays as the driver's start left
  // it.
  support[7] = 1;
  m.Variables().Set(KZ_VAR_PLATFORM_SUPPORT, gKzVariableGuid, KZ_VAR_BS_RT, support);
  m.MicrocodeRevision = 0xF4;
  // A stale revision in the upper half of the register. The fill has to write 0 there first to get
  // the current one, so slot 49 must show F4 and not 1234.
  m.Msrs[0x8B] = 0x1234ull << 32;

  Trigger();

  const std::pair<UINT32, std::u16string> expect[] = {{39, u"KZ 1.02"},
                                                      {40, u"03/04/2024"},
                                                      {1, u"KZ 1.02  03/04/2024"},
                                                      {3, u"Model 7"},
                                                      {4, u"SN-123"},
                                                      {6, u"SKU9"},
                                                      {21, u"Family"},
                                                      {8, u"04030201-0605-0807-090A-0B0C0D0E0F10"},
                                                      {9, u"BSN"},
                                                      {22, u"Board"},
                                                      {10, u"CHASSIS-TAG"},
                                                      {12, U(tag.substr(0, 26))},
                                                      {13, U(tag.substr(26))},
                                                      {43, u"KZ Processor"},
                                                      {47, u"A"},
                                                      {45, u"2400 MHz"},
                                                      {49, u"F4"},
                                                      {41, u"64 KB / 256 KB / 2 MB"},
                                                      {14, u"8192 MB"},
                                                      {51, u"2933 MHz"},
                                                      {28, u"00042 2018/01/01"},
                                                      {15, U(feature.substr(0, 40))},
                                                      {16, U(feature.substr(40, 40))},
                                                      {17, U(feature.substr(80))},
                                                      {37, u"07/15/2019"},
                                                      {52, u"DIMM A"},
                                                      {68, u"8 GB ACME"},
                                                      {53, u"DIMM B"},
                                                      {69, u"Empty"},
                                                      {38, u"01/01/2024"}};
  for (auto &[slot, text] : expect) EXPECT_EQ(Slot(slot), text) << "slot " << slot;
  EXPECT_EQ(Var(KZ_VAR_CPU_FLAGS), (Bytes{1, 0, 2, 0, 0, 0})) << "one processor, one array of two devices";
  Bytes mem = Var(KZ_VAR_SETUP_MEM_FLAGS);
  ASSERT_EQ(mem.size(), 4u);
  EXPECT_EQ(mem[0], 1) << "the tracking number needed its second line";
  EXPECT_EQ(mem[1], 3) << "120 characters: three feature lines";
  ASSERT_FALSE(m.MsrWrites.empty());
  EXPECT_EQ(m.MsrWrites.front(), (std::pair<uint32_t, uint64_t>{0x8B, 0}));
  Bytes date = Var(KZ_VAR_BIOS_INSTALL_DATE);
  ASSERT_EQ(date.size(), 16u);
  // The year is the first field, low byte first.
  EXPECT_EQ(date[0] | date[1] << 8, 2024);
}

TEST_F(SystemInformation, MalformedRecordsLeaveTheirFieldsEmpty) {
  // A string number past the set, a type 1 too short for its serial number and UUID, a type 4
  // cut before its speed.
  Bytes bios = Fields(0x12);
  bios[0x05 - 4] = 3, bios[0x08 - 4] = 1;
  // Three bytes follow the header, so the record reaches offset 6: the product name at 5 is
  // inside, the serial number at 7 and the UUID are not.
  Bytes sys = Fields(0x07);
  sys[0x05 - 4] = 1;
  // Ends at offset 0x11, before the speed at 0x16; string 9 does not exist either. The processor
  // is still counted in the flags below.
  Bytes cpu = Fields(0x12);
  cpu[0x10 - 4] = 9;
  gRecords = {Rec(0, 0, bios, {"date"}), Rec(1, 1, sys, {"Short"}), Rec(4, 4, cpu, {"x"})};
  ProvideSmbios();
  Trigger();
  EXPECT_EQ(Slot(39), u"") << "string 3 of a one-string set";
  EXPECT_EQ(Slot(40), u"date");
  EXPECT_EQ(Slot(1), u"") << "no version, no combined text";
  EXPECT_EQ(Slot(3), u"Short");
  EXPECT_EQ(Slot(4), u"");
  EXPECT_EQ(Slot(8), u"1234567890-1234567890") << "the compiled-in UUID text stays";
  EXPECT_EQ(Slot(43), u"");
  EXPECT_EQ(Slot(45), u"");
  EXPECT_EQ(Var(KZ_VAR_CPU_FLAGS), (Bytes{1, 0, 0, 0, 0, 0}));
}

TEST_F(SystemInformation, WithoutSmbiosNothingIsFilledAndTheFillRunsOnce) {
  m.Variables().Set(KZ_VAR_BORN_ON_DATE, gKzFactoryInfoGuid, KZ_VAR_NV_BS_RT,
                    Bytes{'2', '0', '1', '9', '0', '7', '1', '5'});
  // The born-on date does not come from SMBIOS, but it stays empty too: the fill gives up as a
  // whole.
  Trigger();
  EXPECT_EQ(Slot(37), u"");
  EXPECT_FALSE(m.Variables().Exists(KZ_VAR_BIOS_INSTALL_DATE, gKzVariableGuid));
  gRecords = {Rec(1, 1, Fields(0x1B), {})};
  ProvideSmbios();
  Trigger();  // the event was closed: a second arrival fills nothing
  EXPECT_EQ(Slot(37), u"");
}

TEST_F(SystemInformation, AStoredInstallationDateIsKept) {
  // One record with no strings is enough here; it only has to let the fill run.
  gRecords = {Rec(1, 1, Fields(0x1B), {})};
  ProvideSmbios();
  Bytes earlier(16, 0);
  // Year, month and day as 2020, 5 and 6, which slot 38 shows month first.
  Put16(earlier, 0, 2020), earlier[2] = 5, earlier[3] = 6;
  m.Variables().Set(KZ_VAR_BIOS_INSTALL_DATE, gKzVariableGuid, KZ_VAR_NV_BS_RT, earlier);
  Trigger();
  EXPECT_EQ(Slot(38), u"05/06/2020");
  EXPECT_EQ(Slot(37), u"00/00/0000") << "no born-on date";
  EXPECT_EQ(Var(KZ_VAR_BIOS_INSTALL_DATE), earlier);
}

}  // namespace
}  // namespace setuptest
