// The item records callers hand to the dialog service: the shared layouts of Include/Kz.
#pragma once

#include "Kz/Dialog.h"

namespace kzp {

using DialogOptionItem = ::DialogOptionItem;
using DialogLineItem = ::DialogLineItem;

inline const CHAR16 *LineText(const DialogLineItem *line) {
  const CHAR16 *t;
  __builtin_memcpy(&t, reinterpret_cast<const UINT8 *>(line) + 5, sizeof t);
  return t;
}

}  // namespace kzp
