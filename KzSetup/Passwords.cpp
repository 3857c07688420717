// The password dialogues of the Security pages and the administrator check of "Restore Security
// Settings". The password service owns the records; this driver only asks, compares the two
// entries and tells the service. Changes take effect when Setup is left with saving.
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Dialog.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "SetupDriver.h"

namespace {

// Texts of the string set, at the ids the dialogs and messages are known by.
enum : EFI_STRING_ID {
  // The titles are used in two ways: as ids for ShowMessage and as fetched text for the password
  // dialog, so each id must match the string set.
  kStrAdminTitle = 780,          // "BIOS Administrator Password"
  kStrPowerOnTitle = 781,        // "POST Power-On Password"
  kStrChangeAdminTitle = 783,    // "Change BIOS Administrator Password"
  kStrChangePowerOnTitle = 785,  // "Change POST Power-On Password"
  kStrEnterAdmin = 786,          // "Enter BIOS Administrator Password"
  kStrEnterPowerOn = 787,        // "Enter POST Power-On Password"
  kStrConfirm = 788,
  kStrNotSame = 789,
  kStrMustContain = 790,
  kStrOk = 791,
  kStrOldPassword = 792,
  kStrNewPassword = 793,
  kStrInvalid = 794,
  kStrPolicyError = 795,
  kStrPolicySelect = 796,
  kStrMinimumLength = 797,
  kStrNoSpaces = 798,
  kStrPolicyTitle = 903,
  kStrSymbol = 904,
  kStrNumber = 905,
  kStrUpper = 906,
  kStrLower = 907,
  kStrJumperRemoved = 925,
  kStrJumperReplace = 926,
  kStrJumperEmpty = 927,
  kStrJumperTitle = 928,
  kStrJumperButton = 929,
};

constexpr UINT16 kMaxPasswordChars = KZ_PASSWORD_MAX_LENGTH;
// Room for the three fixed lines and the five optional ones that ShowPolicyMessage can add, 8 in
// all. Raise it if more rules are listed.
constexpr UINTN kMaxPolicyLines = 10;

// Set when a password is created, changed or cleared, and reset by SettlePasswords. The
// save-and-exit handler reads it through PasswordChangePending to decide whether a settle is still
// due.
BOOLEAN gPending;
// Marks that the audio setting was looked up, even if the read failed, so the variable is read at
// most once and a failure leaves the tones off.
BOOLEAN gAudioRead;
BOOLEAN gAudioOn;

// A text of the string set in the platform language, else in English; pool, may be NULL.
CHAR16 *FetchText(EFI_STRING_ID Id) {
  if (gSetup.StringsHiiHandle == nullptr) return nullptr;
  CHAR16 *Text = nullptr;
  // An empty translation counts as missing and falls back to English. The English text is returned
  // as it is, even when empty.
  if (EFI_ERROR(HiiGetString(gSetup.StringsHiiHandle, Id, nullptr, &Text)) || Text == nullptr || Text[0] == 0) {
    FreePool(Text);
    Text = nullptr;
    if (EFI_ERROR(HiiGetString(gSetup.StringsHiiHandle, Id, "en-US", &Text))) Text = nullptr;
  }
  return Text;
}

// Owns one fetched text for the length of a scope. Copying is disabled because two owners would
// free the same pool block, and get() turns a missing text into an empty one so that dialogs
// receive a valid pointer.
struct PasswordText {
  CHAR16 *Text;
  explicit PasswordText(EFI_STRING_ID Id) : Text(FetchText(Id)) {}
  ~PasswordText() { FreePool(Text); }
  PasswordText(const PasswordText &) = delete;
  PasswordText &operator=(const PasswordText &) = delete;
  const CHAR16 *get() const { return Text != nullptr ? Text : u""; }
};

// What the user typed; every character the dialog handed out is wiped before it is freed.
struct TypedText {
  CHAR16 *Text = nullptr;
  UINT16 Length = 0;
  TypedText() = default;
  TypedText(const TypedText &) = delete;
  TypedText &operator=(const TypedText &) = delete;
  ~TypedText() {
    if (Text == nullptr) return;
    const UINTN Live = StrLen(Text);
    // The longer of the reported length and the actual string is wiped, plus the terminator. With
    // Length 0 and five characters in the buffer, 6 * 2 = 12 bytes are cleared.
    SecureZeroMem(Text, ((Live > Length ? Live : Length) + 1) * sizeof(CHAR16));
    FreePool(Text);
  }
  // Either a zero length or a leading terminator makes the entry empty, so callers need not rely
  // on the dialog setting both.
  BOOLEAN Empty() const { return Text == nullptr || Length == 0 || Text[0] == 0; }
};

EFI_STATUS ShowMessageIds(EFI_STRING_ID TitleId, EFI_STRING_ID ButtonId, const EFI_STRING_ID *Ids, UINTN Count) {
  return ShowMessage(TitleId, ButtonId, Count, Ids);
}

// A message under the title of the dialogue it answers, with "OK".
EFI_STATUS ShowMessage1(EFI_STRING_ID TitleId, EFI_STRING_ID LineId) {
  return ShowMessageIds(TitleId, kStrOk, &LineId, 1);
}

// Lines from KZ_SecurityOptions as stored, shown through the dialog service's message operation.
VOID ShowPolicyMessage(KzPopupDialogProtocol *Popup) {
  if (gSetup.StringsHiiHandle == nullptr) return;
  UINT8 Options[KZ_SECURITY_OPTIONS_SIZE];
  if (EFI_ERROR(GetVariableFixed(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, Options, sizeof Options, nullptr))) {
    return;
  }
  // These objects own the strings that Lines points to, so they must stay alive until the Message
  // call returns.
  PasswordText Title(kStrPolicyTitle), Button(kStrOk), Error(kStrPolicyError), Select(kStrPolicySelect),
      MinLabel(kStrMinimumLength), Symbol(kStrSymbol), Number(kStrNumber), Upper(kStrUpper), Lower(kStrLower),
      NoSpaces(kStrNoSpaces);
  CHAR16 MinLine[128];
  // The minimum length is stored low byte first: bytes 0x2C and 0x01 give 44 + 256 = 300.
  const UINTN MinLength = static_cast<UINTN>(Options[0]) | (static_cast<UINTN>(Options[1]) << 8);
  UnicodeSPrint(MinLine, sizeof MinLine, u"%s : %d characters", MinLabel.get(), MinLength);
  const CHAR16 *Lines[kMaxPolicyLines] = {};
  UINTN Count = 0;
  Lines[Count++] = Error.get();
  Lines[Count++] = Select.get();
  Lines[Count++] = MinLine;
  if (Options[KZ_SECURITY_REQUIRE_SYMBOL] != 0) Lines[Count++] = Symbol.get();
  if (Options[KZ_SECURITY_REQUIRE_NUMBER] != 0) Lines[Count++] = Number.get();
  if (Options[KZ_SECURITY_REQUIRE_UPPER_CASE] != 0) Lines[Count++] = Upper.get();
  if (Options[KZ_SECURITY_REQUIRE_LOWER_CASE] != 0) Lines[Count++] = Lower.get();
  // This test is the reverse of the four above: the line is added when spaces are not allowed,
  // that is, when the byte is 0.
  if (Options[KZ_SECURITY_ALLOW_SPACES] == 0) Lines[Count++] = NoSpaces.get();
  Popup->Message(Title.get(), Count, Lines, 1, Button.get(), 0, 0);
}

// The dialog fills Out, and the TypedText destructor wipes and frees it, so callers can return
// early at any point. Out should be empty on entry, since an earlier buffer would be overwritten
// without being wiped.
EFI_STATUS Ask(KzPopupDialogProtocol *Popup, const CHAR16 *Title, EFI_STRING_ID PromptId, TypedText *Out) {
  PasswordText Prompt(PromptId);
  const CHAR16 *Prompts[] = {Prompt.get()};
  return Popup->PasswordEntry(Title, 1, Prompts, 1, kMaxPasswordChars, &Out->Length, &Out->Text);
}

// Two empty entries do not count as equal. Callers that give emptiness a meaning must test for it
// first, as ChangePassword does for clearing.
BOOLEAN Same(const TypedText &A, const TypedText &B) { return !A.Empty() && !B.Empty() && StrCmp(A.Text, B.Text) == 0; }

// The listener is optional; without one, the password change goes ahead unannounced.
VOID Notify(const CHAR16 *Name, BOOLEAN NowSet) {
  KzPasswordNotifyProtocol *Notify = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Notify)) && Notify != nullptr && Notify->PasswordChanged != nullptr) {
    Notify->PasswordChanged(Name, NowSet);
  }
}

