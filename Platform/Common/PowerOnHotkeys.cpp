#include "Platform/Common/PowerOnHotkeys.h"

#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "Kz/MenuServices.h"
#include "Kz/Settings.h"
#include "Uefi/SimpleText.h"

namespace {

// As the Startup Menu reads it: absent or too short holds zero; unreadable may hold anything,
// so the password is asked.
UINT8 SecurityOption(UINTN Index) {
  UINT8 Data[64] = {};
  UINTN Size = sizeof Data;
  const EFI_STATUS Status = gRT->GetVariable(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, nullptr, &Size, Data);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? 0 : 1;
  return Index < Size ? Data[Index] : 0;
}

}  // namespace

EFI_STATUS AuthorizePowerOnHotkey(UINT16 ScanCode) {
  UINTN Byte = 0;
  switch (ScanCode) {
    case SCAN_F9: Byte = KZ_SECURITY_ADMIN_PASSWORD_ON_F9; break;
    case SCAN_F11: Byte = KZ_SECURITY_ADMIN_PASSWORD_ON_F11; break;
    case SCAN_F12: Byte = KZ_SECURITY_ADMIN_PASSWORD_ON_F12; break;
    default: return EFI_SUCCESS;
  }
  if (SecurityOption(Byte) == 0) return EFI_SUCCESS;
  KzAdminAuthorizationProtocol *Admin = nullptr;
  if (EFI_ERROR(LocateProtocol(&Admin)) || Admin == nullptr || Admin->PromptAdminPassword == nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return Admin->PromptAdminPassword();
}
