// The Security pages' password dialogues against the platform's real password service (the
// Menu services driver): create and change with the policy of KZ_SecurityOptions, the jumper,
// the administrator check of "Restore Security Settings", and the settle step. The popup is a
// scripted stand-in; after every test no typed text is left in freed pool.
#include "SetupPlatformFake.h"

#include <deque>
#include <map>

#include "Kz/Dialog.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "Platform/Menu/MenuPlatform.h"

namespace setuptest {
namespace {

using kzhost::Machine;

struct Shown {
  std::u16string Title;
  std::vector<std::u16string> Lines;
  std::u16string Button;
};
// One scripted answer. An empty Text with EFI_SUCCESS is an entry confirmed with nothing typed; a
// failing Status is handed back instead of any text.
struct Typed {
  std::u16string Text;
  EFI_STATUS Status = EFI_SUCCESS;
};
struct Script {
  std::deque<Typed> Entries;
  std::vector<std::u16string> Prompts;  // title: prompt, per entry asked
  std::vector<Shown> Messages;
  std::vector<std::pair<std::u16string, BOOLEAN>> Notified;
  std::vector<std::string> Tones;
  // RestoreSecurity records 4 and the other entries record 0, so a call through the wrong entry of
  // the defaults protocol shows up in a comparison.
  std::vector<int> Defaults;
  // PasswordEntry pops Entries as it goes; this copy stays so that TearDown still knows which
  // texts to search for.
  std::vector<std::u16string> AllTyped;
};
// The object outlives a single test, which is why SetUp assigns a fresh Script before anything
// else runs.
Script &S() {
  static Script s;
  return s;
}

// ---- stand-ins

// As the dialog service hands it out: a pool buffer of the text and its terminator, or null when
// nothing was typed.
EFI_STATUS EFIAPI PasswordEntry(const CHAR16 *Title, UINTN, const CHAR16 *const *Prompts, UINTN, UINT16 Max,
                                UINT16 *Length, CHAR16 **Text) {
  EXPECT_EQ(Max, 32);
  S().Prompts.push_back(std::u16string(Title) + u": " + Prompts[0]);
  *Length = 0;
  *Text = nullptr;
  // An entry beyond the script fails the test at once; the abort status then lets the dialogue end
  // instead of waiting for text that never comes.
  if (S().Entries.empty()) {
    ADD_FAILURE() << "a password entry nobody scripted";
    return EFI_ABORTED;
  }
  Typed t = S().Entries.front();
  S().Entries.pop_front();
  // Length is already 0 and Text null here, so a back-out, a dialogue error and an empty entry all
  // leave without a buffer and differ only in their status.
  if (t.Status != EFI_SUCCESS || t.Text.empty()) return t.Status;
  VOID *p = nullptr;
  // The buffer comes from the machine's own pool, the one TearDown searches after the driver has
  // freed it. Each character takes two bytes and the terminator two more: "abcd" needs 10.
  if (Machine::Current().BootServices()->AllocatePool(EfiBootServicesData, (t.Text.size() + 1) * 2, &p) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::copy(t.Text.begin(), t.Text.end(), static_cast<CHAR16 *>(p));
  // The terminator is written but not counted: for "abcd" Length becomes 4.
  static_cast<CHAR16 *>(p)[t.Text.size()] = 0;
  *Length = static_cast<UINT16>(t.Text.size());
  *Text = static_cast<CHAR16 *>(p);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PopupMessage(const CHAR16 *Title, UINTN Count, const CHAR16 *const *Lines, UINTN One,
                               const CHAR16 *Button, UINTN Zero1, UINTN Zero2) {
  EXPECT_EQ(One, 1u);
  EXPECT_EQ(Zero1 | Zero2, 0u);
  Shown s{Title, {}, Button};
  for (UINTN i = 0; i < Count; ++i) s.Lines.push_back(Lines[i]);
  S().Messages.push_back(s);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OptionList(const CHAR16 *Title, VOID *, DialogLineList Header, DialogOptionList Items, BOOLEAN,
                             BOOLEAN, UINT16, UINT64 *Selection, BOOLEAN, BOOLEAN) {
  Shown s{Title, {}, Items[0]->Text};
  // The item list ends with a null pointer, so a null second item proves that there is exactly one
  // choice.
  EXPECT_EQ(Items[1], nullptr) << "one button";
  // Header has no count either; the loop stops at its null entry.
  for (UINTN i = 0; Header[i]; ++i) s.Lines.push_back(Header[i]->Text);
  S().Messages.push_back(s);
  *Selection = Items[0]->Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Changed(const CHAR16 *Name, BOOLEAN Set) {
  S().Notified.push_back({Name, Set});
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ErrorTone() {
  S().Tones.push_back("error");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConfirmTone() {
  S().Tones.push_back("confirm");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RestoreSecurity(KzSetupDefaultsRequest *) {
  S().Defaults.push_back(4);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OtherDefaults(KzSetupDefaultsRequest *) {
  S().Defaults.push_back(0);
  return EFI_SUCCESS;
}
BOOLEAN EFIAPI SaveAnswersYes() { return TRUE; }

// ---- texts as the English catalog has them

const std::u16string kPolicyTitle = u"Password Policies";
const std::u16string kNotSame = u"Passwords are not the same, Please try again";
const std::u16string kMustContain = u"Passwords must contain characters.  Please try again.";
const std::u16string kInvalid = u"Invalid Password";
const std::u16string kAdminTitle = u"BIOS Administrator Password";

// KZ_SecurityOptions: minimum length, then symbol, number, upper, lower, spaces allowed, the
// jumper byte and the F9..F12 bytes.
Bytes Policy(uint16_t min, bool sym, bool num, bool up, bool low, bool spaces, uint8_t jumper = 1) {
  Bytes b(KZ_SECURITY_OPTIONS_SIZE, 0);
  // The minimum length is stored low byte first: 8 becomes 08 00. Bytes not assigned below, the
  // hot-key ones among them, stay 0 from the constructor.
  b[0] = static_cast<uint8_t>(min);
  b[1] = static_cast<uint8_t>(min >> 8);
  b[2] = sym, b[3] = num, b[4] = up, b[5] = low, b[6] = spaces;
  b[KZ_SECURITY_HONOUR_PASSWORD_JUMPER] = jumper;
  return b;
}

class SetupPasswords : public ::testing::Test {
 protected:
  Machine m;
  // Belongs to the current boot. Boot() looks it up again after each power cycle, so a copy of
  // this pointer must not be kept across Reboot().
  KzPasswordServiceProtocol *service = nullptr;

  void SetUp() override {
    // These four objects are global and would otherwise carry entries, messages and registrations
    // from one test into the next.
    S() = Script{};
    Platform() = PlatformAnswers{};
    Browser() = BrowserCopies{};
    Registry() = CallbackRegistry{};
    m.KeepsPublished("KzSetup");
    m.KeepsPublished("MenuServices");
    m.RegisterModule("MenuServices", gKzMenuServicesFileGuid, kzhost::ImageKind::Driver);
    ProvideManufacturingMode(m);
    ProvideSmm(m);
    ProvideRegistry(m);
    m.ProvideService(KzPopupDialogProtocol{PasswordEntry, PopupMessage});
    KzDialogProtocol dialog{};
    dialog.ShowOptionList = OptionList;
    m.ProvideService(dialog);
    m.ProvideService(KzPasswordNotifyProtocol{nullptr, Changed});
    m.ProvideService(KzAudioAlertProtocol{ErrorTone, ConfirmTone});
    // Only the fourth entry is the one for security settings; the first three record 0.
    m.ProvideService(KzSetupDefaultsProtocol{OtherDefaults, OtherDefaults, OtherDefaults, RestoreSecurity});
    ProvideBrowser(m);
    m.ProvideService(KzSetupSaveProtocol{SaveAnswersYes, SaveAnswersYes});  // a save with nothing to submit
    // The default policy: at least 8 characters, spaces allowed, no character class demanded, and
    // the jumper byte at 1. It has to be in place before Boot() starts the drivers.
    SetPolicy(Policy(8, false, false, false, false, true));
    Boot();
    Platform().ExpectedQuery = KZ_PLATFORM_QUERY_PASSWORD_JUMPER;  // KzSetup's load asked selector 0
  }
  void TearDown() override {
    // Leftover entries mean the dialogue stopped earlier than the test expected. The opposite
    // case, one entry too many, fails in PasswordEntry.
    EXPECT_TRUE(S().Entries.empty()) << S().Entries.size() << " scripted entries were not asked for";
    // Runs after every test, so refused, mismatched and aborted entries are covered as well as
    // accepted ones.
    for (const std::u16string &t : S().AllTyped)
      EXPECT_FALSE(m.FreedPoolContains(std::u16string_view(t))) << "typed text left in freed pool";
  }
  void Boot() {
    // MenuServices starts first because it publishes the password service; the lookup below
    // depends on that handle being there.
    ASSERT_EQ(m.Run("MenuServices").Status, EFI_SUCCESS);
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
    service = static_cast<KzPasswordServiceProtocol *>(
        m.GetProtocol(m.HandlesWith(gKzPasswordServiceProtocolGuid).front(), gKzPasswordServiceProtocolGuid));
  }
  // The same policy in the store and in the browser's copy.
  void SetPolicy(const Bytes &b) {
    m.Variables().Set(KZ_VAR_SECURITY_OPTIONS, gKzVariableGuid, KZ_VAR_NV_BS_RT, b);
    Browser().Pending[KZ_VAR_SECURITY_OPTIONS] = b;
  }
  void Type(std::initializer_list<Typed> entries) {
    for (const Typed &t : entries) {
      S().Entries.push_back(t);
      // Empty texts are queued but not remembered, since a search of the pool for an empty string
      // would prove nothing.
      if (!t.Text.empty()) S().AllTyped.push_back(t.Text);
    }
  }
  // Picks the i-th handle that carries the configuration access protocol. Callback() uses the
  // first; SaveUnchanged() tries them in turn.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access(size_t i = 0) {
    auto hs = m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value);
    return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        m.GetProtocol(hs.at(i), ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
  }
  // Sends a question the way the forms browser reports a changed one. The value is a zeroed
  // boolean, so the question id alone selects the action, and the returned status is the driver's
  // own.
  EFI_STATUS Callback(UINT16 qid) {
    EFI_BROWSER_ACTION_REQUEST req = 0;
    EFI_IFR_TYPE_VALUE value{};
    return Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, qid, EFI_IFR_TYPE_BOOLEAN, &value, &req);
  }
  // The browser's save of KZ_SecurityOptions as it is: no data changes.
  EFI_STATUS SaveUnchanged() {
    // Writes back only byte 0 with the value it already has. Under the default policy that is the
    // minimum length, so the request ends in VALUE=08. A single byte also needs no thought about
    // the byte order of VALUE.
    std::u16string config = ConfigHeader(gKzVariableGuid, KZ_VAR_SECURITY_OPTIONS, u"&OFFSET=0&WIDTH=1&VALUE=") +
                            HexBytes(m.Variables().Get(KZ_VAR_SECURITY_OPTIONS, gKzVariableGuid)->data(), 1);
    auto hs = m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value);
    // This start value is also the answer when no handle carries the protocol at all.
    EFI_STATUS last = EFI_NOT_FOUND;
    for (size_t i = 0; i < hs.size(); ++i) {  // the form set that declares the store takes it
      const CHAR16 *progress = nullptr;
      last = Access(i)->RouteConfig(Access(i), config.c_str(), &progress);
      // EFI_NOT_FOUND means that the store belongs to another form set. Any other status, an error
      // included, is the owner's answer and ends the search.
      if (last != EFI_NOT_FOUND) return last;
    }
    return last;
  }
  // The key is the first eight bytes of the record and is what VerifyPassword and ClearPassword
  // take. Record and flag start zeroed, so a read that fills nothing yields key 0 and "not set".
  // This is itself a service call, which matters between a verify and a clear.
  UINT64 Key(const CHAR16 *name, UINT64 *set = nullptr) {
    UINT8 record[KZ_PASSWORD_RECORD_SIZE] = {};
    UINT32 zero = 0;
    UINTN size = sizeof record;
    UINT64 isSet = 0;
    service->ReadPasswordRecord(name, &zero, &size, record, &isSet);
    if (set) *set = isSet;
    UINT64 key;
    // Copied rather than cast, because a byte array need not be aligned for a 64-bit read.
    memcpy(&key, record, sizeof key);
    return key;
  }
  bool IsSet(const CHAR16 *name) {
    UINT64 set = 0;
    Key(name, &set);
    return set == 1;
  }
  bool Holds(const CHAR16 *name, std::u16string_view text) {
    // The view may lack a terminator, the copy has one. The length passed on is in bytes without
    // it: "Adm1n-pass" is 10 characters, so 20. A match on the administrator password also counts
    // as giving it, so this check can lift the write protection.
    std::u16string t(text);
    return service->VerifyPassword(Key(name), 1, 0, t.c_str(), t.size() * 2);
  }
  // A password in the store, as a saved Setup session leaves it.
  void Stored(const CHAR16 *name, const CHAR16 *text) {
    UINT64 v = KZ_PASSWORD_SET_PRESET;
    // SetPassword only stages the text; the settle with TRUE writes it. The reboot then ends the
    // session, so a test starts with the password stored but not yet given.
    ASSERT_EQ(service->SetPassword(name, text, &v), EFI_SUCCESS);
    service->SettlePasswords(TRUE);
    Reboot();
  }
  void Reboot() {
    // The variable store survives the power cycle, while the drivers must be started again by
    // Boot().
    m.PowerCycle();
    Registry() = CallbackRegistry{};  // the registry starts empty at every boot
    Boot();
  }
  // As Setup entry does once the administrator password was typed.
  void GiveAdmin(const CHAR16 *text) { ASSERT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, text)); }
  std::vector<std::u16string> MessageLines() {
    std::vector<std::u16string> all;
    // Joins the lines of every box in the order shown, so one comparison with an empty list also
    // shows that no message line appeared.
    for (const Shown &s : S().Messages) all.insert(all.end(), s.Lines.begin(), s.Lines.end());
    return all;
  }
};

// ---- create

struct PolicyRow {
  const char *Name;
  Bytes Options;
  std::u16string Text;
  EFI_STATUS Want;
};
TEST_F(SetupPasswords, CreateChecksEveryRuleOfThePolicy) {
  // Each refused row breaks just the rule in its name: "Ab1!xyz" has 7 characters against a
  // minimum of 8, and "Abcd1234" lacks only a symbol. "abcd" has exactly the minimum of 4, so that
  // bound is inclusive.
  const PolicyRow rows[] = {
      {"TooShort", Policy(8, false, false, false, false, true), u"Ab1!xyz", EFI_SECURITY_VIOLATION},
      {"NoSymbol", Policy(4, true, false, false, false, true), u"Abcd1234", EFI_SECURITY_VIOLATION},
      {"NoNumber", Policy(4, false, true, false, false, true), u"Abcd!efg", EFI_SECURITY_VIOLATION},
      {"NoUpper", Policy(4, false, false, true, false, true), u"abcd1234", EFI_SECURITY_VIOLATION},
      {"NoLower", Policy(4, false, false, false, true, true), u"ABCD1234", EFI_SECURITY_VIOLATION},
      {"SpacesRefused", Policy(4, false, false, false, false, false), u"abc defg", EFI_SECURITY_VIOLATION},
      {"SpacesAllowed", Policy(4, false, false, false, false, true), u"abc defg", EFI_SUCCESS},
      {"EveryRuleMet", Policy(8, true, true, true, true, false), u"Abc!1234", EFI_SUCCESS},
      {"ShortestAllowed", Policy(4, false, false, false, false, true), u"abcd", EFI_SUCCESS},
  };
  for (const PolicyRow &row : rows) {
    SCOPED_TRACE(row.Name);
    SetPolicy(row.Options);
    S().Messages.clear();
    S().Notified.clear();
    // Both entries are equal, which leaves the policy as the only ground for refusal. TearDown
    // wants both consumed, so the rules are applied after the confirmation, not after the first
    // entry.
    Type({{row.Text}, {row.Text}});
    EXPECT_EQ(Callback(kKzQidCreateAdminPassword), row.Want);
    EXPECT_EQ(IsSet(KZ_ADMIN_PASSWORD_NAME), row.Want == EFI_SUCCESS);
    if (row.Want == EFI_SUCCESS) {
      EXPECT_TRUE(S().Messages.empty());
      // The extra parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(S().Notified, (decltype(S().Notified){{u"AdminPW", TRUE}}));
      EXPECT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, row.Text));
    } else {
      // A fatal check, because the next line indexes the first message.
      ASSERT_EQ(S().Messages.size(), 1u);
      EXPECT_EQ(S().Messages[0].Title, kPolicyTitle);
      EXPECT_TRUE(S().Notified.empty());
    }
    service->SettlePasswords(FALSE);  // the next row starts without a password
  }
}

// "short1" has six characters, a digit and no space, so it breaks only the minimum. The box still
// lists every rule in force; the symbol, upper and lower rules are off and get no line.
TEST_F(SetupPasswords, PolicyMessageListsTheRulesInOrder) {
  SetPolicy(Policy(8, false, true, false, false, false));
  Type({{u"short1"}, {u"short1"}});
  EXPECT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(S().Messages.size(), 1u);
  EXPECT_EQ(S().Messages[0].Button, u"OK");
  EXPECT_EQ(S().Messages[0].Lines,
            (std::vector<std::u16string>{u"Error : Doesn't meet the Password Policy requirements ",
                                         u"Please select another password that meets all of the following criteria ",
                                         u"Password Minimum Length  : 8 characters",
                                         u"At least one number is required in Administrator and User passwords",
                                         u"Spaces are NOT allowed.                  "}));
}

TEST_F(SetupPasswords, EmptyOrDifferentEntriesSetNothing) {
  struct Row {
    std::u16string First, Confirm, Message;
  };
  // One empty entry is enough for the "must contain" text, even where the two also differ, so
  // emptiness is tested before equality. The last row differs only in the case of its final
  // letter.
  const Row rows[] = {{u"", u"", kMustContain},
                      {u"Passw0rd", u"", kMustContain},
                      {u"", u"Passw0rd", kMustContain},
                      {u"Passw0rd", u"Passw0rD", kNotSame}};
  for (const Row &r : rows) {
    S().Messages.clear();
    Type({{r.First}, {r.Confirm}});
    // Unlike a policy refusal, these cases return success, so the status does not tell whether a
    // password was set; the message and IsSet() do.
    EXPECT_EQ(Callback(kKzQidCreateAdminPassword), EFI_SUCCESS);
    ASSERT_EQ(S().Messages.size(), 1u);
    EXPECT_EQ(S().Messages[0].Lines, std::vector<std::u16string>{r.Message});
    EXPECT_EQ(S().Messages[0].Button, u"OK");
    EXPECT_FALSE(IsSet(KZ_ADMIN_PASSWORD_NAME));
  }
  EXPECT_TRUE(S().Notified.empty());
  // Prompts is not cleared between the rows, so the first two belong to the first row.
  EXPECT_EQ(S().Prompts[0], kAdminTitle + u": Enter BIOS Administrator Password");
  EXPECT_EQ(S().Prompts[1], kAdminTitle + u": Please re-enter your password to confirm");
}

// The first text is already in pool when the second entry is aborted, so TearDown also checks that
// this early way out wipes it.
TEST_F(SetupPasswords, ABackedOutEntryIsReturnedAndSetsNothing) {
  Type({{u"Passw0rd"}, {u"", EFI_ABORTED}});
  EXPECT_EQ(Callback(kKzQidCreateAdminPassword), EFI_ABORTED);
  EXPECT_FALSE(IsSet(KZ_ADMIN_PASSWORD_NAME));
  EXPECT_TRUE(S().Messages.empty());
}

// Nothing is scripted: the refusal has to come before the first prompt.
TEST_F(SetupPasswords, AnExistingPasswordIsNotCreatedAgain) {
  Stored(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!");
  EXPECT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_ALREADY_STARTED);
  EXPECT_TRUE(S().Prompts.empty());
}

TEST_F(SetupPasswords, TheJumperStopsCreatingOnlyWhenFittedAndHonoured) {
  struct Row {
    uint8_t Fitted, Honoured;
    EFI_STATUS Want;
  };
  // Only both values at 1 refuse; either one at 0 lets the password be created. The trace value
  // below reads as two digits: 11, 10 and 1.
  for (const Row &r : {Row{1, 1, EFI_INVALID_PARAMETER}, Row{1, 0, EFI_SUCCESS}, Row{0, 1, EFI_SUCCESS}}) {
    SCOPED_TRACE(int(r.Fitted) * 10 + r.Honoured);
    Platform().JumperAnswer = r.Fitted;
    SetPolicy(Policy(8, false, false, false, false, true, r.Honoured));
    S().Messages.clear();
    S().Prompts.clear();
    // Entries are queued only where the dialogue will ask, otherwise TearDown would report them as
    // left over.
    if (r.Want == EFI_SUCCESS) Type({{u"Adm1n-pass"}, {u"Adm1n-pass"}});
    EXPECT_EQ(Callback(kKzQidCreateAdminPassword), r.Want);
    EXPECT_EQ(IsSet(KZ_ADMIN_PASSWORD_NAME), r.Want == EFI_SUCCESS);
    if (r.Want != EFI_SUCCESS) {
      EXPECT_TRUE(S().Prompts.empty()) << "nothing is asked";
      ASSERT_EQ(S().Messages.size(), 1u);
      EXPECT_EQ(S().Messages[0].Title, u"Clear Password Jumper Error");
      EXPECT_EQ(S().Messages[0].Button, u"Confirm");
      EXPECT_EQ(S().Messages[0].Lines, (std::vector<std::u16string>{u"  Clear Password Jumper has been removed.",
                                                                    u"     Replace jumper to set a password.", u""}));
    }
    service->SettlePasswords(FALSE);
  }
}

// ---- change

TEST_F(SetupPasswords, ChangeClearsWithTwoEmptyEntriesAndRefusesTheRest) {
  struct Row {
    const char *Name;
    std::vector<Typed> Entries;
    EFI_STATUS Want;
    std::vector<std::u16string> Messages;
    const char16_t *Holds;  // null: no password afterwards
  };
  // The number of entries shows how far the dialogue gets: a wrong or missing old password ends it
  // after one. Two empty new entries clear the password although the policy wants 8 characters,
  // while a single empty one counts as a mismatch, not as the "must contain" case of creating.
  // "n3w" fails on length.
  const Row rows[] = {
      {"WrongOld", {{u"Adm1n-pasz"}}, EFI_SUCCESS, {kInvalid}, u"Adm1n-pass"},
      {"NoOld", {{u""}}, EFI_SUCCESS, {kInvalid}, u"Adm1n-pass"},
      {"BothEmptyClears", {{u"Adm1n-pass"}, {u""}, {u""}}, EFI_SUCCESS, {}, nullptr},
      {"OnlyConfirmTyped", {{u"Adm1n-pass"}, {u""}, {u"N3w-admin"}}, EFI_SUCCESS, {kNotSame}, u"Adm1n-pass"},
      {"Different", {{u"Adm1n-pass"}, {u"N3w-admin"}, {u"N3w-admiN"}}, EFI_SUCCESS, {kNotSame}, u"Adm1n-pass"},
      {"PolicyRefused", {{u"Adm1n-pass"}, {u"n3w"}, {u"n3w"}}, EFI_SECURITY_VIOLATION, {}, u"Adm1n-pass"},
      {"Changed", {{u"Adm1n-pass"}, {u"N3w-admin"}, {u"N3w-admin"}}, EFI_SUCCESS, {}, u"N3w-admin"},
  };
  Stored(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass");
  // Stored() rebooted, so the password counts as not given; without this step the change would be
  // refused as write-protected.
  GiveAdmin(u"Adm1n-pass");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.Name);
    S().Messages.clear();
    S().Notified.clear();
    // Type() takes an initializer list, which a vector cannot become, so the entries go in one at
    // a time.
    for (const Typed &t : r.Entries) Type({t});
    EXPECT_EQ(Callback(kKzQidChangeAdminPassword), r.Want);
    if (r.Want == EFI_SECURITY_VIOLATION) {
      ASSERT_EQ(S().Messages.size(), 1u);
      EXPECT_EQ(S().Messages[0].Title, kPolicyTitle);
    } else {
      EXPECT_EQ(MessageLines(), r.Messages);
    }
    if (r.Holds) {
      EXPECT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, r.Holds));
    } else {
      EXPECT_FALSE(IsSet(KZ_ADMIN_PASSWORD_NAME));
      // Clearing is announced under the same name as creating, with FALSE as the flag.
      EXPECT_EQ(S().Notified, (decltype(S().Notified){{u"AdminPW", FALSE}}));
    }
    service->SettlePasswords(FALSE);  // back to the stored password
  }
  // The last prompt comes from the "Changed" row. The title is that of the change dialogue, while
  // the confirmation prompt is the same as when creating.
  EXPECT_EQ(S().Prompts.back(), u"Change BIOS Administrator Password: Please re-enter your password to confirm");
}

