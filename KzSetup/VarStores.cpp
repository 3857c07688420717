/*
 * Looks up a buffer variable store by GUID and name and returns it only when its FormSets mask
 * shares a bit with the asking table row, so row 0, with mask 0, matches nothing.
 */
#include "VarStores.h"

#include "Kit/Memory.h"
#include "Kit/String.h"

namespace {

// By form-set table row: UEFI Drivers declares no store.
constexpr UINT8 kRowMask[] = {0, kKzInAdvanced, kKzInSecurity, kKzInMain};

}  // namespace

const KzVarStore *FindSetupVarStore(const EFI_GUID *Guid, const CHAR16 *Name, UINTN FormSetIndex) {
  if (Guid == nullptr || Name == nullptr || FormSetIndex >= sizeof(kRowMask)) return nullptr;
  for (const KzVarStore &S : kKzVarStores) {
    if ((S.FormSets & kRowMask[FormSetIndex]) != 0 && CompareGuid(S.Guid, Guid) && StrCmp(S.Name, Name) == 0) {
      return &S;
    }
  }
  return nullptr;
}
