// The Startup Menu's compiled package array: 14 languages in the stored order, every id the menu
// reads in each of them, the English texts as the menu shows them.
#include <gtest/gtest.h>

#include "ModuleStrings.h"
#include "PowerOnMenu/StartupMenuStrings.h"

namespace {

// Serves both as the list of ids to read and as the expected English texts, so a new row extends
// both checks.
const std::vector<std::pair<UINT16, std::u16string>> kEnglish = {
    {STR_LANGUAGE_NAME, u"English"},
    {STR_SYSTEM_INFORMATION, u"System Information (F1)"},
    {STR_MENU_TITLE, u"Startup Menu"},
    {STR_DIAGNOSTICS, u"System Diagnostics (F2)"},
    {STR_OPTION_ROM_MANAGEMENT, u"3rd Party Option ROM Management (F3)"},
    {STR_BOOT_MENU, u"Boot Menu (F9)"},
    {STR_BIOS_SETUP, u"BIOS Setup (F10)"},
    {STR_SYSTEM_RESTORE, u"System Restore (F11)"},
    {STR_NETWORK_BOOT, u"Network (PXE) Boot (F12)"},
    {STR_BIOS_UPDATE, u"Update System BIOS"},
    {STR_CONTINUE_BOOT, u"Continue Boot"},
    {STR_KEYBOARD_NOTE, u"Keyboard layout will be changed to the selected language's layout"},
    {STR_EMPTY_LINE, u""},
};

std::vector<UINT16> Ids() {
  std::vector<UINT16> ids;
  for (auto &[id, text] : kEnglish) ids.push_back(id);
  return ids;
}

TEST(StartupMenuStrings, EveryIdInEveryLanguage) {
  auto langs = ReadModuleStrings(StartupMenuStrings, Ids());
  // The empty line is excused from the non-empty check but must still exist in each language.
  ExpectEveryIdInEveryLanguage(langs, Ids(), {STR_EMPTY_LINE});
  // A failed ASSERT inside the helper returns from the helper alone, so the test needs its own
  // guard before it uses langs[0], the English entry.
  ASSERT_FALSE(langs.empty());
  for (auto &[id, text] : kEnglish) EXPECT_EQ(langs[0].Texts[id], text) << "id " << id;
  for (auto &l : langs) {
    SCOPED_TRACE(l.Tag);
    EXPECT_EQ(l.Texts[STR_KEYBOARD_NOTE], langs[0].Texts[STR_KEYBOARD_NOTE]);  // English everywhere
    // Texts holds optionals, so this passes for a string that is present and empty, not for a
    // missing one.
    EXPECT_EQ(l.Texts[STR_EMPTY_LINE], std::u16string());
    // English is left out because it would be compared with itself.
    if (l.Tag != "en-US") EXPECT_NE(l.Texts[STR_MENU_TITLE], langs[0].Texts[STR_MENU_TITLE]) << "untranslated";
  }
}

}  // namespace
