// The print formatter. Formats: %s (CHAR16 *), %a (CHAR8 *), %c, %d %i %u %x %X, %p, %g
// (EFI_GUID *, 8-4-4-4-12), %r (EFI_STATUS as text), %%. Flags '-' (left-justify) and '0';
// a width, or '*' to take it from the arguments; '.' precision limits %s/%a. 'l', 'll' or 'L'
// make an integer argument 64-bit, otherwise it is 32-bit. Hexadecimal digits are upper case
// for both %x and %X. A NULL %s/%a prints "<null string>", a NULL %g "<null guid>".
//
// Output is always NUL-terminated when there is room for one character; nothing is written past
// BufferSize (in bytes). The return value is the number of characters written without the NUL.
#pragma once

#include <stdarg.h>

#include "Kit.h"

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker);
UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);

// Length in characters of what Format would produce, without the NUL.
UINTN UnicodeSPrintLength(const CHAR16 *Format, ...);
UINTN UnicodeVSPrintLength(const CHAR16 *Format, va_list Marker);

// Pool results owned by the caller; NULL when out of memory.
CHAR16 *PoolPrint(const CHAR16 *Format, ...);
CHAR16 *VPoolPrint(const CHAR16 *Format, va_list Marker);
// Old (may be NULL) followed by the formatted text, in a new pool string. Old is freed in every
// case, also when the new string cannot be allocated, so `S = CatSPrint(S, ...)` never leaks.
CHAR16 *CatSPrint(CHAR16 *Old, const CHAR16 *Format, ...);

// The text %r prints for a status ("Success", "Not Found", ...); NULL for an unknown value.
const CHAR16 *StatusToText(EFI_STATUS Status);
