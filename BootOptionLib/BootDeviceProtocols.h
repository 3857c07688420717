// The protocols the device half of the boot-option library talks to, and the maker GUIDs it
// needs that the shared headers do not carry yet (private until they do).
#pragma once

#include "Pi/DxeServices.h"
#include "Uefi/BlockIo.h"
#include "Uefi/ComponentName2.h"
#include "Uefi/DevicePath.h"
#include "Uefi/DiskInfo.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/LoadFile.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/PciIo.h"
#include "Uefi/SimpleFileSystem.h"
#include "Uefi/SystemTable.h"
#include "Uefi/UefiBase.h"
#include "Uefi/UsbIo.h"

// ---- The maker's markers ----

inline constexpr EFI_GUID kKzBootDescriptionProtocolGuid = {
    0xD5937F45, 0x40A6, 0x4A0E, {0x88, 0xE3, 0xF6, 0xF2, 0x43, 0x22, 0x83, 0xE6}};
inline constexpr EFI_GUID kKzVolumeExclusionMarkerGuid = {
    0xE03FCEC9, 0xF871, 0x4CAE, {0xBB, 0xC3, 0x34, 0x6E, 0xE3, 0x20, 0x79, 0xF0}};
inline constexpr EFI_GUID kKzHddpVariableGuid = {
    0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};
