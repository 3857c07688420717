// SMBIOS (DMTF DSP0134 3.x): the structure header, the structures the system information fill
// reads (types 0, 1, 2, 3, 4, 7, 16, 17, 19, 22) and the PI SMBIOS protocol. Each structure is
// followed by its string set: NUL-terminated ASCII strings numbered from 1, ended by an extra
// NUL. A record's Length may be shorter than the struct for older SMBIOS versions, so check
// Length before reading a field beyond it.
#pragma once

#include "UefiBase.h"

// Lays packed structs over SMBIOS records so that fields can be read straight from table memory. A
// reader gets records from EFI_SMBIOS_PROTOCOL.GetNext, or walks the raw table found in the system
// table's configuration entries under one of the two GUIDs at the end. It checks Type in the
// common header, casts to the matching struct, and follows string numbers into the text that
// starts Length bytes after the record's start. The size and offset checks hold the layouts in
// place, as a shifted field would silently read the wrong bytes.
typedef UINT8 SMBIOS_TABLE_STRING;  // string number in the string set, 0 = none
typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;

// Not the handle of a record: it starts a GetNext walk, and given to Add it asks for a free handle
// to be assigned.
#define SMBIOS_HANDLE_PI_RESERVED 0xFFFE
#define SMBIOS_TYPE_BIOS_INFORMATION 0
#define SMBIOS_TYPE_SYSTEM_INFORMATION 1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION 2
#define SMBIOS_TYPE_SYSTEM_ENCLOSURE 3
#define SMBIOS_TYPE_PROCESSOR_INFORMATION 4
#define SMBIOS_TYPE_CACHE_INFORMATION 7
#define SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY 16
#define SMBIOS_TYPE_MEMORY_DEVICE 17
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS 19
#define SMBIOS_TYPE_PORTABLE_BATTERY 22
// A walk over raw table memory stops at this type.
#define SMBIOS_TYPE_END_OF_TABLE 127

// Packed because records follow each other with no alignment. The next record begins after the
// double NUL, which is there even without strings: a record of Length 4 and no strings takes 6
// bytes.
struct KZ_PACKED SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length;  // of the formatted area, header included; the string set follows
  UINT16 Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);
typedef SMBIOS_STRUCTURE EFI_SMBIOS_TABLE_HEADER;

struct KZ_PACKED SMBIOS_TABLE_TYPE0 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Vendor;
  SMBIOS_TABLE_STRING BiosVersion;
  UINT16 BiosSegment;
  SMBIOS_TABLE_STRING BiosReleaseDate;
  // In 64 KB units, minus one: 0x7F is 128 * 64 KB = 8 MB. 0xFF means 16 MB or more, with the size
  // in ExtendedBiosSize.
  UINT8 BiosSize;
  // Sits at offset 0x0A, so it is not aligned; read it through the packed struct, not through a
  // plain UINT64 pointer.
  UINT64 BiosCharacteristics;
  UINT8 BIOSCharacteristicsExtensionBytes[2];
  UINT8 SystemBiosMajorRelease;
  UINT8 SystemBiosMinorRelease;
  UINT8 EmbeddedControllerFirmwareMajorRelease;
  UINT8 EmbeddedControllerFirmwareMinorRelease;
  UINT16 ExtendedBiosSize;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE0) == 26);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE0, BiosVersion, 0x05);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE0, BiosReleaseDate, 0x08);

struct KZ_PACKED SMBIOS_TABLE_TYPE1 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  EFI_GUID Uuid;
  UINT8 WakeUpType;
  SMBIOS_TABLE_STRING SKUNumber;
  SMBIOS_TABLE_STRING Family;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE1) == 27);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE1, ProductName, 0x05);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE1, SerialNumber, 0x07);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE1, Uuid, 0x08);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE1, SKUNumber, 0x19);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE1, Family, 0x1A);

// Followed by NumberOfContainedObjectHandles UINT16 handles.
struct KZ_PACKED SMBIOS_TABLE_TYPE2 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 FeatureFlag;
  SMBIOS_TABLE_STRING LocationInChassis;
  UINT16 ChassisHandle;
  UINT8 BoardType;
  // The handles begin at offset 15, so a count of 2 makes the formatted area 15 + 2 * 2 = 19 bytes
  // long.
  UINT8 NumberOfContainedObjectHandles;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE2) == 15);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE2, ProductName, 0x05);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE2, SerialNumber, 0x07);

