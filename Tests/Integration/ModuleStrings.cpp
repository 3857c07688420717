/*
 * Walks a compiled array of HII string packages, loads them into a fresh host model and reads the
 * wanted strings back through it, so tests compare what the HII model returns and not raw string
 * blocks. ReadModuleStrings yields one entry per package in array order.
 * ExpectEveryIdInEveryLanguage then matches those entries by position with kModuleLanguages, so
 * the order of both matters.
 */
#include "ModuleStrings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "HostModel.h"
#include "Uefi/Hii.h"

const std::pair<const char *, const char16_t *> kModuleLanguages[14] = {
    {"en-US", u"English"},    {"da-DA", u"Dansk"},    {"de-DE", u"Deutsch"},   {"es-ES", u"Español"},
    {"fi-FI", u"Suomi"},      {"fr-FR", u"Français"}, {"it-IT", u"Italiano"},  {"ja-JA", u"にほんご"},
    {"nl-BE", u"Nederlands"}, {"no-NO", u"Norsk"},    {"pt-PT", u"Português"}, {"sv-SV", u"Svenska"},
    {"zh-CN", u"简体中文"},   {"zh-TW", u"繁体中文"}};

namespace {

// The top byte is widened first, since 0x80 or more shifted by 24 does not fit an int.
uint32_t U32(const UINT8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

const EFI_GUID kList = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x5A}};

}  // namespace

std::vector<ModuleLanguage> ReadModuleStrings(const UINT8 *array, const std::vector<UINT16> &ids) {
  std::vector<ModuleLanguage> out;
  std::vector<kzhost::Bytes> packages;
  const uint32_t total = U32(array);
  // The leading total counts its own four bytes, so packages start at 4 and the walk must end
  // exactly at total.
  size_t at = 4;
  while (at + 4 <= total) {
    const UINT8 *p = array + at;
    // The low 24 bits are the length and the top byte is the type: 34 01 00 04 is a string package
    // of 0x134 bytes.
    const uint32_t len = U32(p) & 0xFFFFFF;
    EXPECT_EQ(p[3], EFI_HII_PACKAGE_STRINGS);
    // Also stops a zero length from looping forever; the early exit then fails the check on total
    // below.
    if (len < EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + 2 || at + len > total) break;
    ModuleLanguage l;
    l.LanguageName = uint16_t(p[EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET - 2] |
                              (p[EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET - 1] << 8));
    for (size_t i = EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET; i < len && p[i]; ++i) l.Tag += char(p[i]);
    out.push_back(l);
    packages.emplace_back(p, p + len);
    at += len;
  }
  EXPECT_EQ(at, total) << "package lengths do not add up to the array's";

  kzhost::Machine m;
  EFI_HANDLE h = m.HiiAddPackages(kList, packages);
  EXPECT_NE(h, nullptr);
  for (ModuleLanguage &l : out)
    for (UINT16 id : ids) l.Texts[id] = m.HiiString(h, id, l.Tag);
  return out;
}

void ExpectEveryIdInEveryLanguage(const std::vector<ModuleLanguage> &langs, const std::vector<UINT16> &ids,
                                  const std::vector<UINT16> &mayBeEmpty) {
  // Ends this function on a wrong count, before the index could pass the end of kModuleLanguages.
  ASSERT_EQ(langs.size(), 14u);
  for (size_t i = 0; i < langs.size(); ++i) {
    const ModuleLanguage &l = langs[i];
    SCOPED_TRACE(l.Tag);
    EXPECT_EQ(l.Tag, kModuleLanguages[i].first);
    EXPECT_EQ(l.LanguageName, 1);
    for (UINT16 id : ids) {
      auto it = l.Texts.find(id);
      ASSERT_TRUE(it != l.Texts.end() && it->second.has_value()) << "id " << id << " missing";
      if (std::find(mayBeEmpty.begin(), mayBeEmpty.end(), id) == mayBeEmpty.end())
        EXPECT_FALSE(it->second->empty()) << "id " << id;
    }
    auto name = l.Texts.find(1);
    if (name != l.Texts.end() && name->second) EXPECT_EQ(*name->second, kModuleLanguages[i].second);
  }
}
