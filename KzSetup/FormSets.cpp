// The compiled-in form-set table and the lookups over the published form sets.
#include "Kit/Memory.h"
#include "SetupDriver.h"

#if __has_include("Forms/FormPackages.h")
#include "Forms/FormPackages.h"
#else
extern const UINT8 gKzFormsUefiDrivers[], gKzFormsAdvanced[], gKzFormsSecurity[], gKzFormsMain[], gKzSetupStrings[];
#endif

// Row order is fixed: other tables refer to form sets by row.
const FormSetRow gFormSetTable[KZ_FORM_SET_COUNT] = {
    {&gKzUefiDriversFormSetGuid, gKzFormsUefiDrivers},
    {&gKzAdvancedFormSetGuid, gKzFormsAdvanced},
    {&gKzSecurityFormSetGuid, gKzFormsSecurity},
    {&gKzMainFormSetGuid, gKzFormsMain},
};
const UINT8 *const gSetupStringSet = gKzSetupStrings;

SetupDriverState gSetup;

FormSetPrivate *FormSetFromConfigAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  if (This == nullptr || gSetup.FormSets == nullptr) return nullptr;
  for (UINTN I = 0; I < KZ_FORM_SET_COUNT; ++I) {
    FormSetPrivate *P = &gSetup.FormSets[I];
    if (&P->ConfigAccess == This && P->Signature == FORM_SET_PRIVATE_SIGNATURE) return P;
  }
  return nullptr;
}

EFI_HII_HANDLE EFIAPI FindFormSetHiiHandle(const EFI_GUID *FormSetGuid) {
  if (FormSetGuid == nullptr || gSetup.FormSets == nullptr) return nullptr;
  for (UINTN I = 0; I < KZ_FORM_SET_COUNT; ++I) {
    if (CompareGuid(&gSetup.FormSets[I].FormSetGuid, FormSetGuid)) return gSetup.FormSets[I].HiiHandle;
  }
  return nullptr;
}
