/*
 * A printf-style formatter whose one template, Format, walks a format string of either character
 * width, parses each conversion and sends every character to a Sink. The Sink stores what fits and
 * counts everything, so the same code prints, truncates and measures. The public functions differ
 * mainly in the Sink they set up. The pool variants measure first, allocate exactly that much and
 * format again, which is why each pass works on its own copy of the argument list.
 */
#include "Print.h"

#include "Memory.h"
#include "String.h"

namespace {

// Collects output into a CHAR16 or CHAR8 buffer of Cap characters (NUL included), counting what
// would have been written beyond it.
struct Sink {
  // One of Wide and Narrow is set when printing. Both are null when measuring, which works only
  // because Cap is then 0 and nothing is stored.
  CHAR16 *Wide;
  CHAR8 *Narrow;
  UINTN Cap;
  UINTN Total;

  void Put(UINT32 C) {
    // Written as an addition because Cap - 1 would wrap when Cap is 0. With Cap 4, indexes 0 to 2
    // take characters and index 3 stays free for the NUL.
    if (Total + 1 < Cap) {
      if (Wide != nullptr) Wide[Total] = static_cast<CHAR16>(C);
      else Narrow[Total] = static_cast<CHAR8>(C);
    }
    ++Total;
  }
  // A zero or negative N writes nothing, so callers can pass a padding count without checking it.
  void Repeat(UINT32 C, INTN N) {
    while (N-- > 0) Put(C);
  }
  // Terminates the text and returns the characters stored, not those asked for: Cap 4 after ten
  // characters gives 3.
  UINTN Finish() {
    if (Cap == 0) return 0;
    UINTN End = Total < Cap - 1 ? Total : Cap - 1;
    if (Wide != nullptr) Wide[End] = 0;
    else Narrow[End] = 0;
    return End;
  }
};

// Going through UINT8 stops sign extension, so byte 0xE9 stays 0xE9 where CHAR8 is signed.
UINT32 Code(CHAR8 C) { return static_cast<UINT8>(C); }
UINT32 Code(CHAR16 C) { return C; }

struct Conversion {
  bool Left = false;
  bool Zero = false;
  UINTN Width = 0;
  // MAX_UINTN means that no precision was given, so a string runs to its NUL.
  UINTN Precision = MAX_UINTN;
};

// Indexed by the status code without its error bit, so the order is fixed and the null entries
// must stay to keep later texts in place.
const CHAR16 *const kStatusErrors[] = {nullptr,
                                       u"Load Error",
                                       u"Invalid Parameter",
                                       u"Unsupported",
                                       u"Bad Buffer Size",
                                       u"Buffer Too Small",
                                       u"Not Ready",
                                       u"Device Error",
                                       u"Write Protected",
                                       u"Out of Resources",
                                       u"Volume Corrupt",
                                       u"Volume Full",
                                       u"No Media",
                                       u"Media changed",
                                       u"Not Found",
                                       u"Access Denied",
                                       u"No Response",
                                       u"No mapping",
                                       u"Time out",
                                       u"Not started",
                                       u"Already started",
                                       u"Aborted",
                                       u"ICMP Error",
                                       u"TFTP Error",
                                       u"Protocol Error",
                                       u"Incompatible Version",
                                       u"Security Violation",
                                       u"CRC Error",
                                       u"End of Media",
                                       nullptr,
                                       nullptr,
                                       u"End of File",
                                       u"Invalid Language",
                                       u"Compromised Data"};
// Indexed by the status value itself, with success at 0.
const CHAR16 *const kStatusWarnings[] = {u"Success", u"Warning Unknown Glyph", u"Warning Delete Failure",
                                         u"Warning Write Failure", u"Warning Buffer Too Small"};

// Text of one string argument, either width, padded to Conversion.Width.
template <class C> void PutString(Sink &Out, const C *S, const Conversion &F) {
  static const CHAR8 kNull[] = "<null string>";
  if (S == nullptr) {
    PutString(Out, kNull, F);
    return;
  }
  // The precision is tested before the character is read, so an array without a NUL can be printed
  // when the precision bounds it.
  UINTN N = 0;
  while (N < F.Precision && S[N] != 0) ++N;
  // Signed on purpose: text longer than the width gives a negative count, which Repeat ignores.
  INTN Pad = static_cast<INTN>(F.Width) - static_cast<INTN>(N);
  if (!F.Left) Out.Repeat(u' ', Pad);
  for (UINTN I = 0; I < N; ++I) Out.Put(Code(S[I]));
  if (F.Left) Out.Repeat(u' ', Pad);
}

void PutNumber(Sink &Out, UINT64 Value, bool Negative, UINT32 Base, const Conversion &F) {
  // Digits are collected lowest first and printed in reverse. The largest 64-bit value needs 20
  // decimal digits, so 24 are enough for bases 10 and 16. The loop runs at least once, so zero
  // prints as 0.
  CHAR8 Digits[24];
  UINTN N = 0;
  do {
    UINT32 D = static_cast<UINT32>(Value % Base);
    Digits[N++] = static_cast<CHAR8>(D < 10 ? '0' + D : 'A' + D - 10);
    Value /= Base;
  } while (Value != 0);
  // The sign takes one column of the width. For -42 in width 6 the padding is 3, giving "-42   "
  // when left-aligned, "-00042" with zeros and "   -42" otherwise. Left alignment wins over the
  // zero flag, and precision has no effect on numbers.
  INTN Pad = static_cast<INTN>(F.Width) - static_cast<INTN>(N) - (Negative ? 1 : 0);
  if (F.Left) {
    if (Negative) Out.Put('-');
    while (N) Out.Put(Digits[--N]);
    Out.Repeat(' ', Pad);
  } else if (F.Zero) {
    if (Negative) Out.Put('-');
    Out.Repeat('0', Pad);
    while (N) Out.Put(Digits[--N]);
  } else {
    Out.Repeat(' ', Pad);
    if (Negative) Out.Put('-');
    while (N) Out.Put(Digits[--N]);
  }
}

// Prints exactly Digits digits, highest first, so 0x1A with 4 digits comes out as 001A.
void PutHex(Sink &Out, UINT64 Value, UINTN Digits) {
  while (Digits--) {
    UINT32 D = static_cast<UINT32>(Value >> (Digits * 4)) & 0xF;
    Out.Put(D < 10 ? '0' + D : 'A' + D - 10);
  }
}

// Read byte-wise: GUIDs inside device paths and packages are unaligned.
void PutGuid(Sink &Out, const VOID *Guid, const Conversion &F) {
  if (Guid == nullptr) {
    PutString(Out, "<null guid>", F);
    return;
  }
  const UINT8 *G = static_cast<const UINT8 *>(Guid);
  // The first three fields are little-endian numbers, so bytes 78 56 34 12 print as 12345678,
  // while the last eight bytes print in stored order. Width applies only to the null text above.
  PutHex(Out, ReadUnaligned32(G), 8);
  Out.Put('-');
  PutHex(Out, ReadUnaligned16(G + 4), 4);
  Out.Put('-');
  PutHex(Out, ReadUnaligned16(G + 6), 4);
  Out.Put('-');
  PutHex(Out, G[8], 2);
  PutHex(Out, G[9], 2);
  Out.Put('-');
  for (int I = 10; I < 16; ++I) PutHex(Out, G[I], 2);
}

void PutStatus(Sink &Out, EFI_STATUS Status, const Conversion &F) {
  const CHAR16 *Text = StatusToText(Status);
  if (Text != nullptr) {
    PutString(Out, Text, F);
  } else {
    // A status without a text prints as bare hex. The fresh Conversion drops the caller's width
    // and flags.
    Conversion Hex;
    PutNumber(Out, Status, false, 16, Hex);
  }
}

template <class C> void Format(Sink &Out, const C *Fmt, va_list Args) {
  if (Fmt == nullptr) return;
  for (; *Fmt != 0; ++Fmt) {
    if (*Fmt != '%') {
      Out.Put(Code(*Fmt));
      continue;
    }
    // Start stays on the percent sign so that an unknown conversion can be echoed whole.
    const C *Start = Fmt++;
    Conversion F;
    // Flags may come in any order. Comma, space and plus are accepted but change nothing.
    for (;; ++Fmt) {
      if (*Fmt == '-') F.Left = true;
      else if (*Fmt == '0') F.Zero = true;
      else if (*Fmt == ',' || *Fmt == ' ' || *Fmt == '+') continue;
      else break;
    }
    if (*Fmt == '*') {
      INT32 W = va_arg(Args, INT32);
      // A negative width argument means left alignment in that many columns, so -8 acts like
      // "%-8".
      if (W < 0) {
        F.Left = true;
        W = -W;
      }
      F.Width = static_cast<UINTN>(W);
      ++Fmt;
    } else {
      while (*Fmt >= '0' && *Fmt <= '9') F.Width = F.Width * 10 + (*Fmt++ - '0');
    }
    if (*Fmt == '.') {
      ++Fmt;
      // A dot without digits means precision 0, so "%.s" prints no text. A negative precision
      // argument counts as none given.
      F.Precision = 0;
      if (*Fmt == '*') {
        INT32 P = va_arg(Args, INT32);
        F.Precision = P < 0 ? MAX_UINTN : static_cast<UINTN>(P);
        ++Fmt;
      } else {
        while (*Fmt >= '0' && *Fmt <= '9') F.Precision = F.Precision * 10 + (*Fmt++ - '0');
      }
    }
    // Widths beyond any buffer only waste time; the sink truncates anyway.
    if (F.Width > 0x10000) F.Width = 0x10000;
    // One or more l letters select a 64-bit argument for d, i, u and x. The modifier must match
    // what the caller passed, or the wrong argument size is read.
    bool Long = false;
    while (*Fmt == 'l' || *Fmt == 'L') {
      Long = true;
      ++Fmt;
    }
    switch (*Fmt) {
      // The letter decides the string's width, not the format's: s takes CHAR16 and a takes CHAR8
      // in both the wide and the narrow printers.
      case 's': PutString(Out, va_arg(Args, const CHAR16 *), F); break;
      case 'a': PutString(Out, va_arg(Args, const CHAR8 *), F); break;
      case 'c': {
        // The character arrives promoted to int and becomes a one-character string so that width
        // and alignment apply. A zero character prints only the padding.
        CHAR16 Ch[2] = {static_cast<CHAR16>(va_arg(Args, int)), 0};
        F.Precision = 1;
        PutString(Out, Ch, F);
        break;
      }
      case 'd':
      case 'i': {
        INT64 V = Long ? va_arg(Args, INT64) : va_arg(Args, INT32);
        // Negating as unsigned also works for the lowest INT64, whose magnitude of 2^63 does not
        // fit a signed value.
        UINT64 Mag = V < 0 ? 0 - static_cast<UINT64>(V) : static_cast<UINT64>(V);
        PutNumber(Out, Mag, V < 0, 10, F);
        break;
      }
      case 'u': PutNumber(Out, Long ? va_arg(Args, UINT64) : va_arg(Args, UINT32), false, 10, F); break;
      case 'x':
      case 'X': PutNumber(Out, Long ? va_arg(Args, UINT64) : va_arg(Args, UINT32), false, 16, F); break;
      case 'p': {
        // Pointers use their own settings, 16 digits with leading zeros, whatever flags or width
        // the format gives.
        Conversion P;
        P.Zero = true;
        P.Width = 16;
        PutNumber(Out, reinterpret_cast<UINTN>(va_arg(Args, VOID *)), false, 16, P);
        break;
      }
      case 'g': PutGuid(Out, va_arg(Args, const VOID *), F); break;
      case 'r': PutStatus(Out, va_arg(Args, EFI_STATUS), F); break;
      case '%': Out.Put('%'); break;
      case 0:
        // A lone '%' at the end prints as itself.
        Out.Put('%');
        return;
      default:
        // Unknown conversion: print it verbatim rather than consume an argument.
        for (const C *P = Start; P <= Fmt; ++P) Out.Put(Code(*P));
        break;
    }
  }
}

}  // namespace

