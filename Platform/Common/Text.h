// Small CHAR16 helpers for the platform stand-ins. Kept apart from the Kit so the platform
// pieces do not depend on what the modules' library offers.
#pragma once

#include "Uefi/UefiBase.h"

namespace kzp {

inline UINTN StrLen(const CHAR16 *s) {
  UINTN n = 0;
  if (s) {
    while (s[n]) ++n;
  }
  return n;
}

// A fixed-capacity CHAR16 line builder; overflowing text is dropped, the buffer stays terminated.
template <UINTN N> struct TextBuf {
  CHAR16 Buf[N];
  UINTN Len = 0;
  TextBuf() { Buf[0] = 0; }
  TextBuf &Ch(CHAR16 c) {
    if (Len + 1 < N) {
      Buf[Len++] = c;
      Buf[Len] = 0;
    }
    return *this;
  }
  TextBuf &Str(const CHAR16 *s) {
    while (s && *s) Ch(*s++);
    return *this;
  }
  TextBuf &Ascii(const char *s) {
    while (s && *s) Ch(static_cast<CHAR16>(static_cast<unsigned char>(*s++)));
    return *this;
  }
  TextBuf &Dec(UINT64 v) {
    CHAR16 tmp[21];
    int i = 0;
    do {
      tmp[i++] = static_cast<CHAR16>(u'0' + v % 10);
      v /= 10;
    } while (v);
    while (i) Ch(tmp[--i]);
    return *this;
  }
  TextBuf &Hex(UINT64 v, int digits = 0) {
    CHAR16 tmp[16];
    int i = 0;
    do {
      tmp[i++] = u"0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v || i < digits);
    while (i) Ch(tmp[--i]);
    return *this;
  }
  TextBuf &Guid(const EFI_GUID &g) {
    Hex(g.Data1, 8).Ch(u'-').Hex(g.Data2, 4).Ch(u'-').Hex(g.Data3, 4).Ch(u'-');
    for (int i = 0; i < 8; ++i) {
      if (i == 2) Ch(u'-');
      Hex(g.Data4[i], 2);
    }
    return *this;
  }
  const CHAR16 *Get() const { return Buf; }
};

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case) from 36 ASCII bytes.
inline bool ParseGuid(const char *s, UINTN len, EFI_GUID *out) {
  if (len < 36) return false;
  UINT8 bytes[16];
  UINTN b = 0;
  for (UINTN i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = s[i + k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes[b++] = static_cast<UINT8>(v);
    i += 2;
  }
  out->Data1 = (UINT32(bytes[0]) << 24) | (UINT32(bytes[1]) << 16) | (UINT32(bytes[2]) << 8) | bytes[3];
  out->Data2 = static_cast<UINT16>((bytes[4] << 8) | bytes[5]);
  out->Data3 = static_cast<UINT16>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace kzp
