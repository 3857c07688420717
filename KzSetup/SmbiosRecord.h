// SMBIOS records checked against an explicit bound before any field or string is read. A record
// whose formatted area does not fit reads as nothing; one whose string set is not closed by a
// double NUL inside the bound keeps its fields but has no strings.
#pragma once

#include "Kit/Kit.h"
#include "Uefi/Smbios.h"

// The most a record served by the SMBIOS protocol may span: formatted area and string set.
#define KZ_SMBIOS_RECORD_LIMIT 0x10000u

struct SmbiosRecord {
  const UINT8 *Data;
  UINTN Length;     // of the formatted area
  UINTN Size;       // formatted area and string set, or Length when the set is not closed
  BOOLEAN Strings;  // the string set is closed inside the bound
};

// FALSE when no valid header and formatted area lie within Avail bytes at Data.
BOOLEAN SmbiosCheckRecord(const UINT8 *Data, UINTN Avail, SmbiosRecord *Out);
// The next record of a table of Length bytes from *Offset on; FALSE at the end-of-table record,
// at the table's end and at the first record that cannot be delimited.
BOOLEAN SmbiosNextRecord(const UINT8 *Table, UINTN Length, UINTN *Offset, SmbiosRecord *Out);

UINT8 SmbiosType(const SmbiosRecord *R);
UINT16 SmbiosHandle(const SmbiosRecord *R);
// Fields beyond the formatted area read as FALSE and leave *Value alone.
BOOLEAN SmbiosRead8(const SmbiosRecord *R, UINTN Offset, UINT8 *Value);
BOOLEAN SmbiosRead16(const SmbiosRecord *R, UINTN Offset, UINT16 *Value);
BOOLEAN SmbiosRead32(const SmbiosRecord *R, UINTN Offset, UINT32 *Value);
// The string whose number sits at Offset: its bytes and length, or FALSE for number 0, a number
// past the set, an empty string or a record without strings.
BOOLEAN SmbiosStringAt(const SmbiosRecord *R, UINTN Offset, const CHAR8 **Text, UINTN *Length);
// The same string widened to a pool text owned by the caller; NULL when there is none.
CHAR16 *SmbiosStringDup(const SmbiosRecord *R, UINTN Offset);
