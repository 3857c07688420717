// KzSetup's entry: publishes the four form sets and the string set, the two lookup protocols and
// the flag variables, and arms the deferred jobs.
#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "SetupDriver.h"

namespace {

// Both interface structures are installed by address, so they need static storage. constinit has
// them filled in before any code runs.
constinit KzSetupFormSetProtocol gFormSetProtocol = {FindFormSetHiiHandle, {0xFFFF, 2, 3, 8, 4, 9}, {0, 0, 0, 0, 0, 0}};
constinit KzSetupStringSlotProtocol gStringSlotProtocol = {LookupStringSlot};

// Null until the two lookup protocols are installed, which makes the firmware create a fresh
// handle. Non-null tells WithdrawPublication there is something to uninstall.
EFI_HANDLE gLookupHandle;
VOID *gSysInfoRegistration;

VOID LocateHiiProtocols() {
  LocateProtocol(&gSetup.HiiString);
  LocateProtocol(&gSetup.HiiDatabase);
  LocateProtocol(&gSetup.HiiConfigRouting);
  LocateProtocol(&gSetup.HiiFont);
  LocateProtocol(&gSetup.HiiImage);
}

// Returns a pool block the caller owns, or null when memory runs out. Zeroed memory leaves the
// high length bytes at 0.
FormSetDevicePath *NewVendorPath(const EFI_GUID *FormSetGuid) {
  auto *Path = static_cast<FormSetDevicePath *>(AllocateZeroPool(sizeof(FormSetDevicePath)));
  if (Path == nullptr) return nullptr;
  Path->Vendor.Type = HARDWARE_DEVICE_PATH;
  Path->Vendor.SubType = HW_VENDOR_DP;
  // A 4-byte node header plus a 16-byte GUID gives 20, which fits in the low length byte.
  Path->Vendor.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
  CopyGuid(&Path->VendorGuid, FormSetGuid);
  Path->End.Type = END_DEVICE_PATH_TYPE;
  Path->End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path->End.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return Path;
}

// Relies on the entry being zeroed, since a null DriverHandle asks for a new handle. The handle
// must exist before the HII packages are added, because they are registered against it.
EFI_STATUS PublishFormSet(UINTN Index) {
  FormSetPrivate *P = &gSetup.FormSets[Index];
  const FormSetRow &Row = gFormSetTable[Index];
  FormSetDevicePath *Path = NewVendorPath(Row.FormSetGuid);
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;

  P->Signature = FORM_SET_PRIVATE_SIGNATURE;
  P->ConfigAccess.ExtractConfig = SetupExtractConfig;
  P->ConfigAccess.RouteConfig = SetupRouteConfig;
  P->ConfigAccess.Callback = SetupCallback;
  CopyGuid(&P->FormSetGuid, Row.FormSetGuid);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &P->DriverHandle, &ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, Path,
      &ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value, &P->ConfigAccess, nullptr);
  // A failed install leaves neither protocol on the handle, so the path is still owned here and is
  // freed. The null handle makes WithdrawPublication skip it.
  if (EFI_ERROR(Status)) {
    P->DriverHandle = nullptr;
    FreePool(Path);
    return Status;
  }
  P->HiiHandle = HiiAddPackages(Row.FormSetGuid, P->DriverHandle, gSetupStringSet, Row.FormsPackage, nullptr);
  // When the packages fail, the handle and its protocols stay in place, and WithdrawPublication
  // removes them after ModuleMain sees the error.
  return P->HiiHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// The image is unloaded when its entry fails, so nothing that points into it may stay behind.
VOID WithdrawPublication() {
  if (gLookupHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(gLookupHandle, &ProtocolGuidOf<KzSetupFormSetProtocol>::Value,
                                             &gFormSetProtocol, &ProtocolGuidOf<KzSetupStringSlotProtocol>::Value,
                                             &gStringSlotProtocol, nullptr);
    gLookupHandle = nullptr;
  }
  if (gSetup.StringsHiiHandle != nullptr) HiiRemovePackages(gSetup.StringsHiiHandle);
  gSetup.StringsHiiHandle = nullptr;
  if (gSetup.FormSets == nullptr) return;
  // Walks every entry, including those never reached. If publishing stopped at index 1, entry 0 is
  // undone in full and the later ones, still zero, are skipped.
  for (UINTN I = 0; I < KZ_FORM_SET_COUNT; ++I) {
    FormSetPrivate *P = &gSetup.FormSets[I];
    if (P->HiiHandle != nullptr) HiiRemovePackages(P->HiiHandle);
    if (P->DriverHandle != nullptr) {
      // The path pointer is not kept in FormSetPrivate, so it is fetched back from the handle;
      // uninstalling needs the same pointer, and the block is freed afterwards.
      VOID *Path = nullptr;
      gBS->HandleProtocol(P->DriverHandle, &ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Path);
      gBS->UninstallMultipleProtocolInterfaces(P->DriverHandle, &ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, Path,
                                               &ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value, &P->ConfigAccess,
                                               nullptr);
      FreePool(Path);
    }
  }
  // Freed last, because each installed ConfigAccess lives inside this array.
  FreePool(gSetup.FormSets);
  gSetup.FormSets = nullptr;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  LocateHiiProtocols();

  // Keeps the first publishing error while the string set, lookup protocols and flag variables are
  // still handled; the loop stops at that error.
  EFI_STATUS PublishStatus = EFI_SUCCESS;
  gSetup.FormSets = static_cast<FormSetPrivate *>(AllocateZeroPool(KZ_FORM_SET_COUNT * sizeof(FormSetPrivate)));
  if (gSetup.FormSets == nullptr) PublishStatus = EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I < KZ_FORM_SET_COUNT && !EFI_ERROR(PublishStatus); ++I) PublishStatus = PublishFormSet(I);

  gSetup.StringsHiiHandle = HiiAddPackages(&gKzSetupStringsGuid, nullptr, gSetupStringSet, nullptr);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gLookupHandle, &ProtocolGuidOf<KzSetupFormSetProtocol>::Value, &gFormSetProtocol,
      &ProtocolGuidOf<KzSetupStringSlotProtocol>::Value, &gStringSlotProtocol, nullptr);
  if (EFI_ERROR(Status)) gLookupHandle = nullptr;

  WriteFlagVariables();

  // Withdrawal comes before the events are created, so no notification can hold the freed FormSets
  // array as its context.
  if (EFI_ERROR(PublishStatus)) {
    WithdrawPublication();
    return PublishStatus;
  }

  EFI_EVENT SysInfoEvent = nullptr;
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SysInfoTriggerNotify, gSetup.FormSets, &SysInfoEvent);
  // Failure to create this event is tolerated; only the notification is then missing.
  if (!EFI_ERROR(Status)) {
    gBS->RegisterProtocolNotify(&gKzSysInfoTriggerProtocolGuid, SysInfoEvent, &gSysInfoRegistration);
  }

  EFI_EVENT EndOfDxeEvent = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshPlatformSupport, nullptr,
                            &gEfiEndOfDxeEventGroupGuid, &EndOfDxeEvent);
}
