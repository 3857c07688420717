// The password store: the BIOS administrator and POST power-on passwords, each a salted PBKDF2
// record in a boot-service variable. One store serves Setup (KzPasswordServiceProtocol), the
// Startup Menu's administrator check and the power-on check. Setup's changes are held here until
// Setup settles them; a record comes only from this store, never from a file.
#include "Platform/Menu/MenuServices.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "Platform/Menu/Pbkdf2.h"

namespace {

constexpr UINT32 kRecordAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI *GetInfo)(EFI_RNG_PROTOCOL *This, UINTN *ListSize, EFI_GUID *List);
  EFI_STATUS(EFIAPI *GetRNG)(EFI_RNG_PROTOCOL *This, const EFI_GUID *Algorithm, UINTN Size, UINT8 *Value);
};

}  // namespace

KZ_BIND_GUID(EFI_RNG_PROTOCOL,
             (EFI_GUID{0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}}));

namespace {

enum Slot : UINTN { kAdmin = 0, kPowerOn = 1, kSlotCount = 2, kNoSlot = 2 };

struct SlotInfo {
  const CHAR16 *Name;
  const CHAR16 *Variable;
  UINT64 Key;
};
constexpr SlotInfo kSlots[kSlotCount] = {
    {KZ_ADMIN_PASSWORD_NAME, KZ_ADMIN_PASSWORD_VARIABLE, KZ_PASSWORD_KEY_ADMIN},
    {KZ_POWER_ON_PASSWORD_NAME, KZ_POWER_ON_PASSWORD_VARIABLE, KZ_PASSWORD_KEY_POWER_ON},
};

// A record on the stack, wiped when it goes out of scope.
struct StoredRecord {
  KzAdminPasswordRecord R{};
  StoredRecord() = default;
  StoredRecord(const StoredRecord &) = delete;
  StoredRecord &operator=(const StoredRecord &) = delete;
  ~StoredRecord() { SecureZeroMem(&R, sizeof R); }
};

// Setup's changes, not yet settled: a new record or a clear.
struct Staged {
  BOOLEAN Pending;
  BOOLEAN Set;
  KzAdminPasswordRecord Record;
};
Staged gStaged[kSlotCount];
// The administrator password was given (or chosen) in this boot: passwords may be modified.
BOOLEAN gAdminGiven;
// The last call was a verify of this password that passed; the clear that follows a change
// dialogue needs it, and any other call forgets it.
BOOLEAN gVerified[kSlotCount];

VOID ForgetVerified() { SecureZeroMem(gVerified, sizeof gVerified); }

UINTN SlotByName(const CHAR16 *Name) {
  if (Name == nullptr) return kNoSlot;
  for (UINTN I = 0; I < kSlotCount; ++I) {
    if (StrCmp(Name, kSlots[I].Name) == 0) return I;
  }
  return kNoSlot;
}

UINTN SlotByKey(UINT64 Key) {
  for (UINTN I = 0; I < kSlotCount; ++I) {
    if (kSlots[I].Key == Key) return I;
  }
  return kNoSlot;
}

// EFI_SUCCESS: a password is stored. EFI_NOT_FOUND: none is. Any other status: the store could
// not tell, and nothing may be allowed or overwritten on that.
// Only what WriteRecord writes is a password: the OS can create a runtime-visible variable of
// this name while none exists, and an iteration count of its choice would stall every check.
EFI_STATUS ReadStored(UINTN S, StoredRecord *Record) {
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      GetVariableFixed(kSlots[S].Variable, &gKzMenuPlatformVariableGuid, &Record->R, sizeof Record->R, &Attributes);
  if (Status == EFI_BAD_BUFFER_SIZE) return EFI_NOT_FOUND;  // not our record
  if (EFI_ERROR(Status)) return Status;
  if (Attributes != kRecordAttributes || Record->R.Version != KZ_ADMIN_PASSWORD_RECORD_VERSION ||
      Record->R.Iterations != KZ_ADMIN_PASSWORD_ITERATIONS) {
    SecureZeroMem(&Record->R, sizeof Record->R);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// The password as it stands for this boot: Setup's staged change first, then the store.
EFI_STATUS ReadEffective(UINTN S, StoredRecord *Record) {
  if (gStaged[S].Pending) {
    if (!gStaged[S].Set) return EFI_NOT_FOUND;
    CopyMem(&Record->R, &gStaged[S].Record, sizeof Record->R);
    return EFI_SUCCESS;
  }
  return ReadStored(S, Record);
}

// A variable of this name that is no record of ours is in the way of writing one: a write with
// other attributes is refused by the store.
EFI_STATUS DeleteForeignRecord(UINTN S) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(kSlots[S].Variable, &gKzMenuPlatformVariableGuid, &Attributes, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  if (Attributes == kRecordAttributes) return EFI_SUCCESS;
  Status = gRT->SetVariable(kSlots[S].Variable, &gKzMenuPlatformVariableGuid, 0, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

VOID FillSalt(UINT8 *Salt, UINTN Size) {
  EFI_RNG_PROTOCOL *Rng = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Rng)) && Rng != nullptr && !EFI_ERROR(Rng->GetRNG(Rng, nullptr, Size, Salt))) return;
  // No RNG on this machine: mix what varies between machines and boots.
  struct {
    UINT64 Tsc;
    EFI_TIME Time;
    const VOID *Stack;
    UINT64 Monotonic;
  } Seed{};
  Seed.Tsc = __builtin_ia32_rdtsc();
  gRT->GetTime(&Seed.Time, nullptr);
  Seed.Stack = &Seed;
  gBS->GetNextMonotonicCount(&Seed.Monotonic);
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256Context Ctx;
  Sha256Init(&Ctx);
  Sha256Update(&Ctx, &Seed, sizeof Seed);
  Sha256Final(&Ctx, Digest);
  CopyMem(Salt, Digest, Size < sizeof Digest ? Size : sizeof Digest);
  SecureZeroMem(Digest, sizeof Digest);
  SecureZeroMem(&Ctx, sizeof Ctx);
}

// Characters of a typed text, at most one more than any password may have.
UINTN TextChars(const CHAR16 *Text) { return Text == nullptr ? 0 : StrnLenS(Text, KZ_ADMIN_PASSWORD_MAX_CHARS + 1); }

// The full hash runs whatever the text or the record: a wrong password, a wrong length or no
// record at all cost the same time, and the comparison does not stop at the first difference.
BOOLEAN Matches(const KzAdminPasswordRecord *Record, const CHAR16 *Text, UINTN Chars) {
  static const CHAR16 kNothing[1] = {0};
  static const UINT8 kNoSalt[KZ_ADMIN_PASSWORD_SALT_SIZE] = {};
  const BOOLEAN Usable = Record != nullptr && Text != nullptr && Chars != 0 && Chars <= KZ_ADMIN_PASSWORD_MAX_CHARS;
  const CHAR16 *Input = Text != nullptr && Chars <= KZ_ADMIN_PASSWORD_MAX_CHARS ? Text : kNothing;
  const UINTN InputBytes = Input == kNothing ? 0 : Chars * sizeof(CHAR16);
  UINT8 Hash[KZ_ADMIN_PASSWORD_HASH_SIZE];
  Pbkdf2HmacSha256(Input, InputBytes, Record != nullptr ? Record->Salt : kNoSalt, KZ_ADMIN_PASSWORD_SALT_SIZE,
                   KZ_ADMIN_PASSWORD_ITERATIONS, Hash, sizeof Hash);
  UINT8 Diff = Usable ? 0 : 1;
  for (UINTN I = 0; I < sizeof Hash; ++I) {
    Diff |= static_cast<UINT8>(Hash[I] ^ (Record != nullptr ? Record->Hash[I] : 0));
  }
  SecureZeroMem(Hash, sizeof Hash);
  return Diff == 0;
}

VOID MakeRecord(const CHAR16 *Text, KzAdminPasswordRecord *Record) {
  ZeroMem(Record, sizeof *Record);
  Record->Version = KZ_ADMIN_PASSWORD_RECORD_VERSION;
  Record->Iterations = KZ_ADMIN_PASSWORD_ITERATIONS;
  FillSalt(Record->Salt, sizeof Record->Salt);
  Pbkdf2HmacSha256(Text, StrLen(Text) * sizeof(CHAR16), Record->Salt, sizeof Record->Salt, Record->Iterations,
                   Record->Hash, sizeof Record->Hash);
}

// One SetVariable per password: a cut leaves the old record or the new one.
EFI_STATUS WriteStored(UINTN S, const KzAdminPasswordRecord *Record) {
  KZ_TRY(DeleteForeignRecord(S));
  if (Record == nullptr) {
    EFI_STATUS Status =
        gRT->SetVariable(kSlots[S].Variable, &gKzMenuPlatformVariableGuid, kRecordAttributes, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(kSlots[S].Variable, &gKzMenuPlatformVariableGuid, kRecordAttributes, sizeof *Record, Record);
}

VOID Stage(UINTN S, const KzAdminPasswordRecord *Record) {
  gStaged[S].Pending = TRUE;
  gStaged[S].Set = Record != nullptr;
  if (Record != nullptr) {
    CopyMem(&gStaged[S].Record, Record, sizeof *Record);
  } else {
    SecureZeroMem(&gStaged[S].Record, sizeof gStaged[S].Record);
  }
}

VOID Unstage(UINTN S) { SecureZeroMem(&gStaged[S], sizeof gStaged[S]); }

BOOLEAN AdminSet() {
  StoredRecord Record;
  return ReadEffective(kAdmin, &Record) != EFI_NOT_FOUND;
}

// ---- the password policy of KZ_SecurityOptions

BOOLEAN IsSymbol(CHAR16 C) {
  return C > 0x20 && C < 0x7F && !(C >= u'0' && C <= u'9') && !(C >= u'A' && C <= u'Z') && !(C >= u'a' && C <= u'z');
}

// EFI_SUCCESS: the text meets the policy; EFI_SECURITY_VIOLATION: it does not. No policy stored
// means the pages' defaults (8 characters, nothing else required).
EFI_STATUS CheckPolicy(const CHAR16 *Text) {
  UINT8 Options[KZ_SECURITY_OPTIONS_SIZE] = {};
  EFI_STATUS Status = GetVariableFixed(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, Options, sizeof Options, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Options[KZ_SECURITY_MIN_PASSWORD_LENGTH] = 8;
    Options[KZ_SECURITY_ALLOW_SPACES] = 1;
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN MinLength = static_cast<UINTN>(Options[0]) | (static_cast<UINTN>(Options[1]) << 8);
  if (MinLength < 4) MinLength = 4;
  if (MinLength > KZ_ADMIN_PASSWORD_MAX_CHARS) MinLength = KZ_ADMIN_PASSWORD_MAX_CHARS;
  BOOLEAN Symbol = FALSE, Number = FALSE, Upper = FALSE, Lower = FALSE, Space = FALSE;
  UINTN Chars = 0;
  for (; Text[Chars] != 0; ++Chars) {
    const CHAR16 C = Text[Chars];
    Symbol |= IsSymbol(C);
    Number |= C >= u'0' && C <= u'9';
    Upper |= C >= u'A' && C <= u'Z';
    Lower |= C >= u'a' && C <= u'z';
    Space |= C == u' ';
  }
  BOOLEAN Ok = Chars >= MinLength;
  if (Options[KZ_SECURITY_REQUIRE_SYMBOL] != 0) Ok &= Symbol;
  if (Options[KZ_SECURITY_REQUIRE_NUMBER] != 0) Ok &= Number;
  if (Options[KZ_SECURITY_REQUIRE_UPPER_CASE] != 0) Ok &= Upper;
  if (Options[KZ_SECURITY_REQUIRE_LOWER_CASE] != 0) Ok &= Lower;
  if (Options[KZ_SECURITY_ALLOW_SPACES] == 0) Ok &= !Space;
  SecureZeroMem(Options, sizeof Options);
  return Ok ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

// A new text: not empty, not longer than the dialog offers, and within the policy.
EFI_STATUS CheckNewText(const CHAR16 *Text) {
  const UINTN Chars = TextChars(Text);
  if (Chars == 0 || Chars > KZ_ADMIN_PASSWORD_MAX_CHARS) return EFI_INVALID_PARAMETER;
  return CheckPolicy(Text);
}

// ---- KzPasswordServiceProtocol

EFI_STATUS EFIAPI CanModifyPasswords() { return (gAdminGiven || !AdminSet()) ? EFI_SUCCESS : EFI_WRITE_PROTECTED; }

EFI_STATUS EFIAPI SetPassword(const CHAR16 *Name, const CHAR16 *NewText, UINT64 *Value) {
  ForgetVerified();
  const UINTN S = SlotByName(Name);
  if (S == kNoSlot) return EFI_NOT_FOUND;
  KZ_TRY(CanModifyPasswords());
  {
    StoredRecord Current;
    const EFI_STATUS Read = ReadEffective(S, &Current);
    if (Read == EFI_SUCCESS) return EFI_ALREADY_STARTED;  // changing needs the old password
    if (Read != EFI_NOT_FOUND) return Read;
  }
  KZ_TRY(CheckNewText(NewText));
  StoredRecord New;
  MakeRecord(NewText, &New.R);
  Stage(S, &New.R);
  if (S == kAdmin) gAdminGiven = TRUE;  // whoever chose it knows it
  if (Value != nullptr) *Value = kSlots[S].Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ChangePassword(UINT64 Key, UINTN /*One*/, const CHAR16 *OldText, const CHAR16 *NewText) {
  ForgetVerified();
  const UINTN S = SlotByKey(Key);
  if (S == kNoSlot) return EFI_INVALID_PARAMETER;
  KZ_TRY(CanModifyPasswords());
  StoredRecord Current;
  const EFI_STATUS Read = ReadEffective(S, &Current);
  if (EFI_ERROR(Read)) return Read;
  if (!Matches(&Current.R, OldText, TextChars(OldText))) return EFI_ACCESS_DENIED;
  KZ_TRY(CheckNewText(NewText));
  StoredRecord New;
  MakeRecord(NewText, &New.R);
  Stage(S, &New.R);
  return EFI_SUCCESS;
}

// Only right after that password was verified: a clear takes no old text of its own.
BOOLEAN EFIAPI ClearPassword(UINT64 Key) {
  const UINTN S = SlotByKey(Key);
  if (S == kNoSlot) return FALSE;
  const BOOLEAN Verified = gVerified[S];
  ForgetVerified();
  if (!Verified || EFI_ERROR(CanModifyPasswords())) return FALSE;
  StoredRecord Current;
  if (ReadEffective(S, &Current) != EFI_SUCCESS) return FALSE;
  Stage(S, nullptr);
  return TRUE;
}

BOOLEAN EFIAPI VerifyPassword(UINT64 Key, UINTN /*One*/, UINTN /*Zero*/, const CHAR16 *Text, UINTN TextBytes) {
  const UINTN S = SlotByKey(Key);
  StoredRecord Current;
  const BOOLEAN Have = S != kNoSlot && ReadEffective(S, &Current) == EFI_SUCCESS;
  const UINTN Chars = TextChars(Text);
  BOOLEAN Ok = Matches(Have ? &Current.R : nullptr, Text, Chars);
  Ok = Ok && Have && TextBytes == Chars * sizeof(CHAR16);
  ForgetVerified();
  if (S != kNoSlot) gVerified[S] = Ok;
  if (Ok && S == kAdmin) gAdminGiven = TRUE;
  return Ok;
}

EFI_STATUS EFIAPI ReadPasswordRecord(const CHAR16 *Name, UINT32 * /*Zero*/, UINTN *Size, VOID *Record, UINT64 *IsSet) {
  ForgetVerified();
  if (Size == nullptr || IsSet == nullptr) return EFI_INVALID_PARAMETER;
  *IsSet = 0;
  if (*Size < sizeof(KzPasswordServiceRecord) || Record == nullptr) {
    *Size = sizeof(KzPasswordServiceRecord);
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINTN S = SlotByName(Name);
  if (S == kNoSlot) return EFI_NOT_FOUND;
  StoredRecord Current;
  const EFI_STATUS Read = ReadEffective(S, &Current);
  if (Read != EFI_SUCCESS && Read != EFI_NOT_FOUND) return Read;
  KzPasswordServiceRecord Out{};
  Out.Key = kSlots[S].Key;
  CopyMem(reinterpret_cast<UINT8 *>(&Out) + offsetof(KzPasswordServiceRecord, Name), kSlots[S].Name,
          StrSize(kSlots[S].Name));
  CopyMem(Record, &Out, sizeof Out);
  *Size = sizeof Out;
  *IsSet = Read == EFI_SUCCESS ? 1 : 0;
  return Read;
}

// Commit writes each staged change, one variable each; one the store refuses stays staged.
VOID EFIAPI SettlePasswords(BOOLEAN Commit) {
  for (UINTN S = 0; S < kSlotCount; ++S) {
    if (!gStaged[S].Pending) continue;
    if (Commit && EFI_ERROR(WriteStored(S, gStaged[S].Set ? &gStaged[S].Record : nullptr))) continue;
    Unstage(S);
  }
  ForgetVerified();
}

// ---- the administrator check of the Startup Menu and Setup entry

// Typed text belongs to the dialog's pool, Length + 1 characters as the dialog hands it out;
// every one is wiped before it goes back, also what lies past an early terminator.
VOID WipeAndFree(CHAR16 *Text, UINTN Length) {
  if (Text == nullptr) return;
  const UINTN Live = StrLen(Text);
  SecureZeroMem(Text, ((Live > Length ? Live : Length) + 1) * sizeof(CHAR16));
  FreePool(Text);
}

EFI_STATUS AskAndVerify() {
  ForgetVerified();
  StoredRecord Record;
  const EFI_STATUS Read = ReadEffective(kAdmin, &Record);
  if (Read == EFI_NOT_FOUND) return EFI_SUCCESS;  // no password: nothing to protect
  if (EFI_ERROR(Read)) return EFI_ACCESS_DENIED;
  KzDialogProtocol *Dialog = nullptr;
  if (EFI_ERROR(LocateProtocol(&Dialog)) || Dialog == nullptr || Dialog->ShowTextInput == nullptr) {
    return EFI_ACCESS_DENIED;
  }
  DialogLineItem Prompt = {DIALOG_LINE_ORDINARY, {}, u"Enter the BIOS administrator password"};
  const DialogLineItem *Lines[] = {&Prompt, nullptr};
  UINT16 Length = 0;
  CHAR16 *Text = nullptr;
  EFI_STATUS Status =
      Dialog->ShowTextInput(u"Administrator Password", 0, Lines, 1, KZ_ADMIN_PASSWORD_MAX_CHARS, &Length, &Text);
  if (EFI_ERROR(Status)) {
    WipeAndFree(Text, Length);
    return EFI_ACCESS_DENIED;
  }
  const BOOLEAN Ok = Matches(&Record.R, Text, Length != 0 ? TextChars(Text) : 0);
  WipeAndFree(Text, Length);
  if (Ok) gAdminGiven = TRUE;
  return Ok ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

// An unreadable record may be a set password: Setup then stays locked.
BOOLEAN EFIAPI IsAdminPasswordSet() { return AdminSet(); }

// Written at once, not staged: the old password must match when one is set.
EFI_STATUS EFIAPI SetAdminPassword(const CHAR16 *OldText, const CHAR16 *NewText) {
  {
    StoredRecord Record;
    const EFI_STATUS Read = ReadEffective(kAdmin, &Record);
    if (Read == EFI_SUCCESS && !Matches(&Record.R, OldText, TextChars(OldText))) return EFI_ACCESS_DENIED;
    if (Read != EFI_SUCCESS && Read != EFI_NOT_FOUND) return Read;
  }
  if (NewText == nullptr || NewText[0] == 0) {
    KZ_TRY(WriteStored(kAdmin, nullptr));
    Unstage(kAdmin);
    return EFI_SUCCESS;
  }
  if (TextChars(NewText) > KZ_ADMIN_PASSWORD_MAX_CHARS) return EFI_INVALID_PARAMETER;
  StoredRecord New;
  MakeRecord(NewText, &New.R);
  KZ_TRY(WriteStored(kAdmin, &New.R));
  Unstage(kAdmin);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI VerifyAdminPassword(const CHAR16 *Text) {
  StoredRecord Record;
  const BOOLEAN Have = ReadEffective(kAdmin, &Record) == EFI_SUCCESS;
  const BOOLEAN Ok = Matches(Have ? &Record.R : nullptr, Text, TextChars(Text));
  return Have && Ok;
}

EFI_STATUS EFIAPI AuthorizeSetupAccess() { return AskAndVerify(); }
EFI_STATUS EFIAPI PromptAdminPassword() { return AskAndVerify(); }

KzAdminAuthorizationProtocol gAuthorization;
KzAdminPasswordStoreProtocol gStore;
KzPasswordServiceProtocol gService;

}  // namespace

EFI_STATUS InstallAdminAuthorization() {
  gAuthorization.AuthorizeSetupAccess = AuthorizeSetupAccess;
  gAuthorization.PromptAdminPassword = PromptAdminPassword;
  gStore.IsAdminPasswordSet = IsAdminPasswordSet;
  gStore.SetAdminPassword = SetAdminPassword;
  gStore.VerifyAdminPassword = VerifyAdminPassword;
  gService.SetPassword = SetPassword;
  gService.ChangePassword = ChangePassword;
  gService.ClearPassword = ClearPassword;
  gService.VerifyPassword = VerifyPassword;
  gService.ReadPasswordRecord = ReadPasswordRecord;
  gService.CanModifyPasswords = CanModifyPasswords;
  gService.SettlePasswords = SettlePasswords;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzAdminAuthorizationProtocolGuid, &gAuthorization,
                                                &gKzAdminPasswordStoreProtocolGuid, &gStore,
                                                &gKzPasswordServiceProtocolGuid, &gService, nullptr);
}
