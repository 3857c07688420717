// What each menu id does.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/Image.h"
#include "Kit/Memory.h"
#include "Kz/Guids.h"
#include "Kz/ModuleGuids.h"
#include "Kz/Settings.h"

namespace {

// Turns a menu id into an action and reports whether the menu should end or be rebuilt.
// DispatchMenuId first applies the entry's guard, if it has one: Authorize, or a password prompt
// switched on by a security option byte. It then starts an application by file GUID, calls an
// entry protocol or goes on to OS recovery. EndMenu raises the video mode before ending the menu,
// while an entry protocol decides through its ExitMenu field. Guards and entries come from the
// shared gMenu, so its Admin must be set before a guarded id arrives.
constexpr UINT8 kSetupSystemInformation = '1';
constexpr UINT8 kSetupMain = '2';
constexpr UINT8 kNetworkMenu = BOOT_PICKER_OPTION_NETWORK_MENU;
constexpr UINTN kBiosUpdateOptionsSize = 24;
constexpr UINT8 kBiosUpdateMode = 0x17;

// An absent variable, or one too short to hold the byte, counts as holding zero. One the store
// cannot read may hold anything: the entries it guards then ask for the password.
UINT8 SecurityOption(UINTN Index) {
  // A variable longer than these 64 bytes fails with EFI_BUFFER_TOO_SMALL and so counts as 1, not
  // 0. On success Size becomes the stored length: with 8 bytes stored, index 10 yields 0.
  UINT8 Data[64] = {};
  UINTN Size = sizeof Data;
  const EFI_STATUS Status = gRT->GetVariable(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, nullptr, &Size, Data);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? 0 : 1;
  return Index < Size ? Data[Index] : 0;
}

EFI_STATUS Authorize() { return gMenu.Admin->AuthorizeSetupAccess(); }

EFI_STATUS PromptAdmin() {
  // A missing prompt gives an error, which callers treat like a refused password, so the guarded
  // entry stays shut.
  if (gMenu.Admin->PromptAdminPassword == nullptr) return EFI_UNSUPPORTED;
  return gMenu.Admin->PromptAdminPassword();
}

VOID ClearConsole() { gST->ConOut->ClearScreen(gST->ConOut); }

VOID AnnounceBootMenu() {
  // The null handle makes the install create a new one, and installing the GUID signals the events
  // registered for it. Removing the handle's only protocol frees the handle, so the next call can
  // announce again.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzBootMenuNotifyGuid, nullptr, nullptr))) return;
  gBS->UninstallMultipleProtocolInterfaces(Handle, &gKzBootMenuNotifyGuid, nullptr, nullptr);
}

DispatchResult EndMenu() {
  SelectHighestVideoMode();
  return {TRUE, FALSE};
}

DispatchResult RunDiagnostics(BOOLEAN FromLoadOptions) {
  SelectHighestVideoMode();
  ClearConsole();
  if (FromLoadOptions) {
    StartApplicationByFileGuid(&gKzDiagnosticsFileGuid, gMenu.PendingOptions, gMenu.PendingOptionsSize);
  } else {
    StartApplicationByFileGuid(&gKzDiagnosticsFileGuid, nullptr, 0);
  }
  Select1024x768VideoMode();
  ClearConsole();
  return {};
}

DispatchResult RunEntryProtocol(UINTN Index) {
  KzStartupMenuEntryProtocol *Entry = gMenu.Entries[Index];
  if (Entry == nullptr || Entry->Launch == nullptr) return {};
  Entry->Launch();
  // ExitMenu is read after Launch returns, so an entry can still set it while it runs. The video
  // mode is raised here only for index 0, the F4 entry, and only when it ends the menu.
  DispatchResult Result{Entry->ExitMenu != FALSE, FALSE};
  if (Index == 0 && Result.EndMenu) SelectHighestVideoMode();
  return Result;
}

DispatchResult RunSystemRestore() {
  if (ReadRecoveryHandleVariable(KZ_VAR_GPT_OS_RECOVERY_HANDLE) == 0 &&
      ReadRecoveryHandleVariable(KZ_VAR_MBR_OS_RECOVERY_HANDLE) == 0) {
    return EndMenu();
  }
  // A refused password ends the menu here, whereas the boot menu and network boot entries just
  // return an empty result.
  if (SecurityOption(KZ_SECURITY_ADMIN_PASSWORD_ON_F11) != 0 && EFI_ERROR(PromptAdmin())) return EndMenu();
  SelectHighestVideoMode();
  LaunchOsRecovery();
  return EndMenu();
}

}  // namespace

