// Named text fields that run-time code fills in, and their lookup.
#include "Forms/FormIds.h"
#include "Kit/HiiLib.h"
#include "Kit/Protocol.h"
#include "SetupDriver.h"

namespace {

// Slots above this are refused outright; 110 to 115 are reserved and simply not found.
constexpr UINT32 kLastAcceptedSlot = 115;

}  // namespace

EFI_STATUS EFIAPI LookupStringSlot(UINT32 Slot, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId) {
  if (HiiHandle == nullptr || StringId == nullptr || Slot > kLastAcceptedSlot) return EFI_INVALID_PARAMETER;
  for (const KzStringSlot &Row : kKzStringSlots) {
    if (Row.Slot != Slot) continue;
    if (Row.FormSet == nullptr) return EFI_NOT_FOUND;  // slot 23 names no form set
    KZ_TRY(HiiFindPackageListIn(gSetup.HiiDatabase, Row.FormSet, HiiHandle));
    *StringId = Row.StringId;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
