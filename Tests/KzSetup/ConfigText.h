// Configuration-string pieces as the routing layer writes them: bytes as lower-case hex (a value
// last byte first), and a name as four hex digits per UTF-16 unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace setuptest {

inline std::u16string HexBytes(const void *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::u16string s;
  auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// A VALUE= field: the bytes last to first.
inline std::u16string ValueHex(const void *p, size_t n) {
  std::u16string s;
  for (size_t i = n; i-- > 0;) s += HexBytes(static_cast<const uint8_t *>(p) + i, 1);
  return s;
}

inline std::u16string NameHex(std::u16string_view name) {
  static const char *d = "0123456789abcdef";
  std::u16string s;
  for (char16_t c : name)
    for (int shift = 12; shift >= 0; shift -= 4) s += d[(c >> shift) & 15];
  return s;
}

}  // namespace setuptest