// Clearing takes no old text of its own: the service refuses one that no verify came before.
TEST_F(SetupPasswords, TheServiceClearsOnlyAVerifiedPassword) {
  Stored(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!");
  // Read once and kept, since another Key() between a verify and a clear would itself be a service
  // call.
  const UINT64 key = Key(KZ_POWER_ON_PASSWORD_NAME);
  EXPECT_FALSE(service->ClearPassword(key));
  // Nine characters, so 18 bytes; only the last one is wrong. A failed verify must not open the
  // way for the clear below.
  EXPECT_FALSE(service->VerifyPassword(key, 1, 0, u"P0wer-on?", 18));
  EXPECT_FALSE(service->ClearPassword(key));
  EXPECT_TRUE(service->VerifyPassword(key, 1, 0, u"P0wer-on!", 18));
  // More than a check: IsSet() reads another password's record and so is the call that comes
  // between. Without it the clear below would follow its verify directly and succeed.
  EXPECT_FALSE(IsSet(KZ_ADMIN_PASSWORD_NAME));
  EXPECT_FALSE(service->ClearPassword(key)) << "another call came between";
  EXPECT_TRUE(service->VerifyPassword(key, 1, 0, u"P0wer-on!", 18));
  EXPECT_TRUE(service->ClearPassword(key));
  EXPECT_FALSE(IsSet(KZ_POWER_ON_PASSWORD_NAME));
}

// Once an administrator password is set, nothing changes a password until it is given.
TEST_F(SetupPasswords, AnUngivenAdministratorPasswordWriteProtectsEveryPassword) {
  Stored(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass");
  EXPECT_EQ(service->CanModifyPasswords(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Callback(kKzQidChangeAdminPassword), EFI_WRITE_PROTECTED);
  UINT64 v = KZ_PASSWORD_SET_PRESET;
  // The service refuses by itself, so the protection does not depend on the dialogues that were
  // tried above.
  EXPECT_EQ(service->SetPassword(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!", &v), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(S().Prompts.empty());
  // This match is what gives the administrator password; the lines after it expect the protection
  // to be lifted for the rest of the session.
  EXPECT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass"));
  EXPECT_EQ(service->CanModifyPasswords(), EFI_SUCCESS);
  Type({{u"P0wer-on!"}, {u"P0wer-on!"}});
  EXPECT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_SUCCESS);
}

// ---- the administrator check of "Restore Security Settings to Factory Defaults"

TEST_F(SetupPasswords, RestoreSecurityAsksTheAdministratorUnlessACommandRuns) {
  struct Row {
    const char *Name;
    // Without a value the variable does not exist at all; otherwise it holds the single byte 1 and
    // only its attributes vary.
    std::optional<UINT32> SmcAttributes;  // SmcInProgress = 1 with these
    std::vector<Typed> Entries;
    bool Restored;
    std::vector<std::string> Tones;
    std::vector<std::u16string> Messages;
  };
  // The flag skips the question only with boot-service access alone; the same byte with the
  // non-volatile, runtime attributes leads to the prompt. A wrong password gives a tone and a
  // message, a dialogue error the message without a tone, and a back-out neither.
  const Row rows[] = {
      {"CommandInProgress", EFI_VARIABLE_BOOTSERVICE_ACCESS, {}, true, {}, {}},
      {"CommandFlagTheOsCouldWrite", KZ_VAR_NV_BS_RT, {{u"", EFI_ABORTED}}, false, {}, {}},
      {"Right", std::nullopt, {{u"Adm1n-pass"}}, true, {"confirm"}, {}},
      {"Wrong", std::nullopt, {{u"Adm1n-pasS"}}, false, {"error"}, {kInvalid}},
      {"BackedOut", std::nullopt, {{u"", EFI_ABORTED}}, false, {}, {}},
      {"DialogFailed", std::nullopt, {{u"", EFI_DEVICE_ERROR}}, false, {}, {kInvalid}},
  };
  Stored(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass");
  m.Variables().Set(u"KZ_AudioAlert", gKzVariableGuid, KZ_VAR_NV_BS_RT, {1, 1});
  for (const Row &r : rows) {
    SCOPED_TRACE(r.Name);
    S().Messages.clear();
    S().Tones.clear();
    S().Defaults.clear();
    // The store outlives both the row and a reboot, so the flag of the row before has to go.
    m.Variables().Remove(u"SmcInProgress", gKzVariableGuid);
    if (r.SmcAttributes) m.Variables().Set(u"SmcInProgress", gKzVariableGuid, *r.SmcAttributes, {1});
    for (const Typed &t : r.Entries) Type({t});
    // A restore ends in a reset and does not return to its caller; RunScenario catches that and
    // reports it in How.
    auto run = m.RunScenario([&] { return Callback(kKzQidRestoreSecurityDefaultsYes); });
    EXPECT_EQ(S().Defaults, r.Restored ? std::vector<int>{4} : std::vector<int>{});
    EXPECT_EQ(run.How == kzhost::EndReason::Reset, r.Restored);
    EXPECT_EQ(S().Tones, r.Tones);
    EXPECT_EQ(MessageLines(), r.Messages);
    if (run.How == kzhost::EndReason::Reset) Reboot();
  }
}

TEST_F(SetupPasswords, RestoreSecurityWithoutAnAdministratorPasswordAsksNothing) {
  // This is the question itself, not its "Yes" answer as in the test above: with no administrator
  // password set it goes straight to the restore and the reset.
  auto run = m.RunScenario([&] { return Callback(kKzQidRestoreSecurityDefaults); });
  EXPECT_EQ(run.How, kzhost::EndReason::Reset);
  EXPECT_EQ(S().Defaults, std::vector<int>{4});
  EXPECT_TRUE(S().Prompts.empty());
}

// ---- settle

TEST_F(SetupPasswords, SaveCommitsAndIgnoreDiscards) {
  // Save: the browser's RouteConfig with unchanged data still settles.
  Type({{u"Adm1n-pass"}, {u"Adm1n-pass"}});
  ASSERT_EQ(Callback(kKzQidCreateAdminPassword), EFI_SUCCESS);
  EXPECT_FALSE(m.Variables().Exists(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid)) << "staged only";
  ASSERT_EQ(SaveUnchanged(), EFI_SUCCESS);
  // Without runtime access the variable is out of the operating system's reach once boot services
  // have ended.
  EXPECT_EQ(m.Variables().Attributes(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid),
            UINT32(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  Reboot();
  EXPECT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass"));

  // Ignore Changes and Exit: a change made in this session is gone after the reset.
  EXPECT_TRUE(service->VerifyPassword(Key(KZ_ADMIN_PASSWORD_NAME), 1, 0, u"Adm1n-pass", 20));
  Type({{u"P0wer-on!"}, {u"P0wer-on!"}});
  ASSERT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_SUCCESS);
  Type({{u"Adm1n-pass"}, {u""}, {u""}});
  // Two changes are now staged, a new power-on password and a cleared administrator password. Both
  // must be undone together.
  ASSERT_EQ(Callback(kKzQidChangeAdminPassword), EFI_SUCCESS);
  auto run = m.RunScenario([&] { return Callback(kKzQidIgnoreChangesYes); });
  EXPECT_EQ(run.How, kzhost::EndReason::Reset);
  Reboot();
  EXPECT_FALSE(IsSet(KZ_POWER_ON_PASSWORD_NAME));
  EXPECT_TRUE(Holds(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass"));
}

// The browser submits no unchanged store, so "Save Changes and Exit" settles by itself.
TEST_F(SetupPasswords, SaveChangesAndExitCommitsAPasswordChangeAlone) {
  Type({{u"P0wer-on!"}, {u"P0wer-on!"}});
  ASSERT_EQ(Callback(kKzQidCreatePowerOnPassword), EFI_SUCCESS);
  auto run = m.RunScenario([&] { return Callback(kKzQidSaveChangesAndExit); });
  EXPECT_EQ(run.How, kzhost::EndReason::Reset);
  // A staged password would be lost here, so finding it afterwards proves that the exit path
  // committed it.
  Reboot();
  EXPECT_TRUE(Holds(KZ_POWER_ON_PASSWORD_NAME, u"P0wer-on!"));
}

// No record hands out the hash: the driver sees the key and nothing it could test guesses on.
TEST_F(SetupPasswords, TheRecordCarriesNoHash) {
  Stored(KZ_ADMIN_PASSWORD_NAME, u"Adm1n-pass");
  auto stored = m.Variables().Get(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid);
  ASSERT_TRUE(stored);
  UINT8 record[KZ_PASSWORD_RECORD_SIZE];
  UINT32 zero = 0;
  UINTN size = sizeof record;
  UINT64 set = 0;
  ASSERT_EQ(service->ReadPasswordRecord(KZ_ADMIN_PASSWORD_NAME, &zero, &size, record, &set), EFI_SUCCESS);
  // The size goes in as the room in the buffer and comes back as the length of the record.
  EXPECT_EQ(size, 188u);
  EXPECT_EQ(set, 1u);
  // The hash is the tail of the stored variable, so it is cut from the end.
  const Bytes hash(stored->end() - KZ_ADMIN_PASSWORD_HASH_SIZE, stored->end());
  const Bytes out(record, record + sizeof record);
  // Searching for the first eight bytes also finds a shortened copy, which a search for the whole
  // hash would miss.
  EXPECT_EQ(std::search(out.begin(), out.end(), hash.begin(), hash.begin() + 8), out.end());
}

}  // namespace
}  // namespace setuptest
