/*
 * Implements the CHAR16 and CHAR8 string calls as thin wrappers over shared templates for
 * measuring, comparing, copying and appending. Unbounded forms pass MAX_UINTN as the limit where
 * bounded ones pass a length. CHAR8 text is compared, and read as a copy source, as UINT8, so
 * bytes from 0x80 up count as 128 to 255 whatever the sign of CHAR8. Number parsing goes through
 * one routine that takes the base.
 */
#include "String.h"

#include "Memory.h"

namespace {

template <class C> UINTN Len(const C *S) {
  UINTN N = 0;
  while (S[N] != 0) ++N;
  return N;
}

// The limit is tested before the character is read, so S[Max] is never touched. A result equal to
// Max means that no NUL was found within it.
template <class C> UINTN LenMax(const C *S, UINTN Max) {
  UINTN N = 0;
  if (S == nullptr) return 0;
  while (N < Max && S[N] != 0) ++N;
  return N;
}

// Both sides become signed before the subtraction, so 'A' against 'B' gives -1 and not a wrapped
// unsigned value.
template <class A, class B> INTN Diff(A X, B Y) { return static_cast<INTN>(X) - static_cast<INTN>(Y); }

// Neither pointer is checked for null here. A Max of 0 compares nothing and gives 0. With Fold,
// lower-case letters are raised first, so 'b' against 'A' gives 66 - 65 = 1.
template <class C> INTN Cmp(const C *A, const C *B, UINTN Max, bool Fold) {
  for (UINTN I = 0; I < Max; ++I) {
    UINT32 X = static_cast<UINT32>(A[I]), Y = static_cast<UINT32>(B[I]);
    if (Fold) {
      if (X >= 'a' && X <= 'z') X -= 'a' - 'A';
      if (Y >= 'a' && Y <= 'z') Y -= 'a' - 'A';
    }
    // X == 0 is reached only with Y equal to it, so both strings end here and the result is 0;
    // without this test the loop would run past the NULs.
    if (X != Y || X == 0) return Diff(X, Y);
  }
  return 0;
}

// Copies at most Length characters of Source; the result must fit with its NUL in DestMax.
template <class D, class S> EFI_STATUS CopyN(D *Dest, UINTN DestMax, const S *Source, UINTN Length) {
  if (Dest == nullptr || Source == nullptr || DestMax == 0) return EFI_INVALID_PARAMETER;
  UINTN N = LenMax(Source, Length);
  // Equality already fails because the NUL needs a slot too: "abc" has N = 3 and needs a DestMax
  // of 4.
  if (N >= DestMax) {
    Dest[0] = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN I = 0; I < N; ++I) {
    UINT32 C = static_cast<UINT32>(Source[I]);
    if (sizeof(D) == 1 && C > 0xFF) C = '?';
    Dest[I] = static_cast<D>(C);
  }
  Dest[N] = 0;
  return EFI_SUCCESS;
}

// Appends at most Length characters of Source. Every check comes before the first write, which is
// what leaves Dest unchanged on failure.
template <class C> EFI_STATUS CatN(C *Dest, UINTN DestMax, const C *Source, UINTN Length) {
  if (Dest == nullptr || Source == nullptr || DestMax == 0) return EFI_INVALID_PARAMETER;
  UINTN Have = LenMax(Dest, DestMax);
  if (Have == DestMax) return EFI_BAD_BUFFER_SIZE;
  UINTN N = LenMax(Source, Length);
  // Have is below DestMax here, so the subtraction cannot wrap. With DestMax 8 and Have 5, three
  // slots remain: two characters and the NUL fit, three characters do not.
  if (N >= DestMax - Have) return EFI_BUFFER_TOO_SMALL;
  for (UINTN I = 0; I < N; ++I) Dest[Have + I] = Source[I];
  Dest[Have + N] = 0;
  return EFI_SUCCESS;
}

// The result for a non-digit, 99, is above both bases in use, so any such character, the NUL
// included, ends the loop in ToUintn. In base 10 the letters end it as well, since they start at
// 10.
UINT32 DigitValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return 99;
}