DispatchResult DispatchMenuId(UINT16 Id, BOOLEAN FromLoadOptions) {
  switch (Id) {
    case STARTUP_MENU_ID_SYSTEM_INFORMATION:
      StartApplicationByFileGuid(&gKzSetupAppFileGuid, &kSetupSystemInformation, 1);
      return {};
    case STARTUP_MENU_ID_DIAGNOSTICS:
    case STARTUP_MENU_ID_DIAGNOSTICS_1:
    case STARTUP_MENU_ID_DIAGNOSTICS_2:
    case STARTUP_MENU_ID_DIAGNOSTICS_3: return RunDiagnostics(FromLoadOptions);
    case STARTUP_MENU_ID_OPTION_ROM_MANAGEMENT:
      if (EFI_ERROR(Authorize())) return {};
      SelectHighestVideoMode();
      ClearConsole();
      StartApplicationByFileGuid(&gKzOptionRomManagementFileGuid, nullptr, 0);
      return {};
    case STARTUP_MENU_ID_F4:
    case STARTUP_MENU_ID_F5:
    case STARTUP_MENU_ID_F6:
    case STARTUP_MENU_ID_F7:
    // The subtraction needs consecutive ids from F4 to F8: F6 gives index 2.
    case STARTUP_MENU_ID_F8: return RunEntryProtocol(Id - STARTUP_MENU_ID_F4);
    case STARTUP_MENU_ID_BOOT_MENU:
      AnnounceBootMenu();
      if (SecurityOption(KZ_SECURITY_ADMIN_PASSWORD_ON_F9) != 0 && EFI_ERROR(PromptAdmin())) return {};
      StartApplicationByFileGuid(&gBootPickerFileGuid, nullptr, 0);
      return {};
    case STARTUP_MENU_ID_BIOS_SETUP:
      // Asked once here; the application is told so and does not ask again.
      if (!EFI_ERROR(Authorize())) {
        StartApplicationByFileGuid(&gKzSetupAppFileGuid, &kSetupMain, 1, &gKzSetupAccessGrantedGuid);
      }
      return {};
    case STARTUP_MENU_ID_SYSTEM_RESTORE: return RunSystemRestore();
    case STARTUP_MENU_ID_NETWORK_BOOT:
      if (!IsNetworkBootAvailable()) return EndMenu();
      if (SecurityOption(KZ_SECURITY_ADMIN_PASSWORD_ON_F12) != 0 && EFI_ERROR(PromptAdmin())) return {};
      StartApplicationByFileGuid(&gBootPickerFileGuid, &kNetworkMenu, 1);
      return {};
    case STARTUP_MENU_ID_BIOS_UPDATE: {
      if (EFI_ERROR(Authorize())) return {};
      UINT8 Options[kBiosUpdateOptionsSize] = {kBiosUpdateMode};
      StartApplicationByFileGuid(&gKzBiosUpdateFileGuid, Options, sizeof Options);
      return {};
    }
    case STARTUP_MENU_ID_LANGUAGE:
      if (EFI_ERROR(Authorize())) return {};
      return {FALSE, RunLanguageSelection()};
    // STARTUP_MENU_ID_CONTINUE has no case of its own and ends the menu here, as an unknown id
    // does.
    default: return EndMenu();
  }
}
