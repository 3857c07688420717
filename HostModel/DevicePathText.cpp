// Device paths from and to the text form, for describing machines in tests.
#include <cstring>

#include "Internal.h"

namespace kzhost {
namespace {

// Builds one device path node. The constructor writes type, subtype and two placeholder length
// bytes, the chained calls append little-endian fields, and Done fills in the length. Node(1,
// 1).U8(0).U8(0x1F).Done() gives 01 01 06 00 00 1F.
struct Node {
  Bytes B;
  Node(uint8_t t, uint8_t s) : B{t, s, 0, 0} {}
  Node &U8(uint64_t v) {
    B.push_back(uint8_t(v));
    return *this;
  }
  Node &U16(uint64_t v) {
    for (int i = 0; i < 2; ++i) B.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Node &U32(uint64_t v) {
    for (int i = 0; i < 4; ++i) B.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Node &U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) B.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // Copies the GUID as it lies in memory, the layout DevicePathToText reads back.
  Node &Guid(const EFI_GUID &g) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&g);
    B.insert(B.end(), p, p + 16);
    return *this;
  }
  Node &Raw(const Bytes &b) {
    B.insert(B.end(), b.begin(), b.end());
    return *this;
  }
  // Call this last: the length includes the 4 header bytes and whatever has been appended so far.
  Bytes Done() {
    B[2] = uint8_t(B.size());
    B[3] = uint8_t(B.size() >> 8);
    return B;
  }
};

// Base 0 lets the text choose: "0x10" is 16, "10" is 10 and "010" is octal 8. Missing or
// non-numeric text gives 0.
uint64_t Num(const std::string &s) { return s.empty() ? 0 : strtoull(s.c_str(), nullptr, 0); }

// Characters that are not hex digits are dropped, so separators are allowed, and an odd last digit
// is ignored: "12-34-5" gives 12 34. Write the digits without a 0x prefix, since its 0 would count
// as a digit.
Bytes Hex(const std::string &s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (isxdigit(uint8_t(c))) digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    b.push_back(uint8_t(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

// Splits at separators outside parentheses, so "Pci(0x1,0x0)/USB(0x2,0x0)" split at '/' gives two
// parts with their commas intact. An empty part in the middle is kept, which holds later arguments
// at their positions; an empty one at the end is dropped.
std::vector<std::string> SplitTop(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == sep && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

uint64_t BbsType(const std::string &s) {
  static const std::map<std::string, uint64_t> names = {{"Floppy", 1}, {"HD", 2},  {"CDROM", 3},
                                                        {"PCMCIA", 4}, {"USB", 5}, {"Network", 6}};
  auto it = names.find(s);
  return it != names.end() ? it->second : Num(s);
}

Bytes ParseNode(const std::string &text) {
  size_t open = text.find('(');
  // Text not shaped like name(...) is taken as a file path, so a plain "\EFI\x.efi" needs no
  // File() around it.
  if (open == std::string::npos || text.back() != ')') return FilePathNode(std::u16string(text.begin(), text.end()));
  std::string name = text.substr(0, open);
  std::vector<std::string> a;
  for (auto &x : SplitTop(text.substr(open + 1, text.size() - open - 2), ',')) a.push_back(Trim(x));
  // A missing argument reads as an empty string, which Num turns into 0, so trailing arguments can
  // be left out.
  auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
  if (name == "PciRoot") return Node(2, 1).U32(0x0A0341D0).U32(Num(arg(0))).Done();
  if (name == "PcieRoot") return Node(2, 1).U32(0x0A0841D0).U32(Num(arg(0))).Done();
  if (name == "Acpi") return Node(2, 1).U32(Num(arg(0))).U32(Num(arg(1))).Done();
  // The text gives device then function, while the node stores the function first.
  if (name == "Pci") return Node(1, 1).U8(Num(arg(1))).U8(Num(arg(0))).Done();
  if (name == "Ctrl") return Node(1, 5).U32(Num(arg(0))).Done();
  if (name == "MemoryMapped") return Node(1, 3).U32(Num(arg(0))).U64(Num(arg(1))).U64(Num(arg(2))).Done();
  if (name == "VenHw") return Node(1, 4).Guid(ParseGuid(arg(0))).Raw(Hex(arg(1))).Done();
  if (name == "Sata") return Node(3, 0x12).U16(Num(arg(0))).U16(Num(arg(1))).U16(Num(arg(2))).Done();
  if (name == "Scsi") return Node(3, 2).U16(Num(arg(0))).U16(Num(arg(1))).Done();
  if (name == "USB") return Node(3, 5).U8(Num(arg(0))).U8(Num(arg(1))).Done();
  if (name == "NVMe") {
    Bytes eui = Hex(arg(1));
    // The identifier field is 8 bytes wide: shorter input is padded with zeros, longer input is
    // cut.
    eui.resize(8);
    return Node(3, 0x17).U32(Num(arg(0))).Raw(eui).Done();
  }
  if (name == "MAC") {
    Bytes mac = Hex(arg(0));
    // The address field has a fixed width of 32 bytes, so a 6-byte address is followed by 26
    // zeros. The interface type after it defaults to 1.
    mac.resize(32);
    return Node(3, 11).Raw(mac).U8(a.size() > 1 ? Num(arg(1)) : 1).Done();
  }
  // The arguments are not used for the IP nodes; only type and length are meaningful.
  if (name == "IPv4") return Node(3, 12).Raw(Bytes(23, 0)).Done();
  if (name == "IPv6") return Node(3, 13).Raw(Bytes(56, 0)).Done();
  if (name == "Uri") return Node(3, 24).Raw(Bytes(arg(0).begin(), arg(0).end())).Done();
  if (name == "VenMsg") return Node(3, 10).Guid(ParseGuid(arg(0))).Raw(Hex(arg(1))).Done();
  if (name == "HD") {
    Node n(4, 1);
    // The text order is number, kind, signature, start, size, but the node puts start and size
    // ahead of the signature.
    n.U32(Num(arg(0))).U64(Num(arg(3))).U64(Num(arg(4)));
    if (arg(1) == "GPT") {
      n.Guid(ParseGuid(arg(2))).U8(2).U8(2);
    } else {
      // An MBR signature fills the first 4 of the 16 signature bytes. The two bytes after the
      // field tell the formats apart, 1 and 1 here against 2 and 2 for GPT.
      Bytes sig(16, 0);
      uint32_t s = uint32_t(Num(arg(2)));
      memcpy(sig.data(), &s, 4);
      n.Raw(sig).U8(1).U8(1);
    }
    return n.Done();
  }
  if (name == "CDROM") return Node(4, 2).U32(Num(arg(0))).U64(Num(arg(1))).U64(Num(arg(2))).Done();
  if (name == "VenMedia") return Node(4, 3).Guid(ParseGuid(arg(0))).Raw(Hex(arg(1))).Done();
  if (name == "File") return FilePathNode(std::u16string(arg(0).begin(), arg(0).end()));
  if (name == "FvFile") return FvFileNode(ParseGuid(arg(0)));
  if (name == "Fv") return Node(4, 7).Guid(ParseGuid(arg(0))).Done();
  if (name == "Offset") return Node(4, 8).U32(0).U64(Num(arg(0))).U64(Num(arg(1))).Done();
  if (name == "BBS") {
    Node n(5, 1);
    n.U16(BbsType(arg(0))).U16(Num(arg(2)));
    for (char c : arg(1)) n.U8(uint8_t(c));
    return n.U8(0).Done();
  }
  // The generic form takes type, subtype and raw hex data, matching the fallback that
  // DevicePathToText prints.
  if (name == "Path") return Node(uint8_t(Num(arg(0))), uint8_t(Num(arg(1)))).Raw(Hex(arg(2))).Done();
  // The fault is raised first; the empty result then adds no node to the path.
  KZHOST_FAULT() << "device path text: unknown node " << name;
  return {};
}

const Bytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

Bytes FvFileNode(const EFI_GUID &g) { return Node(4, 6).Guid(g).Done(); }

Bytes FilePathNode(std::u16string_view path) {
  Node n(4, 4);
  for (char16_t c : path) n.U16(c);
  return n.U16(0).Done();
}

Bytes AppendPath(const Bytes &base, const Bytes &nodes) {
  // The last 4 bytes of base are taken to be its end node and dropped, so nodes must come without
  // one. A base shorter than 4 bytes counts as empty.
  Bytes out = base.size() >= 4 ? Bytes(base.begin(), base.end() - 4) : Bytes{};
  out.insert(out.end(), nodes.begin(), nodes.end());
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

Bytes DevicePathFromText(std::string_view text) {
  Bytes out;
  for (auto &part : SplitTop(text, '/')) {
    // Leading or doubled slashes produce no node, and empty text gives a path made of the end node
    // alone.
    if (part.empty()) continue;
    Bytes n = ParseNode(part);
    out.insert(out.end(), n.begin(), n.end());
  }
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *dp) {
  // The size check comes first because the walk below trusts the node lengths.
  if (!DevicePathSize(dp)) return "<malformed>";
  std::string out;
  char buf[160];
  for (auto *n = dp; !IsEnd(n); n = NextNode(n)) {
    // Offsets in the branches count from the data after the 4-byte header. Each branch that reads
    // fixed fields tests len first, so that they lie inside the node.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(n) + 4;
    size_t len = NodeLen(n) - 4;
    auto u32 = [&](size_t o) {
      uint32_t v;
      memcpy(&v, p + o, 4);
      return v;
    };
    auto u64 = [&](size_t o) {
      uint64_t v;
      memcpy(&v, p + o, 8);
      return v;
    };
    auto guid = [&](size_t o) {
      EFI_GUID g;
      memcpy(&g, p + o, 16);
      return GuidText(g);
    };
    if (!out.empty()) out += "/";
    if (n->Type == 2 && n->SubType == 1 && len == 8 && u32(0) == 0x0A0341D0) {
      snprintf(buf, sizeof buf, "PciRoot(0x%X)", u32(4));
    } else if (n->Type == 1 && n->SubType == 1 && len == 2) {
      snprintf(buf, sizeof buf, "Pci(0x%X,0x%X)", p[1], p[0]);
    } else if (n->Type == 3 && n->SubType == 0x12 && len == 6) {
      snprintf(buf, sizeof buf, "Sata(0x%X,0x%X,0x%X)", p[0] | (p[1] << 8), p[2] | (p[3] << 8), p[4] | (p[5] << 8));
    } else if (n->Type == 3 && n->SubType == 5 && len == 2) {
      snprintf(buf, sizeof buf, "USB(0x%X,0x%X)", p[0], p[1]);
    } else if (n->Type == 4 && n->SubType == 1 && len == 38) {
      snprintf(buf, sizeof buf, "HD(%u,%s,%s,0x%llX,0x%llX)", u32(0), p[37] == 2 ? "GPT" : "MBR",
               p[37] == 2 ? guid(20).c_str() : std::to_string(u32(20)).c_str(), (unsigned long long)u64(4),
               (unsigned long long)u64(12));
    } else if (n->Type == 4 && n->SubType == 4) {
      std::u16string s;
      for (size_t i = 0; i + 1 < len; i += 2) {
        char16_t c = char16_t(p[i] | (p[i + 1] << 8));
        // The name ends at its NUL, or at the end of the node if it has none.
        if (!c) break;
        s.push_back(c);
      }
      snprintf(buf, sizeof buf, "%s", Narrow(s).c_str());
    } else if (n->Type == 4 && (n->SubType == 6 || n->SubType == 7) && len == 16) {
      snprintf(buf, sizeof buf, "%s(%s)", n->SubType == 6 ? "FvFile" : "Fv", guid(0).c_str());
    } else {
      std::string hex;
      for (size_t i = 0; i < len; ++i) {
        char h[4];
        snprintf(h, sizeof h, "%02X", p[i]);
        hex += h;
      }
      // At most 100 hex digits, or 50 data bytes, are printed, so longer nodes do not survive a
      // round trip through text.
      snprintf(buf, sizeof buf, "Path(%u,%u,%s)", n->Type, n->SubType, hex.substr(0, 100).c_str());
    }
    out += buf;
  }
  return out;
}

}  // namespace kzhost
