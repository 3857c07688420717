// Device path protocol: the generic node header and the node layouts of UEFI 2.x chapter 10.
// Nodes are byte-packed and unaligned; sizeof of each struct is the node's fixed length on disk.
// Variable tails (strings, serial numbers) follow the struct and are not declared as members,
// so nobody dereferences a misaligned CHAR16 through them; read them with the Kit's helpers.
#pragma once

#include "UefiBase.h"

// Gives the byte layouts of device paths, which describe where a device or file sits as a chain of
// nodes from the hardware down. A reader takes Type and SubType together to pick the struct, then
// adds Length to the node's address to reach the next one, until an end node appears. Length
// counts the four header bytes too and is stored low byte first, so {0x2C, 0x01} is 300 bytes. A
// Length below 4 must stop the walk, since it cannot lead to a next node. The size checks matter
// because the structs are laid straight over stored bytes.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

// 0xFF ends the whole path; 0x01 only closes one instance, with another instance's nodes right
// after it. Code that stops at type 0x7F without looking at the sub-type sees just the first
// instance.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH 4

// The interface installed under this GUID is the first node itself, not a table of functions.
KZ_BIND_GUID(EFI_DEVICE_PATH_PROTOCOL,
             (EFI_GUID{0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}));

// Hardware (type 1) sub-types.
#define HW_PCI_DP 0x01
// Sub-types repeat between types: 0x01 is PCI here, ATAPI under messaging and a hard drive under
// media, so a sub-type means nothing without its type.
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

// ACPI (type 2) sub-types.
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03

// Messaging (type 3) sub-types.
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_USB_DP 0x05
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C
#define MSG_EMMC_DP 0x1D
#define MSG_BLUETOOTH_LE_DP 0x1E
#define MSG_DNS_DP 0x1F

// Media (type 4) sub-types.
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

// BBS (type 5) sub-types.
#define BBS_BBS_DP 0x01

// Function comes before Device, the reverse of the usual device.function notation: 1F.2 is stored
// as 02 1F. No bus number is kept, as the parent nodes imply it.
struct KZ_PACKED PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);
KZ_OFFSET_IS(PCI_DEVICE_PATH, Function, 4);
KZ_OFFSET_IS(PCI_DEVICE_PATH, Device, 5);

struct KZ_PACKED MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);
KZ_OFFSET_IS(MEMMAP_DEVICE_PATH, StartingAddress, 8);
KZ_OFFSET_IS(MEMMAP_DEVICE_PATH, EndingAddress, 16);

// Hardware (1/4), messaging (3/10) and media (4/3) vendor nodes share this head; vendor data
// follows up to the node's length.
struct KZ_PACKED VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
KZ_OFFSET_IS(VENDOR_DEVICE_PATH, Guid, 4);

struct KZ_PACKED CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct KZ_PACKED ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
KZ_OFFSET_IS(ACPI_HID_DEVICE_PATH, UID, 8);

// Followed by the HID, UID and CID strings (CHAR8, each NUL-terminated).
struct KZ_PACKED ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
// The strings start at offset 16, and an empty one still takes its NUL, so a complete node is at
// least 19 bytes long.
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
KZ_OFFSET_IS(ACPI_EXTENDED_HID_DEVICE_PATH, CID, 12);

// EISA ids as stored in HID/CID: the compressed "PNP" in the low word, the product in the high.
#define PNP_EISA_ID_CONST 0x41D0
// Num goes to the high word: EISA_PNP_ID(0x0A03) gives 0x0A0341D0, and EISA_ID_TO_NUM turns that
// back into 0x0A03. The low word 0x41D0 packs P, N, P as the five-bit letters 16, 14, 16.
#define EISA_ID(Name, Num) ((UINT32)((Name) | ((Num) << 16)))
#define EISA_PNP_ID(PNPId) (EISA_ID(PNP_EISA_ID_CONST, (PNPId)))
#define EFI_PNP_ID(PNPId) (EISA_ID(PNP_EISA_ID_CONST, (PNPId)))
#define EISA_ID_TO_NUM(Id) ((Id) >> 16)
#define PNP_EISA_ID_MASK 0xFFFF

struct KZ_PACKED ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 is primary and 1 secondary; in SlaveMaster 0 is the master and 1 the slave, against the
  // order in its name.
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);
KZ_OFFSET_IS(ATAPI_DEVICE_PATH, Lun, 6);

struct KZ_PACKED SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

struct KZ_PACKED USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

// Matches a device by kind rather than by place: 0xFFFF in VendorId or ProductId and 0xFF in the
// class fields mean any value.
struct KZ_PACKED USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);
KZ_OFFSET_IS(USB_CLASS_DEVICE_PATH, DeviceClass, 8);

// Followed by the serial number, CHAR16[], up to the node's length (not NUL-terminated).
struct KZ_PACKED USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
// The serial number has (Length - 10) / 2 characters: a node of 34 bytes carries 12.
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);
KZ_OFFSET_IS(USB_WWID_DEVICE_PATH, ProductId, 8);

struct KZ_PACKED DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct KZ_PACKED SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);
KZ_OFFSET_IS(SATA_DEVICE_PATH, Lun, 8);
// Bit 15 of PortMultiplierPortNumber marks a drive wired straight to the controller. The value
// 0xFFFF, which says the same, has this bit set too, so testing the bit catches both.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

struct KZ_PACKED MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);
KZ_OFFSET_IS(MAC_ADDR_DEVICE_PATH, IfType, 36);

