#include "Platform/Common/PowerOnPassword.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"

namespace {

UINT64 KeyOf(KzPasswordServiceProtocol *Passwords, const CHAR16 *Name, EFI_STATUS *Status) {
  UINT8 Record[KZ_PASSWORD_RECORD_SIZE] = {};
  UINT32 Zero = 0;
  UINTN Size = sizeof Record;
  UINT64 IsSet = 0;
  *Status = Passwords->ReadPasswordRecord(Name, &Zero, &Size, Record, &IsSet);
  if (*Status == EFI_SUCCESS && IsSet != 1) *Status = EFI_NOT_FOUND;
  const UINT64 Key = ReadUnaligned64(Record);
  SecureZeroMem(Record, sizeof Record);
  return Key;
}

// The dialog hands out Length + 1 characters; all of them are wiped.
VOID WipeAndFree(CHAR16 *Text, UINTN Length) {
  if (Text == nullptr) return;
  const UINTN Live = StrLen(Text);
  SecureZeroMem(Text, ((Live > Length ? Live : Length) + 1) * sizeof(CHAR16));
  FreePool(Text);
}

}  // namespace

EFI_STATUS CheckPowerOnPassword() {
  KzPasswordServiceProtocol *Passwords = nullptr;
  if (EFI_ERROR(LocateProtocol(&Passwords)) || Passwords == nullptr) return EFI_SUCCESS;  // no password store
  EFI_STATUS PowerOnRead = EFI_NOT_FOUND, AdminRead = EFI_NOT_FOUND;
  const UINT64 PowerOnKey = KeyOf(Passwords, KZ_POWER_ON_PASSWORD_NAME, &PowerOnRead);
  if (PowerOnRead == EFI_NOT_FOUND) return EFI_SUCCESS;
  // A record that cannot be read may be a set password: it is asked, and only the
  // administrator password can then pass.
  const UINT64 AdminKey = KeyOf(Passwords, KZ_ADMIN_PASSWORD_NAME, &AdminRead);
  KzDialogProtocol *Dialog = nullptr;
  if (EFI_ERROR(LocateProtocol(&Dialog)) || Dialog == nullptr || Dialog->ShowTextInput == nullptr) {
    return EFI_SECURITY_VIOLATION;
  }
  DialogLineItem Prompt = {DIALOG_LINE_ORDINARY, {}, u"Enter POST Power-On Password"};
  const DialogLineItem *Lines[] = {&Prompt, nullptr};
  for (UINTN Try = 0; Try < KZ_POWER_ON_PASSWORD_TRIES; ++Try) {
    UINT16 Length = 0;
    CHAR16 *Text = nullptr;
    const EFI_STATUS Status =
        Dialog->ShowTextInput(u"POST Power-On Password", 0, Lines, 1, KZ_PASSWORD_MAX_LENGTH, &Length, &Text);
    BOOLEAN Ok = FALSE;
    // An empty entry is checked like any other, so it costs the same time as a wrong one.
    if (!EFI_ERROR(Status)) {
      const CHAR16 *Typed = Text != nullptr ? Text : u"";
      const UINTN Bytes = StrLen(Typed) * sizeof(CHAR16);
      // Both checks run every time, so the answer takes as long whichever password was typed.
      const BOOLEAN PowerOn = PowerOnRead == EFI_SUCCESS && Passwords->VerifyPassword(PowerOnKey, 1, 0, Typed, Bytes);
      const BOOLEAN Admin = AdminRead == EFI_SUCCESS && Passwords->VerifyPassword(AdminKey, 1, 0, Typed, Bytes);
      Ok = PowerOn || Admin;
    }
    WipeAndFree(Text, Length);
    if (Ok) return EFI_SUCCESS;
  }
  return EFI_SECURITY_VIOLATION;
}
