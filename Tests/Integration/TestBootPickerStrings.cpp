// The Boot Menu's compiled package array: 14 languages in the stored order, every id the menu
// reads in each of them, the English texts as the menu shows them.
#include <gtest/gtest.h>

#include "BootPicker/BootPickerStrings.h"
#include "ModuleStrings.h"

namespace {

const std::vector<std::pair<UINT16, std::u16string>> kEnglish = {
    {STR_LANGUAGE_NAME, u"English"},
    {STR_BOOT_MENU_TITLE, u"Boot Menu"},
    {STR_BOOT_FROM_FILE, u"Boot from file"},
    {STR_NETWORK_MENU_TITLE, u"Network (PXE) Boot Menu"},
};

std::vector<UINT16> Ids() {
  std::vector<UINT16> ids;
  for (auto &[id, text] : kEnglish) ids.push_back(id);
  return ids;
}

TEST(BootPickerStrings, EveryIdInEveryLanguage) {
  auto langs = ReadModuleStrings(BootPickerStrings, Ids());
  ExpectEveryIdInEveryLanguage(langs, Ids());
  ASSERT_FALSE(langs.empty());
  for (auto &[id, text] : kEnglish) EXPECT_EQ(langs[0].Texts[id], text) << "id " << id;
  for (size_t i = 1; i < langs.size(); ++i)
    EXPECT_NE(langs[i].Texts[STR_BOOT_MENU_TITLE], langs[0].Texts[STR_BOOT_MENU_TITLE])
        << "untranslated: " << langs[i].Tag;
}

}  // namespace
