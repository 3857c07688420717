// Private helpers of the load-option code.
#pragma once

#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/LoadOption.h"
#include "Uefi/LoadOption.h"

namespace kzbol {

inline BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP;
}

// Description, file path and optional data equal (what the stored-number check compares).
BOOLEAN LoadOptionRecordsMatch(const LoadOptionRecord *Stored, const LoadOptionRecord *Key);

// Name of an option variable: "Boot" or "Driver" and four upper-case hex digits.
inline constexpr UINTN kOptionNameChars = 16;
// Writes the name of option Number of Type into Name. A formatter for one fixed pattern would
// pull the whole printf machinery into every image that boots an option.
VOID OptionVariableName(CHAR16 (&Name)[kOptionNameChars], LoadOptionType Type, UINT16 Number);

// Before a Boot#### number that BootOrder does not list is handed to a new option: the maker
// tables' entries for it belonged to an option that is gone, and go (with every other entry
// that names an unlisted number) so the new option does not inherit them. Fails when a table
// that may hold such an entry cannot be read or rewritten: the number must not be handed out.
EFI_STATUS ForgetMakerEntries(UINT16 OptionNumber);

// Removes the entry of OptionNumber from the maker table Name (KZ_UefiBootOrder or
// KZ_LegacyBootOrder) and writes the table back; an unreadable or empty table, or one without
// the number, stays as it is.
VOID RemoveMakerTableEntry(const CHAR16 *Name, UINT16 OptionNumber);

// The number a boot of Option that BootOrder does not list goes under: an option outside the
// order equal to it, stored by an earlier boot (*Stored TRUE), or else the number
// FindFreeOptionNumber gives (*Stored FALSE).
EFI_STATUS FindUnlistedBootOptionNumber(const LoadOptionRecord *Option, UINT16 *OptionNumber, BOOLEAN *Stored);

// The records of BootNext and BootOrder that read, BootNext first (*Options NULL when none
// does); *Unread is the first read that failed for another reason than absence or damage
// (EFI_SUCCESS when there was none). Fails only when out of pool.
EFI_STATUS ListBootOptions(LoadOptionRecord **Options, UINTN *Count, EFI_STATUS *Unread);

}  // namespace kzbol
