/*
 * Finds records in HOB lists and configuration-block tables by stepping from header to header with
 * the lengths stored in the data itself. HobListSize derives the bound that FindGuidHobIn needs
 * for its walk, and the data and length pair that FindGuidHobIn yields has the form the payload
 * readers take. Nothing is allocated: results are copied words or pointers into the caller's
 * memory, and out parameters are written only on success.
 */
#include "MgmtBootAgent/MeRecords.h"

#include "Kit/Memory.h"

namespace {

// The hand-off header keeps the list's end; anything larger than this is not a HOB list.
constexpr UINT64 kMaxHobListSize = 64ull << 20;

}  // namespace

// EfiEndOfHobList is the address of the end HOB, not of the byte after it, so that HOB's 8-byte
// header is added. A list at 0x1000 whose end field holds 0x1200 spans 0x200 + 8 = 0x208 bytes.
UINTN HobListSize(const VOID *List) {
  if (List == nullptr) return 0;
  const auto *P = static_cast<const UINT8 *>(List);
  if (ReadUnaligned16(P) != EFI_HOB_TYPE_HANDOFF || ReadUnaligned16(P + 2) < sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
    return 0;
  const UINT64 Start = reinterpret_cast<UINTN>(List);
  const UINT64 End = ReadUnaligned64(P + __builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
  // The lower bound is tested first, so End - Start cannot wrap when the end address lies below
  // the list.
  if (End < Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || End - Start > kMaxHobListSize) return 0;
  return static_cast<UINTN>(End - Start) + sizeof(EFI_HOB_GENERIC_HEADER);
}

BOOLEAN FindGuidHobIn(const VOID *List, UINTN ListSize, const EFI_GUID *Name, const UINT8 **Data, UINTN *DataSize) {
  if (List == nullptr) return FALSE;
  const auto *P = static_cast<const UINT8 *>(List);
  UINTN At = 0;
  while (ListSize - At >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    const UINT16 Type = ReadUnaligned16(P + At);
    const UINT16 Length = ReadUnaligned16(P + At + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    // A Length below the header size, zero included, would stall the walk. The upper bound keeps
    // At within ListSize, so the loop's subtraction never wraps.
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length > ListSize - At) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(EFI_HOB_GUID_TYPE)) {
      EFI_GUID Found;
      CopyMem(&Found, P + At + __builtin_offsetof(EFI_HOB_GUID_TYPE, Name), sizeof Found);
      if (CompareGuid(&Found, Name)) {
        *Data = P + At + sizeof(EFI_HOB_GUID_TYPE);
        *DataSize = Length - sizeof(EFI_HOB_GUID_TYPE);
        return TRUE;
      }
    }
    At += Length;
  }
  return FALSE;
}

// Block points into the table itself, so a write through it changes the table.
BOOLEAN FindPolicyBlockIn(const VOID *Table, MeBootPolicyBlock **Block) {
  if (Table == nullptr) return FALSE;
  auto *P = static_cast<UINT8 *>(const_cast<VOID *>(Table));
  const UINTN Total = ReadUnaligned16(P + __builtin_offsetof(MeConfigBlockHeader, Size));
  if (Total < sizeof(MePolicyProtocol)) return FALSE;
  const UINTN Count = ReadUnaligned16(P + __builtin_offsetof(MePolicyProtocol, BlockCount));
  UINTN At = sizeof(MePolicyProtocol);
  // A block may claim to reach beyond the table. With At at 0x60 and Total at 0x40 the loop ends
  // here, before Total - At could wrap.
  for (UINTN i = 0; i < Count && At <= Total; ++i) {
    if (Total - At < sizeof(MeConfigBlockHeader)) return FALSE;
    const UINTN Size = ReadUnaligned16(P + At + __builtin_offsetof(MeConfigBlockHeader, Size));
    EFI_GUID Found;
    CopyMem(&Found, P + At + __builtin_offsetof(MeConfigBlockHeader, Guid), sizeof Found);
    if (CompareGuid(&Found, &gMeBootPolicyBlockGuid)) {
      // The flag word must lie inside both the block and the table.
      if (Size < sizeof(MeBootPolicyBlock) || Total - At < sizeof(MeBootPolicyBlock)) return FALSE;
      *Block = reinterpret_cast<MeBootPolicyBlock *>(P + At);
      return TRUE;
    }
    if (Size == 0) return FALSE;  // would name the same block again
    At += Size;
  }
  return FALSE;
}

BOOLEAN ReadPlatformData(const UINT8 *Data, UINTN Size, const AmtPlatformData **Out) {
  if (Data == nullptr || Size < sizeof(AmtPlatformData)) return FALSE;
  *Out = reinterpret_cast<const AmtPlatformData *>(Data);
  return TRUE;
}

BOOLEAN ReadPlatformInfoWord(const UINT8 *Data, UINTN Size, UINT32 *Word) {
  if (Data == nullptr || Size < sizeof(MePlatformInfo)) return FALSE;
  *Word = ReadUnaligned32(Data + __builtin_offsetof(MePlatformInfo, Info));
  return TRUE;
}

BOOLEAN ReadFirmwareStatusWord(const UINT8 *Data, UINTN Size, UINT32 *Word) {
  if (Data == nullptr || Size < sizeof(UINT32)) return FALSE;
  *Word = ReadUnaligned32(Data);
  return TRUE;
}
