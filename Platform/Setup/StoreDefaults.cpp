#include "StoreDefaults.h"

#include "FormDefaults.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Uefi/Ifr.h"

namespace {

constexpr UINTN kMaxStores = 128;
constexpr UINTN kNameMax = 64;

// Written by KzSetup and the system-information fill with volatile attributes; an NV copy
// would make their later writes fail.
const CHAR16 *const kFlagStores[] = {u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags",
                                     u"SecurtiyMemFlags",    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay",
                                     u"PwDisplay",           u"KzCpuFlags"};

struct Store {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  CHAR16 Name[kNameMax];
  UINT8 *Data;  // defaults, only for stores to be created
};

BOOLEAN IsFlagStore(const CHAR16 *Name) {
  for (const CHAR16 *F : kFlagStores) {
    if (StrCmp(F, Name) == 0) return TRUE;
  }
  return FALSE;
}

Store *StoreById(Store *Stores, UINTN Count, UINT16 Id) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Stores[I].Id == Id) return &Stores[I];
  }
  return nullptr;
}

}  // namespace

UINTN ProvisionMissingStores(EFI_HII_DATABASE_PROTOCOL *Db, EFI_HII_HANDLE Handle) {
  if (Db == nullptr || Handle == nullptr) return 0;
  UINTN ListSize = 0;
  if (Db->ExportPackageLists(Db, Handle, &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL) return 0;
  PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocatePool(ListSize)));
  PoolPtr<Store> Stores(static_cast<Store *>(AllocateZeroPool(kMaxStores * sizeof(Store))));
  if (!List || !Stores) return 0;
  if (EFI_ERROR(Db->ExportPackageLists(Db, Handle, &ListSize,
                                       reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.get())))) {
    return 0;
  }

  UINTN Count = 0;
  ForEachFormOpcode(List.get(), ListSize, [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool) {
    // VARSTORE: header, GUID, VarStoreId, Size, ASCII name.
    if (Code != EFI_IFR_VARSTORE_OP || Len < 23 || Count == kMaxStores) return;
    Store &S = Stores[Count];
    CopyMem(&S.Guid, Op + 2, sizeof(EFI_GUID));
    S.Id = ReadUnaligned16(Op + 18);
    S.Size = ReadUnaligned16(Op + 20);
    UINTN N = 0;
    for (UINTN I = 22; I < Len && Op[I] != 0 && N + 1 < kNameMax; ++I) S.Name[N++] = Op[I];
    S.Name[N] = 0;
    if (N == 0 || S.Size == 0 || IsFlagStore(S.Name) || StoreById(Stores.get(), Count, S.Id) != nullptr) return;
    UINTN Probe = 0;
    if (gRT->GetVariable(S.Name, &S.Guid, nullptr, &Probe, nullptr) == EFI_NOT_FOUND) {
      S.Data = static_cast<UINT8 *>(AllocateZeroPool(S.Size));
    }
    ++Count;
  });

  UINTN Written = 0;
  for (UINTN I = 0; I < Count; ++I) {
    Store &S = Stores[I];
    if (S.Data == nullptr) continue;
    FillStoreDefaults(List.get(), ListSize, S.Id, S.Data, S.Size);
    if (!EFI_ERROR(gRT->SetVariable(S.Name, &S.Guid, KZ_VAR_NV_BS_RT, S.Size, S.Data))) ++Written;
    FreePool(S.Data);
  }
  return Written;
}
