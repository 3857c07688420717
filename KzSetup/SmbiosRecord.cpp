/*
 * Turns raw SMBIOS bytes into bounded views and reads fields and strings through them.
 * SmbiosCheckRecord measures a record, and SmbiosNextRecord uses that measure to step through a
 * packed table. The field readers share one bounds test; SmbiosStringDup rests on SmbiosStringAt,
 * which rests on SmbiosRead8. A view holds a pointer into the table, not a copy, so the table must
 * outlive it.
 */
#include "SmbiosRecord.h"

#include "Kit/Memory.h"

BOOLEAN SmbiosCheckRecord(const UINT8 *Data, UINTN Avail, SmbiosRecord *Out) {
  if (Data == nullptr || Out == nullptr || Avail < sizeof(SMBIOS_STRUCTURE)) return FALSE;
  UINTN Length = Data[1];
  if (Length < sizeof(SMBIOS_STRUCTURE) || Length > Avail) return FALSE;
  Out->Data = Data;
  Out->Length = Length;
  Out->Size = Length;
  Out->Strings = FALSE;
  // The set ends at the first double NUL; a set without strings is just that double NUL.
  for (UINTN I = Length; I + 1 < Avail; ++I) {
    if (Data[I] == 0 && Data[I + 1] == 0) {
      Out->Size = I + 2;
      Out->Strings = TRUE;
      break;
    }
  }
  return TRUE;
}

BOOLEAN SmbiosNextRecord(const UINT8 *Table, UINTN Length, UINTN *Offset, SmbiosRecord *Out) {
  if (Table == nullptr || Offset == nullptr || *Offset >= Length) return FALSE;
  SmbiosRecord R;
  // Without a closed string set the next record's start is unknown, so the walk ends here. *Offset
  // and *Out change only on success.
  if (!SmbiosCheckRecord(Table + *Offset, Length - *Offset, &R) || !R.Strings) return FALSE;
  if (R.Data[0] == SMBIOS_TYPE_END_OF_TABLE) return FALSE;
  *Offset += R.Size;
  *Out = R;
  return TRUE;
}

UINT8 SmbiosType(const SmbiosRecord *R) { return R->Data[0]; }
UINT16 SmbiosHandle(const SmbiosRecord *R) { return ReadUnaligned16(R->Data + 2); }

namespace {

BOOLEAN Fits(const SmbiosRecord *R, UINTN Offset, UINTN Width) {
  // Subtracting after the first test cannot wrap, while Offset + Width could.
  return R != nullptr && Offset <= R->Length && Width <= R->Length - Offset;
}

}  // namespace

BOOLEAN SmbiosRead8(const SmbiosRecord *R, UINTN Offset, UINT8 *Value) {
  if (!Fits(R, Offset, 1)) return FALSE;
  *Value = R->Data[Offset];
  return TRUE;
}

BOOLEAN SmbiosRead16(const SmbiosRecord *R, UINTN Offset, UINT16 *Value) {
  if (!Fits(R, Offset, 2)) return FALSE;
  *Value = ReadUnaligned16(R->Data + Offset);
  return TRUE;
}

BOOLEAN SmbiosRead32(const SmbiosRecord *R, UINTN Offset, UINT32 *Value) {
  if (!Fits(R, Offset, 4)) return FALSE;
  *Value = ReadUnaligned32(R->Data + Offset);
  return TRUE;
}

BOOLEAN SmbiosStringAt(const SmbiosRecord *R, UINTN Offset, const CHAR8 **Text, UINTN *Length) {
  UINT8 Number = 0;
  if (!SmbiosRead8(R, Offset, &Number) || Number == 0 || !R->Strings) return FALSE;
  // Inside Size - 1 every string is NUL-terminated: the set ends with the double NUL.
  UINTN End = R->Size - 1;
  UINTN At = R->Length;
  // With Length 4 and the set "AB", "C", Size is 10 and End 9: string 1 starts at 4, string 2 at
  // 7, and At = 9 ends the walk.
  for (UINT8 N = 1; At < End; ++N) {
    UINTN Len = 0;
    while (At + Len < End && R->Data[At + Len] != 0) ++Len;
    if (Len == 0) return FALSE;  // the set's end: the number is past it
    if (N == Number) {
      *Text = reinterpret_cast<const CHAR8 *>(R->Data + At);
      *Length = Len;
      return TRUE;
    }
    At += Len + 1;
  }
  return FALSE;
}

CHAR16 *SmbiosStringDup(const SmbiosRecord *R, UINTN Offset) {
  const CHAR8 *Text = nullptr;
  UINTN Length = 0;
  if (!SmbiosStringAt(R, Offset, &Text, &Length)) return nullptr;
  auto *Out = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  // The cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (UINTN I = 0; I < Length; ++I) Out[I] = static_cast<UINT8>(Text[I]);
  Out[Length] = 0;
  return Out;
}
