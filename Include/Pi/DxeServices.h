// DXE services table (PI 1.x volume 2, section 7), found in the system configuration table.
// Only Dispatch is called; the memory and I/O space services are slots.
#pragma once

#include "../Uefi/UefiBase.h"

#define DXE_SERVICES_SIGNATURE 0x565245535F455844ULL  // "DXE_SERV"

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  VOID *GetMemorySpaceDescriptor;
  VOID *SetMemorySpaceAttributes;
  VOID *GetMemorySpaceMap;
  VOID *AddIoSpace;
  VOID *AllocateIoSpace;
  VOID *FreeIoSpace;
  VOID *RemoveIoSpace;
  VOID *GetIoSpaceDescriptor;
  VOID *GetIoSpaceMap;
  // EFI_NOT_FOUND when nothing new could be dispatched.
  EFI_STATUS(EFIAPI *Dispatch)();
  EFI_STATUS(EFIAPI *Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
  EFI_STATUS(EFIAPI *Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)(const VOID *FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE *FirmwareVolumeHandle);
  VOID *SetMemorySpaceCapabilities;
};
KZ_OFFSET_IS(DXE_SERVICES, Dispatch, 0x80);
KZ_OFFSET_IS(DXE_SERVICES, ProcessFirmwareVolume, 0x98);
static_assert(sizeof(DXE_SERVICES) == 0xA8);

typedef DXE_SERVICES EFI_DXE_SERVICES;

inline constexpr EFI_GUID gEfiDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
