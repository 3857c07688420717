// Load File and Load File 2 protocols (UEFI 2.x section 13.1 and 13.2). Both have the same one
// operation; they are distinct types so each binds its own GUID.
#pragma once

#include "DevicePath.h"
#include "UefiBase.h"

struct EFI_LOAD_FILE_PROTOCOL {
  // Buffer NULL or too small: EFI_BUFFER_TOO_SMALL with *BufferSize set to the size needed.
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

struct EFI_LOAD_FILE2_PROTOCOL {
  // BootPolicy must be FALSE.
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 8);

KZ_BIND_GUID(EFI_LOAD_FILE_PROTOCOL,
             (EFI_GUID{0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}));
KZ_BIND_GUID(EFI_LOAD_FILE2_PROTOCOL,
             (EFI_GUID{0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}}));
