// The Boot Menu's string package array and its string ids.
#pragma once

#include "Uefi/UefiBase.h"

// UINT32 total length, then one string package per language in the stored order; compiled from
// KzSetup/Forms/Strings/BootPicker, where every language carries every id below.
extern const UINT8 BootPickerStrings[];

enum BootPickerStringId : UINT16 {
  STR_LANGUAGE_NAME = 1,
  STR_BOOT_MENU_TITLE = 2,
  STR_BOOT_FROM_FILE = 3,
  STR_NETWORK_MENU_TITLE = 4,
};
