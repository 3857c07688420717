// The legacy (BBS) boot-device library: legacy boot options kept in step with the compatibility
// support module's BBS table, and legacy boot with BBS priorities.
#pragma once

#include "BootOptionLib/LoadOption.h"
#include "Csm/LegacyBios.h"
#include "Uefi/BlockIo.h"

// BBS index ranges of the platform's CSM.
#define KZ_BBS_ONBOARD_LAST 16
#define KZ_BBS_USB_FIRST 17
#define KZ_BBS_USB_LAST 20
#define KZ_BBS_ADDIN_FIRST 21
#define KZ_BBS_ADDIN_LAST 28

// Real-mode strings lie below 1 MiB; a description part is at most this many bytes long.
#define KZ_REAL_MODE_LIMIT 0x100000u
#define KZ_LEGACY_STRING_BYTES 60
// Description buffer of a legacy option: at most 60 characters and the NUL.
#define KZ_LEGACY_DESCRIPTION_BYTES 122

// The CSM's BBS table as GetBbsInfo handed it out. Entries are copies, checked once here;
// priorities go back to the CSM's own table through SetPriority.
struct LegacyBbsTable {
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;
  BBS_TABLE *Entries = nullptr;  // pool copy, Count records
  UINTN Count = 0;
  BBS_TABLE *Live = nullptr;  // the CSM's table
  LegacyBbsTable() = default;
  LegacyBbsTable(const LegacyBbsTable &) = delete;
  LegacyBbsTable &operator=(const LegacyBbsTable &) = delete;
  ~LegacyBbsTable();
  // Locates the Legacy BIOS protocol and reads the table: EFI_NOT_FOUND without the protocol,
  // the failure of GetBbsInfo, EFI_INVALID_PARAMETER for a table the CSM did not hand out.
  EFI_STATUS Read();
  // Validates and copies Count records at Table (the boundary the fuzz target drives).
  EFI_STATUS Take(BBS_TABLE *Table, UINTN Count);
  UINT16 Priority(UINTN Index) const { return Entries[Index].BootPriority; }
  VOID SetPriority(UINTN Index, UINT16 Priority);
};

// Up to 60 bytes of the ASCII string at a real-mode linear address, stopping at its NUL or at
// 1 MiB, widened into Out (at most MaxChars characters and a NUL). Returns the characters kept.
UINTN ReadRealModeString(UINTN Address, CHAR16 *Out, UINTN MaxChars);

VOID RefreshLegacyBootOptions();
VOID BuildLegacyDescription(const BBS_TABLE *Entry, UINTN BufferSize, CHAR16 *Buffer);
EFI_STATUS BuildLegacyBootOption(LoadOptionRecord *Record, const BBS_TABLE *Entry, UINTN Index);
// The caller owns the result; NULL when the device is not found.
EFI_DEVICE_PATH_PROTOCOL *FindBbsDevicePath(const BBS_TABLE *Entry, UINTN Index);
EFI_STATUS DeleteLegacyBootOption(UINT16 OptionNumber, UINT16 *OrderArray, UINTN *OrderSize);

enum LegacyMatchMode { LegacyMatchExact, LegacyMatchOtherIndex };
BOOLEAN MatchLegacyOption(const LoadOptionRecord *A, const LoadOptionRecord *B, LegacyMatchMode Mode);

// A legacy option: BBS node first and a BBS index in OptionalData.
BOOLEAN LegacyOptionIndex(const LoadOptionRecord *Option, UINT16 *Index, UINT16 *DeviceType);

// Module start: points KzLegacyRefreshHandler and KzLegacyBootHandler at this library.
VOID InstallLegacyHandlers();

// Legacy boot. BootLegacyOption stores its result in the record's Status too; it does not
// return when the CSM starts the legacy boot.
EFI_STATUS BootLegacyOption(LoadOptionRecord *Record);
EFI_STATUS SetBbsPrioritiesForBoot(const LoadOptionRecord *Record);
// The legacy options of the boot order that have no priority yet.
struct LegacyBootList;
VOID AssignGroupPriorities(const LoadOptionRecord *Member, LegacyBootList *List, UINT16 *Next);
BOOLEAN IsBbsIndexEnabled(UINTN Index);
// Optical media count only with a bootable El Torito image; any read error or malformed
// structure reads as not bootable.
BOOLEAN HasBootableElTorito(const BBS_TABLE *Entry, BOOLEAN UsbMode);
BOOLEAN ReadElToritoCatalogLba(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 *Sector);

// The module's copy of KZ_LegacyBootOrder, read on first use and kept.
struct KzLegacyOrderCache {
  BOOLEAN Loaded;
  KzOrderTable Table;
};
extern KzLegacyOrderCache KzLegacyOrder;