// Succeeds only when both services are present, so callers can use either pointer without another
// null test.
EFI_STATUS LocateServices(KzPasswordServiceProtocol **Passwords, KzPopupDialogProtocol **Popup) {
  KZ_TRY(LocateProtocol(Passwords));
  KZ_TRY(LocateProtocol(Popup));
  return (*Passwords == nullptr || *Popup == nullptr) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// EFI_ALREADY_STARTED also permits changes; every other status, including other success codes,
// refuses them.
BOOLEAN MayModify(KzPasswordServiceProtocol *Passwords) {
  const EFI_STATUS Status = Passwords->CanModifyPasswords();
  return Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED;
}

// Reads a record on construction and wipes the local copy on destruction. Status and IsSet must be
// checked before Key() is used, because a failed read gives no usable key.
struct RecordRead {
  UINT8 Record[KZ_PASSWORD_RECORD_SIZE] = {};
  UINT64 IsSet = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  RecordRead(KzPasswordServiceProtocol *Passwords, const CHAR16 *Name) {
    UINT32 Zero = 0;
    UINTN Size = sizeof Record;
    Status = Passwords->ReadPasswordRecord(Name, &Zero, &Size, Record, &IsSet);
  }
  ~RecordRead() { SecureZeroMem(Record, sizeof Record); }
  // The first eight bytes of the record are the key by which the service verifies, changes and
  // clears the password. The unaligned read is needed because a byte array promises no alignment
  // for a UINT64.
  UINT64 Key() const { return ReadUnaligned64(Record); }
};

VOID PlayTone(BOOLEAN Confirm) {
  if (!gAudioRead) {
    gAudioRead = TRUE;
    VOID *Data = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(GetVariable2(u"KZ_AudioAlert", &gKzVariableGuid, &Data, &Size))) {
      const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
      // Both bytes must be nonzero for tones to play, and a variable shorter than two bytes counts
      // as off.
      gAudioOn = Size >= 2 && Bytes[0] != 0 && Bytes[1] != 0;
      FreePool(Data);
    }
  }
  if (!gAudioOn) return;
  KzAudioAlertProtocol *Audio = nullptr;
  if (EFI_ERROR(LocateProtocol(&Audio)) || Audio == nullptr) return;
  if (Confirm && Audio->ConfirmationTone != nullptr) Audio->ConfirmationTone();
  if (!Confirm && Audio->ErrorTone != nullptr) Audio->ErrorTone();
}

