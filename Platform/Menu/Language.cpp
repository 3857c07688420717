// The display language: an index in the order of Setup's language names, kept as PlatformLang
// (what every string lookup reads) and as the index itself.
#include "Platform/Menu/MenuServices.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"

namespace {

constexpr UINT32 kPersistent =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Index i is Setup slot 0x55 + i; tags as the module string packages carry them.
const CHAR8 *const kTags[] = {"en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT",
                              "da-DA", "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW"};
constexpr UINTN kTagCount = sizeof(kTags) / sizeof(kTags[0]);

// The index of PlatformLang's tag. EFI_NOT_FOUND when PlatformLang is absent or names none of
// the tags; another status when it cannot be read.
EFI_STATUS FindPlatformLang(UINTN *Index) {
  PoolPtr<CHAR8> Lang;
  UINTN Size = 0;
  KZ_TRY(GetEfiGlobalVariable2(u"PlatformLang", Lang.outVoid(), &Size));
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN I = 0; I < kTagCount; ++I) {
    if (Size >= 2 && AsciiStrnLenS(Lang.get(), Size) < Size && AsciiStriCmp(Lang.get(), kTags[I]) == 0) {
      *Index = I;
      Status = EFI_SUCCESS;
    }
  }
  return Status;
}

// The remembered index. EFI_NOT_FOUND when none is, or it is no index of ours.
EFI_STATUS ReadRemembered(UINT8 *Index) {
  KZ_TRY(GetVariableFixed(KZ_LANGUAGE_VARIABLE, &gKzMenuPlatformVariableGuid, Index, sizeof *Index, nullptr));
  return *Index < kTagCount ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// PlatformLang is what every text follows, so it answers whenever it names a language: the index
// lags behind it after a refused index write as after a cut, and the start mends only the latter.
UINTN EFIAPI GetLanguage() {
  UINTN Shown = 0;
  if (!EFI_ERROR(FindPlatformLang(&Shown))) return Shown;
  UINT8 Index = 0;
  return EFI_ERROR(ReadRemembered(&Index)) ? 0 : Index;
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

// SetLanguage writes PlatformLang first: a power cut before the index follows leaves the
// screens in the new language and the remembered index on the old one, so the menu would take
// the shown language for another. PlatformLang, which every text follows and which others
// write too, wins; only our own index is rewritten, and only when the two disagree.
VOID ReconcileRememberedLanguage() {
  UINT8 Remembered = 0;
  UINTN Shown = 0;
  if (EFI_ERROR(ReadRemembered(&Remembered)) || EFI_ERROR(FindPlatformLang(&Shown)) || Shown == Remembered) return;
  UINT8 Index = static_cast<UINT8>(Shown);
  gRT->SetVariable(KZ_LANGUAGE_VARIABLE, &gKzMenuPlatformVariableGuid, kPersistent, sizeof Index, &Index);
}

KzLanguageProtocol gLanguage;

}  // namespace

EFI_STATUS InstallLanguageService() {
  ReconcileRememberedLanguage();
  gLanguage.GetLanguage = GetLanguage;
  gLanguage.SetLanguage = SetLanguage;
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gKzLanguageProtocolGuid, &gLanguage, nullptr);
}
