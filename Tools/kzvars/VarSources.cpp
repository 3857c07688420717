/*
 * Turns raw bytes from three kinds of UEFI variable dump into StoredVariable entries appended to
 * one caller-owned Store. The readers never clear that Store, so calls can accumulate, as one call
 * per efivarfs file needs. Each reader checks the sizes it finds against the bytes left before
 * touching a name or data, then builds a local variable and appends it only once its name is
 * accepted. Failures become text in Problems, and the return value says separately whether the
 * input was recognised at all.
 */
#include "Tools/kzvars/VarSources.h"

#include <stdio.h>
#include <string.h>

#include "Kit/Crc32.h"

namespace kzvars {
namespace {

// OVMF's non-volatile volume and its authenticated store (PI 1.8 volume 3; the variable driver's
// record format: start id 0x55AA, state, attributes, count, time, key index, sizes, GUID).
constexpr EFI_GUID kNvVolumeGuid = {0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
constexpr EFI_GUID kAuthStoreGuid = {0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
constexpr size_t kStoreHeader = 28, kRecordHeader = 60;
// Both states count as live: a variable marked in-delete still holds its value until the
// replacement is written.
constexpr uint8_t kAdded = 0x3F, kAddedInDelete = 0x3E;

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach its
// sign bit.
uint32_t U32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
EFI_GUID Guid(const uint8_t *p) {
  EFI_GUID g;
  memcpy(&g, p, sizeof g);
  return g;
}
bool Same(const uint8_t *p, const EFI_GUID &g) { return memcmp(p, &g, sizeof g) == 0; }

std::string Hex(size_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%zx", v);
  return b;
}

// A UTF-16 name of NameSize bytes that must end in its only NUL.
bool Name(const uint8_t *p, size_t NameSize, std::u16string *Out) {
  // Two bytes is the smallest valid size and yields an empty name. On failure Out may hold a
  // partial name, so callers must drop it.
  if (NameSize < 2 || NameSize % 2) return false;
  Out->clear();
  for (size_t i = 0; i + 2 < NameSize; i += 2) {
    char16_t c = char16_t(U16(p + i));
    if (c == 0) return false;
    Out->push_back(c);
  }
  return U16(p + NameSize - 2) == 0;
}

}  // namespace

std::string GuidText(const EFI_GUID &g) {
  char b[40];
  snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return b;
}

std::string Utf8(const std::u16string &s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A valid pair is joined and the second unit consumed by the ++i: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A lone surrogate becomes U+FFFD, keeping the output valid UTF-8.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      o += char(c);
    } else if (c < 0x800) {
      o += char(0xC0 | c >> 6), o += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      o += char(0xE0 | c >> 12), o += char(0x80 | (c >> 6 & 0x3F)), o += char(0x80 | (c & 0x3F));
    } else {
      o += char(0xF0 | c >> 18), o += char(0x80 | (c >> 12 & 0x3F)), o += char(0x80 | (c >> 6 & 0x3F)),
          o += char(0x80 | (c & 0x3F));
    }
  }
  return o;
}

bool ReadOvmfImage(const uint8_t *D, size_t Size, Store *Out) {
  if (Size < 0x38 || !Same(D + 16, kNvVolumeGuid) || memcmp(D + 40, "_FVH", 4) != 0) {
    Out->Problems.push_back("not an OVMF variable-store volume");
    return false;
  }
  // The volume header gives its own length here, and the store begins right after it.
  const size_t Store = U16(D + 48);
  if (Store + kStoreHeader > Size || !Same(D + Store, kAuthStoreGuid)) {
    Out->Problems.push_back("no authenticated variable store in the volume");
    return false;
  }
  size_t End = Store + size_t(U32(D + Store + 16));
  // An unusable size does not reject the image: the walk falls back to the image end and still
  // stops at the first missing start id.
  if (End > Size || End < Store + kStoreHeader) {
    Out->Problems.push_back("store size " + Hex(U32(D + Store + 16)) + " runs past the image; read up to its end");
    End = Size;
  }
  size_t Off = (Store + kStoreHeader + 3) & ~size_t(3);
  while (Off + kRecordHeader <= End && U16(D + Off) == 0x55AA) {
    const uint8_t State = D[Off + 2];
    const size_t NameSize = U32(D + Off + 36), DataSize = U32(D + Off + 40);
    const size_t NameOff = Off + kRecordHeader;
    // Subtracting from what is left, rather than adding the sizes, avoids overflow; the loop
    // condition ensures NameOff <= End. A bad size ends the walk, since the next record can't be
    // located.
    if (NameSize > End - NameOff || DataSize > End - NameOff - NameSize) {
      Out->Problems.push_back("record at " + Hex(Off) + ": sizes run past the store");
      break;
    }
    if (State == kAdded || State == kAddedInDelete) {
      StoredVariable V{};
      if (!Name(D + NameOff, NameSize, &V.Name)) {
        Out->Problems.push_back("record at " + Hex(Off) + ": name is not a terminated UTF-16 string");
      } else {
        V.Guid = Guid(D + Off + 44);
        V.Attributes = U32(D + Off + 4);
        V.Data.assign(D + NameOff + NameSize, D + NameOff + NameSize + DataSize);
        Out->Variables.push_back(std::move(V));
      }
    }
    // Deleted and badly named records are stepped over too. Records start on 4-byte boundaries:
    // one at 0x64 with a 10-byte name and 1 data byte ends at 0xAB, so the next is at 0xAC.
    Off = (NameOff + NameSize + DataSize + 3) & ~size_t(3);
  }
  return true;
}

// dmpstore -s: per variable NameSize, DataSize (UINT32 each), the name, the GUID, the attributes,
// the data, then a CRC-32 of everything before it in the record.
bool ReadDmpstore(const uint8_t *D, size_t Size, Store *Out) {
  size_t Off = 0;
  while (Off < Size) {
    if (Size - Off < 8) {
      Out->Problems.push_back("record at " + Hex(Off) + ": truncated header");
      // False only when the very first record fails; later damage keeps what was already read. An
      // empty file returns true with no variables.
      return Off != 0;
    }
    const size_t NameSize = U32(D + Off), DataSize = U32(D + Off + 4);
    const size_t Left = Size - Off - 8;
    // The 24 bytes are the GUID, attributes and CRC that must follow the two sizes' worth of data.
    if (NameSize > Left || DataSize > Left - NameSize || Left - NameSize - DataSize < 16 + 4 + 4) {
      Out->Problems.push_back("record at " + Hex(Off) + ": sizes run past the file");
      return Off != 0;
    }
    const uint8_t *P = D + Off + 8;
    // No padding here: a 10-byte name with 1 data byte makes Body 39, the CRC sits at 39 and the
    // next record starts at 43.
    const size_t Body = 8 + NameSize + 16 + 4 + DataSize;
    StoredVariable V{};
    // A mismatch drops this record alone, and reading goes on using its sizes.
    if (CalculateCrc32(D + Off, Body) != U32(D + Off + Body)) {
      Out->Problems.push_back("record at " + Hex(Off) + ": CRC mismatch");
    } else if (!Name(P, NameSize, &V.Name)) {
      Out->Problems.push_back("record at " + Hex(Off) + ": name is not a terminated UTF-16 string");
    } else {
      V.Guid = Guid(P + NameSize);
      V.Attributes = U32(P + NameSize + 16);
      V.Data.assign(P + NameSize + 20, P + NameSize + 20 + DataSize);
      Out->Variables.push_back(std::move(V));
    }
    Off += Body + 4;
  }
  return true;
}

bool ReadEfivarfsEntry(const std::string &FileName, const uint8_t *D, size_t Size, Store *Out) {
  // "<Name>-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  const size_t GuidLen = 36;
  // The split is counted from the end because the name may itself contain dashes. The minimum
  // leaves one name character, the dash and the GUID.
  if (FileName.size() < GuidLen + 2 || FileName[FileName.size() - GuidLen - 1] != '-') {
    Out->Problems.push_back(FileName + ": not a <name>-<guid> entry");
    return false;
  }
  const std::string G = FileName.substr(FileName.size() - GuidLen);
  unsigned a, b, c, d[8];
  if (sscanf(G.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
             &d[6], &d[7]) != 11) {
    Out->Problems.push_back(FileName + ": GUID does not parse");
    return false;
  }
  // Exactly four bytes is accepted as a variable with empty data.
  if (Size < 4) {
    Out->Problems.push_back(FileName + ": shorter than its attributes");
    return false;
  }
  StoredVariable V{};
  V.Guid = {a,
            uint16_t(b),
            uint16_t(c),
            {uint8_t(d[0]), uint8_t(d[1]), uint8_t(d[2]), uint8_t(d[3]), uint8_t(d[4]), uint8_t(d[5]), uint8_t(d[6]),
             uint8_t(d[7])}};
  // Each byte becomes one UTF-16 unit; the uint8_t cast stops bytes from 0x80 up being
  // sign-extended.
  for (char ch : FileName.substr(0, FileName.size() - GuidLen - 1)) V.Name.push_back(char16_t(uint8_t(ch)));
  V.Attributes = U32(D);
  V.Data.assign(D + 4, D + Size);
  Out->Variables.push_back(std::move(V));
  return true;
}

}  // namespace kzvars
