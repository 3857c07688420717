// Layouts checked against byte images, where a static_assert on sizes and offsets cannot say
// that the bytes land in the right fields (bit fields, byte order, unaligned members).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AllHeaders.h"

namespace {

// The length of each image states the size the struct must have, so the first check catches
// padding or a missing field before the values are compared. The memcpy avoids casting a byte
// buffer to T, which would break alignment and aliasing rules.
template <typename T> T FromBytes(const std::vector<UINT8> &bytes) {
  EXPECT_EQ(bytes.size(), sizeof(T));
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Gives the object's bytes as they lie in memory, padding included. Callers that compare whole
// vectors therefore start from a value-initialized object or one loaded from an image.
template <typename T> std::vector<UINT8> ToBytes(const T &value) {
  std::vector<UINT8> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

TEST(IncludeLayouts, OrderTableImage) {
  // Count 3, Order 2,1,3, entries 0x0004, 0x0102, 0xBEEF, SourceEnabled 1, byte 78 0x5A,
  // entries enabled 1, 0, 1.
  std::vector<UINT8> image(104, 0);
  image[0] = 3;
  image[2] = 2, image[3] = 1, image[4] = 3;
  // Entries are two bytes each, low byte first, and entry i starts at 27 + 2 * i. The 25 slots run
  // up to byte 76, right before SourceEnabled at 77.
  image[27] = 0x04, image[28] = 0x00;
  image[29] = 0x02, image[30] = 0x01;
  image[31] = 0xEF, image[32] = 0xBE;
  image[77] = 1;
  image[78] = 0x5A;
  image[79] = 1, image[80] = 0, image[81] = 1;
  image[103] = 0x77;  // last EntryEnabled byte

  KzOrderTable t = FromBytes<KzOrderTable>(image);
  EXPECT_EQ(t.Count, 3);
  EXPECT_EQ(t.Order[0], 2);
  EXPECT_EQ(t.Order[2], 3);
  // The entries start at an odd offset, so they are read through the accessor. Entry 1 comes from
  // bytes 29 and 30: 0x02 | 0x01 << 8 = 0x0102.
  EXPECT_EQ(KzOrderTableOptionNumber(t, 0), 0x0004);
  EXPECT_EQ(KzOrderTableOptionNumber(t, 1), 0x0102);
  EXPECT_EQ(KzOrderTableOptionNumber(t, 2), 0xBEEF);
  EXPECT_EQ(t.SourceEnabled, 1);
  EXPECT_EQ(t.Reserved, 0x5A);
  EXPECT_EQ(t.EntryEnabled[1], 0);
  EXPECT_EQ(t.EntryEnabled[24], 0x77);

  // Slot 24 is the last one, at bytes 75 and 76. A setter with a wrong stride or base would hit
  // SourceEnabled or another entry.
  KzOrderTableSetOptionNumber(t, 24, 0x1234);
  std::vector<UINT8> out = ToBytes(t);
  EXPECT_EQ(out[27 + 48], 0x34);
  EXPECT_EQ(out[27 + 49], 0x12);
  // Puts back the two bytes just changed, so that the whole-image comparison shows the setter
  // wrote nothing else.
  out[75] = image[75], out[76] = image[76];
  EXPECT_EQ(out, image);
}

TEST(IncludeLayouts, OptionTrailerImage) {
  // Both fields are stored low byte first: the flags read as 0x08000018 and the signature as
  // 0x4B5A4C4F.
  const std::vector<UINT8> image = {0x18, 0x00, 0x00, 0x08, 0x4F, 0x4C, 0x5A, 0x4B};
  KzOptionTrailer t = FromBytes<KzOptionTrailer>(image);
  EXPECT_EQ(t.Flags, KZ_OPTION_FLAG_BARRED | KZ_OPTION_FLAG_FIXED | KZ_OPTION_FLAG_REMOVABLE);
  EXPECT_EQ(t.Signature, KZ_OPTION_SIGNATURE);
  EXPECT_EQ(KzOptionClass(0x10), KZ_OPTION_CLASS_FIXED);
  EXPECT_EQ(KzOptionClass(0x8), KZ_OPTION_CLASS_REMOVABLE);
}

TEST(IncludeLayouts, RecordTrailerFieldsAreContiguous) {
  // The trailer is copied to and from the record in one piece.
  LoadOptionRecord r{};
  const KzOptionTrailer t{0x12345678, KZ_OPTION_SIGNATURE};
  // Starts at Flags but copies the whole trailer, so the last four bytes land in Signature only if
  // it follows Flags without a gap. The record began zeroed, so the signature can come only from
  // this copy.
  std::memcpy(&r.Flags, &t, sizeof t);
  EXPECT_EQ(r.Flags, 0x12345678u);
  EXPECT_EQ(r.Signature, KZ_OPTION_SIGNATURE);
}

TEST(IncludeLayouts, HardDriveNodeImage) {
  // HD(1,GPT,<guid>,0x800,0x100000)
  std::vector<UINT8> image = {0x04, 0x01, 0x2A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Consecutive values make every signature byte show its own index, so reading 0xAF at index 15
  // proves that the array starts and ends where it should.
  for (int i = 0; i < 16; ++i) image.push_back((UINT8)(0xA0 + i));
  image.push_back(MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  image.push_back(SIGNATURE_TYPE_GUID);
  HARDDRIVE_DEVICE_PATH n = FromBytes<HARDDRIVE_DEVICE_PATH>(image);
  EXPECT_EQ(n.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(n.Header.SubType, MEDIA_HARDDRIVE_DP);
  // 42 is 4 header bytes + 4 + 8 + 8 + 16 + 1 + 1. Natural alignment of the 64-bit fields would
  // round the struct up to 48, so it has to be packed.
  EXPECT_EQ(n.Header.Length[0], 42);
  EXPECT_EQ(n.PartitionNumber, 1u);
  EXPECT_EQ(n.PartitionStart, 0x800u);
  EXPECT_EQ(n.PartitionSize, 0x100000u);
  EXPECT_EQ(n.Signature[15], 0xAF);
  EXPECT_EQ(n.SignatureType, SIGNATURE_TYPE_GUID);
}

TEST(IncludeLayouts, Ipv4NodeImage) {
  // IPv4(192.168.0.2:68, UDP, Static, 192.168.0.1:69, gateway 192.168.0.254, mask 255.255.255.0)
  const std::vector<UINT8> image = {0x03, 0x0C, 0x1B, 0x00, 192,  168, 0,   2, 192, 168, 0,   1,   0x44, 0x00,
                                    0x45, 0x00, 0x11, 0x00, 0x01, 192, 168, 0, 254, 255, 255, 255, 0};
  IPv4_DEVICE_PATH n = FromBytes<IPv4_DEVICE_PATH>(image);
  EXPECT_EQ(n.Header.SubType, MSG_IPv4_DP);
  EXPECT_EQ(n.LocalIpAddress.Addr[3], 2);
  EXPECT_EQ(n.RemoteIpAddress.Addr[3], 1);
  // The ports are in little-endian order, not network order: 0x44 0x00 is 68. The addresses are
  // plain byte arrays and keep the order in which they are written.
  EXPECT_EQ(n.LocalPort, 68);
  EXPECT_EQ(n.RemotePort, 69);
  EXPECT_EQ(n.Protocol, 17);
  EXPECT_EQ(n.StaticIpAddress, 1);
  EXPECT_EQ(n.GatewayIpAddress.Addr[3], 254);
  EXPECT_EQ(n.SubnetMask.Addr[3], 0);
}

TEST(IncludeLayouts, BbsNodeImage) {
  // BBS(HD,"A",0x0100): DeviceType u16 at 4, StatusFlag at 6, the ASCII text after.
  const std::vector<UINT8> image = {0x05, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x01, 'A', 0x00};
  // Copied directly because FromBytes ties the image length to sizeof the struct, while this
  // node's length varies with its text.
  BBS_BBS_DEVICE_PATH n;
  std::memcpy(&n, image.data(), sizeof n);
  EXPECT_EQ(n.Header.Type, BBS_DEVICE_PATH);
  EXPECT_EQ(n.DeviceType, BBS_TYPE_HARDDRIVE);
  EXPECT_EQ(n.StatusFlag, BBS_STATUS_ENABLED);
  // The constant must cover only the fixed part, 4 + 2 + 2 = 8 bytes, because the text is found by
  // adding it to the node's start.
  EXPECT_EQ(image[SIZE_OF_BBS_BBS_DEVICE_PATH], 'A');
}

TEST(IncludeLayouts, FirmwareFileNodeImage) {
  const std::vector<UINT8> image = {0x04, 0x06, 0x14, 0x00, 0xE8, 0x43, 0x82, 0x9D, 0x81, 0x83,
                                    0x3D, 0x45, 0xAC, 0xEB, 0xC3, 0x50, 0xEE, 0x77, 0x57, 0xCA};
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH n = FromBytes<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(image);
  EXPECT_EQ(n.Header.SubType, MEDIA_PIWG_FW_FILE_DP);
  // The copy gives the comparison an ordinary aligned EFI_GUID, whatever alignment the node has.
  const EFI_GUID name = n.FvFileName;
  EXPECT_TRUE(name == gPowerOnMenuFileGuid);
}

TEST(IncludeLayouts, BbsTableImage) {
  // Bus starts at byte 2 and IBV1 at byte 61, so the 32-bit fields are unaligned and the 69-byte
  // size holds only for a packed struct.
  std::vector<UINT8> image(69, 0);
  image[0] = 0xFE, image[1] = 0xFF;  // BootPriority unprioritized
  image[2] = 0x03;                   // Bus
  image[6] = 0x1F;                   // Device
  image[10] = 0x02;                  // Function
  image[14] = 0x01, image[15] = 0x08;
  image[20] = BBS_CDROM;
  image[22] = 0x00, image[23] = 0x01;
  image[28] = 0x34, image[29] = 0x12, image[30] = 0x00, image[31] = 0xF0;
  image[61] = 0x12;  // SATA entry, port 2
  image[65] = 0x0F;
  BBS_TABLE e = FromBytes<BBS_TABLE>(image);
  EXPECT_EQ(e.BootPriority, BBS_UNPRIORITIZED_ENTRY);
  EXPECT_EQ(e.Bus, 3u);
  EXPECT_EQ(e.Device, 0x1Fu);
  EXPECT_EQ(e.Function, 2u);
  EXPECT_EQ(e.SubClass, 8);
  EXPECT_EQ(e.DeviceType, BBS_CDROM);
  EXPECT_EQ(e.StatusFlags, BBS_STATUS_ENABLED);
  // Real-mode addressing: segment 0xF000 shifted left by 4 is 0xF0000, plus offset 0x1234 gives
  // 0xF1234. Swapping the two fields would give another address.
  EXPECT_EQ(BBS_LINEAR_ADDRESS(e.DescStringSegment, e.DescStringOffset), 0xF1234u);
  EXPECT_EQ(e.IBV1, 0x12u);
  EXPECT_EQ(e.IBV2, 0x0Fu);
}

// C++ leaves the order of bit fields to the compiler. This pins Length to the low 24 bits and Type
// to the top byte, once by reading and once by writing.
TEST(IncludeLayouts, HiiPackageHeaderBitFields) {
  const std::vector<UINT8> image = {0x34, 0x12, 0x00, EFI_HII_PACKAGE_STRINGS};
  EFI_HII_PACKAGE_HEADER h = FromBytes<EFI_HII_PACKAGE_HEADER>(image);
  EXPECT_EQ(h.Length, 0x1234u);
  EXPECT_EQ(h.Type, (UINT32)EFI_HII_PACKAGE_STRINGS);
  EFI_HII_PACKAGE_HEADER built{};
  // Uses all three bytes of Length, so a field that was too narrow or misplaced would lose digits
  // or disturb Type.
  built.Length = 0xABCDEF;
  built.Type = EFI_HII_PACKAGE_FORMS;
  EXPECT_EQ(ToBytes(built), (std::vector<UINT8>{0xEF, 0xCD, 0xAB, EFI_HII_PACKAGE_FORMS}));
}

TEST(IncludeLayouts, IfrOpHeaderBitFields) {
  // VARSTORE, length 0x16 + name, scope bit clear; FORM_SET with scope.
  EFI_IFR_OP_HEADER h = FromBytes<EFI_IFR_OP_HEADER>({EFI_IFR_FORM_SET_OP, 0x80 | 39});
  EXPECT_EQ(h.OpCode, EFI_IFR_FORM_SET_OP);
  EXPECT_EQ(h.Length, 39);
  EXPECT_EQ(h.Scope, 1);
  EFI_IFR_OP_HEADER built{};
  built.OpCode = EFI_IFR_VARSTORE_OP;
  // 0x7F is the largest length 7 bits can hold. With Scope clear, the byte must come out as 0x7F,
  // not 0xFF.
  built.Length = 0x7F;
  built.Scope = 0;
  EXPECT_EQ(ToBytes(built), (std::vector<UINT8>{0x24, 0x7F}));
}

TEST(IncludeLayouts, IfrGuidLabelImage) {
  // 21 counts the whole opcode: 2 header bytes, 16 of GUID, 1 extended opcode and 2 for the label
  // number, which therefore sits at odd offset 19.
  std::vector<UINT8> image = {EFI_IFR_GUID_OP, 21};
  const UINT8 *g = reinterpret_cast<const UINT8 *>(&gEfiIfrTianoGuid);
  image.insert(image.end(), g, g + 16);
  image.push_back(EFI_IFR_EXTEND_OP_LABEL);
  image.push_back(0xFF), image.push_back(0xFF);
  EFI_IFR_GUID_LABEL l = FromBytes<EFI_IFR_GUID_LABEL>(image);
  EXPECT_EQ(l.Header.Length, 21);
  EXPECT_EQ(l.ExtendOpCode, EFI_IFR_EXTEND_OP_LABEL);
  EXPECT_EQ(l.Number, EFI_IFR_LABEL_END_NUMBER);
  // The first Tiano GUID bytes as stored: 35 17 0B 0F.
  EXPECT_EQ(image[2], 0x35);
  EXPECT_EQ(image[5], 0x0F);
}

TEST(IncludeLayouts, StringPackageHeaderImage) {
  // Only the fixed 46 bytes are built. The language text that HdrSize counts comes after them and
  // is not part of the struct.
  std::vector<UINT8> image(46, 0);
  image[0] = 0x40, image[3] = EFI_HII_PACKAGE_STRINGS;
  image[4] = 52;  // HdrSize: 46 + "en-US" + NUL
  image[8] = 52;
  image[44] = 1;  // LanguageName: string 1
  EFI_HII_STRING_PACKAGE_HDR h = FromBytes<EFI_HII_STRING_PACKAGE_HDR>(image);
  EXPECT_EQ(h.Header.Type, (UINT32)EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(h.Header.Length, 0x40u);
  EXPECT_EQ(h.HdrSize, 52u);
  EXPECT_EQ(h.StringInfoOffset, 52u);
  EXPECT_EQ(h.LanguageName, 1);
}

TEST(IncludeLayouts, DialogLineItemImage) {
  static const CHAR16 text[] = u"Header";
  DialogLineItem l{};
  l.Kind = DIALOG_LINE_HINT;
  l.Text = text;
  std::vector<UINT8> bytes = ToBytes(l);
  EXPECT_EQ(bytes[0], 1);
  // Value initialization zeroed these four bytes between Kind and Text; a pointer starting earlier
  // than offset 5 would show up here.
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3] | bytes[4], 0);
  const CHAR16 *p;
  // The pointer lies at odd offset 5, so it is copied out instead of read in place. MakeLine in
  // DialogDemo.cpp writes the text pointer at this same offset.
  std::memcpy(&p, bytes.data() + 5, sizeof p);
  EXPECT_EQ(p, text);
  // A Startup Menu header line is the same 13 bytes as an ordinary dialog line.
  StartupMenuHeaderLine h{};
  h.Text = text;
  l.Kind = DIALOG_LINE_ORDINARY;
  EXPECT_EQ(ToBytes(h), ToBytes(l));
}

TEST(IncludeLayouts, SetupCallbackRecordImage) {
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = 0;
  SetupCallbackRecord r{};
  // A made-up address with eight different bytes, never dereferenced; it shows that the pointer
  // fills bytes 0 to 7, lowest byte 0x88 first.
  r.This = reinterpret_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL *>(0x1122334455667788ull);
  r.Action = EFI_BROWSER_ACTION_CHANGED;
  // 4099 is 0x1003, so both bytes of the id are nonzero and a one-byte field would fail the check.
  r.QuestionId = 4099;
  r.Type = EFI_IFR_TYPE_ACTION;
  r.Value = &value;
  r.ActionRequest = &request;
  std::vector<UINT8> b = ToBytes(r);
  EXPECT_EQ(b[0], 0x88);
  EXPECT_EQ(b[7], 0x11);
  EXPECT_EQ(b[8], EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(b[16] | (b[17] << 8), 4099);
  EXPECT_EQ(b[18], EFI_IFR_TYPE_ACTION);
  UINT64 v, a;
  // Type is a single byte at 18, which puts the two pointers at the unaligned offsets 19 and 27;
  // they are compared as integers after a copy.
  std::memcpy(&v, b.data() + 19, 8);
  std::memcpy(&a, b.data() + 27, 8);
  EXPECT_EQ(v, reinterpret_cast<UINT64>(&value));
  EXPECT_EQ(a, reinterpret_cast<UINT64>(&request));
}

TEST(IncludeLayouts, RemoteBootOptionsImage) {
  const std::vector<UINT8> image = {0x16, 0x10, 0x00, 0x00, 0x11, 0xBE, ASF_FORCE_CD_DVD,
                                    0x00, 0x00, 0x34, 0x12, 0x00, 0x00};
  RemoteBootOptions r = FromBytes<RemoteBootOptions>(image);
  EXPECT_EQ(r.SubCommand, ASF_BOOT_OPTIONS_PRESENT);
  // The record mixes byte orders. The id is stored high byte first (00 00 11 BE) and read without
  // a swap, hence 0xBE110000, while BootOptions is low byte first: 34 12 is 0x1234.
  EXPECT_EQ(r.IanaId, 0xBE110000u);
  EXPECT_EQ(r.SpecialCommand, ASF_FORCE_CD_DVD);
  EXPECT_EQ(r.BootOptions, 0x1234);
}

TEST(IncludeLayouts, StartupMenuEntryRecord) {
  KzStartupMenuEntryProtocol e{};
  e.StringId = 2;
  e.ExitMenu = TRUE;
  std::vector<UINT8> b = ToBytes(e);
  // ASSERT rather than EXPECT: on a wrong size the test stops before b[24] is indexed.
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[24], 1);
}

TEST(IncludeLayouts, StatusCodeValues) {
  EXPECT_EQ(KZ_STATUS_READY_TO_BOOT, 0x03051001u);
  EXPECT_EQ(KZ_STATUS_BOOT_OPTION_LOAD_ERROR, 0x03051002u);
  EXPECT_EQ(KZ_STATUS_BOOT_OPTION_FAILED, 0x03051003u);
  EXPECT_EQ(EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x40000002u);
}

TEST(IncludeLayouts, SmbiosBatteryDate) {
  // 0x4C21: year 1980 + 38, month 1, day 1.
  const UINT16 d = 0x4C21;
  // The date packs years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in bits
  // 0 to 4. 0x4C21 >> 9 is 38, giving 2018.
  EXPECT_EQ(1980 + (d >> 9), 2018);
  EXPECT_EQ((d >> 5) & 0xF, 1);
  EXPECT_EQ(d & 0x1F, 1);
}

}  // namespace
