// The agent's bounded record readers and the emulation's scenario reader, fed bytes directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kit/Kit.h"
#include "MgmtBootAgent/Agent.h"
#include "MgmtBootAgent/MeRecords.h"
#include "Platform/Me/MeEmulation.h"
#include "Uefi/Hii.h"

// Kit's image entry needs this symbol to link; the tests below call the readers directly and never
// start an image.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Builds a 24-byte head (8 of header, 16 of GUID) and a payload rounded up to 8 bytes. The length
// field covers the padding, so a payload of 36 gives a 64-byte HOB and the reader reports 64 - 24
// = 40 bytes. An override changes only the length field, not the bytes present, and 0 means no
// override.
Bytes GuidHob(const EFI_GUID &g, size_t dataSize, uint16_t lengthOverride = 0) {
  Bytes h(24 + ((dataSize + 7) & ~size_t(7)), 0xAB);
  Put16(h, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  Put16(h, 2, lengthOverride ? lengthOverride : uint16_t(h.size()));
  std::memcpy(&h[8], &g, 16);
  return h;
}

Bytes EndHob() { return {0xFF, 0xFF, 8, 0, 0, 0, 0, 0}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MeRecords, GuidHobWalkFindsTheFirstAndStopsAtBadHeaders) {
  const EFI_GUID other = {1, 2, 3, {4}};
  struct Case {
    const char *Name;
    Bytes List;
    bool Found;
    size_t DataSize;
  } cases[] = {
      {"after another HOB", Cat({GuidHob(other, 8), GuidHob(gAmtPlatformDataHobGuid, 36), EndHob()}), true, 40},
      {"absent", Cat({GuidHob(other, 8), EndHob()}), false, 0},
      {"after the end HOB", Cat({EndHob(), GuidHob(gAmtPlatformDataHobGuid, 36)}), false, 0},
      {"length 0 ends the walk", Cat({GuidHob(other, 8), GuidHob(gAmtPlatformDataHobGuid, 36)}), false, 0},
      {"length below a header", Cat({GuidHob(other, 8, 4), GuidHob(gAmtPlatformDataHobGuid, 36)}), false, 0},
      {"length past the list", Cat({GuidHob(gAmtPlatformDataHobGuid, 36, 200)}), false, 0},
      {"GUID HOB shorter than its name", Cat({GuidHob(gAmtPlatformDataHobGuid, 0, 16), EndHob()}), false, 0},
      {"no end HOB, list ends", Cat({GuidHob(other, 8)}), false, 0},
      {"header cut short", Bytes{0x04, 0x00, 0x40}, false, 0},
  };
  // GuidHob takes 0 as "no override", so the zero length is patched in afterwards. The row is
  // picked by position: a row inserted above it must move this index too.
  Put16(cases[3].List, 2, 0);
  for (auto &c : cases) {
    const UINT8 *data = nullptr;
    UINTN size = 0;
    Bytes copy = c.List;  // exactly the list's bytes, so ASan sees any overread
    EXPECT_EQ(FindGuidHobIn(copy.data(), copy.size(), &gAmtPlatformDataHobGuid, &data, &size) == TRUE, c.Found)
        << c.Name;
    if (c.Found) EXPECT_EQ(size, c.DataSize) << c.Name;
  }
}

// Each reader is tried one byte below the smallest size it accepts and then at that size: 36, 32
// and 4 bytes. The buffer itself stays at 40, so only the size argument decides.
TEST(MeRecords, PayloadsShorterThanTheirFieldsReadAsAbsent) {
  UINT8 data[40] = {};
  const AmtPlatformData *platform = nullptr;
  UINT32 word = 0;
  EXPECT_FALSE(ReadPlatformData(data, 35, &platform));
  EXPECT_TRUE(ReadPlatformData(data, 36, &platform));
  EXPECT_FALSE(ReadPlatformInfoWord(data, 31, &word));
  EXPECT_TRUE(ReadPlatformInfoWord(data, 32, &word));
  EXPECT_FALSE(ReadFirmwareStatusWord(data, 3, &word));
  EXPECT_TRUE(ReadFirmwareStatusWord(data, 4, &word));
}

// The size must be at least 24, because the GUID is copied to bytes 8 to 23.
Bytes Block(const EFI_GUID &g, uint16_t size) {
  Bytes b(size, 0);
  Put16(b, 2, size);
  std::memcpy(&b[8], &g, 16);
  return b;
}

// The header is 36 bytes, with the claimed total at offset 2 and the block count at 30.
// totalAdjust falsifies only the claimed total: one 32-byte block makes 68 bytes, so -33 claims
// 35, less than the header, and -2 claims 66, which cuts into the block's end.
Bytes Table(uint16_t count, std::initializer_list<Bytes> blocks, int totalAdjust = 0) {
  Bytes t(36, 0);
  t = Cat({t, Cat(blocks)});
  Put16(t, 2, uint16_t(int(t.size()) + totalAdjust));
  Put16(t, 30, count);
  return t;
}

TEST(MeRecords, PolicyBlockWalkHonoursCountAndTotalSize) {
  const EFI_GUID other = {9, 9, 9, {9}};
  struct Case {
    const char *Name;
    Bytes T;
    bool Found;
  } cases[] = {
      {"second block", Table(2, {Block(other, 40), Block(gMeBootPolicyBlockGuid, 32)}), true},
      {"count stops the walk", Table(1, {Block(other, 40), Block(gMeBootPolicyBlockGuid, 32)}), false},
      {"count 0", Table(0, {Block(gMeBootPolicyBlockGuid, 32)}), false},
      {"total smaller than the header", Table(1, {Block(gMeBootPolicyBlockGuid, 32)}, -33), false},
      {"flag word beyond the total", Table(1, {Block(gMeBootPolicyBlockGuid, 32)}, -2), false},
      {"block claims less than the flag word", Table(1, {Block(gMeBootPolicyBlockGuid, 28)}), false},
      {"zero-size block", Table(5, {Block(other, 28), Block(gMeBootPolicyBlockGuid, 32)}), false},
  };
  // A size of 0 gives the walk nothing to step by. The count of 5 leaves it free to go on, yet the
  // wanted block behind this one must not be reported.
  Put16(cases[6].T, 36 + 2, 0);
  for (auto &c : cases) {
    MeBootPolicyBlock *block = nullptr;
    Bytes copy = c.T;
    EXPECT_EQ(FindPolicyBlockIn(copy.data(), &block) == TRUE, c.Found) << c.Name;
    // The result points into the caller's table, not at a copy: 36 bytes of header plus the
    // 40-byte first block. The sum fits the one row that expects a match.
    if (c.Found) EXPECT_EQ(reinterpret_cast<UINT8 *>(block), copy.data() + 36 + 40) << c.Name;
  }
}

TEST(MeRecords, HobListSizeComesFromTheHandOffHeader) {
  Bytes list(56 + 8, 0);
  Put16(list, 0, EFI_HOB_TYPE_HANDOFF);
  Put16(list, 2, 56);
  // The hand-off HOB keeps the address of the end HOB at offset 48. That HOB starts 56 bytes in,
  // and the expected 64 includes its own 8 bytes.
  const UINT64 end = reinterpret_cast<UINTN>(list.data()) + 56;
  std::memcpy(&list[48], &end, 8);
  EXPECT_EQ(HobListSize(list.data()), 64u);
  Put16(list, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(HobListSize(list.data()), 0u);
  EXPECT_EQ(HobListSize(nullptr), 0u);
}

TEST(MeScenario, ReadsEveryKeyAndRefusesWhatItDoesNotKnow) {
  const char text[] =
      "# a comment\r\namt=7, 13\r\nremote=16 01 00 00 00 00 02\r\npolicy=0x1010\r\nplatform=0x7,30,0x78\r\n"
      "info=0x100\r\nfwsts=0x00040010\r\nmode=0\r\nstatus=0x180\r\nmebx=00 01 02\r\nmfg=1\r\nabsent=fwsts mebx\r\n";
  kzme::MeScenario s;
  ASSERT_TRUE(kzme::ParseScenario(text, sizeof text - 1, &s));
  // Each listed position becomes one bit, so 7 and 13 together give 0x2080.
  EXPECT_EQ(s.AmtTrue, (1u << 7) | (1u << 13));
  EXPECT_EQ(s.Remote[0], 0x16);
  EXPECT_EQ(s.Remote[6], 0x02);
  EXPECT_EQ(s.PolicyFlags, 0x1010u);
  EXPECT_EQ(s.PlatformFlags, 7u);
  EXPECT_EQ(s.OsTimeout, 30);
  EXPECT_EQ(s.FirmwareTimeout, 0x78);
  EXPECT_EQ(s.PlatformInfo, 0x100u);
  EXPECT_EQ(s.FirmwareStatus, 0x00040010u);
  EXPECT_EQ(s.Status, 0x180u);
  EXPECT_EQ(s.MebxSize, 3u);
  EXPECT_EQ(s.Manufacturing, 1);
  EXPECT_EQ(s.Absent, UINT32(KZ_ME_ABSENT_FWSTS | KZ_ME_ABSENT_MEBX));
  // Each text breaks one rule: positions run from 1 to 13, fourteen remote bytes are too many, a
  // byte takes two digits, platform needs three values, and 0x1ffffffff needs 33 bits.
  for (const char *bad : {"amt=14", "amt=0", "remote=16 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D", "mebx=1", "mfg=2",
                          "platform=1,2", "absent=moon", "frobnicate=1", "policy=", "policy=0x1ffffffff"})
    EXPECT_FALSE(kzme::ParseScenario(bad, std::strlen(bad), &s)) << bad;
}

}  // namespace

namespace {

// The agent's package array: fourteen languages in its own order, English alone with the texts.
TEST(MgmtAgentStrings, FourteenLanguagesInOrderEnglishHoldsTheEntries) {
  const UINT8 *p = MgmtAgentStrings();
  UINT32 total;
  std::memcpy(&total, p, 4);
  std::vector<std::string> tags;
  std::vector<int> counts;
  // The array opens with its 4-byte total, so the first package is at 4. Each package header holds
  // the length in its low 24 bits and the type in the top 8.
  for (UINT32 at = 4; at < total;) {
    UINT32 header;
    std::memcpy(&header, p + at, 4);
    const UINT32 length = header & 0xFFFFFF;
    ASSERT_EQ(header >> 24, EFI_HII_PACKAGE_STRINGS);
    UINT32 hdrSize;
    std::memcpy(&hdrSize, p + at + 4, 4);
    tags.emplace_back(reinterpret_cast<const char *>(p + at + EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET));
    int n = 0;
    for (UINT32 b = at + hdrSize; p[b] != EFI_HII_SIBT_END; ++n) {
      ASSERT_EQ(p[b], EFI_HII_SIBT_STRING_UCS2);
      // After the one-byte block type the text may start at an odd address, so its 16-bit units
      // are tested as byte pairs until both are zero.
      b += 1;
      while (p[b] || p[b + 1]) b += 2;
      b += 2;
    }
    counts.push_back(n);
    at += length;
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"en-US", "zh-TW", "zh-CN", "sv-SV", "pt-PT", "no-NO", "nl-BE", "ja-JA",
                                            "it-IT", "fr-FR", "fi-FI", "es-ES", "de-DE", "da-DA"}));
  EXPECT_EQ(counts, (std::vector<int>{3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
