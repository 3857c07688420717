// The menu's own string package array and its string ids.
#pragma once

#include "Uefi/UefiBase.h"

// UINT32 total length, then one string package per language in the stored order; compiled from
// KzSetup/Forms/Strings/PowerOnMenu, where every language carries every id below.
extern const UINT8 StartupMenuStrings[];

enum StartupMenuStringId : UINT16 {
  STR_LANGUAGE_NAME = 1,
  STR_SYSTEM_INFORMATION = 2,
  STR_MENU_TITLE = 3,
  STR_DIAGNOSTICS = 4,
  STR_OPTION_ROM_MANAGEMENT = 5,
  STR_BOOT_MENU = 6,
  STR_BIOS_SETUP = 7,
  STR_SYSTEM_RESTORE = 8,
  STR_NETWORK_BOOT = 9,
  STR_BIOS_UPDATE = 10,
  STR_CONTINUE_BOOT = 11,
  STR_KEYBOARD_NOTE = 12,
  STR_EMPTY_LINE = 13,
};
