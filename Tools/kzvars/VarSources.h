// The three places a variable store comes from, read into one list: an OVMF variable-store image,
// a Linux efivarfs directory entry, a UEFI Shell `dmpstore -s` file. Every reader bounds each
// record by the bytes it was given; what does not parse is reported, not skipped silently.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Uefi/UefiBase.h"

namespace kzvars {

struct StoredVariable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

struct Store {
  std::vector<StoredVariable> Variables;
  std::vector<std::string> Problems;  // records that could not be read, in input order
};

// false when the bytes are not that kind of input at all (Problems says why).
bool ReadOvmfImage(const uint8_t *Data, size_t Size, Store *Out);
bool ReadDmpstore(const uint8_t *Data, size_t Size, Store *Out);
// One efivarfs file: the name is "<Name>-<guid>", the bytes are attributes then data.
bool ReadEfivarfsEntry(const std::string &FileName, const uint8_t *Data, size_t Size, Store *Out);

std::string GuidText(const EFI_GUID &Guid);
std::string Utf8(const std::u16string &Text);

}  // namespace kzvars
