// The settings lock. While an administrator password is set and was not given, nothing that
// guards access may change through the pages: the pages gray it, and the configuration access
// refuses it, so a browser that ignores the graying changes nothing either.
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "SetupDriver.h"

namespace {

constexpr UINTN kAccessFlagsSize = 5;
constexpr UINTN kMayChangeByte = 0;

struct GuardedBytes {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINT8 First;
  UINT8 Count;
};

// What the Security pages gray under the lock, and the lock itself.
constexpr GuardedBytes kGuarded[] = {
    {u"KZ_SecurityOptions", &gKzVariableGuid, 0, 15},       // password rules, jumper, startup-key prompts
    {u"TpmOptions", &gKzVariableGuid, 0, 3},                // TPM device, state, clear
    {u"TpmPolicy", &gKzVariableGuid, 0, 1},                 // TPM activation policy
    {u"IntelTechnologiesOptions", &gKzVariableGuid, 2, 1},  // TXT
    {u"SoftwareGuardTech", &gKzVariableGuid, 1, 1},         // SGX
    {u"BiosDataLock", &gKzVariableGuid, 0, 1},              // settings protection
    {u"CasewardenInfo", &gKzVariableGuid, 2, 2},            // cover removal sensor, cover lock
    {u"SetupMiscMemFlags", &gKzVariableGuid, 0, kAccessFlagsSize},
    {u"PwDisplay", &gKzVariableGuid, 0, 2},
};

// The Security form set's password actions.
constexpr EFI_QUESTION_ID kPasswordActions[] = {8231, 8213, 8232, 8212};

}  // namespace

BOOLEAN SettingsLocked() {
  // Only the volatile flags this driver creates at load count: a non-volatile copy was left by
  // someone else (an operating system can create one) and says nothing about this boot.
  UINT8 Flags[kAccessFlagsSize];
  UINT32 Attributes = 0;
  if (EFI_ERROR(GetVariableFixed(u"SetupMiscMemFlags", &gKzVariableGuid, Flags, sizeof Flags, &Attributes))) {
    return TRUE;
  }
  return Attributes != KZ_VAR_BS_RT || Flags[kMayChangeByte] == 0;
}

BOOLEAN ChangesGuardedBytes(const EFI_GUID *Guid, const CHAR16 *Name, const UINT8 *Old, const UINT8 *New, UINTN Size) {
  for (const GuardedBytes &G : kGuarded) {
    if (!CompareGuid(G.Guid, Guid) || StrCmp(G.Name, Name) != 0) continue;
    if (Old == nullptr) return TRUE;  // no copy to compare with: assume the worst
    for (UINTN I = G.First; I < static_cast<UINTN>(G.First) + G.Count && I < Size; ++I) {
      if (Old[I] != New[I]) return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsGuardedQuestion(const FormSetPrivate *P, EFI_QUESTION_ID QuestionId) {
  if (P == nullptr || !CompareGuid(&P->FormSetGuid, &gKzSecurityFormSetGuid)) return FALSE;
  for (EFI_QUESTION_ID Id : kPasswordActions) {
    if (Id == QuestionId) return TRUE;
  }
  return FALSE;
}