// Followed by the contained elements and the SKU number string index.
struct KZ_PACKED SMBIOS_TABLE_TYPE3 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  // Bit 7 tells whether a chassis lock is present; mask with 0x7F to get the type.
  UINT8 Type;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 BootupState;
  UINT8 PowerSupplyState;
  UINT8 ThermalState;
  UINT8 SecurityStatus;
  UINT8 OemDefined[4];
  UINT8 Height;
  UINT8 NumberofPowerCords;
  UINT8 ContainedElementCount;
  // Needed to find the SKU string index, which lies at 21 + ContainedElementCount *
  // ContainedElementRecordLength. Two elements of 3 bytes put it at offset 27, so Length must be
  // at least 28 for it to exist.
  UINT8 ContainedElementRecordLength;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE3) == 21);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE3, AssetTag, 0x08);

struct KZ_PACKED SMBIOS_TABLE_TYPE4 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Socket;
  UINT8 ProcessorType;
  UINT8 ProcessorFamily;
  SMBIOS_TABLE_STRING ProcessorManufacturer;
  UINT8 ProcessorId[8];  // CPUID leaf 1 EAX, then EDX; the low nibble of byte 0 is the stepping
  SMBIOS_TABLE_STRING ProcessorVersion;
  UINT8 Voltage;
  UINT16 ExternalClock;
  UINT16 MaxSpeed;
  UINT16 CurrentSpeed;  // MHz
  UINT8 Status;
  UINT8 ProcessorUpgrade;
  // The three cache handles name type 7 records, matched by their Hdr.Handle; 0xFFFF means no
  // cache record is given.
  UINT16 L1CacheHandle;
  UINT16 L2CacheHandle;
  UINT16 L3CacheHandle;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  // 0xFF means the count is in CoreCount2, and the enabled and thread counts work the same way.
  // CoreCount2 covers 0x2A to 0x2B, so it needs a Length of at least 0x2C.
  UINT8 CoreCount;
  UINT8 EnabledCoreCount;
  UINT8 ThreadCount;
  UINT16 ProcessorCharacteristics;
  UINT16 ProcessorFamily2;
  UINT16 CoreCount2;
  UINT16 EnabledCoreCount2;
  UINT16 ThreadCount2;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE4) == 0x30);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, ProcessorId, 0x08);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, ProcessorVersion, 0x10);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, CurrentSpeed, 0x16);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, L1CacheHandle, 0x1A);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, L2CacheHandle, 0x1C);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, L3CacheHandle, 0x1E);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE4, CoreCount, 0x23);

struct KZ_PACKED SMBIOS_TABLE_TYPE7 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING SocketDesignation;
  // The level is (value & 7) + 1, so an L3 cache stores 2.
  UINT16 CacheConfiguration;  // bits 0-2: level - 1
  UINT16 MaximumCacheSize;
  // 0x0200 is 512 KB; 0x8100 is 0x100 * 64 KB = 16 MB. 0xFFFF means the size is in InstalledSize2,
  // where bit 31 is the unit flag.
  UINT16 InstalledSize;  // bit 15: 64 KB units, else KB
  UINT16 SupportedSRAMType;
  UINT16 CurrentSRAMType;
  UINT8 CacheSpeed;
  UINT8 ErrorCorrectionType;
  UINT8 SystemCacheType;  // 3 instruction, 4 data, 5 unified
  UINT8 Associativity;
  UINT32 MaximumCacheSize2;
  UINT32 InstalledSize2;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE7) == 0x1B);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE7, CacheConfiguration, 0x05);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE7, InstalledSize, 0x09);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE7, SystemCacheType, 0x11);
#define CacheTypeInstruction 0x03
#define CacheTypeData 0x04
#define CacheTypeUnified 0x05

struct KZ_PACKED SMBIOS_TABLE_TYPE16 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Location;
  UINT8 Use;
  UINT8 MemoryErrorCorrection;
  // In KB; 0x80000000 means the value is in ExtendedMaximumCapacity, which counts bytes.
  UINT32 MaximumCapacity;
  UINT16 MemoryErrorInformationHandle;
  UINT16 NumberOfMemoryDevices;
  UINT64 ExtendedMaximumCapacity;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE16) == 0x17);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE16, NumberOfMemoryDevices, 0x0D);

