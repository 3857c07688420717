// String lookup: the platform language first, "en-US" when that yields nothing.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Setup.h"

namespace {

constexpr UINT32 kSetupSlotCount = 110;

KzSetupStringSlotProtocol *gSlots;
BOOLEAN gSlotsLocated;

// The first HII handle whose package list carries ListGuid.
EFI_HII_HANDLE FindPackageList(const EFI_GUID *ListGuid) {
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  if (EFI_ERROR(LocateProtocol(&Db)) || Db == nullptr) return nullptr;
  UINTN Size = 0;
  if (Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocatePool(Size)));
  if (!Handles || EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.get()))) {
    return nullptr;
  }
  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    // Only the list header is needed; a too-small answer still tells the size, so read it whole.
    UINTN ListSize = 0;
    if (Db->ExportPackageLists(Db, Handles[I], &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
        ListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
      continue;
    }
    PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocatePool(ListSize)));
    if (!List) return nullptr;
    if (EFI_ERROR(Db->ExportPackageLists(Db, Handles[I], &ListSize,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.get())))) {
      continue;
    }
    EFI_GUID Guid;
    CopyMem(&Guid, List.get(), sizeof Guid);
    if (CompareGuid(&Guid, ListGuid)) return Handles[I];
  }
  return nullptr;
}

}  // namespace

CHAR16 *ReadMenuString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  if (Handle == nullptr || Id == 0) return nullptr;
  CHAR16 *Text = HiiGetString(Handle, Id, nullptr);
  if (Text != nullptr && Text[0] != 0) return Text;
  CHAR16 *English = HiiGetString(Handle, Id, "en-US");
  if (English == nullptr) return Text;
  FreePool(Text);
  return English;
}

CHAR16 *ReadPackageListString(const EFI_GUID *PackageListGuid, EFI_STRING_ID Id) {
  if (PackageListGuid == nullptr) return nullptr;
  return ReadMenuString(FindPackageList(PackageListGuid), Id);
}

CHAR16 *ReadSetupSlotString(UINT32 Slot) {
  if (Slot >= kSetupSlotCount) return nullptr;
  if (!gSlotsLocated) {
    gSlotsLocated = TRUE;
    LocateProtocol(&gSlots);
  }
  if (gSlots == nullptr || gSlots->LookupStringSlot == nullptr) return nullptr;
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (EFI_ERROR(gSlots->LookupStringSlot(Slot, &Handle, &Id))) return nullptr;
  return ReadMenuString(Handle, Id);
}
