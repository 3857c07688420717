#include "StoreDefaults.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Uefi/Ifr.h"

namespace {

constexpr UINTN kMaxStores = 128;
constexpr UINTN kMaxNesting = 32;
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

struct Question {
  UINT16 VarStoreId;
  UINT16 Offset;
  UINT8 Width;  // 0: not a value question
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

UINT8 WidthOfType(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    default: return 0;
  }
}

// Value bytes at V (Avail of them) become the question's default, little-endian, cut to its width.
VOID SetDefault(Store *Stores, UINTN Count, const Question &Q, const UINT8 *V, UINTN Avail, UINT8 ValueWidth) {
  Store *S = StoreById(Stores, Count, Q.VarStoreId);
  if (S == nullptr || S->Data == nullptr || Q.Width == 0 || ValueWidth == 0) return;
  if (static_cast<UINTN>(Q.Offset) + Q.Width > S->Size) return;
  for (UINTN I = 0; I < Q.Width; ++I) S->Data[Q.Offset + I] = (I < ValueWidth && I < Avail) ? V[I] : 0;
}

// Calls Op(Code, Bytes, Length) for each opcode of every forms package in the list.
template <typename F> VOID ForEachOpcode(const UINT8 *List, UINTN ListSize, F Op) {
  for (UINTN P = sizeof(EFI_HII_PACKAGE_LIST_HEADER); P + 4 <= ListSize;) {
    UINT32 Word = ReadUnaligned32(List + P);
    UINTN Len = Word & 0xFFFFFF;
    UINT8 Type = static_cast<UINT8>(Word >> 24);
    if (Len < 4 || Len > ListSize - P) return;
    if (Type == EFI_HII_PACKAGE_FORMS) {
      for (UINTN O = P + 4; O + 2 <= P + Len;) {
        UINTN OpLen = List[O + 1] & 0x7F;
        if (OpLen < 2 || OpLen > P + Len - O) return;
        Op(List[O], List + O, OpLen, (List[O + 1] & 0x80) != 0);
        O += OpLen;
      }
    }
    P += Len;
  }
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
  ForEachOpcode(List.get(), ListSize, [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool) {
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

  // Questions open a scope whose DEFAULT and ONE_OF_OPTION children carry their defaults.
  Question Scopes[kMaxNesting] = {};
  UINTN Depth = 0;
  ForEachOpcode(List.get(), ListSize, [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool Scope) {
    if (Code == EFI_IFR_END_OP) {
      if (Depth > 0) --Depth;
      return;
    }
    Question Q = {};
    if ((Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_NUMERIC_OP || Code == EFI_IFR_CHECKBOX_OP) && Len >= 14) {
      Q.VarStoreId = ReadUnaligned16(Op + 8);
      Q.Offset = ReadUnaligned16(Op + 10);
      Q.Width = Code == EFI_IFR_CHECKBOX_OP ? 1 : static_cast<UINT8>(1u << (Op[13] & 3));
      if (Code == EFI_IFR_CHECKBOX_OP && (Op[13] & EFI_IFR_CHECKBOX_DEFAULT) != 0) {
        const UINT8 On = 1;
        SetDefault(Stores.get(), Count, Q, &On, 1, 1);
      }
    } else if (Depth > 0 && Depth <= kMaxNesting && Scopes[Depth - 1].Width != 0) {
      const Question &Owner = Scopes[Depth - 1];
      if (Code == EFI_IFR_ONE_OF_OPTION_OP && Len >= 7 && (Op[4] & EFI_IFR_OPTION_DEFAULT) != 0) {
        SetDefault(Stores.get(), Count, Owner, Op + 6, Len - 6, WidthOfType(Op[5]));
      } else if (Code == EFI_IFR_DEFAULT_OP && Len >= 6 && ReadUnaligned16(Op + 2) == 0) {
        SetDefault(Stores.get(), Count, Owner, Op + 5, Len - 5, WidthOfType(Op[4]));
      }
    }
    if (Scope) {
      if (Depth < kMaxNesting) Scopes[Depth] = Q;
      ++Depth;
    }
  });

  UINTN Written = 0;
  for (UINTN I = 0; I < Count; ++I) {
    Store &S = Stores[I];
    if (S.Data == nullptr) continue;
    if (!EFI_ERROR(gRT->SetVariable(S.Name, &S.Guid, KZ_VAR_NV_BS_RT, S.Size, S.Data))) ++Written;
    FreePool(S.Data);
  }
  return Written;
}
