// Stand-ins for the password-change notification and the audio alerts: a serial line each,
// where the maker's machines beep or tell their other modules. Only the name is logged.
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kz/SetupServices.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "PlatformDrivers.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

EFI_STATUS EFIAPI PasswordChanged(const CHAR16 *Name, BOOLEAN NowSet) {
  TextBuf<160> t;
  t.Ascii("[kz] password changed name=");
  // Only the two names the Setup pages use are echoed; anything else is not ours to print.
  if (Name != nullptr && (StrCmp(Name, KZ_ADMIN_PASSWORD_NAME) == 0 || StrCmp(Name, KZ_POWER_ON_PASSWORD_NAME) == 0)) {
    t.Str(Name);
  } else {
    t.Ascii("?");
  }
  t.Ascii(" set=").Dec(NowSet ? 1 : 0);
  Line(t.Get());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ErrorTone() {
  Line(u"[kz] audio tone=error");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfirmationTone() {
  Line(u"[kz] audio tone=confirm");
  return EFI_SUCCESS;
}

constinit KzPasswordNotifyProtocol gNotify = {nullptr, PasswordChanged};
constinit KzAudioAlertProtocol gAudio = {ErrorTone, ConfirmationTone};

}  // namespace

namespace kzfw {

VOID InstallPasswordAlerts() {
  KzPasswordNotifyProtocol *Notify = nullptr;
  KzAudioAlertProtocol *Audio = nullptr;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(LocateProtocol(&Notify))) {
    gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzPasswordNotifyProtocolGuid, &gNotify, nullptr);
  }
  if (EFI_ERROR(LocateProtocol(&Audio))) {
    gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzAudioAlertProtocolGuid, &gAudio, nullptr);
  }
}

}  // namespace kzfw
