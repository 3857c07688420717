// Protocol tables the device half of the boot-option library talks to that the shared headers
// do not carry yet. Private stand-ins, written from the published UEFI and PI layouts; they give
// way to the shared Include/Uefi headers once those land.
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/DevicePath.h"
#include "Uefi/SystemTable.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/BlockIo.h"
#include "Uefi/SimpleFileSystem.h"
#include "Uefi/LoadFile.h"
#include "Uefi/FirmwareVolume2.h"

// ---- DXE services table (PI), found in the configuration table ----

struct KZ_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *Gcd[13];  // memory and I/O space services, unused here
  EFI_STATUS(EFIAPI *Dispatch)();
};
KZ_OFFSET_IS(KZ_DXE_SERVICES, Dispatch, 0x80);
inline constexpr EFI_GUID kDxeServicesTableGuid = {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

// ---- Disk Info ----

struct EFI_DISK_INFO_PROTOCOL {
  EFI_GUID Interface;
  EFI_STATUS(EFIAPI *Inquiry)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
  EFI_STATUS(EFIAPI *Identify)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
  EFI_STATUS(EFIAPI *SenseData)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize,
                                UINT8 *SenseDataNumber);
  EFI_STATUS(EFIAPI *WhichIde)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);
};
KZ_OFFSET_IS(EFI_DISK_INFO_PROTOCOL, Inquiry, 16);
KZ_BIND_GUID(EFI_DISK_INFO_PROTOCOL,
             (EFI_GUID{0xD432A67F, 0x14DC, 0x484B, {0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27}}));
inline constexpr EFI_GUID kDiskInfoIdeGuid = {0x5E948FE3, 0x26D3, 0x42B5, {0xAF, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8D, 0xEC}};
inline constexpr EFI_GUID kDiskInfoAhciGuid = {0x9E498932, 0x4ABC, 0x45AF, {0xA3, 0x4D, 0x02, 0x47, 0x78, 0x7B, 0xE7, 0xC6}};
inline constexpr EFI_GUID kDiskInfoScsiGuid = {0x08F74BAA, 0xEA36, 0x41D9, {0x95, 0x21, 0x21, 0xA7, 0x0F, 0x87, 0x80, 0xBC}};
inline constexpr EFI_GUID kDiskInfoNvmeGuid = {0x3AB14680, 0x5D3F, 0x4A4D, {0xBC, 0xDC, 0xCC, 0x38, 0x00, 0x18, 0xC7, 0xF7}};

// ---- USB I/O ----

struct KZ_PACKED EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct KZ_PACKED EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_IO_PROTOCOL {
  VOID *UsbControlTransfer;
  VOID *UsbBulkTransfer;
  VOID *UsbAsyncInterruptTransfer;
  VOID *UsbSyncInterruptTransfer;
  VOID *UsbIsochronousTransfer;
  VOID *UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  VOID *UsbGetConfigDescriptor;
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL *This,
                                                EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  VOID *UsbGetEndpointDescriptor;
  // The string is pool the caller frees.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                             CHAR16 **String);
  // TableSize is in bytes.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                               UINT16 *TableSize);
  VOID *UsbPortReset;
};
KZ_OFFSET_IS(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor, 48);
KZ_OFFSET_IS(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor, 80);
KZ_BIND_GUID(EFI_USB_IO_PROTOCOL,
             (EFI_GUID{0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}}));

// ---- PCI I/O (configuration reads only) ----

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 { EfiPciIoWidthUint8 = 0, EfiPciIoWidthUint16, EfiPciIoWidthUint32 };

struct EFI_PCI_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};
struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  VOID *Mem[2];
  VOID *Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  // further members unused here
};
KZ_OFFSET_IS(EFI_PCI_IO_PROTOCOL, Pci, 48);
KZ_BIND_GUID(EFI_PCI_IO_PROTOCOL,
             (EFI_GUID{0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}}));

// ---- Component Name 2 ----

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                    CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;
};
KZ_BIND_GUID(EFI_COMPONENT_NAME2_PROTOCOL,
             (EFI_GUID{0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}}));

// ---- The maker's markers ----

inline constexpr EFI_GUID kKzBootDescriptionProtocolGuid = {0xD5937F45, 0x40A6, 0x4A0E, {0x88, 0xE3, 0xF6, 0xF2, 0x43, 0x22, 0x83, 0xE6}};
inline constexpr EFI_GUID kKzVolumeExclusionMarkerGuid = {0xE03FCEC9, 0xF871, 0x4CAE, {0xBB, 0xC3, 0x34, 0x6E, 0xE3, 0x20, 0x79, 0xF0}};
inline constexpr EFI_GUID kKzHddpVariableGuid = {0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
