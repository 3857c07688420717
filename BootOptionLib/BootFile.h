// Boot-file resolution: turns the file path of a load option into the bytes of the file, from a
// firmware volume, a file system, a Load File device or the removable-media default file.
#pragma once

#include "Uefi/DevicePath.h"
#include "Uefi/UefiBase.h"

struct EFI_FILE_PROTOCOL;

#define KZ_REMOVABLE_BOOT_FILE u"\\EFI\\BOOT\\BOOTX64.EFI"

#define KZ_PE_MACHINE_X64 0x8664
#define KZ_PE_MACHINE_EBC 0x0EBC
#define KZ_PE_SUBSYSTEM_EFI_APPLICATION 10

#define KZ_DOS_HEADER_READ 64
#define KZ_PE_HEADER_READ 264

// The header bytes CheckBootx64Image read, and the two fields the boot decision needs.
struct KZ_BOOT_IMAGE_HEADERS {
  UINT8 Dos[KZ_DOS_HEADER_READ];
  UINT8 Pe[KZ_PE_HEADER_READ];
  UINT16 Machine;
  UINT16 Subsystem;
};

// Resolves *FilePath (a caller-owned pool path) and reads the file it names. On success the
// caller owns *Buffer and *FilePath holds the full path actually read; on failure *FilePath is
// freed and set to NULL, *Buffer is NULL and *FileSize 0. EFI_NOT_FOUND only when there is no
// such file, device or expansion; a device that failed or a lack of pool gives its own status.
EFI_STATUS LoadBootFileBuffer(EFI_DEVICE_PATH_PROTOCOL **FilePath, VOID **Buffer, UINTN *FileSize);

// Connects the drivers along DevicePath until its last node has a handle.
EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Connects every handle recursively, then lets the DXE dispatcher run what became dispatchable.
VOID ConnectAllControllers();

// Reads the file FilePath names from a firmware volume, a file system or a Load File device;
// the first that reads it wins and the caller owns *Buffer. When none does, *Buffer is NULL,
// *FileSize 0, and the result is the first real failure met, or EFI_NOT_FOUND when none of them
// has the file (a directory answers EFI_NOT_FOUND, an empty file EFI_LOAD_ERROR).
EFI_STATUS ReadFileByPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID **Buffer, UINTN *FileSize,
                          UINT32 *AuthenticationStatus);

// For a memory-mapped firmware-volume file path: keeps it when its volume holds the file, frees
// it to NULL when the volume is there but lacks the file (EFI_NOT_FOUND) or could not say,
// otherwise replaces it by the same file in the running image's volume or in any other volume
// that has it (left alone when none does, freed with the status when a volume failed to answer).
EFI_STATUS ResolveFirmwareVolumeFile(EFI_DEVICE_PATH_PROTOCOL **FilePath);

// The first file system under DevicePath (removable-media style, no file node) whose
// \EFI\BOOT\BOOTX64.EFI is an x64 or EBC EFI application; NULL when there is none.
// *Failed (optional) tells a volume that has no such file from one whose file did not read:
// EFI_NOT_FOUND, or the first failure met.
EFI_HANDLE FindRemovableBootHandle(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_STATUS *Failed = nullptr);

// Opens \EFI\BOOT\BOOTX64.EFI on the file system and checks its DOS and PE headers.
// EFI_LOAD_ERROR for any failed check; *Headers is written only on success.
EFI_STATUS CheckBootx64Image(EFI_HANDLE FileSystemHandle, KZ_BOOT_IMAGE_HEADERS *Headers);

// CheckBootx64Image's checks, but telling why they failed: EFI_NOT_FOUND when the volume has no
// such file, EFI_LOAD_ERROR when the file is no image, else the failed read's own status.
EFI_STATUS ReadBootx64Headers(EFI_HANDLE FileSystemHandle, KZ_BOOT_IMAGE_HEADERS *Headers);

// The header checks of CheckBootx64Image on an opened file (does not close it).
EFI_STATUS CheckBootImageFile(EFI_FILE_PROTOCOL *File, KZ_BOOT_IMAGE_HEADERS *Headers);

// TRUE for an image the removable-media path may boot: x64 or EBC, EFI application.
BOOLEAN IsRemovableBootImage(const KZ_BOOT_IMAGE_HEADERS *Headers);
