#include "Image.h"

#include "DevicePathLib.h"
#include "Memory.h"
#include "Protocol.h"
#include "Uefi/LoadedImage.h"

EFI_STATUS StartApplicationByFileGuid(const EFI_GUID *FileGuid, const VOID *Options, UINTN OptionsSize,
                                      const EFI_GUID *HandOver) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  KZ_TRY(HandleProtocol(gImageHandle, &Self));
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  KZ_TRY(HandleProtocol(Self->DeviceHandle, &Device));
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node;
  FvFileDevicePathNode(&Node, FileGuid);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePathNode(Device, &Node.Header));
  if (!Path) return EFI_OUT_OF_RESOURCES;

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path.get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // A refused signature still leaves a loaded image behind.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) gBS->UnloadImage(Image);
    return Status;
  }
  PoolPtr<VOID> Copy;
  if (Options != nullptr && OptionsSize != 0) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Copy.reset(AllocateCopyPool(OptionsSize, Options));
    if (Copy && !EFI_ERROR(HandleProtocol(Image, &Loaded)) && Loaded != nullptr) {
      Loaded->LoadOptionsSize = static_cast<UINT32>(OptionsSize);
      Loaded->LoadOptions = Copy.get();
    }
  }
  // On the child's own handle, so it is meant for this start only; gone with the image, or
  // removed here where the firmware keeps the handle for what is left on it.
  if (HandOver != nullptr) {
    EFI_STATUS Installed = gBS->InstallMultipleProtocolInterfaces(&Image, HandOver, nullptr, nullptr);
    if (EFI_ERROR(Installed)) {
      gBS->UnloadImage(Image);
      return Installed;
    }
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (HandOver != nullptr) gBS->UninstallMultipleProtocolInterfaces(Image, HandOver, nullptr, nullptr);
  return Status;
}
