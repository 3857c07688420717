// The Setup application: shows KzSetup's four form sets through the firmware's form browser.
// Load option "1" shows Main's "System Information" page and nothing else. It creates no store:
// a fresh machine has them from the platform's first-boot defaults.
#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/MenuServices.h"
#include "Kz/Setup.h"
#include "Kz/SetupServices.h"
#include "Kz/StartupMenu.h"
#include "Platform/Menu/MenuPlatform.h"
#include "Uefi/LoadedImage.h"

namespace {

constexpr EFI_FORM_ID kSystemInformationForm = 2;

// Tab order of the Setup pages.
const EFI_GUID *const kFormSets[] = {&gKzMainFormSetGuid, &gKzSecurityFormSetGuid, &gKzAdvancedFormSetGuid,
                                     &gKzUefiDriversFormSetGuid};
constexpr UINTN kFormSetCount = sizeof(kFormSets) / sizeof(kFormSets[0]);

EFI_HII_HANDLE FindFormSet(KzSetupFormSetProtocol *Lookup, const EFI_GUID *Guid) {
  if (Lookup != nullptr) {
    EFI_HII_HANDLE H = Lookup->FindFormSetHiiHandle(Guid);
    if (H != nullptr) return H;
  }
  EFI_HII_HANDLE H = nullptr;
  HiiFindPackageList(Guid, &H);
  return H;
}

// "1" as the single byte PowerOnMenu sends, or as the last word of a UCS-2 command line.
BOOLEAN WantsSystemInformation(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Image)) || Image == nullptr || Image->LoadOptions == nullptr) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image->LoadOptions);
  UINTN Size = Image->LoadOptionsSize;
  if (Size == 1) return Bytes[0] == '1';
  UINTN Chars = Size / sizeof(CHAR16);
  while (Chars > 0 &&
         (ReadUnaligned16(Bytes + 2 * (Chars - 1)) == 0 || ReadUnaligned16(Bytes + 2 * (Chars - 1)) == u' ')) {
    --Chars;
  }
  if (Chars == 0 || ReadUnaligned16(Bytes + 2 * (Chars - 1)) != u'1') return FALSE;
  return Chars == 1 || ReadUnaligned16(Bytes + 2 * (Chars - 2)) == u' ';
}

// The Startup Menu checked the administrator password for this start and said so on our own
// image handle (nothing outside the boot services can put a protocol there).
BOOLEAN AccessGranted(EFI_HANDLE ImageHandle) {
  VOID *Marker = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gKzSetupAccessGrantedGuid, &Marker));
}

// Byte 2 of SetupMiscMemFlags: the pages offer "Change POST Power-On Password" instead of
// "Create" while one is set.
BOOLEAN PowerOnSet() {
  KzPasswordServiceProtocol *Passwords = nullptr;
  if (EFI_ERROR(LocateProtocol(&Passwords)) || Passwords == nullptr) return FALSE;
  UINT8 Record[KZ_PASSWORD_RECORD_SIZE] = {};
  UINT32 Zero = 0;
  UINTN Size = sizeof Record;
  UINT64 IsSet = 0;
  Passwords->ReadPasswordRecord(KZ_POWER_ON_PASSWORD_NAME, &Zero, &Size, Record, &IsSet);
  return IsSet == 1;
}

// SetupMiscMemFlags bytes 0 to 2 as the pages read them: settings may be changed when no
// administrator password is set or it was given; bytes 1 and 2 tell whether the administrator
// and the power-on password are set. The password
// is asked at most once per entry, and not at all when the Startup Menu already did or when only
// System Information is shown. Written only when they differ, so entering Setup again writes
// nothing.
VOID SetAccessFlags(BOOLEAN Granted, BOOLEAN MayAsk) {
  UINT8 Flags[5] = {};
  UINT32 Attributes = 0;
  if (EFI_ERROR(GetVariableFixed(u"SetupMiscMemFlags", &gKzVariableGuid, Flags, sizeof Flags, &Attributes))) return;
  KzAdminPasswordStoreProtocol *Passwords = nullptr;
  LocateProtocol(&Passwords);
  const BOOLEAN AdminSet = Passwords != nullptr && Passwords->IsAdminPasswordSet();
  BOOLEAN MayChange = !AdminSet || Granted;
  if (!MayChange && MayAsk) {
    KzAdminAuthorizationProtocol *Auth = nullptr;
    MayChange = !EFI_ERROR(LocateProtocol(&Auth)) && Auth != nullptr && !EFI_ERROR(Auth->PromptAdminPassword());
  }
  const UINT8 Byte0 = MayChange ? 1 : 0, Byte1 = AdminSet ? 1 : 0, Byte2 = PowerOnSet() ? 1 : 0;
  if (Attributes == KZ_VAR_BS_RT && Flags[0] == Byte0 && Flags[1] == Byte1 && Flags[2] == Byte2) return;
  // A non-volatile copy is not KzSetup's: it goes, and this boot's flags take its place.
  if (Attributes != KZ_VAR_BS_RT) gRT->SetVariable(u"SetupMiscMemFlags", &gKzVariableGuid, 0, 0, nullptr);
  Flags[0] = Byte0;
  Flags[1] = Byte1;
  Flags[2] = Byte2;
  gRT->SetVariable(u"SetupMiscMemFlags", &gKzVariableGuid, KZ_VAR_BS_RT, sizeof Flags, Flags);
}

