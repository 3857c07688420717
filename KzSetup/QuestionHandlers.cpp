// Callback: every browser callback goes to the handlers registered for its question id in the
// shared registry; this driver registers its own rows there on first use.
#include "Kit/Image.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Kit/VideoMode.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "Pi/Pcd.h"
#include "SetupDriver.h"
#include "Uefi/SimpleText.h"

namespace {

constexpr UINT8 kCmosFastBoot = 0x6B;
constexpr UINT8 kCmosBootRequest = 0x6D;
constexpr UINT8 kCmosBootRequestLow = 0x6C;
constexpr UINT8 kCmosBootRequestHigh = 0x6E;
constexpr UINT8 kBootRequestOptionRomManagement = 0x0D;
constexpr UINT8 kBiosUpdateFromLocalMedia = 0x17;
constexpr UINTN kBiosUpdateOptionsSize = 24;
constexpr UINTN kBootOptionsSize = 6;
constexpr UINTN kFastBootByte = 2;

BOOLEAN gRegistered;
KzSetupCallbackRegistryProtocol *gRegistry;

BOOLEAN Serves(const SetupCallbackRecord *R, EFI_QUESTION_ID First, EFI_QUESTION_ID Last) {
  return R != nullptr && R->QuestionId >= First && R->QuestionId <= Last;
}

VOID ColdReset() { gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); }

// Operation 1 or 2 of the save service; FALSE when it is absent.
BOOLEAN CallSave(UINTN Operation) {
  KzSetupSaveProtocol *Save = nullptr;
  if (EFI_ERROR(LocateProtocol(&Save)) || Save == nullptr) return FALSE;
  return Operation == 1 ? Save->SaveChanges() : Save->PrepareExit();
}

// The save service and then the identity fields the browser does not submit; a failed submit
// drops them, so nothing of a refused save lands later.
BOOLEAN SaveAll(UINTN Operation) {
  if (!CallSave(Operation)) {
    DropPendingIdentity();
    return FALSE;
  }
  return !EFI_ERROR(CommitPendingIdentity());
}

VOID ClearConsole() {
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
}

// Apply defaults rewrites guarded bytes too, so it waits for the administrator password.
EFI_STATUS ApplyDefaultsAndReset(UINTN Operation) {
  if (SettingsLocked()) return EFI_ACCESS_DENIED;
  DropPendingIdentity();
  CallSetupDefaults(Operation);
  ColdReset();
  return EFI_SUCCESS;
}

// ---- the handlers

EFI_STATUS EFIAPI RunDiagnostics(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidSystemDiagnostics, kKzQidSystemDiagnostics)) return EFI_INVALID_PARAMETER;
  SelectHighestVideoMode();
  ClearConsole();
  StartApplicationByFileGuid(&gKzDiagnosticsFileGuid, nullptr, 0);
  Select1024x768VideoMode();
  ClearConsole();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunBiosUpdate(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidUpdateBiosLocalMedia, kKzQidUpdateBiosLocalMedia)) return EFI_INVALID_PARAMETER;
  UINT8 Options[kBiosUpdateOptionsSize] = {kBiosUpdateFromLocalMedia};
  StartApplicationByFileGuid(&gKzBiosUpdateFileGuid, Options, sizeof Options);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SaveCustomDefaultsHandler(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidSaveCustomDefaultsYes, kKzQidSaveCustomDefaultsYes)) return EFI_INVALID_PARAMETER;
  SaveCustomDefaults();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCustomDefaults(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidApplyCustomDefaultsYes, kKzQidApplyCustomDefaultsYes)) return EFI_INVALID_PARAMETER;
  return ApplyDefaultsAndReset(2);
}

EFI_STATUS EFIAPI ApplyFactoryDefaults(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidApplyFactoryDefaultsYes, kKzQidApplyFactoryDefaultsYes)) return EFI_INVALID_PARAMETER;
  return ApplyDefaultsAndReset(1);
}

EFI_STATUS EFIAPI IgnoreChangesAndExit(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidIgnoreChangesYes, kKzQidIgnoreChangesYes)) return EFI_INVALID_PARAMETER;
  SettlePasswords(FALSE);
  DropPendingIdentity();
  ColdReset();
  return EFI_SUCCESS;
}

