// Module-wide state every image carries, and the entry glue. Each loaded image has its own copy
// of these (one copy per PE image in firmware, one shared object per load on the host).
#pragma once

#include "Uefi/SystemTable.h"
#include "Uefi/UefiBase.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Each module defines this; the Kit's entry point sets the globals above and calls it.
EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" EFI_STATUS EFIAPI KzEfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
