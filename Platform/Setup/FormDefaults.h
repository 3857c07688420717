// The standard defaults of a form set's questions, read from its IFR bytes alone (no services),
// so that the platform's first-boot defaults and the host tests share one reading.
#pragma once

#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Uefi/Hii.h"

// Writes into Data (Size bytes of store VarStoreId, zeroed by the caller) the standard defaults
// of the questions bound to that store in the forms packages among Packages: HII packages back
// to back (a package list after its header, or a compiled forms array after its length).
// A one-of without a default takes its first option, as the browser's standard default does:
// 0 need not be one of its values.
VOID FillStoreDefaults(const UINT8 *Packages, UINTN PackagesSize, UINT16 VarStoreId, UINT8 *Data, UINTN Size);

// Calls Op(Code, Bytes, Length, OpensScope) for each opcode of every forms package among them.
template <typename F> VOID ForEachFormOpcode(const UINT8 *Packages, UINTN PackagesSize, F Op) {
  for (UINTN P = 0; P + 4 <= PackagesSize;) {
    UINT32 Word = ReadUnaligned32(Packages + P);
    UINTN Len = Word & 0xFFFFFF;
    UINT8 Type = static_cast<UINT8>(Word >> 24);
    if (Len < 4 || Len > PackagesSize - P) return;
    if (Type == EFI_HII_PACKAGE_FORMS) {
      for (UINTN O = P + 4; O + 2 <= P + Len;) {
        UINTN OpLen = Packages[O + 1] & 0x7F;
        if (OpLen < 2 || OpLen > P + Len - O) return;
        Op(Packages[O], Packages + O, OpLen, (Packages[O + 1] & 0x80) != 0);
        O += OpLen;
      }
    }
    P += Len;
  }
}
