// Compatibility Support Module (CSM 0.97): the Legacy BIOS protocol, the BBS table
// and the HDD information it hands out. Records are byte-packed as the CSM lays them out.
#pragma once

#include "../Uefi/DevicePath.h"
#include "../Uefi/UefiBase.h"

// Declares the byte-packed records and the function table through which UEFI code finds and starts
// legacy BIOS boot devices. GetBbsInfo hands out the counts and addresses of the drive and BBS
// tables; a caller reads a device's location, type and strings there, may change its BootPriority,
// and starts a boot through LegacyBoot. Both sides of the interface read the same bytes, so the
// asserts turn a moved or resized field into a compile error.
struct KZ_PACKED ATAPI_IDENTIFY {
  UINT16 Raw[256];
};
static_assert(sizeof(ATAPI_IDENTIFY) == 512);

struct KZ_PACKED HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  // Index 0 is the master, 1 the slave. The array starts at odd offset 21, so read its words
  // through the packed type, not through a plain UINT16 pointer.
  ATAPI_IDENTIFY IdentifyDrive[2];
};
static_assert(sizeof(HDD_INFO) == 1045);
KZ_OFFSET_IS(HDD_INFO, HddIrq, 20);
KZ_OFFSET_IS(HDD_INFO, IdentifyDrive, 21);

// These bits combine in HDD_INFO.Status: 0x21 is an IDE master on the primary channel.
#define HDD_PRIMARY 0x01
#define HDD_SECONDARY 0x02
#define HDD_MASTER_ATAPI_CDROM 0x04
#define HDD_SLAVE_ATAPI_CDROM 0x08
#define HDD_MASTER_ATAPI_ZIPDISK 0x10
#define HDD_MASTER_IDE 0x20
#define HDD_SLAVE_IDE 0x40
#define HDD_SLAVE_ATAPI_ZIPDISK 0x80
#define MAX_IDE_CONTROLLER 8

// BBS status flags: bits 0-3 old position, bit 8 enabled, bit 9 failed, bits 10-11 media present.
typedef UINT16 BBS_STATUS_FLAGS;
#define BBS_STATUS_OLD_POSITION_MASK 0x000F
#define BBS_STATUS_ENABLED 0x0100
#define BBS_STATUS_FAILED 0x0200
// A two-bit value, not a flag: StatusFlags 0x0900 leaves 0x0800 under this mask, and a right shift
// by 10 gives 2.
#define BBS_STATUS_MEDIA_PRESENT_MASK 0x0C00

struct KZ_PACKED BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  // Offset is stored before segment, while BBS_LINEAR_ADDRESS takes the segment first: segment
  // 0xF000 with offset 0x1234 gives 0xF1234.
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  BBS_STATUS_FLAGS StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
// The odd size leaves entries unaligned: entry 1 starts at byte 69 and its Bus at 71. Padding
// would shift every entry after the first.
static_assert(sizeof(BBS_TABLE) == 69);
KZ_OFFSET_IS(BBS_TABLE, Bus, 2);
KZ_OFFSET_IS(BBS_TABLE, Device, 6);
KZ_OFFSET_IS(BBS_TABLE, Function, 10);
KZ_OFFSET_IS(BBS_TABLE, Class, 14);
KZ_OFFSET_IS(BBS_TABLE, SubClass, 15);
KZ_OFFSET_IS(BBS_TABLE, MfgStringOffset, 16);
KZ_OFFSET_IS(BBS_TABLE, MfgStringSegment, 18);
KZ_OFFSET_IS(BBS_TABLE, DeviceType, 20);
KZ_OFFSET_IS(BBS_TABLE, StatusFlags, 22);
KZ_OFFSET_IS(BBS_TABLE, DescStringOffset, 28);
KZ_OFFSET_IS(BBS_TABLE, DescStringSegment, 30);
KZ_OFFSET_IS(BBS_TABLE, AssignedDriveNumber, 52);
KZ_OFFSET_IS(BBS_TABLE, IBV1, 61);
KZ_OFFSET_IS(BBS_TABLE, IBV2, 65);

