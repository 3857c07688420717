// libFuzzer target: the language a text is read in. A package list's language list (as the HII
// database answers it) against PlatformLang (HiiGetString and HiiBestLanguage), and the
// language service's index kept beside PlatformLang (KzLanguage), checked against the matching
// rules written out here.
//
// Input: a flags byte (bit 0 PlatformLang stored, 1 KzLanguage stored, 2 remember the new
// choice, 3 the language list cannot be read, 4 PlatformLang cannot be read), the index to
// choose, then length-prefixed PlatformLang, KzLanguage and the language list.
#include "Tests/Support/FakeFirmware.h"

#include <string>

#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kz/MenuServices.h"
#include "Platform/Menu/MenuPlatform.h"
#include "Platform/Menu/MenuServices.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kTags[] = {"en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT",
                             "da-DA", "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW"};

std::string Lower(std::string S) {
  for (char &C : S) C = (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
  return S;
}

// The list's entry for Tag: the whole tag first, then ever shorter "-" prefixes of it, each
// matching an entry equal to it or continuing it with "-". None: the empty string.
std::string BestEntry(const std::vector<std::string> &Entries, std::string Tag) {
  while (!Tag.empty()) {
    for (const std::string &E : Entries) {
      if (E.size() >= Tag.size() && Lower(E.substr(0, Tag.size())) == Lower(Tag) &&
          (E.size() == Tag.size() || E[Tag.size()] == '-'))
        return E;
    }
    const size_t Dash = Tag.rfind('-');
    Tag = Dash == std::string::npos ? std::string() : Tag.substr(0, Dash);
  }
  return {};
}

// The HII database's side: the list's languages as stored, and each string read answered with
// the language it was asked in.
Bytes gLanguages;
bool gLanguagesFail;
EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, CHAR8 *Out, UINTN *Size) {
  Check(Size != nullptr);
  if (gLanguagesFail) return EFI_NOT_FOUND;
  if (*Size < gLanguages.size()) {
    *Size = gLanguages.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  Check(Out != nullptr);
  if (!gLanguages.empty()) memcpy(Out, gLanguages.data(), gLanguages.size());
  *Size = gLanguages.size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language, EFI_HII_HANDLE, EFI_STRING_ID,
                            CHAR16 *Out, UINTN *Size, EFI_FONT_INFO **) {
  Check(Language != nullptr && Size != nullptr);
  const size_t N = strlen(Language);
  if (N == 0) return EFI_INVALID_PARAMETER;
  if (*Size < (N + 1) * 2) {
    *Size = (N + 1) * 2;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t I = 0; I <= N; ++I) Out[I] = static_cast<uint8_t>(Language[I]);
  *Size = (N + 1) * 2;
  return EFI_SUCCESS;
}
EFI_HII_STRING_PROTOCOL gStrings;
int gList;

std::vector<std::string> Split(const Bytes &List) {
  std::vector<std::string> Out;
  std::string Cur;
  for (uint8_t C : List) {
    if (C == 0) break;
    if (C == ';') {
      Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur.push_back(static_cast<char>(C));
    }
  }
  Out.push_back(Cur);
  return Out;
}

// PlatformLang as a tag: up to its terminator within its bytes.
std::string Tag(const Bytes &B) {
  std::string S;
  for (uint8_t C : B) {
    if (C == 0) break;
    S.push_back(static_cast<char>(C));
  }
  return S;
}

// The index PlatformLang names: a terminated tag of the list, in any case.
int Shown(const Bytes *Lang) {
  if (Lang == nullptr || Lang->size() < 2) return -1;
  bool Terminated = false;
  for (uint8_t C : *Lang) Terminated = Terminated || C == 0;
  if (!Terminated) return -1;
  for (int I = 0; I < 14; ++I)
    if (Lower(Tag(*Lang)) == Lower(kTags[I])) return I;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const uint8_t Choice = In.U8();
  const Bytes Platform = In.Piece(), Remembered = In.Piece();
  gLanguages = In.Piece();
  gLanguagesFail = (Flags & 8) != 0;
  if (Flags & 1) Put(u"PlatformLang", gEfiGlobalVariableGuid, Platform);
  if (Flags & 2) Put(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid, Remembered);
  if (Flags & 16) FailRead(u"PlatformLang", gEfiGlobalVariableGuid, EFI_DEVICE_ERROR);
  gStrings.GetLanguages = GetLanguages;
  gStrings.GetString = GetString;
  Install(nullptr, &gStrings);

  // A string in the best language for PlatformLang, else in the list's first.
  {
    CHAR16 *Text = nullptr;
    const EFI_STATUS Status = HiiGetString(&gList, 1, nullptr, &Text);
    Check(EFI_ERROR(Status) == (Text == nullptr));
    const std::vector<std::string> Entries = Split(gLanguages);
    const Bytes *Lang = (Flags & 16) ? nullptr : Var(u"PlatformLang", gEfiGlobalVariableGuid);
    std::string Want = Lang ? BestEntry(Entries, Tag(*Lang)) : std::string();
    if (Want.empty()) Want = Entries[0];
    if (gLanguagesFail || gLanguages.empty()) Want.clear();
    std::string Got;
    for (const CHAR16 *P = Text; P && *P; ++P) Got.push_back(static_cast<char>(*P));
    Check(Got == Want);
    FreePool(Text);
  }

  // The service: the remembered index follows PlatformLang at start, then answers for it.
  const Bytes *Lang = (Flags & 16) ? nullptr : Var(u"PlatformLang", gEfiGlobalVariableGuid);
  const int Show = Shown(Lang);
  const Bytes *Kept = Var(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid);
  int Index = Kept && Kept->size() == 1 && (*Kept)[0] < 14 ? (*Kept)[0] : -1;
  if (Index >= 0 && Show >= 0) Index = Show;
  Check(InstallLanguageService() == EFI_SUCCESS);
  const Bytes *After = Var(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid);
  if (Index >= 0) Check(After != nullptr && After->size() == 1 && (*After)[0] == Index);
  KzLanguageProtocol *Service = nullptr;
  gBS->LocateProtocol(&gKzLanguageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Service));
  Check(Service != nullptr);
  Check(Service->GetLanguage() == static_cast<UINTN>(Index >= 0 ? Index : Show >= 0 ? Show : 0));

  const size_t WritesBefore = Writes();
  const EFI_STATUS Status = Service->SetLanguage(Choice % 16, (Flags & 4) != 0);
  if (Choice % 16 >= 14) {
    Check(Status == EFI_INVALID_PARAMETER && Writes() == WritesBefore);
  } else {
    Check(Status == EFI_SUCCESS);
    const Bytes *NewLang = Var(u"PlatformLang", gEfiGlobalVariableGuid);
    Check(NewLang != nullptr && Tag(*NewLang) == kTags[Choice % 16] && NewLang->size() == 6);
    if (Flags & 4) Check((*Var(KZ_LANGUAGE_VARIABLE, gKzMenuPlatformVariableGuid))[0] == Choice % 16);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
