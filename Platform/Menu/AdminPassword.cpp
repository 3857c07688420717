// The administrator password: a salted PBKDF2 record in a boot-service variable, checked by
// the authorization service through the dialog's masked text input. The record comes only from
// this store (Setup through SetAdminPassword), never from a file.
#include "Platform/Menu/MenuServices.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Platform/Menu/Pbkdf2.h"

namespace {

constexpr UINT32 kRecordAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI *GetInfo)(EFI_RNG_PROTOCOL *This, UINTN *ListSize, EFI_GUID *List);
  EFI_STATUS(EFIAPI *GetRNG)(EFI_RNG_PROTOCOL *This, const EFI_GUID *Algorithm, UINTN Size, UINT8 *Value);
};

}  // namespace

KZ_BIND_GUID(EFI_RNG_PROTOCOL, (EFI_GUID{0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}}));

namespace {

// A record on the stack, wiped when it goes out of scope.
struct StoredRecord {
  KzAdminPasswordRecord R{};
  StoredRecord() = default;
  StoredRecord(const StoredRecord &) = delete;
  StoredRecord &operator=(const StoredRecord &) = delete;
  ~StoredRecord() { SecureZeroMem(&R, sizeof R); }
};

// EFI_SUCCESS: a password is set. EFI_NOT_FOUND: none is. Any other status: the store could
// not tell, and nothing may be allowed or overwritten on that.
// Only what WriteRecord writes is a password: the OS can create a runtime-visible variable of
// this name while none exists, and an iteration count of its choice would stall every check.
EFI_STATUS ReadRecord(StoredRecord *Record) {
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetVariableFixed(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid, &Record->R,
                                       sizeof Record->R, &Attributes);
  if (Status == EFI_BAD_BUFFER_SIZE) return EFI_NOT_FOUND;  // not our record
  if (EFI_ERROR(Status)) return Status;
  if (Attributes != kRecordAttributes || Record->R.Version != KZ_ADMIN_PASSWORD_RECORD_VERSION ||
      Record->R.Iterations != KZ_ADMIN_PASSWORD_ITERATIONS) {
    SecureZeroMem(&Record->R, sizeof Record->R);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// A variable of this name that is no record of ours is in the way of writing one: a write with
// other attributes is refused by the store.
EFI_STATUS DeleteForeignRecord() {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid, &Attributes, &Size,
                                       nullptr);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  if (Attributes == kRecordAttributes) return EFI_SUCCESS;
  Status = gRT->SetVariable(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid, 0, 0, nullptr);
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
}

BOOLEAN Matches(const KzAdminPasswordRecord &Record, const CHAR16 *Text) {
  if (Text == nullptr) return FALSE;
  UINT8 Hash[KZ_ADMIN_PASSWORD_HASH_SIZE];
  Pbkdf2HmacSha256(Text, StrLen(Text) * sizeof(CHAR16), Record.Salt, sizeof Record.Salt, Record.Iterations, Hash,
                   sizeof Hash);
  UINT8 Diff = 0;
  for (UINTN I = 0; I < sizeof Hash; ++I) Diff |= static_cast<UINT8>(Hash[I] ^ Record.Hash[I]);
  SecureZeroMem(Hash, sizeof Hash);
  return Diff == 0;
}

// Typed text belongs to the dialog's pool; it is wiped before it goes back.
VOID WipeAndFree(CHAR16 *Text) {
  if (Text == nullptr) return;
  SecureZeroMem(Text, StrSize(Text));
  FreePool(Text);
}

EFI_STATUS AskAndVerify() {
  StoredRecord Record;
  const EFI_STATUS Read = ReadRecord(&Record);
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
  EFI_STATUS Status = Dialog->ShowTextInput(u"Administrator Password", 0, Lines, 1, KZ_ADMIN_PASSWORD_MAX_CHARS,
                                            &Length, &Text);
  if (EFI_ERROR(Status)) {
    WipeAndFree(Text);
    return EFI_ACCESS_DENIED;
  }
  BOOLEAN Ok = Length != 0 && Matches(Record.R, Text);
  WipeAndFree(Text);
  return Ok ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS WriteRecord(const CHAR16 *NewText) {
  KZ_TRY(DeleteForeignRecord());
  if (NewText == nullptr || NewText[0] == 0) {
    EFI_STATUS Status = gRT->SetVariable(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid, kRecordAttributes, 0,
                                         nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  if (StrLen(NewText) > KZ_ADMIN_PASSWORD_MAX_CHARS) return EFI_INVALID_PARAMETER;
  KzAdminPasswordRecord Record{};
  Record.Version = KZ_ADMIN_PASSWORD_RECORD_VERSION;
  Record.Iterations = KZ_ADMIN_PASSWORD_ITERATIONS;
  FillSalt(Record.Salt, sizeof Record.Salt);
  Pbkdf2HmacSha256(NewText, StrLen(NewText) * sizeof(CHAR16), Record.Salt, sizeof Record.Salt, Record.Iterations,
                   Record.Hash, sizeof Record.Hash);
  EFI_STATUS Status = gRT->SetVariable(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid, kRecordAttributes,
                                       sizeof Record, &Record);
  SecureZeroMem(&Record, sizeof Record);
  return Status;
}

// An unreadable record may be a set password: Setup then stays locked.
BOOLEAN EFIAPI IsAdminPasswordSet() {
  StoredRecord Record;
  return ReadRecord(&Record) != EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetAdminPassword(const CHAR16 *OldText, const CHAR16 *NewText) {
  {
    StoredRecord Record;
    const EFI_STATUS Read = ReadRecord(&Record);
    if (Read == EFI_SUCCESS && !Matches(Record.R, OldText)) return EFI_ACCESS_DENIED;
    if (Read != EFI_SUCCESS && Read != EFI_NOT_FOUND) return Read;
  }
  return WriteRecord(NewText);
}

BOOLEAN EFIAPI VerifyAdminPassword(const CHAR16 *Text) {
  StoredRecord Record;
  return ReadRecord(&Record) == EFI_SUCCESS && Matches(Record.R, Text);
}

EFI_STATUS EFIAPI AuthorizeSetupAccess() { return AskAndVerify(); }
EFI_STATUS EFIAPI PromptAdminPassword() { return AskAndVerify(); }

KzAdminAuthorizationProtocol gAuthorization;
KzAdminPasswordStoreProtocol gStore;

}  // namespace

EFI_STATUS InstallAdminAuthorization() {
  gAuthorization.AuthorizeSetupAccess = AuthorizeSetupAccess;
  gAuthorization.PromptAdminPassword = PromptAdminPassword;
  gStore.IsAdminPasswordSet = IsAdminPasswordSet;
  gStore.SetAdminPassword = SetAdminPassword;
  gStore.VerifyAdminPassword = VerifyAdminPassword;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzAdminAuthorizationProtocolGuid, &gAuthorization,
                                                &gKzAdminPasswordStoreProtocolGuid, &gStore, nullptr);
}
