// Boot-service driver for the services the Startup Menu needs beyond the dialog.
#include "Platform/Menu/MenuServices.h"

#include "Kit/Protocol.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // A second start (launcher and dispatcher) leaves the first instance in charge.
  KzAdminAuthorizationProtocol *Existing = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Existing))) return EFI_ALREADY_STARTED;
  KZ_TRY(InstallAdminAuthorization());
  KZ_TRY(InstallLanguageService());
  PublishRecoveryHandles();
  return EFI_SUCCESS;
}