// BootPriority values with a meaning of their own; others are the boot sequence.
#define BBS_DO_NOT_BOOT_FROM 0xFFFC
#define BBS_LOWEST_PRIORITY 0xFFFD
#define BBS_UNPRIORITIZED_ENTRY 0xFFFE
// Being at the top of the UINT16 range, these four values sort after real boot positions in
// ascending order, but they must not be taken as positions.
#define BBS_IGNORE_ENTRY 0xFFFF

// BBS_TABLE.DeviceType (the BBS node's DeviceType uses the BBS_TYPE_* names of DevicePath.h).
#define BBS_FLOPPY 0x01
#define BBS_HARDDISK 0x02
#define BBS_CDROM 0x03
#define BBS_PCMCIA 0x04
#define BBS_USB 0x05
#define BBS_EMBED_NETWORK 0x06
#define BBS_BEV_DEVICE 0x80
// Compare DeviceType for equality, as these are not bits: 0x05 overlaps 0x01 and 0x04, and 0xFF
// contains 0x80.
#define BBS_UNKNOWN 0xFF

// A real-mode segment:offset pair as a linear address.
#define BBS_LINEAR_ADDRESS(Segment, Offset) ((UINTN)(Segment)*16 + (UINTN)(Offset))

// CheckPciRom and InstallPciRom flags.
#define NO_ROM 0x00
// From here on the values are bits, so 0x03 is a ROM both found and valid. NO_ROM is zero and can
// only be tested by equality.
#define ROM_FOUND 0x01
#define VALID_LEGACY_ROM 0x02
#define ROM_WITH_CONFIG 0x04

union EFI_IA32_REGISTER_SET;
typedef UINT8 UDC_ATTRIBUTES;  // a one-byte bit field, passed by value

struct EFI_LEGACY_BIOS_PROTOCOL {
  // Returns the carry flag, not an EFI_STATUS: TRUE means the BIOS call reported an error, with
  // details left in Regs.
  BOOLEAN(EFIAPI *Int86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  BOOLEAN(EFIAPI *FarCall86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET *Regs,
                             VOID *Stack, UINTN StackSize);
  EFI_STATUS(EFIAPI *CheckPciRom)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize,
                                  UINTN *Flags);
  EFI_STATUS(EFIAPI *InstallPciRom)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags,
                                    UINT8 *DiskStart, UINT8 *DiskEnd, VOID **RomShadowAddress, UINT32 *ShadowedRomSize);
  // Does not return when the legacy boot starts.
  EFI_STATUS(EFIAPI *LegacyBoot)(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                 UINT32 LoadOptionsSize, VOID *LoadOptions);
  EFI_STATUS(EFIAPI *UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
  // The tables belong to the CSM; BootPriority may be written in place.
  EFI_STATUS(EFIAPI *GetBbsInfo)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                                 BBS_TABLE **BbsTable);
  EFI_STATUS(EFIAPI *ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL *This);
  EFI_STATUS(EFIAPI *PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  EFI_STATUS(EFIAPI *GetLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region,
                                      UINTN Alignment, VOID **LegacyMemoryAddress);
  // The destination comes before the source, and both are VOID pointers, so the compiler will not
  // notice a swap.
  EFI_STATUS(EFIAPI *CopyLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                       VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI *BootUnconventionalDevice)(EFI_LEGACY_BIOS_PROTOCOL *This, UDC_ATTRIBUTES Attributes,
                                               UINTN BbsEntry, VOID *BeerData, VOID *ServiceAreaData);
};
KZ_OFFSET_IS(EFI_LEGACY_BIOS_PROTOCOL, CheckPciRom, 16);
KZ_OFFSET_IS(EFI_LEGACY_BIOS_PROTOCOL, InstallPciRom, 24);
KZ_OFFSET_IS(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot, 32);
KZ_OFFSET_IS(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo, 48);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);

// The parentheses around the GUID keep its commas from splitting it into several macro arguments;
// braces alone do not.
KZ_BIND_GUID(EFI_LEGACY_BIOS_PROTOCOL,
             (EFI_GUID{0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}}));
