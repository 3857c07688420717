// The option-ROM checks of the two ROM hooks: a ROM image read from a firmware file or a card
// is looked at only inside the size it came with.
#pragma once

#include "Uefi/PciIo.h"

// TRUE when the image starts with 0xAA55 and its PCI data structure (whole, inside RomSize) is
// "PCIR" with code type 0 (legacy x86) for this vendor, and either names this device or, from
// revision 3 on, lists it in its zero-terminated device list (every entry inside RomSize).
BOOLEAN IsLegacyRomForDevice(const UINT8 *Rom, UINTN RomSize, UINT16 VendorId, UINT16 DeviceId);

// What InstallAddInLegacyRoms makes of a card with an option ROM, from its class code bytes
// (programming interface, sub-class, base class).
enum AddInRomSwitch { AddInRomSkip, AddInRomStorage, AddInRomOther };
AddInRomSwitch ClassifyAddInRom(UINT8 SubClass, UINT8 BaseClass);
