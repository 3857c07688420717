// Load options as this system stores and holds them: the maker trailer appended to
// EFI_LOAD_OPTION, the flag bits it carries, the in-memory record, and the maker's 104-byte order
// and enable table behind `KZ_UefiBootOrder` and `KZ_LegacyBootOrder`.
#pragma once

#include "../Uefi/DevicePath.h"
#include "../Uefi/LoadOption.h"
#include "../Uefi/UefiBase.h"
#include "Guids.h"

// A record that is not (yet) stored under a Boot####/Driver#### number.
#define OPTION_NUMBER_NONE 0x10000u

// The last eight bytes of a stored option, taken as the trailer only when Signature matches.
#define KZ_OPTION_SIGNATURE 0x4B5A4C4Fu  // "OLZK" little-endian
struct KzOptionTrailer {
  UINT32 Flags;  // KzOptionFlags
  UINT32 Signature;
};
static_assert(sizeof(KzOptionTrailer) == 8);

// KzOptionFlags bits.
#define KZ_OPTION_FLAG_SYNC 0x00000001u       // maintained by the boot-option synchronisation
#define KZ_OPTION_FLAG_SYNC_KEEP 0x00000002u  // with SYNC: left alone by the synchronisation
#define KZ_OPTION_FLAG_MERGED 0x00000004u     // rewritten by the synchronisation during a merge
#define KZ_OPTION_CLASS_MASK 0x000007F8u      // device class, bits 3..10
#define KZ_OPTION_CLASS_SHIFT 3
#define KZ_OPTION_CLASS_NONE 0u
#define KZ_OPTION_CLASS_REMOVABLE 1u  // flag value 0x8
#define KZ_OPTION_CLASS_FIXED 2u      // flag value 0x10
#define KZ_OPTION_FLAG_REMOVABLE (KZ_OPTION_CLASS_REMOVABLE << KZ_OPTION_CLASS_SHIFT)
#define KZ_OPTION_FLAG_FIXED (KZ_OPTION_CLASS_FIXED << KZ_OPTION_CLASS_SHIFT)
#define KZ_OPTION_GROUP_MASK 0x07FFF800u   // bits 11..26, the legacy option group
#define KZ_OPTION_FLAG_BARRED 0x08000000u  // bit 27: never listed, refused by the admission policy

inline constexpr UINT32 KzOptionClass(UINT32 Flags) { return (Flags & KZ_OPTION_CLASS_MASK) >> KZ_OPTION_CLASS_SHIFT; }

enum LoadOptionType : UINT32 { LoadOptionTypeBoot = 0, LoadOptionTypeDriver = 1, LoadOptionTypeMax };

// Owns Description, FilePath and OptionalData. Flags and Signature are adjacent, in trailer
// order, so the trailer is copied to and from the record in one piece.
struct LoadOptionRecord {
  UINT64 OptionNumber;  // 0..0xFFFF or OPTION_NUMBER_NONE
  LoadOptionType OptionType;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData;  // null exactly when OptionalDataSize is 0
  UINT32 OptionalDataSize;
  UINT32 Flags;  // KzOptionFlags
  UINT32 Signature;
  BOOLEAN BootNext;
  EFI_STATUS Status;  // of the last boot attempt
  CHAR16 *ExitData;   // BootLoadOption frees it when StartImage returns: null afterwards
  UINT64 ExitDataSize;
};
KZ_OFFSET_IS(LoadOptionRecord, OptionType, 8);
KZ_OFFSET_IS(LoadOptionRecord, Attributes, 12);
KZ_OFFSET_IS(LoadOptionRecord, Description, 16);
KZ_OFFSET_IS(LoadOptionRecord, FilePath, 24);
KZ_OFFSET_IS(LoadOptionRecord, OptionalData, 32);
KZ_OFFSET_IS(LoadOptionRecord, OptionalDataSize, 40);
KZ_OFFSET_IS(LoadOptionRecord, Flags, 44);
KZ_OFFSET_IS(LoadOptionRecord, Signature, 48);
KZ_OFFSET_IS(LoadOptionRecord, BootNext, 52);
KZ_OFFSET_IS(LoadOptionRecord, Status, 56);
KZ_OFFSET_IS(LoadOptionRecord, ExitData, 64);
KZ_OFFSET_IS(LoadOptionRecord, ExitDataSize, 72);
static_assert(sizeof(LoadOptionRecord) == 80);

// The maker's order and enable table. Order holds 1-based indexes into the entry arrays (0 =
// empty slot); OptionNumber entries are unaligned u16, read them with KzOrderTableOptionNumber.
#define KZ_ORDER_TABLE_ENTRIES 25
#define KZ_ORDER_TABLE_SIZE 104
struct KZ_PACKED KzOrderTable {
  UINT16 Count;
  UINT8 Order[KZ_ORDER_TABLE_ENTRIES];
  UINT8 OptionNumber[KZ_ORDER_TABLE_ENTRIES][2];
  UINT8 SourceEnabled;  // the Setup check box "UEFI Boot Order" / "Legacy Boot Order"
  UINT8 Reserved;       // not used by the boot-option library
  UINT8 EntryEnabled[KZ_ORDER_TABLE_ENTRIES];
};
static_assert(sizeof(KzOrderTable) == KZ_ORDER_TABLE_SIZE);
KZ_OFFSET_IS(KzOrderTable, Count, 0);
KZ_OFFSET_IS(KzOrderTable, Order, 2);
KZ_OFFSET_IS(KzOrderTable, OptionNumber, 27);
KZ_OFFSET_IS(KzOrderTable, SourceEnabled, 77);
KZ_OFFSET_IS(KzOrderTable, Reserved, 78);
KZ_OFFSET_IS(KzOrderTable, EntryEnabled, 79);

inline constexpr UINT16 KzOrderTableOptionNumber(const KzOrderTable &Table, UINTN Entry) {
  return (UINT16)(Table.OptionNumber[Entry][0] | (Table.OptionNumber[Entry][1] << 8));
}
inline constexpr void KzOrderTableSetOptionNumber(KzOrderTable &Table, UINTN Entry, UINT16 Number) {
  Table.OptionNumber[Entry][0] = (UINT8)Number;
  Table.OptionNumber[Entry][1] = (UINT8)(Number >> 8);
}