// A browser submits only the stores that changed, so a password change alone would reach no
// RouteConfig: the save settles it before the reset.
EFI_STATUS EFIAPI SaveChangesAndExit(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidSaveChangesAndExit, kKzQidSaveChangesAndExit)) return EFI_INVALID_PARAMETER;
  if (!SaveAll(1)) return EFI_SUCCESS;
  if (PasswordChangePending()) SettlePasswords(TRUE);
  ColdReset();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnlockMeAndExit(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidUnlockMeYes, kKzQidUnlockMeYes)) return EFI_INVALID_PARAMETER;
  if (SaveAll(2)) ColdReset();
  return EFI_SUCCESS;
}

// Only after the administrator check; the defaults service restores, and a reset follows
// only when it did.
EFI_STATUS EFIAPI RestoreSecurityDefaults(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidRestoreSecurityDefaults, kKzQidRestoreSecurityDefaultsYes)) return EFI_INVALID_PARAMETER;
  if (!VerifyAdministrator()) return EFI_SUCCESS;
  SettlePasswords(FALSE);
  DropPendingIdentity();
  if (CallSetupDefaults(4) == EFI_SUCCESS) ColdReset();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PasswordQuestion(SetupCallbackRecord *R) {
  if (R == nullptr) return EFI_INVALID_PARAMETER;
  switch (R->QuestionId) {
    case kKzQidCreateAdminPassword: KZ_TRY(CheckJumper()); return CreatePassword(KZ_ADMIN_PASSWORD_NAME);
    case kKzQidCreatePowerOnPassword: KZ_TRY(CheckJumper()); return CreatePassword(KZ_POWER_ON_PASSWORD_NAME);
    case kKzQidChangeAdminPassword: return ChangePassword(KZ_ADMIN_PASSWORD_NAME);
    case kKzQidChangePowerOnPassword: return ChangePassword(KZ_POWER_ON_PASSWORD_NAME);
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI EditIdentity(SetupCallbackRecord *R) {
  if (R == nullptr) return EFI_INVALID_PARAMETER;
  return EditIdentityField(R->QuestionId);
}

EFI_STATUS EFIAPI OptionRomPolicy(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidOptionRomLaunchPolicy, kKzQidOptionRomLaunchPolicy)) return EFI_INVALID_PARAMETER;
  ExtCmosWrite(kCmosFastBoot, static_cast<UINT8>(ExtCmosRead(kCmosFastBoot) & ~1u));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionRomManagement(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidOptionRomManagement, kKzQidOptionRomManagement)) return EFI_INVALID_PARAMETER;
  if (!SaveAll(2)) return EFI_SUCCESS;
  ExtCmosWrite(kCmosBootRequest, kBootRequestOptionRomManagement);
  ExtCmosWrite(kCmosBootRequestLow, 0);
  ExtCmosWrite(kCmosBootRequestHigh, 0);
  ColdReset();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FastBoot(SetupCallbackRecord *R) {
  if (!Serves(R, kKzQidFastBoot, kKzQidFastBoot)) return EFI_INVALID_PARAMETER;
  UINT8 Options[kBootOptionsSize];
  if (EFI_ERROR(GetBrowserData(&gKzVariableGuid, u"KZ_BootOptions", Options, sizeof Options))) return EFI_NOT_FOUND;
  const BOOLEAN On = Options[kFastBootByte] == 1;
  const UINT8 Cmos = ExtCmosRead(kCmosFastBoot);
  ExtCmosWrite(kCmosFastBoot, static_cast<UINT8>(On ? (Cmos | 1u) : (Cmos & ~1u)));
  PCD_PROTOCOL *Pcd = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Pcd)) && Pcd != nullptr) Pcd->SetBool(KZ_PCD_FAST_BOOT, On);
  return EFI_SUCCESS;
}

struct HandlerRow {
  UINT16 QuestionId;
  KZ_SETUP_QUESTION_HANDLER Handler;
};