const CHAR16 *StatusToText(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    // Removing the error bit leaves the table index. Numbers past the end and gaps both give null,
    // which PutStatus turns into hex.
    UINTN Code = Status & ~EFI_ERROR_BIT;
    return Code < sizeof(kStatusErrors) / sizeof(kStatusErrors[0]) ? kStatusErrors[Code] : nullptr;
  }
  return Status < sizeof(kStatusWarnings) / sizeof(kStatusWarnings[0]) ? kStatusWarnings[Status] : nullptr;
}

UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker) {
  if (Buffer == nullptr) return 0;
  // BufferSize counts bytes, and an odd last byte is left out: 9 bytes hold 4 characters, NUL
  // included.
  Sink Out{Buffer, nullptr, BufferSize / sizeof(CHAR16), 0};
  if (Out.Cap == 0) return 0;
  va_list Args;
  // Formatting uses up the copy, so the caller's Marker can serve another pass. The call below is
  // qualified because the parameter named Format hides the template.
  va_copy(Args, Marker);
  ::Format(Out, Format, Args);
  va_end(Args);
  return Out.Finish();
}

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN N = UnicodeVSPrint(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return N;
}

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker) {
  if (Buffer == nullptr || BufferSize == 0) return 0;
  Sink Out{nullptr, Buffer, BufferSize, 0};
  va_list Args;
  va_copy(Args, Marker);
  ::Format(Out, Format, Args);
  va_end(Args);
  return Out.Finish();
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN N = AsciiVSPrint(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return N;
}

UINTN UnicodeVSPrintLength(const CHAR16 *Format, va_list Marker) {
  // With Cap 0 the Sink only counts. The result leaves out the NUL, so a buffer needs one
  // character more.
  Sink Out{nullptr, nullptr, 0, 0};
  va_list Args;
  va_copy(Args, Marker);
  ::Format(Out, Format, Args);
  va_end(Args);
  return Out.Total;
}

UINTN UnicodeSPrintLength(const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  UINTN N = UnicodeVSPrintLength(Format, Args);
  va_end(Args);
  return N;
}

namespace {

// Old's text, then the formatted text, in one new pool string.
CHAR16 *Concat(const CHAR16 *Old, const CHAR16 *Format, va_list Marker) {
  // Old is null when a new string is started, and its length must then come out as 0.
  UINTN OldLen = StrLen(Old);
  UINTN AddLen = UnicodeVSPrintLength(Format, Marker);
  // Appending "x=7" to "ab" gives 2 + 3 + 1 = 6 characters. The second pass starts at index 2 with
  // room for 4, so nothing is cut off.
  UINTN Chars = OldLen + AddLen + 1;
  CHAR16 *New = static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16)));
  if (New == nullptr) return nullptr;
  if (OldLen != 0) CopyMem(New, Old, OldLen * sizeof(CHAR16));
  UnicodeVSPrint(New + OldLen, (AddLen + 1) * sizeof(CHAR16), Format, Marker);
  return New;
}

}  // namespace

CHAR16 *VPoolPrint(const CHAR16 *Format, va_list Marker) { return Concat(nullptr, Format, Marker); }

CHAR16 *PoolPrint(const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  CHAR16 *S = Concat(nullptr, Format, Args);
  va_end(Args);
  return S;
}

CHAR16 *CatSPrint(CHAR16 *Old, const CHAR16 *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  CHAR16 *S = Concat(Old, Format, Args);
  va_end(Args);
  // Old is freed only after formatting, so it may also appear among the arguments. It is freed
  // even when the result is null, so the caller must not use it again.
  FreePool(Old);
  return S;
}
