// PCI I/O protocol (UEFI 2.x section 14.4) and the configuration-space offsets and class codes
// the system reads.
#pragma once

#include "SystemTable.h"
#include "UefiBase.h"

// Gives a driver access to one PCI function through a table of calls, and names the offsets, class
// codes and ROM records needed to identify the device and read its option ROM. Memory, I/O and
// configuration accesses share the width codes, but only the first two go through a BAR index. For
// DMA, Map yields the address the device uses and a token that must later go to Unmap; memory from
// AllocateBuffer goes back through FreeBuffer.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // Fifo widths keep the device address fixed while the buffer advances, as for a data port. The
  // low two bits of a code still give the size: FifoUint32 is 6, 6 & 3 = 2, and 1 << 2 = 4 bytes.
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  // Fill widths do the opposite of Fifo: the device address advances while the same buffer element
  // is used again.
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  // Directions are seen from the device: a bus master read fetches from system memory, so the CPU
  // must have filled the buffer before Map.
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  // For memory that CPU and device use at the same time; it has to come from AllocateBuffer.
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  // Replaces the whole attribute set, while Enable and Disable touch only the bits passed in.
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Used as BarIndex to make Offset an absolute bus address instead of one relative to a BAR.
#define EFI_PCI_IO_PASS_THROUGH_BAR 0xFF

#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO 0x0001
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO 0x0002
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO 0x0004
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY 0x0008
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO 0x0010
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO 0x0020
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO 0x0040
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080
// The device answers I/O, memory or DMA cycles only after the matching one of these three bits is
// enabled.
#define EFI_PCI_IO_ATTRIBUTE_IO 0x0100
#define EFI_PCI_IO_ATTRIBUTE_MEMORY 0x0200
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER 0x0400
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED 0x0800
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE 0x1000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE 0x2000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM 0x4000
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE 0x8000
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 0x10000
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16 0x20000
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 0x40000

struct EFI_PCI_IO_PROTOCOL;

// Reads repeatedly until (value & Mask) == Value or Delay runs out, and leaves the last value read
// in Result. Delay counts 100 ns units, so 10000 is 1 ms.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64 *Result);
// Count is in units of Width, not bytes: 4 with EfiPciIoWidthUint16 moves 8 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI *CopyMem)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                              UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
  // NumberOfBytes can come back smaller than requested, in which case the rest needs another Map.
  EFI_STATUS(EFIAPI *Map)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                          UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
  EFI_STATUS(EFIAPI *Unmap)(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);
  EFI_STATUS(EFIAPI *AllocateBuffer)(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     UINTN Pages, VOID **HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI *FreeBuffer)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
  // Pushes posted writes from the device out to system memory; without it the CPU may read stale
  // data after a transfer.
  EFI_STATUS(EFIAPI *Flush)(EFI_PCI_IO_PROTOCOL *This);
  EFI_STATUS(EFIAPI *GetLocation)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber,
                                  UINTN *DeviceNumber, UINTN *FunctionNumber);
  EFI_STATUS(EFIAPI *Attributes)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                 UINT64 Attributes, UINT64 *Result);
  // Resources receives a pool allocation that the caller has to free.
  EFI_STATUS(EFIAPI *GetBarAttributes)(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources);
  EFI_STATUS(EFIAPI *SetBarAttributes)(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset,
                                       UINT64 *Length);
  UINT64 RomSize;
  VOID *RomImage;
};
// Two poll pointers take 16 bytes, and the three read/write pairs add 16 each, which puts CopyMem
// at 16 + 3 * 16 = 64.
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, Mem, 16);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, Io, 32);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, Pci, 48);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, CopyMem, 64);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, GetLocation, 112);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, Attributes, 120);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, RomSize, 144);
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, RomImage, 152);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);

KZ_BIND_GUID(EFI_PCI_IO_PROTOCOL,
             (EFI_GUID{0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}}));

// Configuration-space offsets (PCI Local Bus 3.0, type 0 header).
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
#define PCI_COMMAND_OFFSET 0x04
#define PCI_REVISION_ID_OFFSET 0x08
// The base class is the last of the three bytes, at 0x09 + 2 = 0x0B. In a 32-bit read at 0x08 the
// revision is the low byte and the class code is the value >> 8.
#define PCI_CLASSCODE_OFFSET 0x09  // programming interface, sub-class, base class
// Bit 7 flags a multi-function device, so mask it off before comparing the header layout in the
// low seven bits.
#define PCI_HEADER_TYPE_OFFSET 0x0E
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SUBSYSTEM_ID_OFFSET 0x2E

// Base classes and sub-classes.
#define PCI_CLASS_MASS_STORAGE 0x01
#define PCI_CLASS_MASS_STORAGE_SATADPA 0x06
#define PCI_CLASS_MASS_STORAGE_SOLID_STATE 0x08
#define PCI_CLASS_NETWORK 0x02
#define PCI_CLASS_DISPLAY 0x03
#define PCI_CLASS_SERIAL 0x0C
// A sub-class means something only together with its base class: 0x03 is also the base class for
// displays.
#define PCI_CLASS_SERIAL_USB 0x03

// PCI option ROM image header and data structure (PCI Firmware 3.0).
#define PCI_EXPANSION_ROM_HEADER_SIGNATURE 0xAA55
#define PCI_DATA_STRUCTURE_SIGNATURE 0x52494350u  // "PCIR"
#define PCI_CODE_TYPE_PCAT_IMAGE 0x00
#define PCI_CODE_TYPE_EFI_IMAGE 0x03

struct KZ_PACKED PCI_EXPANSION_ROM_HEADER {
  UINT16 Signature;
  UINT8 Reserved[0x16];
  // Counted from the start of this ROM image, not from the start of the whole ROM.
  UINT16 PcirOffset;
};
static_assert(sizeof(PCI_EXPANSION_ROM_HEADER) == 26);

struct KZ_PACKED PCI_DATA_STRUCTURE {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Reserved0;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  // Also the step to the next image: 0x80 units are 0x80 * 512 = 65536 bytes.
  UINT16 ImageLength;  // in 512-byte units
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;  // bit 7: last image
  UINT16 Reserved1;
};
static_assert(sizeof(PCI_DATA_STRUCTURE) == 24);
KZ_OFFSET_IS(PCI_DATA_STRUCTURE, ImageLength, 16);
KZ_OFFSET_IS(PCI_DATA_STRUCTURE, CodeType, 20);
