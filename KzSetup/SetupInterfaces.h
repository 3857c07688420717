// What KzSetup shares with the rest of the system comes from the shared headers; only the two
// HII protocols KzSetup locates without calling are declared here.
#pragma once

#include "Kit/HiiLib.h"
#include "Kit/Kit.h"
#include "Kz/Guids.h"
#include "Kz/ModuleGuids.h"
#include "Kz/Platform.h"
#include "Kz/Setup.h"
#include "Pi/SmmCommunication.h"
#include "Uefi/DevicePath.h"
#include "Uefi/EventGroups.h"
#include "Uefi/Hii.h"

// Only located and kept; no operation of these is called here.
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
KZ_BIND_GUID(EFI_HII_FONT_PROTOCOL,
             (EFI_GUID{0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}}));
KZ_BIND_GUID(EFI_HII_IMAGE_PROTOCOL,
             (EFI_GUID{0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}}));