// Registered in this order.
constexpr HandlerRow kHandlers[] = {
    {kKzQidSystemDiagnostics, RunDiagnostics},
    {kKzQidUpdateBiosLocalMedia, RunBiosUpdate},
    {kKzQidSaveCustomDefaultsYes, SaveCustomDefaultsHandler},
    {kKzQidApplyCustomDefaultsYes, ApplyCustomDefaults},
    {kKzQidApplyFactoryDefaultsYes, ApplyFactoryDefaults},
    {kKzQidRestoreSecurityDefaults, RestoreSecurityDefaults},
    {kKzQidRestoreSecurityDefaultsYes, RestoreSecurityDefaults},
    {kKzQidIgnoreChangesYes, IgnoreChangesAndExit},
    {kKzQidSaveChangesAndExit, SaveChangesAndExit},
    {kKzQidAssetTrackingNumber, EditIdentity},
    {kKzQidOwnershipTag, EditIdentity},
    {kKzQidCreateAdminPassword, PasswordQuestion},
    {kKzQidCreatePowerOnPassword, PasswordQuestion},
    {kKzQidChangeAdminPassword, PasswordQuestion},
    {kKzQidChangePowerOnPassword, PasswordQuestion},
    {kKzQidOptionRomLaunchPolicy, OptionRomPolicy},
    {kKzQidOptionRomManagement, OptionRomManagement},
    {kKzQidFastBoot, FastBoot},
    {kKzQidMudFeatureByte, EditIdentity},
    {kKzQidMudBuildId, EditIdentity},
    {kKzQidMudSerialNumber, EditIdentity},
    {kKzQidMudSkuNumber, EditIdentity},
    {kKzQidMudProductFamily, EditIdentity},
    {kKzQidMudBoardCtNumber, EditIdentity},
    {kKzQidMudProductName, EditIdentity},
    {kKzQidUnlockMeYes, UnlockMeAndExit},
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == 26);

VOID RegisterOnce() {
  if (gRegistered) return;
  if (EFI_ERROR(LocateProtocol(&gRegistry)) || gRegistry == nullptr) return;
  gRegistered = TRUE;
  for (const HandlerRow &Row : kHandlers) gRegistry->Register(Row.QuestionId, Row.Handler);
}

}  // namespace

// Operation 1 to 4 of the defaults service with a request built afresh; EFI_NOT_FOUND when the
// service is absent.
EFI_STATUS CallSetupDefaults(UINTN Operation) {
  KzSetupDefaultsProtocol *Defaults = nullptr;
  if (EFI_ERROR(LocateProtocol(&Defaults)) || Defaults == nullptr) return EFI_NOT_FOUND;
  KzSetupDefaultsBlock Block = {};
  Block.Value = KZ_SETUP_DEFAULTS_BLOCK_VALUE;
  KzSetupDefaultsRequest Request = {};
  Request.Kind = KZ_SETUP_DEFAULTS_REQUEST_KIND;
  Request.Block = &Block;
  switch (Operation) {
    case 1: return Defaults->ApplyFactoryDefaults(&Request);
    case 2: return Defaults->ApplyCustomDefaults(&Request);
    case 3: return Defaults->CustomDefaultsSaved(&Request);
    default: return Defaults->RestoreSecurityDefaults(&Request);
  }
}

EFI_STATUS DispatchQuestion(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                            EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                            EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  RegisterOnce();
  // The browser also calls for form opening, value retrieval and the moment before a change;
  // the handlers act (start applications, reset) and so run once, when the user's choice stands:
  // after the change, or for a link with the callback flag before it is followed, as a link has
  // no value to change and gets no call after (UEFI 2.10, HII configuration access Callback).
  const BOOLEAN Stands =
      Action == EFI_BROWSER_ACTION_CHANGED || (Action == EFI_BROWSER_ACTION_CHANGING && Type == EFI_IFR_TYPE_REF);
  if (!Stands) return EFI_UNSUPPORTED;
  UINT8 TextMode = 0;
  if (!EFI_ERROR(GetVariableFixed(u"KZ_IsTextModeUefiDriver", &gKzVariableGuid, &TextMode, sizeof TextMode, nullptr)) &&
      TextMode != 0) {
    return EFI_UNSUPPORTED;
  }
  SetupCallbackRecord Record;
  Record.This = This;
  Record.Action = Action;
  Record.QuestionId = QuestionId;
  Record.Type = Type;
  Record.Value = Value;
  Record.ActionRequest = ActionRequest;

  if (gRegistry == nullptr) KZ_TRY(LocateProtocol(&gRegistry));
  if (gRegistry == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS Result = EFI_SUCCESS;
  for (;;) {
    KZ_SETUP_QUESTION_HANDLER Handler = nullptr;
    const EFI_STATUS Next = gRegistry->Next(QuestionId, &Handler);
    if (Next != EFI_SUCCESS && Next != EFI_VOLUME_FULL) break;
    if (Handler != nullptr) Result = Handler(&Record);
    if (Next != EFI_VOLUME_FULL) break;
  }
  return Result;
}