// A digest of every non-volatile variable (name, vendor, attributes, data). OVMF's browser saves
// with F10 and goes on showing the page; a settings change takes effect only after a restart, so
// leaving a page after a save that changed the store resets the machine, as leaving Setup after
// "Save Changes and Exit" does on the maker's machines. Volatile flags are not settings.
UINT64 NonVolatileDigest() {
  UINT64 Hash = 0xCBF29CE484222325ULL;
  auto Mix = [&Hash](const VOID *Data, UINTN Size) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    for (UINTN I = 0; I < Size; ++I) Hash = (Hash ^ Bytes[I]) * 0x100000001B3ULL;
  };
  UINTN Capacity = 128 * sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroPool(Capacity));
  if (Name == nullptr) return 0;
  EFI_GUID Guid = {};
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16 *Larger = static_cast<CHAR16 *>(AllocateZeroPool(Size));
      if (Larger == nullptr) break;
      CopyMem(Larger, Name, Capacity);
      FreePool(Name);
      Name = Larger;
      Capacity = Size;
      continue;
    }
    if (EFI_ERROR(Status)) break;
    VOID *Data = nullptr;
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    if (EFI_ERROR(GetVariable3(Name, &Guid, &Data, &DataSize, &Attributes))) continue;
    if (Attributes & EFI_VARIABLE_NON_VOLATILE) {
      Mix(Name, StrSize(Name));
      Mix(&Guid, sizeof Guid);
      Mix(&Attributes, sizeof Attributes);
      Mix(&DataSize, sizeof DataSize);
      Mix(Data, DataSize);
    }
    ZeroMem(Data, DataSize);  // the password records are among them
    FreePool(Data);
  }
  FreePool(Name);
  return Hash;
}

// Shows one form set; the browser's reset request or a changed store ends in a cold reset.
VOID Show(EFI_FORM_BROWSER2_PROTOCOL *Browser, EFI_HII_HANDLE Handle, const EFI_GUID *FormSet, EFI_FORM_ID Form) {
  EFI_GUID Guid = *FormSet;
  const UINT64 Before = NonVolatileDigest();
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Browser->SendForm(Browser, &Handle, 1, &Guid, Form, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET || NonVolatileDigest() != Before) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (EFI_ERROR(LocateProtocol(&Browser)) || Browser == nullptr) return EFI_UNSUPPORTED;
  KzSetupFormSetProtocol *Lookup = nullptr;
  LocateProtocol(&Lookup);

  EFI_HII_HANDLE Handles[kFormSetCount] = {};
  UINTN Found = 0;
  for (UINTN I = 0; I < kFormSetCount; ++I) {
    Handles[I] = FindFormSet(Lookup, kFormSets[I]);
    if (Handles[I] != nullptr) ++Found;
  }
  if (Found == 0) return EFI_NOT_FOUND;

  const BOOLEAN SystemInformationOnly = WantsSystemInformation(ImageHandle);
  SetAccessFlags(AccessGranted(ImageHandle), !SystemInformationOnly);

  if (SystemInformationOnly) {
    if (Handles[0] == nullptr) return EFI_NOT_FOUND;
    Show(Browser, Handles[0], kFormSets[0], kSystemInformationForm);
    return EFI_SUCCESS;
  }

  // One form set at a time, in tab order; leaving the last one leaves Setup.
  for (UINTN I = 0; I < kFormSetCount; ++I) {
    if (Handles[I] != nullptr) Show(Browser, Handles[I], kFormSets[I], 0);
  }
  return EFI_SUCCESS;
}
