#include "StoreDefaults.h"

#include "FormDefaults.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kz/Guids.h"
#include "KzSetup/Forms/FormIds.h"
#include "KzSetup/Forms/FormPackages.h"

namespace {

const CHAR16 *const kMadeElsewhere[] = {
    u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurtiyMemFlags",
    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay",     u"KzCpuFlags",
    u"KZ_UefiBootOrder",    u"KZ_LegacyBootOrder",
};

struct FormsOf {
  UINT8 Mask;
  const UINT8 *Array;  // UINT32 total length, then the forms package
};
// Where form sets share a byte, the later one's default has the last word.
const FormsOf kForms[] = {{kKzInMain, gKzFormsMain}, {kKzInSecurity, gKzFormsSecurity}, {kKzInAdvanced, gKzFormsAdvanced}};

BOOLEAN MadeElsewhere(const KzVarStore &S) {
  if (CompareGuid(S.Guid, &gKzFactoryVariableGuid)) return TRUE;
  for (const CHAR16 *Name : kMadeElsewhere) {
    if (StrCmp(Name, S.Name) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

UINTN CreateMissingSetupStores() {
  UINTN Written = 0;
  for (const KzVarStore &S : kKzVarStores) {
    if (MadeElsewhere(S)) continue;
    UINTN Probe = 0;
    if (gRT->GetVariable(S.Name, S.Guid, nullptr, &Probe, nullptr) != EFI_NOT_FOUND) continue;
    PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocateZeroPool(S.Size)));
    if (!Data) return Written;
    for (const FormsOf &F : kForms) {
      if ((S.FormSets & F.Mask) == 0) continue;
      const UINT32 Length = ReadUnaligned32(F.Array);
      if (Length > sizeof(UINT32)) FillStoreDefaults(F.Array + sizeof(UINT32), Length - sizeof(UINT32), S.Id, Data.get(), S.Size);
    }
    if (!EFI_ERROR(gRT->SetVariable(S.Name, S.Guid, KZ_VAR_NV_BS_RT, S.Size, Data.get()))) ++Written;
  }
  return Written;
}
