#include "Kit/Kit.h"

// Skeleton entry until this module's own work lands.
EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) { return EFI_SUCCESS; }
