/*
 * Turns the defaults found in the form packages into variable contents, either over existing
 * stores for chosen form sets or as the first contents of absent ones. Both paths walk
 * kKzVarStores, skip the stores that are made elsewhere, and have FillDefaults lay the form sets'
 * defaults into a buffer before anything is written.
 */
#include "StoreDefaults.h"

#include "FormDefaults.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "KzSetup/Forms/FormIds.h"
#include "KzSetup/Forms/FormPackages.h"

namespace {

// Compared letter for letter with the store table, so a name must keep the table's spelling, odd
// or not.
const CHAR16 *const kMadeElsewhere[] = {
    u"PlatformSupport",     u"SetupMiscMemFlags", u"SetupMemFlags", u"SecurtiyMemFlags", u"MudAndSysIdsDisplay",
    u"RestoreApplyDisplay", u"PwDisplay",         u"KzCpuFlags",    u"KZ_UefiBootOrder", u"KZ_LegacyBootOrder",
};

struct FormsOf {
  UINT8 Mask;
  const UINT8 *Array;  // UINT32 total length, then the forms package
};
// Where form sets share a byte, the later one's default has the last word.
const FormsOf kForms[] = {
    {kKzInMain, gKzFormsMain}, {kKzInSecurity, gKzFormsSecurity}, {kKzInAdvanced, gKzFormsAdvanced}};

// Defaults of store S over Data (S.Size bytes), for the form sets in Mask.
VOID FillDefaults(const KzVarStore &S, UINT8 Mask, UINT8 *Data) {
  for (const FormsOf &F : kForms) {
    if ((S.FormSets & F.Mask & Mask) == 0) continue;
    const UINT32 Length = ReadUnaligned32(F.Array);
    // An array with nothing after its length word is skipped, which also keeps the subtraction
    // from wrapping.
    if (Length > sizeof(UINT32))
      FillStoreDefaults(F.Array + sizeof(UINT32), Length - sizeof(UINT32), S.Id, Data, S.Size);
  }
}

BOOLEAN MadeElsewhere(const KzVarStore &S) { return SetupStoreMadeElsewhere(S); }

}  // namespace

BOOLEAN SetupStoreMadeElsewhere(const KzVarStore &S) {
  if (CompareGuid(S.Guid, &gKzFactoryVariableGuid)) return TRUE;
  for (const CHAR16 *Name : kMadeElsewhere) {
    if (StrCmp(Name, S.Name) == 0) return TRUE;
  }
  return FALSE;
}

// Returns how many stores were written. An absent store, or one of another size, is passed over
// and not created.
UINTN ApplySetupStoreDefaults(UINT8 FormSetMask) {
  UINTN Written = 0;
  for (const KzVarStore &S : kKzVarStores) {
    if (MadeElsewhere(S) || (S.FormSets & FormSetMask) == 0) continue;
    PoolPtr<UINT8> Current;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (EFI_ERROR(GetVariable3(S.Name, S.Guid, Current.outVoid(), &Size, &Attributes)) || Size != S.Size) continue;
    // Filled over two backgrounds: where they disagree no question wrote, and the byte stays.
    PoolPtr<UINT8> Low(static_cast<UINT8 *>(AllocateZeroPool(S.Size)));
    PoolPtr<UINT8> High(static_cast<UINT8 *>(AllocatePool(S.Size)));
    if (!Low || !High) return Written;
    SetMem(High.get(), S.Size, 0xFF);
    FillDefaults(S, FormSetMask, Low.get());
    FillDefaults(S, FormSetMask, High.get());
    BOOLEAN Changed = FALSE;
    for (UINTN I = 0; I < S.Size; ++I) {
      // A one-byte question with default 3 leaves 3 in both buffers, so 3 is stored; a byte
      // outside every question reads 0 and 0xFF and keeps its current value.
      if (Low[I] != High[I] || Current[I] == Low[I]) continue;
      Current[I] = Low[I];
      Changed = TRUE;
    }
    if (Changed && !EFI_ERROR(gRT->SetVariable(S.Name, S.Guid, Attributes, S.Size, Current.get()))) ++Written;
  }
  return Written;
}

UINTN CreateMissingSetupStores() {
  UINTN Written = 0;
  for (const KzVarStore &S : kKzVarStores) {
    if (MadeElsewhere(S)) continue;
    UINTN Probe = 0;
    // An existing variable answers a zero-size read with EFI_BUFFER_TOO_SMALL, so only a truly
    // absent store gets past this line.
    if (gRT->GetVariable(S.Name, S.Guid, nullptr, &Probe, nullptr) != EFI_NOT_FOUND) continue;
    PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocateZeroPool(S.Size)));
    if (!Data) return Written;
    // There are no earlier bytes to preserve here, so one zeroed background is enough.
    FillDefaults(S, 0xFF, Data.get());
    if (!EFI_ERROR(gRT->SetVariable(S.Name, S.Guid, KZ_VAR_NV_BS_RT, S.Size, Data.get()))) ++Written;
  }
  return Written;
}