EFI_STATUS ToUintn(const CHAR16 *String, CHAR16 **End, UINTN *Data, UINT32 Base) {
  if (String == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16 *P = String;
  while (*P == u' ' || *P == u'\t') ++P;
  // The prefix is skipped only if a hexadecimal digit follows it; "0xg" is read as the number 0,
  // with End left at the 'x'. The tests run left to right, so a short string is not read past its
  // NUL.
  if (Base == 16 && P[0] == u'0' && (P[1] == u'x' || P[1] == u'X') && DigitValue(P[2]) < 16) P += 2;
  UINTN Value = 0;
  bool Any = false, Overflow = false;
  for (UINT32 D; (D = DigitValue(*P)) < Base; ++P) {
    Any = true;
    // Checked before multiplying, since the product itself could wrap. Once set, Overflow stays
    // set, yet the remaining digits are still consumed so that End lands behind the whole number.
    if (Value > (MAX_UINTN - D) / Base) Overflow = true;
    Value = Overflow ? MAX_UINTN : Value * Base + D;
  }
  // Without a digit, End goes back to the very start, before any blanks that were skipped.
  if (End != nullptr) *End = const_cast<CHAR16 *>(Any ? P : String);
  *Data = Any ? Value : 0;
  if (!Any) return EFI_INVALID_PARAMETER;
  return Overflow ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

}  // namespace

UINTN StrLen(const CHAR16 *String) { return String == nullptr ? 0 : Len(String); }
UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }
UINTN StrnLenS(const CHAR16 *String, UINTN MaxLen) { return LenMax(String, MaxLen); }
INTN StrCmp(const CHAR16 *A, const CHAR16 *B) { return Cmp(A, B, MAX_UINTN, false); }
INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Length) { return Cmp(A, B, Length, false); }
INTN StriCmp(const CHAR16 *A, const CHAR16 *B) { return Cmp(A, B, MAX_UINTN, true); }

EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyN(Destination, DestMax, Source, MAX_UINTN);
}
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return CopyN(Destination, DestMax, Source, Length);
}
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CatN(Destination, DestMax, Source, MAX_UINTN);
}
EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return CatN(Destination, DestMax, Source, Length);
}

// Compares N characters at each position, the final NUL included. The comparison comes before the
// end test, so an empty SearchString also matches in an empty String.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  if (String == nullptr || SearchString == nullptr) return nullptr;
  UINTN N = Len(SearchString);
  for (const CHAR16 *P = String;; ++P) {
    if (Cmp(P, SearchString, N, false) == 0) return const_cast<CHAR16 *>(P);
    if (*P == 0) return nullptr;
  }
}

CHAR16 *StrDup(const CHAR16 *String) {
  if (String == nullptr) return nullptr;
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(String), String));
}
CHAR16 *AllocateCopyString(const CHAR16 *String) { return StrDup(String); }
CHAR8 *AsciiStrDup(const CHAR8 *String) {
  if (String == nullptr) return nullptr;
  return static_cast<CHAR8 *>(AllocateCopyPool(AsciiStrSize(String), String));
}

UINTN AsciiStrLen(const CHAR8 *String) { return String == nullptr ? 0 : Len(String); }
UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLen(String) + 1; }
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxLen) { return LenMax(String, MaxLen); }
INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B) {
  return Cmp(reinterpret_cast<const UINT8 *>(A), reinterpret_cast<const UINT8 *>(B), MAX_UINTN, false);
}
INTN AsciiStrnCmp(const CHAR8 *A, const CHAR8 *B, UINTN Length) {
  return Cmp(reinterpret_cast<const UINT8 *>(A), reinterpret_cast<const UINT8 *>(B), Length, false);
}
INTN AsciiStriCmp(const CHAR8 *A, const CHAR8 *B) {
  return Cmp(reinterpret_cast<const UINT8 *>(A), reinterpret_cast<const UINT8 *>(B), MAX_UINTN, true);
}
EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyN(Destination, DestMax, reinterpret_cast<const UINT8 *>(Source), MAX_UINTN);
}

EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  return CopyN(Destination, DestMax, reinterpret_cast<const UINT8 *>(Source), MAX_UINTN);
}
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  return CopyN(Destination, DestMax, Source, MAX_UINTN);
}

// The status is dropped: NULL or text without digits gives 0, and "12ab" gives 12.
UINTN StrDecimalToUintn(const CHAR16 *String) {
  UINTN V = 0;
  ToUintn(String, nullptr, &V, 10);
  return V;
}
UINTN StrHexToUintn(const CHAR16 *String) {
  UINTN V = 0;
  ToUintn(String, nullptr, &V, 16);
  return V;
}
EFI_STATUS StrDecimalToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return ToUintn(String, EndPointer, Data, 10);
}
EFI_STATUS StrHexToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return ToUintn(String, EndPointer, Data, 16);
}

CHAR16 CharToUpper(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') ? static_cast<CHAR16>(Char - 32) : Char; }
CHAR8 AsciiCharToUpper(CHAR8 Char) { return (Char >= 'a' && Char <= 'z') ? static_cast<CHAR8>(Char - 32) : Char; }
