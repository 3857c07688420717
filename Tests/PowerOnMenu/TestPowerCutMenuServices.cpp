// Power cuts in the Menu services driver: the language switch (PlatformLang, then the
// remembered index) and the administrator password record. After each cut the driver starts
// again and the language it reports is the one the screens show, and exactly the old or the
// new password holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "HostModel.h"
#include "Kz/MenuServices.h"
#include "Kz/SetupServices.h"
#include "Platform/Menu/MenuPlatform.h"
#include "PowerCut.h"

namespace {

using kzhost::Bytes;
using kzhost::Machine;

// Each power-cut test fills a PowerCutScenario: PowerOn starts the driver, Operation makes one
// change, and Check inspects what the driver finds after the cut. SweepPowerCuts repeats them and
// returns a count of writes, which the language and administrator record tests compare. Language
// numbers are positions in kTags, 0 to 13, so the order of this table is part of what is tested.
// Start looks up the protocol pointers anew at each boot, and the lambdas read them through the
// fixture instead of keeping copies.
const char *const kTags[] = {"en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT",
                             "da-DA", "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW"};
constexpr UINT32 kNvBsRt = KZ_VAR_NV_BS_RT;

class MenuServicesPowerCut : public ::testing::Test {
 protected:
  Machine M;
  KzLanguageProtocol *language = nullptr;
  KzAdminPasswordStoreProtocol *store = nullptr;
  KzPasswordServiceProtocol *service = nullptr;

  // Registers the driver without starting it, so that a test can put its variables in place before
  // the first start.
  void SetUp() override { M.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver); }
  void TearDown() override { M.ExpectNoLeaks(); }

