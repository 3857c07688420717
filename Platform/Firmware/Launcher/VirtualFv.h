// A read-only PI Firmware Volume 2 whose files live in pool, so that LoadImage on
// Fv(volume)/FvFile(file) resolves through the core exactly as for a flash volume.
#pragma once

#include "Platform/Firmware/Support/FwSupport.h"

namespace kzfw {

struct FvFile {
  EFI_GUID Name;
  const UINT8 *Image;  // PE32+ bytes (or a data file's), owned by the launcher for the whole boot
  UINTN ImageSize;
  FvFileType Type;  // from the PE subsystem: driver or application; freeform for data
  CHAR16 Label[40];
};

struct VirtualFv {
  FirmwareVolume2 Protocol;  // first, so This leads back to the volume
  FvPath Path;
  const FvFile *Files;
  UINTN Count;
  EFI_HANDLE Handle;
};

// File type of a PE32+ image by its subsystem field; 0 when the bytes are no PE image.
FvFileType FileTypeOfImage(const UINT8 *image, UINTN size);

// Installs FV2 and the Fv(volumeGuid) device path on a new handle. Files must outlive the boot.
EFI_STATUS InstallVirtualFv(VirtualFv *fv, const EFI_GUID &volumeGuid, const FvFile *files, UINTN count);

}  // namespace kzfw
