// CHAR16 and CHAR8 string helpers. Sizes called "Max" count characters including the NUL;
// the *S functions never write past them and report truncation instead of truncating silently.
#pragma once

#include "Kit.h"

UINTN StrLen(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);  // bytes, including the NUL
// Length of a string that may lack its NUL within MaxLen characters (then MaxLen).
UINTN StrnLenS(const CHAR16 *String, UINTN MaxLen);
INTN StrCmp(const CHAR16 *A, const CHAR16 *B);
INTN StrnCmp(const CHAR16 *A, const CHAR16 *B, UINTN Length);
INTN StriCmp(const CHAR16 *A, const CHAR16 *B);  // ASCII letters fold, nothing else

// EFI_INVALID_PARAMETER for NULL pointers or DestMax 0; EFI_BUFFER_TOO_SMALL when the result
// and its NUL do not fit in DestMax characters. A failed copy leaves Destination empty (when
// DestMax > 0); a failed concatenation leaves it unchanged. StrCatS answers EFI_BAD_BUFFER_SIZE
// when Destination has no NUL within DestMax.
EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);

// First occurrence of SearchString in String, or NULL. An empty SearchString matches at String.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);
// Pool copies; the caller owns the result (NULL when out of memory or String is NULL).
CHAR16 *StrDup(const CHAR16 *String);
CHAR16 *AllocateCopyString(const CHAR16 *String);
CHAR8 *AsciiStrDup(const CHAR8 *String);

UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxLen);
INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B);
INTN AsciiStrnCmp(const CHAR8 *A, const CHAR8 *B, UINTN Length);
INTN AsciiStriCmp(const CHAR8 *A, const CHAR8 *B);
EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);

// Same error rules as StrCpyS. Characters above 0xFF become '?' in the ASCII copy.
EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

// Leading blanks are skipped, digits are read up to the first other character; overflow gives
// MAX_UINTN. StrHexToUintn accepts an optional "0x"/"0X".
UINTN StrDecimalToUintn(const CHAR16 *String);
UINTN StrHexToUintn(const CHAR16 *String);
// Strict forms: EFI_INVALID_PARAMETER when no digit is found, EFI_UNSUPPORTED on overflow;
// *EndPointer (optional) receives the first unread character.
EFI_STATUS StrDecimalToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
EFI_STATUS StrHexToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);

CHAR16 CharToUpper(CHAR16 Char);
CHAR8 AsciiCharToUpper(CHAR8 Char);

#define MAX_UINTN ((UINTN) ~(UINTN)0)