  template <class T> T *Find(const EFI_GUID &g) {
    auto hs = M.HandlesWith(g);
    return hs.empty() ? nullptr : static_cast<T *>(M.GetProtocol(hs[0], g));
  }
  // The driver's start, as at every boot.
  void Start(Machine &m) {
    // Find searches M, so m has to be the fixture's own machine. The pointers are fetched again
    // because each start of the driver publishes its protocols anew.
    ASSERT_EQ(m.Run("MenuServices").Status, EFI_SUCCESS);
    language = Find<KzLanguageProtocol>(gKzLanguageProtocolGuid);
    store = Find<KzAdminPasswordStoreProtocol>(gKzAdminPasswordStoreProtocolGuid);
    service = Find<KzPasswordServiceProtocol>(gKzPasswordServiceProtocolGuid);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(language, nullptr);
    ASSERT_NE(store, nullptr);
  }
  std::optional<std::string> PlatformLang() {
    auto v = M.Variables().Get(u"PlatformLang", gEfiGlobalVariableGuid);
    // A missing, empty or unterminated value gives nullopt, which equals no tag, so a damaged
    // variable fails the comparison.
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
  // The terminator is stored too: en-US takes six bytes. PlatformLang() treats a value without it
  // as no language.
  M.Variables().Set(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, Bytes(tag.c_str(), tag.c_str() + tag.size() + 1));
  if (row.Remembered)
    M.Variables().Set(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid, kNvBsRt, Bytes{*row.Remembered});
  // Turns the tag into its number, de-DE into 1. The search has no end check, so a row's tag must
  // be in kTags.
  UINTN before = 0;
  while (tag != kTags[before]) ++before;

  kzhost::PowerCutScenario s;
  s.PowerOn = [this](Machine &m) { Start(m); };
  s.Operation = [this, &row](Machine &m) {
    return m.RunScenario([&] { return language->SetLanguage(row.Chosen, TRUE); });
  };
  s.Check = [&](Machine &m, const kzhost::PowerCutRun &run) {
    UINTN now = language->GetLanguage();
    ASSERT_LT(now, 14u);
    EXPECT_EQ(PlatformLang(), std::string(kTags[now]))
        << "the menu would take " << kTags[now] << " for the shown language";
    // A cut may leave the old language or the new one, but PlatformLang, the reported number and,
    // if present, the remembered index have to agree on it.
    EXPECT_TRUE(now == before || now == row.Chosen) << now;
    auto remembered = m.Variables().Get(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid);
    if (remembered) EXPECT_EQ(*remembered, Bytes{static_cast<uint8_t>(now)});
    if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_EQ(now, row.Chosen);
  };
  // Two writes in the operation: PlatformLang, then the index.
  EXPECT_EQ(kzhost::SweepPowerCuts(M, s), 2u);

  // Agreeing variables cost no write at start.
  size_t writes = M.Variables().TotalWrites();
  M.PowerCycle();
  Start(M);
  EXPECT_EQ(M.Variables().TotalWrites(), writes);
}

// Numbers are places in kTags: the first row goes from 0 to 4, fr-FR; the second from 1, with no
// index variable, to 5, ja-JA.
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
  // Armed after the start. Write 1 is PlatformLang and goes through; write 2, the index, is
  // refused, and SetLanguage must still return EFI_SUCCESS.
  M.Variables().FailWrite(2, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(language->SetLanguage(4, TRUE), EFI_SUCCESS);
  EXPECT_EQ(PlatformLang(), std::string("fr-FR"));
  // No restart in between: a number taken from the stored index would still be 0 here.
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
    // Null asks whether no password is set, so old and new can be judged by the same function.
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
  s.Operation = [this, &row](Machine &m) {
    return m.RunScenario([&] { return store->SetAdminPassword(row.Old, row.New); });
  };
  s.Check = [&](Machine &, const kzhost::PowerCutRun &run) {
    bool oldHolds = Holds(row.Old), newHolds = Holds(row.New);
    // Exactly one must hold: neither means a lost or damaged record, both means the two states
    // cannot be told apart. For Clear, the old state holds while Adm1n! verifies, the new one once
    // no password is set.
    EXPECT_TRUE(oldHolds != newHolds) << "old " << oldHolds << ", new " << newHolds;
    if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_TRUE(newHolds);
  };
  // The change is a single write, so there is no half-way state for a cut to leave.
  EXPECT_EQ(kzhost::SweepPowerCuts(M, s), 1u);
}

const PasswordRow kPasswordRows[] = {
    {"Set", nullptr, u"Adm1n!"},
    {"Change", u"Adm1n!", u"N3w-pass"},
    {"Clear", u"Adm1n!", nullptr},
};
INSTANTIATE_TEST_SUITE_P(AdminPassword, PasswordPowerCut, ::testing::ValuesIn(kPasswordRows),
                         [](const ::testing::TestParamInfo<PasswordRow> &i) { return std::string(i.param.Name); });

// ---- Setup's changes through the password service: staged, then settled with one write per
// password, so a cut anywhere leaves each password old or new, never none and never corrupt.

UINTN Len(const CHAR16 *s) { return std::char_traits<char16_t>::length(s); }

struct SettleRow {
  const char *Name;
  const CHAR16 *AdminOld, *AdminNew, *PowerOnOld, *PowerOnNew;  // null: no password
};
void PrintTo(const SettleRow &r, std::ostream *os) { *os << r.Name; }

class SettlePowerCut : public MenuServicesPowerCut, public ::testing::WithParamInterface<SettleRow> {
 protected:
  // The first eight bytes of the record serve as the key that the verify, change and clear calls
  // take. The buffer is zeroed first, so a read that fills nothing gives key 0.
  UINT64 Key(const CHAR16 *name) {
    UINT8 record[KZ_PASSWORD_RECORD_SIZE] = {};
    UINT32 zero = 0;
    UINTN size = sizeof record;
    UINT64 set = 0;
    service->ReadPasswordRecord(name, &zero, &size, record, &set);
    UINT64 key = 0;
    memcpy(&key, record, sizeof key);
    return key;
  }
  bool IsSet(const CHAR16 *name) {
    UINT8 record[KZ_PASSWORD_RECORD_SIZE] = {};
    UINT32 zero = 0;
    UINTN size = sizeof record;
    UINT64 set = 0;
    EFI_STATUS s = service->ReadPasswordRecord(name, &zero, &size, record, &set);
    // Not found is an ordinary answer for an unset password; other errors fail the test.
    EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND) << s;
    return set == 1;
  }
  bool Holds(const CHAR16 *name, const CHAR16 *password) {
    if (!password) return !IsSet(name);
    // The length is in bytes: P0wer-on! has 9 characters, so 18 is passed.
    return service->VerifyPassword(Key(name), 1, 0, password, Len(password) * 2) == TRUE;
  }
  // Stages the change of one password as Setup's dialogues do.
  EFI_STATUS Stage(const CHAR16 *name, const CHAR16 *from, const CHAR16 *to) {
    // Compares pointers, not text: a row leaves a password alone with the same pointer twice or
    // null twice.
    if (from == to) return EFI_SUCCESS;
    UINT64 value = KZ_PASSWORD_SET_PRESET;
    if (!from) return service->SetPassword(name, to, &value);
    if (!to) {
      // Key itself calls ReadPasswordRecord, so fetching the key later would put that call between
      // verify and clear.
      const UINT64 key = Key(name);  // the clear must follow its verify directly
      if (!service->VerifyPassword(key, 1, 0, from, Len(from) * 2)) return EFI_ACCESS_DENIED;
      return service->ClearPassword(key) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    }
    return service->ChangePassword(Key(name), 1, from, to);
  }
};

