// Start-up timing of the Boot Menu (firmware image only; host runs keep their consoles clean).
#pragma once

#include "Kit/Kit.h"

VOID BootMenuTraceStart();
// The list is complete and handed to the dialog service.
VOID BootMenuTraceReady();
// Prints the time between the two once, after the menu returned.
VOID BootMenuTraceReport();
