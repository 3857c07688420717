// Start-up timing of the Boot Menu: printed only by the test-only variant built with
// KZ_BOOT_MENU_TRACE (BootPickerTimed); the product's calls are empty.
#pragma once

#include "Kit/Kit.h"

VOID BootMenuTraceStart();
// The list is complete and handed to the dialog service.
VOID BootMenuTraceReady();
// Prints the time between the two once, after the menu returned.
VOID BootMenuTraceReport();