TEST_P(SettlePowerCut, EachPasswordIsOldOrNew) {
  const SettleRow &row = GetParam();
  Start(M);
  // The administrator is staged second: once it is set, changing the other one needs it given.
  ASSERT_EQ(Stage(KZ_POWER_ON_PASSWORD_NAME, nullptr, row.PowerOnOld), EFI_SUCCESS);
  ASSERT_EQ(Stage(KZ_ADMIN_PASSWORD_NAME, nullptr, row.AdminOld), EFI_SUCCESS);
  // Makes the old passwords the stored state before the sweep; until then they are only staged.
  service->SettlePasswords(TRUE);
  kzhost::PowerCutScenario s;
  s.PowerOn = [this](Machine &m) { Start(m); };
  s.Operation = [this, &row](Machine &m) {
    return m.RunScenario([&] {
      if (row.AdminOld &&
          !service->VerifyPassword(Key(KZ_ADMIN_PASSWORD_NAME), 1, 0, row.AdminOld, Len(row.AdminOld) * 2)) {
        return EFI_ACCESS_DENIED;
      }
      EFI_STATUS st = Stage(KZ_POWER_ON_PASSWORD_NAME, row.PowerOnOld, row.PowerOnNew);
      if (st == EFI_SUCCESS) st = Stage(KZ_ADMIN_PASSWORD_NAME, row.AdminOld, row.AdminNew);
      if (st != EFI_SUCCESS) return st;
      service->SettlePasswords(TRUE);
      return EFI_SUCCESS;
    });
  };
  s.Check = [&](Machine &, const kzhost::PowerCutRun &run) {
    ASSERT_EQ(run.Cut.Kind == kzhost::CutKind::None ? run.Result.Status : EFI_SUCCESS, EFI_SUCCESS);
    // Each password is judged by itself: in ChangeBoth, a cut between the two writes may leave one
    // new and the other old.
    for (auto [name, from, to] : {std::tuple{KZ_ADMIN_PASSWORD_NAME, row.AdminOld, row.AdminNew},
                                  std::tuple{KZ_POWER_ON_PASSWORD_NAME, row.PowerOnOld, row.PowerOnNew}}) {
      bool oldHolds = Holds(name, from), newHolds = Holds(name, to);
      // Old and new are the same here, so both hold and the test for exactly one would fail.
      if (from == to) {
        EXPECT_TRUE(oldHolds) << "an untouched password changed";
        continue;
      }
      EXPECT_TRUE(oldHolds != newHolds) << "old " << oldHolds << ", new " << newHolds;
      if (run.Cut.Kind == kzhost::CutKind::None) EXPECT_TRUE(newHolds);
    }
  };
  // No count is compared: a row settles one password or both.
  kzhost::SweepPowerCuts(M, s);
}

// In CreatePowerOnUnderAdmin the administrator password stays and is verified before the other one
// is created; in ClearPowerOnCreateAdmin the clear is staged while no administrator password
// exists.
const SettleRow kSettleRows[] = {
    {"CreateAdmin", nullptr, u"Adm1n-pass", nullptr, nullptr},
    {"ChangeAdmin", u"Adm1n-pass", u"N3w-admin", nullptr, nullptr},
    {"ClearAdmin", u"Adm1n-pass", nullptr, nullptr, nullptr},
    {"CreatePowerOnUnderAdmin", u"Adm1n-pass", u"Adm1n-pass", nullptr, u"P0wer-on!"},
    {"ChangeBoth", u"Adm1n-pass", u"N3w-admin", u"P0wer-on!", u"N3w-power"},
    {"ClearPowerOnCreateAdmin", nullptr, u"Adm1n-pass", u"P0wer-on!", nullptr},
};
INSTANTIATE_TEST_SUITE_P(PasswordService, SettlePowerCut, ::testing::ValuesIn(kSettleRows),
                         [](const ::testing::TestParamInfo<SettleRow> &i) { return std::string(i.param.Name); });

}  // namespace
