// The Setup-side services of the emulated machine: the question-handler registry, the defaults
// service (factory defaults from the pages' IFR, custom defaults from the snapshots) and the save
// service (the browser's pending changes submitted).
#pragma once

#include "Kit/Kit.h"
#include "Kz/SetupServices.h"

EFI_STATUS InstallSetupServices(EFI_HANDLE *Handle);
