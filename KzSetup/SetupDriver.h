// KzSetup's module-wide records and the functions its files share.
#pragma once

#include "Kit/Kit.h"
#include "SetupInterfaces.h"

#define KZ_FORM_SET_COUNT 4
#define FORM_SET_PRIVATE_SIGNATURE 0x49534D53ULL  // "SMSI"

struct FormSetPrivate {
  UINT64 Signature;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_GUID FormSetGuid;
};

// Vendor device path of one form set: hardware vendor node and end node.
struct FormSetDevicePath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID VendorGuid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(FormSetDevicePath) == 24);

struct FormSetRow {
  const EFI_GUID *FormSetGuid;
  const UINT8 *FormsPackage;  // UINT32 total length first
};
extern const FormSetRow gFormSetTable[KZ_FORM_SET_COUNT];
extern const UINT8 *const gSetupStringSet;

// Driver-wide state: set by the entry, read by the operations and handlers.
struct SetupDriverState {
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting;
  EFI_HII_FONT_PROTOCOL *HiiFont;
  EFI_HII_IMAGE_PROTOCOL *HiiImage;
  FormSetPrivate *FormSets;  // KZ_FORM_SET_COUNT records
  EFI_HII_HANDLE StringsHiiHandle;
  KzPlatformFeatureProtocol *PlatformFeature;
};
extern SetupDriverState gSetup;

// The record whose ConfigAccess is This, or NULL when This is not one of ours.
FormSetPrivate *FormSetFromConfigAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This);

EFI_STATUS EFIAPI SetupExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results);
EFI_STATUS EFIAPI SetupRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress);
EFI_STATUS EFIAPI SetupCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest);

EFI_HII_HANDLE EFIAPI FindFormSetHiiHandle(const EFI_GUID *FormSetGuid);
EFI_STATUS EFIAPI LookupStringSlot(UINT32 Slot, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId);

// The settings lock (SettingsLock.cpp): locked unless this boot's SetupMiscMemFlags says the
// settings may change; what may then not change is a fixed set of store bytes and the password
// actions of the Security form set.
BOOLEAN SettingsLocked();
// Old NULL: no copy of the old contents, so any guarded byte of the store counts as changed.
BOOLEAN ChangesGuardedBytes(const EFI_GUID *Guid, const CHAR16 *Name, const UINT8 *Old, const UINT8 *New, UINTN Size);
BOOLEAN IsGuardedQuestion(const FormSetPrivate *P, EFI_QUESTION_ID QuestionId);

// Flag variables and the PlatformSupport refresh.
VOID WriteFlagVariables();
VOID EFIAPI RefreshPlatformSupport(EFI_EVENT Event, VOID *Context);
// The system-information fill (SystemInfo.cpp); runs once, when KzSysInfoTriggerProtocol arrives.
VOID EFIAPI SysInfoTriggerNotify(EFI_EVENT Event, VOID *Context);
// A cache's Installed Size as shown: "0", or the size in the largest of KB, MB, GB it divides.
VOID CacheSizeText(UINT16 Installed, CHAR16 *Text, UINTN TextBytes);

// Callback's dispatch to the registered question handlers (QuestionHandlers.cpp).
EFI_STATUS DispatchQuestion(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                            EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                            EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// Operation 1 to 4 of KzSetupDefaultsProtocol with a freshly built request; EFI_NOT_FOUND when
// the service is absent.
EFI_STATUS CallSetupDefaults(UINTN Operation);
// The browser's pending copy of a store (BrowserData.cpp); Buffer is written only on success.
// Any failure of the browser answers EFI_NOT_FOUND.
EFI_STATUS GetBrowserData(const EFI_GUID *Guid, const CHAR16 *Name, VOID *Buffer, UINTN Size);
EFI_STATUS SetBrowserData(const EFI_GUID *Guid, const CHAR16 *Name, const VOID *Buffer, UINTN Size);
// The platform's SMM query (FlagVariables.cpp): the answer byte, 0 when it cannot be asked.
UINT8 QueryPlatformSmm(UINT8 Query);
// Setup passwords (Passwords.cpp). Names are KZ_ADMIN_PASSWORD_NAME and KZ_POWER_ON_PASSWORD_NAME.
EFI_STATUS CheckJumper();
EFI_STATUS CreatePassword(const CHAR16 *Name);
EFI_STATUS ChangePassword(const CHAR16 *Name);
BOOLEAN VerifyAdministrator();
// Also clears the pending mark.
VOID SettlePasswords(BOOLEAN Commit);
BOOLEAN PasswordChangePending();
// Custom defaults (CustomDefaults.cpp) and the identity-field editor (IdentityEditor.cpp).
VOID SaveCustomDefaults();
EFI_STATUS EditIdentityField(EFI_QUESTION_ID QuestionId);
// The edited identity fields kept apart from the browser, whose submit skips the hidden questions
// that hold them: written after a successful submit, dropped on every other way out.
EFI_STATUS CommitPendingIdentity();
VOID DropPendingIdentity();
// A factory store's new contents through the SMM handler, as RouteConfig writes them.
EFI_STATUS WriteFactoryStore(const CHAR16 *Name, const UINT8 *Data);
// One field of size characters (terminator included) edited in place through the text dialog.
EFI_STATUS EditField(CHAR16 *Field, UINTN Size, const CHAR16 *Title, BOOLEAN Hint);
// The message dialog: title, one line per string id and one button, texts of the driver's
// strings-only list. EFI_INVALID_PARAMETER without a line.
EFI_STATUS ShowMessage(EFI_STRING_ID Title, EFI_STRING_ID Button, UINTN LineCount, const EFI_STRING_ID *Lines);
// A text of the strings-only list in the platform language, else "en-US"; pool, caller frees.
CHAR16 *SetupText(EFI_STRING_ID Id);
// The factory-data SMM message with the address of a store's new contents; the handler's Status.
EFI_STATUS SendFactoryData(UINT64 Kind, const VOID *Data);
