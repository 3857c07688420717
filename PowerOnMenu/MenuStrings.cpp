// String lookup: the platform language first, "en-US" when that yields nothing. PlatformLang is
// read once for all lookups until the menu is rebuilt.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Setup.h"

namespace {

constexpr UINT32 kSetupSlotCount = 110;

KzSetupStringSlotProtocol *gSlots;
BOOLEAN gSlotsLocated;
CHAR8 *gPlatformLang;
BOOLEAN gPlatformLangRead;

}  // namespace

VOID ForgetMenuLanguage() {
  FreePool(gPlatformLang);
  gPlatformLang = nullptr;
  gPlatformLangRead = FALSE;
}

CHAR16 *ReadMenuString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  if (Handle == nullptr || Id == 0) return nullptr;
  if (!gPlatformLangRead) {
    HiiReadPlatformLanguage(&gPlatformLang);  // absent or unreadable: the list's first language
    gPlatformLangRead = TRUE;
  }
  CHAR16 *Text = nullptr;
  HiiGetStringForPlatform(Handle, Id, gPlatformLang, &Text);
  if (Text != nullptr && Text[0] != 0) return Text;
  // Nothing in the chosen language: English, if that reads.
  CHAR16 *English = nullptr;
  if (EFI_ERROR(HiiGetString(Handle, Id, "en-US", &English))) return Text;
  FreePool(Text);
  return English;
}

CHAR16 *ReadPackageListString(const EFI_GUID *PackageListGuid, EFI_STRING_ID Id) {
  EFI_HII_HANDLE Handle = nullptr;
  if (PackageListGuid == nullptr || EFI_ERROR(HiiFindPackageList(PackageListGuid, &Handle))) return nullptr;
  return ReadMenuString(Handle, Id);
}

CHAR16 *ReadSetupSlotString(UINT32 Slot) {
  if (Slot >= kSetupSlotCount) return nullptr;
  if (!gSlotsLocated) {
    gSlotsLocated = TRUE;
    LocateProtocol(&gSlots);
  }
  if (gSlots == nullptr || gSlots->LookupStringSlot == nullptr) return nullptr;
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (EFI_ERROR(gSlots->LookupStringSlot(Slot, &Handle, &Id))) return nullptr;
  return ReadMenuString(Handle, Id);
}
