// The item records callers hand to the dialog service. Layouts are fixed by the callers.
#pragma once

#include "Uefi/UefiBase.h"

namespace kzp {

struct DialogOptionItem {
  const CHAR16 *Text;
  UINT64 Value;
};
static_assert(sizeof(DialogOptionItem) == 16);

// Packed, 13 bytes: kind, four zero bytes, unaligned text address.
struct KZ_PACKED DialogLineItem {
  UINT8 Kind;  // 0 ordinary line, 1 hint line
  UINT8 Zero[4];
  const CHAR16 *Text;
};
static_assert(sizeof(DialogLineItem) == 13);

inline const CHAR16 *LineText(const DialogLineItem *line) {
  const CHAR16 *t;
  __builtin_memcpy(&t, reinterpret_cast<const UINT8 *>(line) + 5, sizeof t);
  return t;
}

}  // namespace kzp
