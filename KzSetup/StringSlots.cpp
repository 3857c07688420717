// Named text fields that run-time code fills in, and their lookup.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "SetupDriver.h"

namespace {

// Form-set table rows; kNone: the row names no form set.
constexpr UINT8 kAdvanced = 1, kSecurity = 2, kMain = 3, kNone = 0xFF;

struct StringSlotRow {
  UINT32 Slot;
  UINT8 FormSet;
  EFI_STRING_ID StringId;
};

constexpr StringSlotRow kStringSlots[] = {
    {0, kSecurity, 920}, {1, kMain, 646}, {2, kMain, 693}, {3, kMain, 621},
    {4, kMain, 647}, {5, kMain, 633}, {6, kMain, 631}, {7, kMain, 635},
    {8, kMain, 648}, {9, kMain, 629}, {10, kMain, 649}, {11, kMain, 650},
    {12, kMain, 651}, {13, kMain, 652}, {14, kMain, 645}, {15, kMain, 729},
    {16, kMain, 730}, {17, kMain, 731}, {18, kMain, 732}, {19, kMain, 733},
    {20, kMain, 623}, {21, kMain, 625}, {22, kMain, 627}, {23, kNone, 191},
    {24, kMain, 653}, {25, kMain, 654}, {26, kMain, 655}, {27, kMain, 637},
    {28, kMain, 657}, {29, kMain, 659}, {30, kMain, 660}, {31, kMain, 661},
    {32, kMain, 662}, {33, kMain, 663}, {34, kMain, 754}, {35, kMain, 756},
    {36, kMain, 751}, {37, kMain, 639}, {38, kMain, 691}, {39, kMain, 687},
    {40, kMain, 689}, {41, kMain, 740}, {42, kMain, 741}, {43, kMain, 640},
    {44, kMain, 641}, {45, kMain, 643}, {46, kMain, 644}, {47, kMain, 746},
    {48, kMain, 747}, {49, kMain, 743}, {50, kMain, 744}, {51, kMain, 749},
    {52, kMain, 697}, {53, kMain, 699}, {54, kMain, 701}, {55, kMain, 703},
    {56, kMain, 705}, {57, kMain, 707}, {58, kMain, 709}, {59, kMain, 711},
    {60, kMain, 713}, {61, kMain, 715}, {62, kMain, 717}, {63, kMain, 719},
    {64, kMain, 721}, {65, kMain, 723}, {66, kMain, 725}, {67, kMain, 727},
    {68, kMain, 696}, {69, kMain, 698}, {70, kMain, 700}, {71, kMain, 702},
    {72, kMain, 704}, {73, kMain, 706}, {74, kMain, 708}, {75, kMain, 710},
    {76, kMain, 712}, {77, kMain, 714}, {78, kMain, 716}, {79, kMain, 718},
    {80, kMain, 720}, {81, kMain, 722}, {82, kMain, 724}, {83, kMain, 726},
    {84, kAdvanced, 485}, {85, kAdvanced, 486}, {86, kAdvanced, 487}, {87, kAdvanced, 488},
    {88, kAdvanced, 489}, {89, kAdvanced, 490}, {90, kAdvanced, 491}, {91, kAdvanced, 492},
    {92, kAdvanced, 493}, {93, kAdvanced, 494}, {94, kAdvanced, 495}, {95, kAdvanced, 496},
    {96, kAdvanced, 497}, {97, kAdvanced, 498}, {98, kAdvanced, 499}, {99, kMain, 612},
    {100, kMain, 613}, {101, kMain, 614}, {102, kMain, 615}, {103, kMain, 616},
    {104, kMain, 617}, {105, kSecurity, 869}, {106, kMain, 941}, {107, kMain, 776},
    {108, kMain, 670}, {109, kMain, 672},
};
static_assert(sizeof(kStringSlots) / sizeof(kStringSlots[0]) == 110);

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
  for (const StringSlotRow &Row : kStringSlots) {
    if (Row.Slot != Slot) continue;
    if (Row.FormSet >= KZ_FORM_SET_COUNT) return EFI_NOT_FOUND;
    EFI_HII_HANDLE Found = FindPackageListByGuid(gFormSetTable[Row.FormSet].FormSetGuid);
    if (Found == nullptr) return EFI_NOT_FOUND;
    *HiiHandle = Found;
    *StringId = Row.StringId;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
