// Byte builders for stored load options and device paths, written independently of the code
// under test; shared by the boot-option library's tests and the Boot Menu's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "HostModel/HostModel.h"
#include "Kz/LoadOption.h"

namespace loadoptionbytes {

using kzhost::Bytes;

inline void Put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes U16Array(std::initializer_list<uint16_t> values) {
  Bytes b;
  for (auto v : values) Put16(b, v);
  return b;
}

// Device paths assembled node by node.
inline Bytes Node(uint8_t type, uint8_t sub, const Bytes &payload = {}) {
  Bytes b = {type, sub, 0, 0};
  size_t len = 4 + payload.size();
  b[2] = static_cast<uint8_t>(len);
  b[3] = static_cast<uint8_t>(len >> 8);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes EndNode() { return Node(0x7F, 0xFF); }
inline Bytes PathOf(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (auto &n : nodes) b.insert(b.end(), n.begin(), n.end());
  Bytes e = EndNode();
  b.insert(b.end(), e.begin(), e.end());
  return b;
}
inline Bytes Ipv4() { return Node(3, 12, Bytes(23, 0)); }
inline Bytes Ipv6() { return Node(3, 13, Bytes(56, 0)); }

// EFI_LOAD_OPTION image, with the maker trailer when Flags is given.
inline Bytes StoredOption(uint32_t attributes, std::u16string_view description, const Bytes &path,
                          const Bytes &optional = {}, std::optional<uint32_t> flags = std::nullopt) {
  Bytes b;
  Put32(b, attributes);
  Put16(b, static_cast<uint16_t>(path.size()));
  Bytes d = kzhost::Utf16Bytes(description);
  b.insert(b.end(), d.begin(), d.end());
  b.insert(b.end(), path.begin(), path.end());
  b.insert(b.end(), optional.begin(), optional.end());
  if (flags) {
    Put32(b, *flags);
    Put32(b, KZ_OPTION_SIGNATURE);
  }
  return b;
}

}  // namespace loadoptionbytes
