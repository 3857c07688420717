// Stand-in for the shared load-option records until Include/Kz carries them; same names and
// layouts, removed when the shared header lands.
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/DevicePath.h"

// One above the largest 16-bit number, so it cannot collide with a real option from 0 to 0xFFFF.
// AddLoadOptionVariable picks a free number for a record that holds it, and FindBootOptionNumber
// skips its stored-number check.
#define OPTION_NUMBER_NONE 0x10000u
#define KZ_OPTION_SIGNATURE 0x4B5A4C4Fu

#define LOAD_OPTION_ACTIVE 0x00000001u
#define LOAD_OPTION_HIDDEN 0x00000008u
#define LOAD_OPTION_CATEGORY 0x00001F00u
#define LOAD_OPTION_CATEGORY_BOOT 0x00000000u
#define LOAD_OPTION_CATEGORY_APP 0x00000100u

#define KZ_OPTION_FLAG_SYNC 0x00000001u
#define KZ_OPTION_FLAG_SYNC_KEEP 0x00000002u
#define KZ_OPTION_FLAG_MERGED 0x00000004u
// The class takes bits 3 to 10: class 2 is held as 2 << 3 = 0x10, and masking before shifting back
// keeps the flag bits around it out.
#define KZ_OPTION_CLASS_MASK 0x000007F8u
#define KZ_OPTION_CLASS_SHIFT 3
#define KZ_OPTION_CLASS_REMOVABLE 1u
#define KZ_OPTION_CLASS_FIXED 2u
#define KZ_OPTION_FLAG_BARRED 0x08000000u

enum LoadOptionType : UINT32 { LoadOptionTypeBoot = 0, LoadOptionTypeDriver = 1, LoadOptionTypeMax };

struct KzOptionTrailer {
  UINT32 KzOptionFlags;
  UINT32 Signature;
};
static_assert(sizeof(KzOptionTrailer) == 8);

#define KZ_ORDER_TABLE_ENTRIES 25
// Order holds entry positions counted from one: the value J + 1 means entry J of OptionNumber and
// EntryEnabled, and slots past Count are zeroed on removal. The sizes add up to 2 + 25 + 50 + 1 +
// 1 + 25 = 104. OptionNumber starts at odd offset 27, hence byte pairs instead of UINT16.
struct KzOrderTable {
  UINT16 Count;
  UINT8 Order[KZ_ORDER_TABLE_ENTRIES];
  UINT8 OptionNumber[KZ_ORDER_TABLE_ENTRIES][2];  // u16 each, unaligned
  UINT8 SourceEnabled;
  UINT8 Reserved;
  UINT8 EntryEnabled[KZ_ORDER_TABLE_ENTRIES];
} KZ_PACKED;
static_assert(sizeof(KzOrderTable) == 104);
KZ_OFFSET_IS(KzOrderTable, Order, 2);
KZ_OFFSET_IS(KzOrderTable, OptionNumber, 27);
KZ_OFFSET_IS(KzOrderTable, SourceEnabled, 77);
KZ_OFFSET_IS(KzOrderTable, EntryEnabled, 79);

struct LoadOptionRecord {
  UINTN OptionNumber;
  LoadOptionType OptionType;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
  UINT32 Flags;
  UINT32 Signature;
  BOOLEAN BootNext;
  EFI_STATUS Status;
  CHAR16 *ExitData;
  UINTN ExitDataSize;
};
KZ_OFFSET_IS(LoadOptionRecord, Signature, offsetof(LoadOptionRecord, Flags) + 4);

inline constexpr EFI_GUID gKzVariableGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID gKzFactoryVariableGuid = {0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
