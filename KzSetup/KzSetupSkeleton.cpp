#include "Kit/Kit.h"

// Entry used while the Kit lacks the helpers the driver needs.
EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) { return EFI_UNSUPPORTED; }