struct KZ_PACKED SMBIOS_TABLE_TYPE17 {
  SMBIOS_STRUCTURE Hdr;
  UINT16 MemoryArrayHandle;
  UINT16 MemoryErrorInformationHandle;
  UINT16 TotalWidth;
  UINT16 DataWidth;
  // A 16 GB module stores 0x4000. 32 GB would be 0x8000, which is the KB flag, so it is stored as
  // 0x7FFF with 0x8000 in ExtendedSize. Test for 0xFFFF before looking at bit 15; 0 means an empty
  // socket.
  UINT16 Size;  // MB; bit 15: KB units; 0x7FFF: see ExtendedSize; 0xFFFF unknown
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_TABLE_STRING DeviceLocator;
  SMBIOS_TABLE_STRING BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize;  // MB
  UINT16 ConfiguredMemoryClockSpeed;
  UINT16 MinimumVoltage;
  UINT16 MaximumVoltage;
  UINT16 ConfiguredVoltage;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE17) == 0x28);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, MemoryArrayHandle, 0x04);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, Size, 0x0C);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, DeviceLocator, 0x10);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, Speed, 0x15);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, Manufacturer, 0x17);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, ExtendedSize, 0x1C);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE17, ConfiguredMemoryClockSpeed, 0x20);

struct KZ_PACKED SMBIOS_TABLE_TYPE19 {
  SMBIOS_STRUCTURE Hdr;
  // 0xFFFFFFFF means the range is in the two extended fields, which count bytes, not KB.
  UINT32 StartingAddress;  // KB
  // The size is end - start + 1: 0 to 0x3FFFFF is 0x400000 KB, or 4 GB.
  UINT32 EndingAddress;    // KB, inclusive
  UINT16 MemoryArrayHandle;
  UINT8 PartitionWidth;
  UINT64 ExtendedStartingAddress;
  UINT64 ExtendedEndingAddress;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE19) == 0x1F);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE19, EndingAddress, 0x08);

struct KZ_PACKED SMBIOS_TABLE_TYPE22 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Location;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ManufactureDate;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING DeviceName;
  UINT8 DeviceChemistry;
  // Multiply by DesignCapacityMultiplier to get mWh: 5000 with a multiplier of 10 is 50000 mWh.
  UINT16 DeviceCapacity;
  UINT16 DesignVoltage;
  SMBIOS_TABLE_STRING SBDSVersionNumber;
  UINT8 MaximumErrorInBatteryData;
  UINT16 SBDSSerialNumber;
  // Year 2020, month 6, day 15 is 40 << 9 | 6 << 5 | 15 = 0x50CF.
  UINT16 SBDSManufactureDate;  // bits 15-9: year - 1980, 8-5: month, 4-0: day
  SMBIOS_TABLE_STRING SBDSDeviceChemistry;
  UINT8 DesignCapacityMultiplier;
  UINT32 OEMSpecific;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE22) == 0x1A);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE22, SBDSSerialNumber, 0x10);
KZ_OFFSET_IS(SMBIOS_TABLE_TYPE22, SBDSManufactureDate, 0x12);

// The handle is the cursor of a walk: GetNext replaces it with that of the record returned, and
// EFI_NOT_FOUND ends the walk. Records belong to the protocol, so callers do not free them.
struct EFI_SMBIOS_PROTOCOL {
  // No size is passed, so the length is found from Record itself: its string set must be there and
  // end in the double NUL.
  EFI_STATUS(EFIAPI *Add)(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                          EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS(EFIAPI *UpdateString)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   UINTN *StringNumber, CHAR8 *String);
  EFI_STATUS(EFIAPI *Remove)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  // Start with *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED; Type NULL walks every type.
  EFI_STATUS(EFIAPI *GetNext)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                              EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
KZ_OFFSET_IS(EFI_SMBIOS_PROTOCOL, GetNext, 24);
KZ_OFFSET_IS(EFI_SMBIOS_PROTOCOL, MajorVersion, 32);

KZ_BIND_GUID(EFI_SMBIOS_PROTOCOL,
             (EFI_GUID{0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}}));

inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// Leads to the 64-bit entry point, whose table address may lie above 4 GB; the GUID before it
// leads to the 32-bit one.
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
