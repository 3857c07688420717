// Connecting drivers along a path, or everywhere.
#include "BootDeviceUtil.h"
#include "BootFile.h"

using namespace kzbol;

namespace kzbol {

EFI_STATUS DxeDispatch() {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (Entry.VendorGuid == gEfiDxeServicesTableGuid && Entry.VendorTable != nullptr) {
      const DXE_SERVICES *Dxe = static_cast<const DXE_SERVICES *>(Entry.VendorTable);
      return Dxe->Dispatch ? Dxe->Dispatch() : EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace kzbol

EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (PathSize(DevicePath) == 0) return EFI_INVALID_PARAMETER;
  // Only the boot services tell the current level: raise and put it straight back.
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);

  EFI_HANDLE Previous = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = gBS->LocateDevicePath(&ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Remaining, &Handle);
    if (EFI_ERROR(Status)) return Status;
    if (Handle == Previous) {
      // No driver took the last step; new drivers may have become dispatchable.
      if (Tpl != TPL_APPLICATION) return EFI_NOT_FOUND;
      Status = DxeDispatch();
      if (EFI_ERROR(Status)) return Status;
    }
    Previous = Handle;
    BOOLEAN AtEnd = IsEndAny(Remaining);
    gBS->ConnectController(Handle, nullptr, AtEnd ? nullptr : Remaining, FALSE);
    if (AtEnd) return EFI_SUCCESS;
  }
}

VOID ConnectAllControllers() {
  HandleBuffer Handles;
  Handles.Locate(AllHandles, nullptr);
  for (EFI_HANDLE Handle : Handles) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  DxeDispatch();
}
