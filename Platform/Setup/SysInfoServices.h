// The string service the system-information fill writes its texts through.
#pragma once

#include "Kit/Kit.h"
#include "Kz/SetupServices.h"

EFI_STATUS InstallSysInfoStringService(EFI_HANDLE *Handle);
