/*
 * Entry point that saves the image handle and system tables in globals, then returns ModuleMain's
 * status.
 */
#include "Kit.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI KzEfiMain(EFI_HANDLE ImageHandle,
                                                                              EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // Must come last: code that runs under it finds the globals already set.
  return ModuleMain(ImageHandle, SystemTable);
}
