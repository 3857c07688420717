// Graphics mode choices around a boot: the largest mode before the boot image takes the screen,
// 1024x768 when it hands the screen back. Shared by the Boot Menu, the Startup Menu and Setup.
#pragma once

#include "Uefi/UefiBase.h"

// Largest HorizontalResolution, then largest VerticalResolution; the first of exact ties wins.
// Mode 0 when no query succeeds. No Graphics Output on the console: nothing happens.
VOID SelectHighestVideoMode();
// The first mode of exactly 1024x768; none: no change.
VOID Select1024x768VideoMode();
