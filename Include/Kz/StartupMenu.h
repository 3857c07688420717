// The Startup Menu's records: its header lines, its items and ids, the function-key
// scan codes of the items, and `KzStartupMenuEntryProtocol`, the record behind each optional
// entry F4 to F8 (installed by MgmtBootAgent for F4 and F6).
#pragma once

#include "../Uefi/UefiBase.h"
#include "Dialog.h"

// A line of text above an option list: five zero bytes, then the unaligned text address. The
// same bytes as a DialogLineItem of kind 0.
struct KZ_PACKED StartupMenuHeaderLine {
  UINT8 Reserved[5];
  const CHAR16 *Text;
};
static_assert(sizeof(StartupMenuHeaderLine) == 13);
KZ_OFFSET_IS(StartupMenuHeaderLine, Text, 5);
static_assert(sizeof(StartupMenuHeaderLine) == sizeof(DialogLineItem));

// One menu item, pool-allocated, Text owned by the item; the dialog service reads it as a
// DialogOptionItem.
typedef DialogOptionItem StartupMenuItem;

#define STARTUP_MENU_MAX_ITEMS 15
#define STARTUP_MENU_LIST_SLOTS 16  // item and hotkey lists: one more, so a null always ends them
#define STARTUP_MENU_MAX_HEADER_LINES 2

// Item ids. 0xF201..0xF203 have no item; from the load options they act as 0xF2.
#define STARTUP_MENU_ID_CONTINUE 0xFFFF
#define STARTUP_MENU_ID_SYSTEM_INFORMATION 0xF1
#define STARTUP_MENU_ID_DIAGNOSTICS 0xF2
#define STARTUP_MENU_ID_DIAGNOSTICS_1 0xF201
#define STARTUP_MENU_ID_DIAGNOSTICS_2 0xF202
#define STARTUP_MENU_ID_DIAGNOSTICS_3 0xF203
#define STARTUP_MENU_ID_OPTION_ROM_MANAGEMENT 0xF3
#define STARTUP_MENU_ID_F4 0xF4
#define STARTUP_MENU_ID_F5 0xF5
#define STARTUP_MENU_ID_F6 0xF6
#define STARTUP_MENU_ID_F7 0xF7
#define STARTUP_MENU_ID_F8 0xF8
#define STARTUP_MENU_ID_BOOT_MENU 0xF9
#define STARTUP_MENU_ID_BIOS_SETUP 0xF10
#define STARTUP_MENU_ID_SYSTEM_RESTORE 0xF11
#define STARTUP_MENU_ID_NETWORK_BOOT 0xF12
#define STARTUP_MENU_ID_BIOS_UPDATE 0xF13
#define STARTUP_MENU_ID_LANGUAGE 0xF14

// The Startup Menu's hand-over to the Setup application after "BIOS Setup (F10)" passed the
// administrator check: installed with a NULL interface on the application's own image handle
// between LoadImage and StartImage, removed when it returns. The application then opens with
// the settings unlocked and does not ask again. Only code running in the boot services can
// install a protocol, so neither an operating system nor a stored variable can forge it.
inline constexpr EFI_GUID gKzSetupAccessGrantedGuid = {
    0x79B43D06, 0x0C1B, 0x4975, {0x87, 0x19, 0xE0, 0xF8, 0x2C, 0xF1, 0xF2, 0xFF}};

// BootPicker's one-byte load option for the network boot menu.
#define BOOT_PICKER_OPTION_NETWORK_MENU 0x01

// Fields in this order, natural alignment: 32 bytes, zero-filled when allocated.
struct KzStartupMenuEntryProtocol {
  UINT16 StringId;
  EFI_GUID *PackageListGuid;  // the package list that holds StringId
  EFI_STATUS(EFIAPI *Launch)();
  BOOLEAN ExitMenu;  // TRUE: the Startup Menu ends after Launch returns
};
KZ_OFFSET_IS(KzStartupMenuEntryProtocol, StringId, 0);
KZ_OFFSET_IS(KzStartupMenuEntryProtocol, PackageListGuid, 8);
KZ_OFFSET_IS(KzStartupMenuEntryProtocol, Launch, 16);
KZ_OFFSET_IS(KzStartupMenuEntryProtocol, ExitMenu, 24);
static_assert(sizeof(KzStartupMenuEntryProtocol) == 32);

// One protocol GUID per entry; all five carry a KzStartupMenuEntryProtocol.
inline constexpr EFI_GUID gKzStartupMenuEntryF4Guid = {
    0x86873C31, 0xF144, 0x411D, {0xA0, 0x88, 0xF9, 0x24, 0xA5, 0xE7, 0x9E, 0xC8}};  // Intel CIRA
inline constexpr EFI_GUID gKzStartupMenuEntryF5Guid = {
    0x5A6C75CC, 0x8C60, 0x4DEA, {0x98, 0xDD, 0x15, 0x47, 0x26, 0x70, 0x72, 0xC0}};
inline constexpr EFI_GUID gKzStartupMenuEntryF6Guid = {
    0x0A1697A9, 0xD934, 0x48A9, {0x9C, 0x4D, 0xB5, 0xB4, 0xD6, 0xBF, 0x7E, 0x46}};  // ME Setup
inline constexpr EFI_GUID gKzStartupMenuEntryF7Guid = {
    0x6EE4C1E2, 0xB408, 0x453D, {0x9A, 0xFF, 0x00, 0x2E, 0xA1, 0x2D, 0x94, 0x85}};
inline constexpr EFI_GUID gKzStartupMenuEntryF8Guid = {
    0x4C1309BB, 0x6666, 0x4D23, {0x86, 0x8C, 0x20, 0x50, 0xE5, 0x9D, 0xEC, 0xEF}};
