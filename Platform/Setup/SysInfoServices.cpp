// The system-information string service: a slot's text replaced in every language of the
// string set that holds it. The slot table and Setup's own form-set records find the string
// without exporting the HII database for each slot; Setup's slot lookup answers the rest.
#include "SysInfoServices.h"

#include "Kit/HiiLib.h"
#include "Kit/Protocol.h"
#include "KzSetup/Forms/FormIds.h"

namespace {

BOOLEAN FindByTable(UINT32 Slot, EFI_HII_HANDLE *Handle, EFI_STRING_ID *Id) {
  KzSetupFormSetProtocol *FormSets = nullptr;
  if (EFI_ERROR(LocateProtocol(&FormSets)) || FormSets == nullptr) return FALSE;
  for (const KzStringSlot &Row : kKzStringSlots) {
    if (Row.Slot != Slot || Row.FormSet == nullptr) continue;
    *Handle = FormSets->FindFormSetHiiHandle(Row.FormSet);
    *Id = Row.StringId;
    return *Handle != nullptr;
  }
  return FALSE;
}

EFI_STATUS EFIAPI SetSlot(UINT32 Slot, const CHAR16 *Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (FindByTable(Slot, &Handle, &Id)) return HiiSetStringEveryLanguage(Handle, Id, Text);
  KzSetupStringSlotProtocol *Slots = nullptr;
  if (EFI_ERROR(LocateProtocol(&Slots)) || Slots == nullptr) return EFI_NOT_READY;
  EFI_STATUS Status = Slots->LookupStringSlot(Slot, &Handle, &Id);
  if (EFI_ERROR(Status)) return Status;
  return HiiSetStringEveryLanguage(Handle, Id, Text);
}

constinit KzSysInfoStringProtocol gSysInfoStrings = {SetSlot};

}  // namespace

EFI_STATUS InstallSysInfoStringService(EFI_HANDLE *Handle) {
  return gBS->InstallMultipleProtocolInterfaces(Handle, &ProtocolGuidOf<KzSysInfoStringProtocol>::Value,
                                                &gSysInfoStrings, nullptr);
}
