// "Save Custom Defaults": the browser's current copy of every buffer store any form set in the HII
// database declares, as <name>_CUSTOM_BS; the defaults service keeps them from there.
#include "ConfigHeader.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "SetupDriver.h"
#include "Uefi/Ifr.h"

namespace {

constexpr UINTN kStoreMax = 64;
constexpr UINTN kPackageListHeaderSize = 20;          // GUID and 32-bit length
constexpr UINTN kVarStoreFixedSize = 2 + 16 + 2 + 2;  // header, GUID, id, size; the name follows

struct StoreEntry {
  EFI_GUID Guid;
  CHAR16 Name[KZ_CONFIG_NAME_MAX];
  UINT16 Size;
};

struct StoreList {
  StoreEntry *Entries;  // kStoreMax of them
  UINTN Count;
};

BOOLEAN Known(const StoreList &L, const EFI_GUID *Guid, const CHAR16 *Name) {
  for (UINTN I = 0; I < L.Count; ++I) {
    if (CompareGuid(&L.Entries[I].Guid, Guid) && StrCmp(L.Entries[I].Name, Name) == 0) return TRUE;
  }
  return FALSE;
}

// One VARSTORE opcode of Length bytes; a name that does not end inside it is not a store.
VOID TakeVarStore(StoreList &L, const UINT8 *Op, UINTN Length) {
  if (Length <= kVarStoreFixedSize || L.Count >= kStoreMax) return;
  StoreEntry &E = L.Entries[L.Count];
  CopyMem(&E.Guid, Op + 2, sizeof(EFI_GUID));
  E.Size = ReadUnaligned16(Op + 20);
  UINTN N = 0;
  for (const UINT8 *C = Op + kVarStoreFixedSize; C < Op + Length && *C != 0; ++C) {
    if (N + 1 >= KZ_CONFIG_NAME_MAX) return;
    E.Name[N++] = *C;
  }
  if (Op + kVarStoreFixedSize + N >= Op + Length || N == 0) return;
  E.Name[N] = 0;
  if (!Known(L, &E.Guid, E.Name)) ++L.Count;
}

// The first forms package with a FORM_SET opcode, from that opcode to the package end.
VOID CollectFromList(StoreList &L, const UINT8 *List, UINTN Size) {
  if (Size < kPackageListHeaderSize) return;
  const UINTN ListLength = ReadUnaligned32(List + 16);
  if (ListLength < kPackageListHeaderSize || ListLength > Size) return;
  for (UINTN P = kPackageListHeaderSize; P + 4 <= ListLength;) {
    const UINT32 Word = ReadUnaligned32(List + P);
    const UINTN Len = Word & 0xFFFFFF;
    if (Len < 4 || Len > ListLength - P) return;
    if (static_cast<UINT8>(Word >> 24) == EFI_HII_PACKAGE_FORMS) {
      const UINT8 *End = List + P + Len;
      const UINT8 *Op = List + P + 4;
      while (Op + 2 <= End && Op[0] != EFI_IFR_FORM_SET_OP) {
        const UINTN OpLen = Op[1] & 0x7F;
        if (OpLen < 2 || OpLen > static_cast<UINTN>(End - Op)) return;
        Op += OpLen;
      }
      if (Op + 2 <= End) {
        while (Op + 2 <= End) {
          const UINTN OpLen = Op[1] & 0x7F;
          if (OpLen < 2 || OpLen > static_cast<UINTN>(End - Op)) return;
          if (Op[0] == EFI_IFR_VARSTORE_OP) TakeVarStore(L, Op, OpLen);
          Op += OpLen;
        }
        return;
      }
    }
    P += Len;
  }
}

VOID CollectStores(StoreList &L) {
  EFI_HII_DATABASE_PROTOCOL *Db = gSetup.HiiDatabase;
  if (Db == nullptr) return;
  UINTN Bytes = 0;
  if (Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Bytes, nullptr) != EFI_BUFFER_TOO_SMALL) return;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(Bytes)));
  if (!Handles || EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Bytes, Handles.get()))) return;
  for (UINTN I = 0; I < Bytes / sizeof(EFI_HII_HANDLE); ++I) {
    UINTN Size = 0;
    if (Db->ExportPackageLists(Db, Handles[I], &Size, nullptr) != EFI_BUFFER_TOO_SMALL || Size == 0) continue;
    PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocateZeroPool(Size)));
    if (!List) continue;
    if (EFI_ERROR(Db->ExportPackageLists(Db, Handles[I], &Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.get())))) {
      continue;
    }
    CollectFromList(L, List.get(), Size);
  }
}

// What the user sees of a store: the browser's copy, or, for a store of a form set the browser
// does not hold (OVMF's shows one form set at a time), the variable itself, which then has no
// pending changes. EFI_NOT_FOUND: neither has it.
EFI_STATUS CurrentCopy(const StoreEntry &E, UINT8 *Data) {
  if (!EFI_ERROR(GetBrowserData(&E.Guid, E.Name, Data, E.Size))) return EFI_SUCCESS;
  PoolPtr<UINT8> Stored;
  UINTN Size = 0;
  KZ_TRY(GetVariable2(E.Name, &E.Guid, Stored.outVoid(), &Size));
  if (Size != E.Size) return EFI_NOT_FOUND;  // not this form's store
  CopyMem(Data, Stored.get(), Size);
  return EFI_SUCCESS;
}

}  // namespace

// Every copy is taken before the first is written: a store that cannot be read (other than being
// absent) leaves the earlier snapshots as they were.
VOID SaveCustomDefaults() {
  PoolPtr<StoreEntry> Entries(static_cast<StoreEntry *>(AllocateZeroPool(kStoreMax * sizeof(StoreEntry))));
  PoolPtr<UINT8 *> Copies(static_cast<UINT8 **>(AllocateZeroPool(kStoreMax * sizeof(UINT8 *))));
  if (Entries && Copies) {
    StoreList L = {Entries.get(), 0};
    CollectStores(L);
    BOOLEAN Failed = FALSE;
    for (UINTN I = 0; I < L.Count && !Failed; ++I) {
      Copies[I] = static_cast<UINT8 *>(AllocateZeroPool(L.Entries[I].Size));
      if (Copies[I] == nullptr) {
        Failed = TRUE;
        break;
      }
      const EFI_STATUS Status = CurrentCopy(L.Entries[I], Copies[I]);
      if (Status == EFI_NOT_FOUND) {
        FreePool(Copies[I]);
        Copies[I] = nullptr;
      } else if (EFI_ERROR(Status)) {
        Failed = TRUE;
      }
    }
    for (UINTN I = 0; I < L.Count; ++I) {
      if (Copies[I] == nullptr) continue;
      if (!Failed) {
        const StoreEntry &E = L.Entries[I];
        CHAR16 Name[KZ_CONFIG_NAME_MAX + 16];
        UnicodeSPrint(Name, sizeof Name, u"%s%s", E.Name, u"_CUSTOM_BS");
        gRT->SetVariable(Name, &E.Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, E.Size, Copies[I]);
      }
      FreePool(Copies[I]);
    }
    if (Failed) return;
  }
  CallSetupDefaults(3);
}
