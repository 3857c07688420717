// The platform's USB port policy: UsbPortPolicyProtocol takes admission checks, and a driver
// binding that outranks the USB class drivers claims every USB device a check refuses, so no
// mass-storage (or other) driver can start on it. Devices that were connected before a check
// arrived are reconnected once it is registered. Registrations and refusals are logged, one
// line each.
#include "Kit/DevicePathLib.h"
#include "Kit/Protocol.h"
#include "Kz/ManagementEngine.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "PlatformDrivers.h"
#include "Uefi/UsbIo.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

struct DriverBinding {
  EFI_STATUS(EFIAPI *Supported)(DriverBinding *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS(EFIAPI *Start)(DriverBinding *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS(EFIAPI *Stop)(DriverBinding *This, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE *ChildHandles);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
constexpr EFI_GUID kDriverBindingGuid = {0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

constexpr UINTN kMaxChecks = 4;
KZ_USB_ADMISSION_CHECK gChecks[kMaxChecks];
UINTN gCheckCount;
DriverBinding gBinding;
UsbPortPolicyProtocol gPolicy;

// The port the device hangs on: the parent port of the last USB node of its path.
UINT8 PortOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Path)) || Path == nullptr) return 0xFF;
  UINT8 Port = 0xFF;
  for (const EFI_DEVICE_PATH_PROTOCOL *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
    if (DevicePathType(N) == MESSAGING_DEVICE_PATH && DevicePathSubType(N) == MSG_USB_DP &&
        DevicePathNodeLength(N) >= 6)
      Port = reinterpret_cast<const UINT8 *>(N)[4];
  }
  return Port;
}

BOOLEAN Refused(EFI_HANDLE Handle, BOOLEAN Log) {
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  if (gCheckCount == 0 || EFI_ERROR(HandleProtocol(Handle, &UsbIo)) || UsbIo == nullptr) return FALSE;
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  const BOOLEAN HaveInterface = !EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface));
  const UINT8 Port = PortOf(Handle);
  for (UINTN I = 0; I < gCheckCount; ++I) {
    if (!gChecks[I](UsbIo, HaveInterface ? &Interface : nullptr, Handle, Port)) {
      if (Log) {
        TextBuf<120> t;
        t.Ascii("[kz] usb policy refused port=").Dec(Port).Ascii(" class=").Dec(Interface.InterfaceClass);
        Line(t.Get());
      }
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI Supported(DriverBinding *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return Refused(Controller, FALSE) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Holding USB I/O by driver and exclusively keeps every class driver off the device.
EFI_STATUS EFIAPI Start(DriverBinding *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (!Refused(Controller, TRUE)) return EFI_UNSUPPORTED;
  VOID *UsbIo = nullptr;
  return gBS->OpenProtocol(Controller, &ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &UsbIo, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
}

EFI_STATUS EFIAPI Stop(DriverBinding *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  return gBS->CloseProtocol(Controller, &ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, This->DriverBindingHandle,
                            Controller);
}

EFI_STATUS EFIAPI RegisterAdmissionCheck(KZ_USB_ADMISSION_CHECK Check) {
  if (Check == nullptr) return EFI_INVALID_PARAMETER;
  if (gCheckCount == kMaxChecks) return EFI_OUT_OF_RESOURCES;
  gChecks[gCheckCount++] = Check;
  // Devices already connected are put through the new check: refused ones lose their drivers.
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_USB_IO_PROTOCOL>();
  {
    TextBuf<120> t;
    t.Ascii("[kz] usb policy check registered devices=").Dec(Handles.Count());
    Line(t.Get());
  }
  for (EFI_HANDLE H : Handles) {
    if (!Refused(H, FALSE)) continue;
    gBS->DisconnectController(H, nullptr, nullptr);
    gBS->ConnectController(H, nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

}  // namespace

namespace kzfw {

VOID InstallUsbPortPolicy(EFI_HANDLE ImageHandle) {
  gBinding = {Supported, Start, Stop, 0xFFFFFFF0u, ImageHandle, ImageHandle};
  gPolicy.RegisterAdmissionCheck = RegisterAdmissionCheck;
  EFI_HANDLE Handle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &kDriverBindingGuid, &gBinding, &gUsbPortPolicyProtocolGuid, &gPolicy,
                                         nullptr);
}

}  // namespace kzfw
