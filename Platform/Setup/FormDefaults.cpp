#include "FormDefaults.h"

#include "Uefi/Ifr.h"

namespace {

constexpr UINTN kMaxNesting = 32;

// An open scope; for a value question, where it stores and how far its defaults have come.
struct Scope {
  UINT16 Offset;
  UINT8 Width;        // 0: not a value question of the store being filled
  BOOLEAN Defaulted;  // an explicit default was seen
  BOOLEAN ByOpcode;   // ... a DEFAULT opcode, which outranks a flagged option
  BOOLEAN HasOption;  // the first option was seen
};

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

// Value bytes at V (Avail of them) become the question's value, little-endian, cut to its width.
VOID Put(UINT8 *Data, UINTN Size, const Scope &Q, const UINT8 *V, UINTN Avail, UINT8 ValueWidth) {
  if (Q.Width == 0 || ValueWidth == 0 || static_cast<UINTN>(Q.Offset) + Q.Width > Size) return;
  for (UINTN I = 0; I < Q.Width; ++I) Data[Q.Offset + I] = (I < ValueWidth && I < Avail) ? V[I] : 0;
}

}  // namespace

VOID FillStoreDefaults(const UINT8 *Packages, UINTN PackagesSize, UINT16 VarStoreId, UINT8 *Data, UINTN Size) {
  if (Packages == nullptr || Data == nullptr) return;
  // Questions open a scope whose DEFAULT and ONE_OF_OPTION children carry their defaults. Where
  // questions share bytes, the last in package order decides, as in the browser's defaults.
  Scope Scopes[kMaxNesting] = {};
  UINTN Depth = 0;
  ForEachFormOpcode(Packages, PackagesSize, [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool Opens) {
    if (Code == EFI_IFR_END_OP) {
      if (Depth > 0) --Depth;
      return;
    }
    Scope Q = {};
    if ((Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_NUMERIC_OP || Code == EFI_IFR_CHECKBOX_OP) && Len >= 14 &&
        ReadUnaligned16(Op + 8) == VarStoreId) {
      Q.Offset = ReadUnaligned16(Op + 10);
      Q.Width = Code == EFI_IFR_CHECKBOX_OP ? 1 : static_cast<UINT8>(1u << (Op[13] & 3));
      // Off unless flagged: a later checkbox on bytes an earlier one-of shares has the last word.
      if (Code == EFI_IFR_CHECKBOX_OP) {
        const UINT8 On = (Op[13] & EFI_IFR_CHECKBOX_DEFAULT) != 0 ? 1 : 0;
        Put(Data, Size, Q, &On, 1, 1);
      }
    } else if (Depth > 0 && Depth <= kMaxNesting && Scopes[Depth - 1].Width != 0) {
      Scope &Owner = Scopes[Depth - 1];
      if (Code == EFI_IFR_ONE_OF_OPTION_OP && Len >= 7) {
        BOOLEAN Flagged = (Op[4] & EFI_IFR_OPTION_DEFAULT) != 0;
        if (!Owner.ByOpcode && (Flagged || (!Owner.HasOption && !Owner.Defaulted)))
          Put(Data, Size, Owner, Op + 6, Len - 6, WidthOfType(Op[5]));
        Owner.HasOption = TRUE;
        Owner.Defaulted |= Flagged;
      } else if (Code == EFI_IFR_DEFAULT_OP && Len >= 6 && ReadUnaligned16(Op + 2) == 0) {
        Put(Data, Size, Owner, Op + 5, Len - 5, WidthOfType(Op[4]));
        Owner.Defaulted = Owner.ByOpcode = TRUE;
      }
    }
    if (Opens) {
      if (Depth < kMaxNesting) Scopes[Depth] = Q;
      ++Depth;
    }
  });
}
