// The display language: an index in the order of Setup's language names, kept as PlatformLang
// (what every string lookup reads) and as the index itself.
#include "Platform/Menu/MenuServices.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"

namespace {

constexpr UINT32 kPersistent = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Index i is Setup slot 0x55 + i; tags as the module string packages carry them.
const CHAR8 *const kTags[] = {"en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT",
                              "da-DA", "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW"};
constexpr UINTN kTagCount = sizeof(kTags) / sizeof(kTags[0]);

UINTN IndexOfPlatformLang() {
  CHAR8 *Lang = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(u"PlatformLang", reinterpret_cast<VOID **>(&Lang), &Size))) return 0;
  UINTN Found = 0;
  for (UINTN I = 0; I < kTagCount; ++I) {
    if (Size >= 2 && AsciiStrnLenS(Lang, Size) < Size && AsciiStriCmp(Lang, kTags[I]) == 0) Found = I;
  }
  FreePool(Lang);
  return Found;
}

UINTN EFIAPI GetLanguage() {
  UINT8 Index = 0;
  if (!EFI_ERROR(GetVariableFixed(KZ_LANGUAGE_VARIABLE, &gKzMenuPlatformVariableGuid, &Index, sizeof Index, nullptr)) &&
      Index < kTagCount) {
    return Index;
  }
  return IndexOfPlatformLang();
}

EFI_STATUS EFIAPI SetLanguage(UINT8 Index, BOOLEAN Remember) {
  if (Index >= kTagCount) return EFI_INVALID_PARAMETER;
  const CHAR8 *Tag = kTags[Index];
  KZ_TRY(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kPersistent, AsciiStrSize(Tag),
                          const_cast<CHAR8 *>(Tag)));
  if (Remember) {
    gRT->SetVariable(KZ_LANGUAGE_VARIABLE, &gKzMenuPlatformVariableGuid, kPersistent, sizeof Index, &Index);
  }
  return EFI_SUCCESS;
}

KzLanguageProtocol gLanguage;

}  // namespace

EFI_STATUS InstallLanguageService() {
  gLanguage.GetLanguage = GetLanguage;
  gLanguage.SetLanguage = SetLanguage;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzLanguageProtocolGuid, &gLanguage, nullptr);
}
