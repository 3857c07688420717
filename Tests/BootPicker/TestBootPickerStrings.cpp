// The string package array as stored: 14 packages in the fixed order, each naming its own
// language with string 1 and holding exactly strings 1 to 4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootPicker/BootPickerStrings.h"
#include "Uefi/Hii.h"

namespace {

// Reads four bytes low byte first, so 04 03 02 01 gives 0x01020304. The top byte is cast to
// uint32_t because shifting a promoted int by 24 could reach the sign bit.
uint32_t U32(const UINT8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

struct Parsed {
  std::string Tag;
  uint16_t LanguageName;
  std::vector<std::u16string> Strings;
};

std::vector<Parsed> Parse(const UINT8 *a) {
  std::vector<Parsed> out;
  const uint32_t total = U32(a);
  size_t at = 4;
  while (at < total) {
    const UINT8 *p = a + at;
    // The length takes the low 24 bits of the package's first word and the type the top byte,
    // which is p[3] below.
    const uint32_t len = U32(p) & 0xFFFFFF;
    EXPECT_EQ(p[3], EFI_HII_PACKAGE_STRINGS);
    Parsed r;
    const uint32_t hdr = U32(p + 4);
    // Header size and string offset must agree, so the first string block follows the header
    // directly and hdr serves as its position.
    EXPECT_EQ(U32(p + 8), hdr);
    r.LanguageName = uint16_t(p[44] | (p[45] << 8));
    for (size_t i = 46; p[i]; ++i) r.Tag += char(p[i]);
    size_t s = hdr;
    while (s < len && p[s] == EFI_HII_SIBT_STRING_UCS2) {
      std::u16string t;
      ++s;
      // Only two zero bytes end a string; a character such as U+3000 has a zero low byte and must
      // not.
      while (p[s] | p[s + 1]) {
        t += char16_t(p[s] | (p[s + 1] << 8));
        s += 2;
      }
      s += 2;
      r.Strings.push_back(t);
    }
    EXPECT_EQ(p[s], EFI_HII_SIBT_END);
    // s stands on the end block, so the package must stop one byte later.
    EXPECT_EQ(s + 1, len) << r.Tag;
    out.push_back(r);
    at += len;
  }
  EXPECT_EQ(at, total);
  return out;
}

TEST(BootPickerStrings, FourteenLanguagesAsStored) {
  const std::vector<std::pair<std::string, std::u16string>> expected = {
      {"en-US", u"English"}, {"da-DA", u"Dansk"},     {"de-DE", u"Deutsch"},    {"es-ES", u"Español"},
      {"fi-FI", u"Suomi"},   {"fr-FR", u"Français"},  {"it-IT", u"Italiano"},   {"ja-JA", u"にほんご"},
      {"nl-BE", u"Nederlands"}, {"no-NO", u"Norsk"},  {"pt-PT", u"Português"},  {"sv-SV", u"Svenska"},
      {"zh-CN", u"简体中文"}, {"zh-TW", u"繁体中文"}};
  auto langs = Parse(BootPickerStrings());
  ASSERT_EQ(langs.size(), expected.size());
  for (size_t i = 0; i < langs.size(); ++i) {
    EXPECT_EQ(langs[i].Tag, expected[i].first);
    EXPECT_EQ(langs[i].LanguageName, STR_LANGUAGE_NAME);
    ASSERT_EQ(langs[i].Strings.size(), 4u) << langs[i].Tag;
    EXPECT_EQ(langs[i].Strings[0], expected[i].second);
    for (auto &s : langs[i].Strings) EXPECT_FALSE(s.empty());
    // String ids count from 1, so index 1 is string 2; English is skipped because it is the
    // reference.
    if (i > 0) EXPECT_NE(langs[i].Strings[1], langs[0].Strings[1]) << "translated title: " << langs[i].Tag;
  }
  EXPECT_EQ(langs[0].Strings[1], u"Boot Menu");
  EXPECT_EQ(langs[0].Strings[2], u"Boot from file");
  EXPECT_EQ(langs[0].Strings[3], u"Network (PXE) Boot Menu");
}

}  // namespace
