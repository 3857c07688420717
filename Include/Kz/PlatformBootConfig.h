// The platform boot manager's configuration record, published through
// `PlatformBootConfigProtocol` (the interface pointer is the record itself), and the
// boot device filter the synchronisation consults. The agent writes exactly the
// fields named here; the Reserved ranges belong to the boot manager.
#pragma once

#include "../Uefi/DevicePath.h"
#include "../Uefi/UefiBase.h"

// Console and connect lists: arrays of these, ended by an all-zero entry.
struct KzConsoleListEntry {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT64 Flags;  // the boot manager's
};
static_assert(sizeof(KzConsoleListEntry) == 16);

// Descriptions whose (non-BBS) options the synchronisation never touches.
struct KzExcludedDescriptions {
  CHAR16 **Descriptions;
  UINTN Count;
};
static_assert(sizeof(KzExcludedDescriptions) == 16);

// Device paths stored inline are packed byte images ending in 7F FF 04 00.
#define KZ_BOOT_CONFIG_USB_KEYBOARD_PATH_SIZE 15
#define KZ_BOOT_CONFIG_PS2_KEYBOARD_PATH_SIZE 34
#define KZ_BOOT_CONFIG_DISPLAY_PATH_SIZE 30
#define KZ_BOOT_CONFIG_SERIAL_TERMINAL_PATH_SIZE 73

struct PlatformBootConfigProtocol {
  UINT8 UsbKeyboardPath[KZ_BOOT_CONFIG_USB_KEYBOARD_PATH_SIZE];  // UsbClass(0xFFFF,0xFFFF,0x3,0x1,0x1)
  UINT8 Ps2KeyboardPath[KZ_BOOT_CONFIG_PS2_KEYBOARD_PATH_SIZE];  // PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)
  UINT8 DisplayPath[KZ_BOOT_CONFIG_DISPLAY_PATH_SIZE];           // PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80013400)
  UINT8 Reserved4F;
  const KzConsoleListEntry *ConsoleList;
  const KzConsoleListEntry *ConnectList;
  const EFI_DEVICE_PATH_PROTOCOL *SataControllerPath;  // PciRoot(0x0)/Pci(0x17,0x0)
  const EFI_DEVICE_PATH_PROTOCOL *LanControllerPath;   // PciRoot(0x0)/Pci(0x1F,0x6)
  // PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)/VenPcAnsi()
  UINT8 SerialTerminalPath[KZ_BOOT_CONFIG_SERIAL_TERMINAL_PATH_SIZE];
  UINT8 ReservedB9[7];
  BOOLEAN(EFIAPI *IsLocalBootAllowed)();
  EFI_STATUS(EFIAPI *RegisterConsoleSetup)(VOID *Ignored1, VOID *Ignored2);
  VOID(EFIAPI *EmptyHook)();
  VOID(EFIAPI *DispatchRemoteRequest)();
  EFI_GUID Tag;  // C358B1F8-8A88-40B6-89BB-28ECD6EDDB24, gPlatformBootConfigTagGuid
  EFI_EVENT(EFIAPI *RegisterHotkeys)(VOID *Ignored);
  VOID(EFIAPI *PrepareConsoleMode)();
  UINT8 Setting100;  // written as 1
  UINT8 Reserved101[7];
  EFI_STATUS(EFIAPI *InstallFirmwareFileRoms)(BOOLEAN Enable);
  UINT8 Setting110;  // written as 3
  UINT8 Reserved111[7];
  EFI_STATUS(EFIAPI *InstallAddInLegacyRoms)(BOOLEAN StorageRoms, BOOLEAN OtherRoms);
  UINT8 Setting120;  // written as 1
  UINT8 Reserved121[7];
  BOOLEAN(EFIAPI *IsSetupEntryHook)(VOID *Ignored);
  EFI_STATUS(EFIAPI *ShowMeStateWarnings)();
  UINT8 Reserved138[0x30];
  const KzExcludedDescriptions *ExcludedDescriptions;  // read by the synchronisation, never written by the agent
};
KZ_OFFSET_IS(PlatformBootConfigProtocol, Ps2KeyboardPath, 0x0F);
KZ_OFFSET_IS(PlatformBootConfigProtocol, DisplayPath, 0x31);
KZ_OFFSET_IS(PlatformBootConfigProtocol, ConsoleList, 0x50);
KZ_OFFSET_IS(PlatformBootConfigProtocol, ConnectList, 0x58);
KZ_OFFSET_IS(PlatformBootConfigProtocol, SataControllerPath, 0x60);
KZ_OFFSET_IS(PlatformBootConfigProtocol, LanControllerPath, 0x68);
KZ_OFFSET_IS(PlatformBootConfigProtocol, SerialTerminalPath, 0x70);
KZ_OFFSET_IS(PlatformBootConfigProtocol, IsLocalBootAllowed, 0xC0);
KZ_OFFSET_IS(PlatformBootConfigProtocol, RegisterConsoleSetup, 0xC8);
KZ_OFFSET_IS(PlatformBootConfigProtocol, EmptyHook, 0xD0);
KZ_OFFSET_IS(PlatformBootConfigProtocol, DispatchRemoteRequest, 0xD8);
KZ_OFFSET_IS(PlatformBootConfigProtocol, Tag, 0xE0);
KZ_OFFSET_IS(PlatformBootConfigProtocol, RegisterHotkeys, 0xF0);
KZ_OFFSET_IS(PlatformBootConfigProtocol, PrepareConsoleMode, 0xF8);
KZ_OFFSET_IS(PlatformBootConfigProtocol, Setting100, 0x100);
KZ_OFFSET_IS(PlatformBootConfigProtocol, InstallFirmwareFileRoms, 0x108);
KZ_OFFSET_IS(PlatformBootConfigProtocol, Setting110, 0x110);
KZ_OFFSET_IS(PlatformBootConfigProtocol, InstallAddInLegacyRoms, 0x118);
KZ_OFFSET_IS(PlatformBootConfigProtocol, Setting120, 0x120);
KZ_OFFSET_IS(PlatformBootConfigProtocol, IsSetupEntryHook, 0x128);
KZ_OFFSET_IS(PlatformBootConfigProtocol, ShowMeStateWarnings, 0x130);
KZ_OFFSET_IS(PlatformBootConfigProtocol, ExcludedDescriptions, 0x168);
static_assert(sizeof(PlatformBootConfigProtocol) == 0x170);

inline constexpr EFI_GUID gPlatformBootConfigProtocolGuid = {
    0x1B1872A5, 0x8765, 0x4AFA, {0xAD, 0xCB, 0x8C, 0x9E, 0x64, 0x8A, 0x2A, 0x12}};
KZ_BIND_GUID(PlatformBootConfigProtocol, gPlatformBootConfigProtocolGuid);
inline constexpr EFI_GUID gPlatformBootConfigTagGuid = {
    0xC358B1F8, 0x8A88, 0x40B6, {0x89, 0xBB, 0x28, 0xEC, 0xD6, 0xED, 0xDB, 0x24}};

// A device is skipped when the call succeeds and leaves *Include FALSE.
struct BootDeviceFilterProtocol {
  EFI_STATUS(EFIAPI *Filter)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN *Include);
};
inline constexpr EFI_GUID gBootDeviceFilterProtocolGuid = {
    0xD37AA5CA, 0x8040, 0x46CC, {0x83, 0xAD, 0x57, 0x98, 0x89, 0x59, 0xCA, 0x6E}};
KZ_BIND_GUID(BootDeviceFilterProtocol, gBootDeviceFilterProtocolGuid);
