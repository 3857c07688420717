// The maker services this driver provides, one file each; the entry installs them.
#pragma once

#include "Kz/BootServices.h"
#include "Kz/MenuServices.h"
#include "Uefi/BootLogo.h"

namespace kzfw {

KzFileExplorerProtocol *FileExplorerService();
KzMessageBoxProtocol *MessageBoxService();
KzPromptScopeProtocol *PromptScopeService();
KzNetworkBootPrepareProtocol *NetworkBootPrepareService();
KzModeSelectProtocol *ModeSelectService();
KzBootPathQueryProtocol *BootPathQueryService();
EFI_BOOT_LOGO_PROTOCOL *BootLogoService();

// Marks the volume the launcher came from (the stand-in for flash) so that it never serves as
// removable boot media, and names its disk for the boot-option descriptions.
VOID MarkServiceVolume(EFI_HANDLE launcherImage);

// The platform's USB port policy (UsbPortPolicyProtocol) and the driver binding that keeps
// drivers off the USB devices its admission checks refuse.
VOID InstallUsbPortPolicy(EFI_HANDLE ImageHandle);

// The platform's dynamic PCD tokens our modules use, served in place of OVMF's PcdDxe for those
// numbers; every other token still reaches OVMF's.
VOID InstallPlatformPcd();

// The password-change notification and the audio alerts, as serial lines.
VOID InstallPasswordAlerts();

// The maker's Setup defaults and Setup's stores, written at first boot when missing.
VOID WriteFirstBootDefaults();

}  // namespace kzfw
