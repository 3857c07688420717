// Private helpers of the load-option code.
#pragma once

#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/LoadOption.h"
#include "Uefi/LoadOption.h"

namespace bol {

inline BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == 0x01;
}

// Description, file path and optional data equal (what the stored-number check compares).
BOOLEAN LoadOptionRecordsMatch(const LoadOptionRecord *Stored, const LoadOptionRecord *Key);

// Name of an option variable: "Boot%04x" or "Driver%04x".
inline constexpr UINTN kOptionNameChars = 16;

}  // namespace bol
