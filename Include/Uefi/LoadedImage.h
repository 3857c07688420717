// Loaded Image protocol and the Loaded Image Device Path protocol (UEFI 2.x section 9).
#pragma once

#include "DevicePath.h"
#include "SystemTable.h"
#include "UefiBase.h"

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle, 8);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 24);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 32);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 48);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions, 56);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, ImageBase, 64);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType, 80);
KZ_OFFSET_IS(EFI_LOADED_IMAGE_PROTOCOL, Unload, 88);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

KZ_BIND_GUID(EFI_LOADED_IMAGE_PROTOCOL,
             (EFI_GUID{0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}));

// The Loaded Image Device Path protocol's interface is the image's full device path itself.
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
