// UTF-8 and UCS-2 (the HII string packages' encoding), for the forms compiler and whatever
// reads the packages it writes.
#pragma once

#include <cstdint>
#include <string>

namespace kzforms {

// false for malformed UTF-8 and for characters outside the BMP, which UCS-2 cannot carry.
inline bool Utf8ToUcs2(const std::string &in, std::u16string &out) {
  out.clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = in[i];
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else return false;  // outside the BMP: UCS-2 cannot carry it
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; k++) {
      unsigned char d = in[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    out.push_back(static_cast<char16_t>(cp));
    i += n;
  }
  return true;
}

inline std::string Ucs2ToUtf8(const std::u16string &in) {
  std::string out;
  for (char16_t ch : in) {
    uint32_t c = ch;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace kzforms
