// Named text fields that run-time code fills in, and their lookup.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Forms/FormIds.h"
#include "SetupDriver.h"

namespace {

// Slots above this are refused outright; 110 to 115 are reserved and simply not found.
constexpr UINT32 kLastAcceptedSlot = 115;

// First package list in the HII database whose package-list GUID is ListGuid.
EFI_HII_HANDLE FindPackageListByGuid(const EFI_GUID *ListGuid) {
  EFI_HII_DATABASE_PROTOCOL *Db = gSetup.HiiDatabase;
  if (Db == nullptr) return nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocatePool(Size)));
  if (!Handles) return nullptr;
  if (EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.get()))) return nullptr;

  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    UINTN ListSize = 0;
    if (Db->ExportPackageLists(Db, Handles[I], &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
    if (ListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) continue;
    PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(ListSize)));
    if (!List) return nullptr;
    if (EFI_ERROR(Db->ExportPackageLists(Db, Handles[I], &ListSize, List.get()))) continue;
    EFI_GUID Guid;
    CopyMem(&Guid, List.get(), sizeof(Guid));  // the header is packed
    if (CompareGuid(&Guid, ListGuid)) return Handles[I];
  }
  return nullptr;
}

}  // namespace

EFI_STATUS EFIAPI LookupStringSlot(UINT32 Slot, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId) {
  if (HiiHandle == nullptr || StringId == nullptr || Slot > kLastAcceptedSlot) return EFI_INVALID_PARAMETER;
  for (const KzStringSlot &Row : kKzStringSlots) {
    if (Row.Slot != Slot) continue;
    if (Row.FormSet == nullptr) return EFI_NOT_FOUND;  // slot 23 names no form set
    EFI_HII_HANDLE Found = FindPackageListByGuid(Row.FormSet);
    if (Found == nullptr) return EFI_NOT_FOUND;
    *HiiHandle = Found;
    *StringId = Row.StringId;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