// The UEFI 2.4+ form with gateway and subnet mask (27 bytes); older firmware wrote 19.
struct KZ_PACKED IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  // Starts at offset 19, just where the older node ends, so check that Length is 27 before reading
  // this field or SubnetMask.
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
KZ_OFFSET_IS(IPv4_DEVICE_PATH, LocalPort, 12);
KZ_OFFSET_IS(IPv4_DEVICE_PATH, StaticIpAddress, 18);
KZ_OFFSET_IS(IPv4_DEVICE_PATH, GatewayIpAddress, 19);
KZ_OFFSET_IS(IPv4_DEVICE_PATH, SubnetMask, 23);

struct KZ_PACKED IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
KZ_OFFSET_IS(IPv6_DEVICE_PATH, LocalPort, 36);
KZ_OFFSET_IS(IPv6_DEVICE_PATH, IpAddressOrigin, 42);
KZ_OFFSET_IS(IPv6_DEVICE_PATH, GatewayIpAddress, 44);

struct KZ_PACKED UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  // A code, not a count: 0 is the default, 1 is one stop bit, 2 one and a half, 3 two.
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);
KZ_OFFSET_IS(UART_DEVICE_PATH, BaudRate, 8);
KZ_OFFSET_IS(UART_DEVICE_PATH, DataBits, 16);

struct KZ_PACKED VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct KZ_PACKED NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Holds the 8-byte EUI-64 of the namespace in spite of the name, and 0 where the device has
  // none.
  UINT64 NamespaceUuid;
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
KZ_OFFSET_IS(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid, 8);

// Followed by the URI, CHAR8[], up to the node's length (not NUL-terminated).
struct KZ_PACKED URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct KZ_PACKED SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(SD_DEVICE_PATH) == 5);

// Same bytes as SD_DEVICE_PATH; only the sub-type, 0x1D against 0x1A, separates them.
struct KZ_PACKED EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct KZ_PACKED HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Partitions count from 1; 0 stands for the whole disk.
  UINT32 PartitionNumber;
  // Start and size are in logical blocks of the disk, not in bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // Read according to SignatureType: for 2 the GUID of the partition, for 1 the disk's 32-bit MBR
  // signature in the first four bytes with the rest zero. Comparing all 16 bytes therefore works
  // only if the unused ones were cleared.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
KZ_OFFSET_IS(HARDDRIVE_DEVICE_PATH, PartitionStart, 8);
KZ_OFFSET_IS(HARDDRIVE_DEVICE_PATH, PartitionSize, 16);
KZ_OFFSET_IS(HARDDRIVE_DEVICE_PATH, Signature, 24);
KZ_OFFSET_IS(HARDDRIVE_DEVICE_PATH, MBRType, 40);
KZ_OFFSET_IS(HARDDRIVE_DEVICE_PATH, SignatureType, 41);

#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

struct KZ_PACKED CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
KZ_OFFSET_IS(CDROM_DEVICE_PATH, PartitionStart, 8);

// Followed by the NUL-terminated CHAR16 path name up to the node's length.
struct KZ_PACKED FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
// Header only: a node for a path of one backslash and one letter is 4 + 3 * 2 = 10 bytes, as the
// NUL takes two bytes like the others.
#define SIZE_OF_FILEPATH_DEVICE_PATH 4

struct KZ_PACKED MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

struct KZ_PACKED MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
KZ_OFFSET_IS(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName, 4);

struct KZ_PACKED MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct KZ_PACKED MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  // Offset of the last byte, itself inside the range: 0 to 0x1FF covers 512 bytes.
  UINT64 EndingOffset;
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
KZ_OFFSET_IS(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset, 8);

struct KZ_PACKED MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 64-bit address as two halves, low half first: {0x00001000, 0x00000001} is 0x100001000. Widen
  // the high half to UINT64 before shifting it, or its bits are lost.
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
KZ_OFFSET_IS(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid, 20);
KZ_OFFSET_IS(MEDIA_RAM_DISK_DEVICE_PATH, Instance, 36);

// Followed by the NUL-terminated CHAR8 description.
struct KZ_PACKED BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);
KZ_OFFSET_IS(BBS_BBS_DEVICE_PATH, DeviceType, 4);
KZ_OFFSET_IS(BBS_BBS_DEVICE_PATH, StatusFlag, 6);
#define SIZE_OF_BBS_BBS_DEVICE_PATH 8

// BBS device types (BBS 1.01, as used in the BBS node and the BBS table).
#define BBS_TYPE_FLOPPY 0x01
#define BBS_TYPE_HARDDRIVE 0x02
#define BBS_TYPE_CDROM 0x03
#define BBS_TYPE_PCMCIA 0x04
#define BBS_TYPE_USB 0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06
#define BBS_TYPE_BEV 0x80
#define BBS_TYPE_UNKNOWN 0xFF

// Vendor GUIDs of messaging vendor nodes: terminal types, UART flow control, SAS.
inline constexpr EFI_GUID gEfiPcAnsiGuid = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiVT100Guid = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiVT100PlusGuid = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID gEfiVTUTF8Guid = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
// The vendor data behind this GUID is a four-byte flow control map, which makes the node 24 bytes.
inline constexpr EFI_GUID gEfiUartDevicePathGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
// Here the vendor data carries the SAS address, the LUN and the topology, which makes the node 44
// bytes in all.
inline constexpr EFI_GUID gEfiSasDevicePathGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
