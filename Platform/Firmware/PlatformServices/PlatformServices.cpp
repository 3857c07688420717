// Boot-service driver with the maker services OVMF lacks: the text-mode dialog, the file
// explorer, the boot-path services, the USB port policy, the platform's PCD tokens, and the
// maker's first-boot defaults.
#include "DialogService.h"
#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "PlatformDrivers.h"

using namespace kzfw;

namespace {

KzDialogProtocol gDialog;
KzPopupDialogProtocol gPopupDialog;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  VOID *existing = nullptr;
  // Started twice (by the launcher and a dispatcher), the first instance stays the service.
  if (Locate(kDialogProtocolGuid, &existing) == EFI_SUCCESS) {
    Line(u"[kz] PlatformServices already running");
    return EFI_ALREADY_STARTED;
  }
  InitDialogService(&gDialog);
  InitPopupDialogService(&gPopupDialog);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS s = gBS->InstallMultipleProtocolInterfaces(
      &handle, &kDialogProtocolGuid, &gDialog, &gKzPopupDialogProtocolGuid, &gPopupDialog, &gKzFileExplorerProtocolGuid,
      FileExplorerService(), &gKzMessageBoxProtocolGuid, MessageBoxService(), &gKzPromptScopeProtocolGuid,
      PromptScopeService(), &gKzNetworkBootPrepareProtocolGuid, NetworkBootPrepareService(), &gKzModeSelectProtocolGuid,
      ModeSelectService(), &gKzBootPathQueryProtocolGuid, BootPathQueryService(), &kPlatformBenchGuid, &gPlatformBench,
      nullptr);
  if (s != EFI_SUCCESS) return s;
  EFI_BOOT_LOGO_PROTOCOL *logo = nullptr;
  if (EFI_ERROR(LocateProtocol(&logo))) {
    EFI_HANDLE logoHandle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&logoHandle, &ProtocolGuidOf<EFI_BOOT_LOGO_PROTOCOL>::Value,
                                           BootLogoService(), nullptr);
  }
  // The parent is the launcher, which came from the service volume.
  LoadedImage *self = nullptr;
  if (OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&self)) == EFI_SUCCESS)
    MarkServiceVolume(self->ParentHandle);
  InstallPlatformPcd();
  InstallUsbPortPolicy(ImageHandle);
  InstallPasswordAlerts();
  WriteFirstBootDefaults();
  return EFI_SUCCESS;
}
