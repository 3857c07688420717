// Disk I/O protocol (UEFI 2.x section 13.7): byte-addressed reads on top of Block I/O.
#pragma once

#include "UefiBase.h"

#define EFI_DISK_IO_PROTOCOL_REVISION 0x00010000

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *ReadDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                               VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                VOID *Buffer);
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);

KZ_BIND_GUID(EFI_DISK_IO_PROTOCOL,
             (EFI_GUID{0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}));