BOOLEAN IsManufacturing() {
  KzManufacturingModeProtocol *Mfg = nullptr;
  return !EFI_ERROR(LocateProtocol(&Mfg)) && Mfg != nullptr && Mfg->IsManufacturingMode();
}

}  // namespace

BOOLEAN PasswordChangePending() { return gPending; }

// Gate for creating a password, run by the question handler before CreatePassword. It reads the
// options from the browser, so edits not yet saved count. With a nonzero platform answer and an
// option byte of 1 it shows the message and refuses; with an option byte of 0 it lets the caller
// go on. A failed read also refuses, but without a message.
EFI_STATUS CheckJumper() {
  UINT8 Options[KZ_SECURITY_OPTIONS_SIZE] = {};
  const BOOLEAN Read = !EFI_ERROR(GetBrowserData(&gKzVariableGuid, KZ_VAR_SECURITY_OPTIONS, Options, sizeof Options));
  const UINT8 Fitted = QueryPlatformSmm(KZ_PLATFORM_QUERY_PASSWORD_JUMPER);
  if (Fitted != 0 && Options[KZ_SECURITY_HONOUR_PASSWORD_JUMPER] == 1 && Read) {
    const EFI_STRING_ID Lines[] = {kStrJumperRemoved, kStrJumperReplace, kStrJumperEmpty};
    ShowMessageIds(kStrJumperTitle, kStrJumperButton, Lines, 3);
    return EFI_INVALID_PARAMETER;
  }
  return Read ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Asks twice and hands the password to the service only when both entries match. Empty or
// differing entries are answered with a message and EFI_SUCCESS, so success does not mean that a
// password was set; gPending tells that.
EFI_STATUS CreatePassword(const CHAR16 *Name) {
  KzPasswordServiceProtocol *Passwords = nullptr;
  KzPopupDialogProtocol *Popup = nullptr;
  KZ_TRY(LocateServices(&Passwords, &Popup));
  if (!MayModify(Passwords)) return EFI_WRITE_PROTECTED;
  const BOOLEAN Admin = StrCmp(Name, KZ_ADMIN_PASSWORD_NAME) == 0;
  const BOOLEAN PowerOn = StrCmp(Name, KZ_POWER_ON_PASSWORD_NAME) == 0;
  const EFI_STRING_ID TitleId = Admin ? kStrAdminTitle : PowerOn ? kStrPowerOnTitle : KZ_SETUP_STRING_EMPTY;
  PasswordText Title(TitleId);
  {
    // The inner scope wipes the record before any dialog opens. Creation goes on only if the
    // service reports no record and IsSet is 0; any other read result, even an unrelated error,
    // ends here.
    RecordRead Current(Passwords, Name);
    if (Current.Status != EFI_NOT_FOUND || Current.IsSet != 0) return EFI_ALREADY_STARTED;
  }
  TypedText First, Second;
  EFI_STATUS Status;
  if (Admin || PowerOn) {
    Status = Ask(Popup, Title.get(), Admin ? kStrEnterAdmin : kStrEnterPowerOn, &First);
  } else {
    // A name that is neither of the two known ones has no prompt text, so its first dialog gets an
    // empty prompt.
    const CHAR16 *None[] = {u""};
    Status = Popup->PasswordEntry(Title.get(), 1, None, 1, kMaxPasswordChars, &First.Length, &First.Text);
  }
  if (EFI_ERROR(Status)) return Status;
  KZ_TRY(Ask(Popup, Title.get(), kStrConfirm, &Second));
  if (First.Empty() || Second.Empty()) {
    ShowMessage1(TitleId, kStrMustContain);
    return EFI_SUCCESS;
  }
  if (!Same(First, Second)) {
    ShowMessage1(TitleId, kStrNotSame);
    return EFI_SUCCESS;
  }
  UINT64 Value = KZ_PASSWORD_SET_PRESET;
  Status = Passwords->SetPassword(Name, First.Text, &Value);
  // A security violation means the service refused the password under its policy, so the rules are
  // listed; the status is still returned to the caller.
  if (Status == EFI_SECURITY_VIOLATION) ShowPolicyMessage(Popup);
  if (Status == EFI_SUCCESS) {
    gPending = TRUE;
    Notify(Name, TRUE);
  }
  return Status;
}

// Checks the old password first, then asks for the new one twice. Two empty new entries clear the
// password, while one empty and one filled entry count as a mismatch.
EFI_STATUS ChangePassword(const CHAR16 *Name) {
  KzPasswordServiceProtocol *Passwords = nullptr;
  KzPopupDialogProtocol *Popup = nullptr;
  KZ_TRY(LocateServices(&Passwords, &Popup));
  if (!MayModify(Passwords)) return EFI_WRITE_PROTECTED;
  const BOOLEAN Admin = StrCmp(Name, KZ_ADMIN_PASSWORD_NAME) == 0;
  const BOOLEAN PowerOn = StrCmp(Name, KZ_POWER_ON_PASSWORD_NAME) == 0;
  const EFI_STRING_ID TitleId = Admin ? kStrChangeAdminTitle : PowerOn ? kStrChangePowerOnTitle : KZ_SETUP_STRING_EMPTY;
  PasswordText Title(TitleId);
  TypedText Old, New, Confirm;
  KZ_TRY(Ask(Popup, Title.get(), kStrOldPassword, &Old));
  RecordRead Current(Passwords, Name);
  if (EFI_ERROR(Current.Status)) return Current.Status;
  // A record that is not set gets the same message as a wrong old password.
  if (Current.IsSet != 1) {
    ShowMessage1(TitleId, kStrInvalid);
    return EFI_SUCCESS;
  }
  // The service takes the length in bytes without the terminator: six characters give 12.
  const UINTN OldBytes = static_cast<UINTN>(Old.Length) * sizeof(CHAR16);
  if (!Passwords->VerifyPassword(Current.Key(), 1, 0, Old.Text != nullptr ? Old.Text : u"", OldBytes)) {
    ShowMessage1(TitleId, kStrInvalid);
    return EFI_SUCCESS;
  }
  KZ_TRY(Ask(Popup, Title.get(), kStrNewPassword, &New));
  KZ_TRY(Ask(Popup, Title.get(), kStrConfirm, &Confirm));
  // Must come before the Same test, which rejects empty entries and would report a clear request
  // as a mismatch.
  if (New.Empty() && Confirm.Empty()) {
    if (Passwords->ClearPassword(Current.Key())) {
      gPending = TRUE;
      Notify(Name, FALSE);
    }
    return EFI_SUCCESS;
  }
  if (!Same(New, Confirm)) {
    ShowMessage1(TitleId, kStrNotSame);
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = Passwords->ChangePassword(Current.Key(), 1, Old.Text, New.Text);
  if (Status == EFI_SECURITY_VIOLATION) {
    ShowPolicyMessage(Popup);
  } else if (Status == EFI_ACCESS_DENIED) {
    ShowMessage1(TitleId, kStrInvalid);
  } else {
    gPending = TRUE;
  }
  return Status;
}

// SmcInProgress counts only as the platform's own boot-service variable: one the operating system
// could have left (runtime access) lets nobody past the check.
BOOLEAN VerifyAdministrator() {
  UINT8 Smc = 0;
  UINT32 Attributes = 0;
  if (!EFI_ERROR(GetVariableFixed(u"SmcInProgress", &gKzVariableGuid, &Smc, sizeof Smc, &Attributes)) && Smc != 0 &&
      (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return TRUE;
  }
  KzPasswordServiceProtocol *Passwords = nullptr;
  KzPopupDialogProtocol *Popup = nullptr;
  if (EFI_ERROR(LocateServices(&Passwords, &Popup))) return FALSE;
  RecordRead Current(Passwords, KZ_ADMIN_PASSWORD_NAME);
  // With no administrator password there is nothing to check, so the caller may proceed.
  // EFI_NOT_FOUND is itself an error code and must be tested before the general error check below,
  // which refuses.
  if (Current.Status == EFI_NOT_FOUND || (Current.Status == EFI_SUCCESS && Current.IsSet != 1)) return TRUE;
  if (EFI_ERROR(Current.Status)) return FALSE;
  const EFI_STRING_ID TitleId = kStrAdminTitle;
  PasswordText Title(TitleId);
  TypedText Typed;
  const EFI_STATUS Status = Ask(Popup, Title.get(), kStrEnterAdmin, &Typed);
  // Cancelling the dialog refuses quietly; other dialog errors show the invalid-password message.
  if (Status == EFI_ABORTED) return FALSE;
  if (EFI_ERROR(Status)) {
    ShowMessage1(TitleId, kStrInvalid);
    return FALSE;
  }
  const UINTN Bytes = static_cast<UINTN>(Typed.Length) * sizeof(CHAR16);
  if (Passwords->VerifyPassword(Current.Key(), 1, 0, Typed.Text != nullptr ? Typed.Text : u"", Bytes)) {
    PlayTone(TRUE);
    return TRUE;
  }
  PlayTone(FALSE);
  ShowMessage1(TitleId, kStrInvalid);
  return FALSE;
}

// Commits or discards the changes held by the password service. The pending flag drops either way,
// but stays as it was when the service is absent.
VOID SettlePasswords(BOOLEAN Commit) {
  KzPasswordServiceProtocol *Passwords = nullptr;
  if (EFI_ERROR(LocateProtocol(&Passwords)) || Passwords == nullptr) return;
  // Sampled before settling, because the comparison below needs the state from before the call.
  const BOOLEAN WasManufacturing = IsManufacturing();
  Passwords->SettlePasswords(Commit);
  gPending = FALSE;
  // When manufacturing mode ended during the settle, the stored security options are copied over
  // the browser's copy, so the open forms do not keep older values.
  if (WasManufacturing && !IsManufacturing()) {
    UINT8 Options[KZ_SECURITY_OPTIONS_SIZE];
    if (!EFI_ERROR(GetVariableFixed(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, Options, sizeof Options, nullptr))) {
      SetBrowserData(&gKzVariableGuid, KZ_VAR_SECURITY_OPTIONS, Options, sizeof Options);
    }
  }
}
