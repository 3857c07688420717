// The Menu platform's services driver: administrator authorization, the language switch and
// the recovery-partition finder.
#pragma once

#include "Kit/Kit.h"
#include "Kz/Dialog.h"
#include "Kz/MenuServices.h"
#include "Platform/Menu/MenuPlatform.h"

EFI_STATUS InstallAdminAuthorization();
EFI_STATUS InstallLanguageService();
VOID PublishRecoveryHandles();
