// Power cuts in the Menu services driver: the language switch (PlatformLang, then the
// remembered index) and the administrator password record. After each cut the driver starts
// again and the language it reports is the one the screens show, and exactly the old or the
// new password holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "HostModel.h"
#include "Kz/MenuServices.h"
#include "Platform/Menu/MenuPlatform.h"
#include "PowerCut.h"

namespace {

using kzhost::Bytes;
using kzhost::Machine;

const char *const kTags[] = {"en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT",
                             "da-DA", "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW"};
constexpr UINT32 kNvBsRt = KZ_VAR_NV_BS_RT;

class MenuServicesPowerCut : public ::testing::Test {
 protected:
  Machine M;
  KzLanguageProtocol *language = nullptr;
  KzAdminPasswordStoreProtocol *store = nullptr;

  void SetUp() override { M.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver); }
  void TearDown() override { M.ExpectNoLeaks(); }

  template <class T> T *Find(const EFI_GUID &g) {
    auto hs = M.HandlesWith(g);
    return hs.empty() ? nullptr : static_cast<T *>(M.GetProtocol(hs[0], g));
  }
  // The driver's start, as at every boot.
  void Start(Machine &m) {
    ASSERT_EQ(m.Run("MenuServices").Status, EFI_SUCCESS);
    language = Find<KzLanguageProtocol>(gKzLanguageProtocolGuid);
    store = Find<KzAdminPasswordStoreProtocol>(gKzAdminPasswordStoreProtocolGuid);
    ASSERT_NE(language, nullptr);
    ASSERT_NE(store, nullptr);
  }
  std::optional<std::string> PlatformLang() {
    auto v = M.Variables().Get(u"PlatformLang", gEfiGlobalVariableGuid);
    if (!v || v->empty() || v->back() != 0) return std::nullopt;
    return std::string(v->begin(), v->end() - 1);
  }
};

// ---- the language switch

struct LanguageRow {
  const char *Name;
  const char *PlatformLang;
  std::optional<uint8_t> Remembered;
  uint8_t Chosen;
};
void PrintTo(const LanguageRow &r, std::ostream *os) { *os << r.Name; }

class LanguagePowerCut : public MenuServicesPowerCut, public ::testing::WithParamInterface<LanguageRow> {};

TEST_P(LanguagePowerCut, ReportedLanguageIsTheShownOne) {
  const LanguageRow &row = GetParam();
  std::string tag = row.PlatformLang;
  M.Variables().Set(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, Bytes(tag.c_str(), tag.c_str() + tag.size() + 1));
  if (row.Remembered)
    M.Variables().Set(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid, kNvBsRt, Bytes{*row.Remembered});
  UINTN before = 0;
  while (tag != kTags[before]) ++before;

  kzhost::PowerCutScenario s;
  s.PowerOn = [this](Machine &m) { Start(m); };
  s.Operation = [this, &row](Machine &m) { return m.RunScenario([&] { return language->SetLanguage(row.Chosen, TRUE); }); };
  s.Check = [&](Machine &m, const kzhost::PowerCutRun &run) {
    UINTN now = language->GetLanguage();
    ASSERT_LT(now, 14u);
    EXPECT_EQ(PlatformLang(), std::string(kTags[now])) << "the menu would take " << kTags[now] << " for the shown language";
    EXPECT_TRUE(now == before || now == row.Chosen) << now;
    auto remembered = m.Variables().Get(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid);
    if (remembered) EXPECT_EQ(*remembered, Bytes{static_cast<uint8_t>(now)});
    if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_EQ(now, row.Chosen);
  };
  EXPECT_EQ(kzhost::SweepPowerCuts(M, s), 2u);

  // Agreeing variables cost no write at start.
  size_t writes = M.Variables().TotalWrites();
  M.PowerCycle();
  Start(M);
  EXPECT_EQ(M.Variables().TotalWrites(), writes);
}

const LanguageRow kLanguageRows[] = {
    {"EnglishToFrench", "en-US", 0, 4},
    {"NothingRememberedGermanToJapanese", "de-DE", std::nullopt, 5},
};
INSTANTIATE_TEST_SUITE_P(Language, LanguagePowerCut, ::testing::ValuesIn(kLanguageRows),
                         [](const ::testing::TestParamInfo<LanguageRow> &i) { return std::string(i.param.Name); });

// The remembered index is the second write: when the store refuses it, the screens follow the new
// PlatformLang, and the language reported must follow it too, in this boot already.
TEST_F(MenuServicesPowerCut, ReportedLanguageFollowsPlatformLangWhenTheIndexWriteFails) {
  std::string tag = "en-US";
  M.Variables().Set(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, Bytes(tag.c_str(), tag.c_str() + tag.size() + 1));
  M.Variables().Set(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid, kNvBsRt, Bytes{0});
  Start(M);
  M.Variables().FailWrite(2, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(language->SetLanguage(4, TRUE), EFI_SUCCESS);
  EXPECT_EQ(PlatformLang(), std::string("fr-FR"));
  EXPECT_EQ(language->GetLanguage(), 4u);
}

// ---- the administrator password record

struct PasswordRow {
  const char *Name;
  const CHAR16 *Old, *New;  // null: no password
};
void PrintTo(const PasswordRow &r, std::ostream *os) { *os << r.Name; }

class PasswordPowerCut : public MenuServicesPowerCut, public ::testing::WithParamInterface<PasswordRow> {
 protected:
  bool Holds(const CHAR16 *password) {
    return password ? store->VerifyAdminPassword(password) == TRUE : store->IsAdminPasswordSet() == FALSE;
  }
};

TEST_P(PasswordPowerCut, OldOrNewPasswordHolds) {
  const PasswordRow &row = GetParam();
  if (row.Old) {
    Start(M);
    ASSERT_EQ(store->SetAdminPassword(nullptr, row.Old), EFI_SUCCESS);
  }
  kzhost::PowerCutScenario s;
  s.PowerOn = [this](Machine &m) { Start(m); };
  s.Operation = [this, &row](Machine &m) { return m.RunScenario([&] { return store->SetAdminPassword(row.Old, row.New); }); };
  s.Check = [&](Machine &, const kzhost::PowerCutRun &run) {
    bool oldHolds = Holds(row.Old), newHolds = Holds(row.New);
    EXPECT_TRUE(oldHolds != newHolds) << "old " << oldHolds << ", new " << newHolds;
    if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_TRUE(newHolds);
  };
  EXPECT_EQ(kzhost::SweepPowerCuts(M, s), 1u);
}

const PasswordRow kPasswordRows[] = {
    {"Set", nullptr, u"Adm1n!"},
    {"Change", u"Adm1n!", u"N3w-pass"},
    {"Clear", u"Adm1n!", nullptr},
};
INSTANTIATE_TEST_SUITE_P(AdminPassword, PasswordPowerCut, ::testing::ValuesIn(kPasswordRows),
                         [](const ::testing::TestParamInfo<PasswordRow> &i) { return std::string(i.param.Name); });

}  // namespace
