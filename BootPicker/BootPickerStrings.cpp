// The texts in fourteen languages, laid out at compile time as the string-package array the
// HII database takes, so no code runs to build them.
#include "BootPicker/BootPickerStrings.h"

#include "Uefi/Hii.h"

namespace {

constexpr UINTN kTextsPerLanguage = 4;

struct LanguageTexts {
  const char *Tag;
  const char16_t *Texts[kTextsPerLanguage];  // string ids 1 to 4
};

// Tags exactly as stored (da-DA, ja-JA and sv-SV included).
constexpr LanguageTexts kLanguages[] = {
    {"en-US", {u"English", u"Boot Menu", u"Boot from file", u"Network (PXE) Boot Menu"}},
    {"da-DA", {u"Dansk", u"Startmenu", u"Start fra fil", u"Netværksstartmenu (PXE)"}},
    {"de-DE", {u"Deutsch", u"Bootmenü", u"Von Datei starten", u"Netzwerk-Bootmenü (PXE)"}},
    {"es-ES", {u"Español", u"Menú de arranque", u"Arrancar desde archivo", u"Menú de arranque de red (PXE)"}},
    {"fi-FI", {u"Suomi", u"Käynnistysvalikko", u"Käynnistä tiedostosta", u"Verkkokäynnistysvalikko (PXE)"}},
    {"fr-FR", {u"Français", u"Menu d'amorçage", u"Amorcer depuis un fichier", u"Menu d'amorçage réseau (PXE)"}},
    {"it-IT", {u"Italiano", u"Menu di avvio", u"Avvia da file", u"Menu di avvio da rete (PXE)"}},
    {"ja-JA", {u"にほんご", u"ブートメニュー", u"ファイルから起動", u"ネットワーク (PXE) ブートメニュー"}},
    {"nl-BE", {u"Nederlands", u"Opstartmenu", u"Opstarten vanaf bestand", u"Netwerkopstartmenu (PXE)"}},
    {"no-NO", {u"Norsk", u"Oppstartsmeny", u"Start fra fil", u"Nettverksoppstartsmeny (PXE)"}},
    {"pt-PT", {u"Português", u"Menu de arranque", u"Arrancar a partir de ficheiro", u"Menu de arranque de rede (PXE)"}},
    {"sv-SV", {u"Svenska", u"Startmeny", u"Starta från fil", u"Nätverksstartmeny (PXE)"}},
    {"zh-CN", {u"简体中文", u"引导菜单", u"从文件引导", u"网络 (PXE) 引导菜单"}},
    {"zh-TW", {u"繁体中文", u"開機選單", u"從檔案開機", u"網路 (PXE) 開機選單"}},
};
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 14);

constexpr UINTN Length16(const char16_t *s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}
constexpr UINTN Length8(const char *s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

constexpr UINTN HeaderSize(const LanguageTexts &l) { return EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + Length8(l.Tag) + 1; }

constexpr UINTN PackageSize(const LanguageTexts &l) {
  UINTN size = HeaderSize(l);
  for (const char16_t *t : l.Texts) size += 1 + 2 * (Length16(t) + 1);
  return size + 1;  // EFI_HII_SIBT_END
}

constexpr UINTN TotalSize() {
  UINTN size = sizeof(UINT32);
  for (const auto &l : kLanguages) size += PackageSize(l);
  return size;
}

struct PackageArray {
  UINT8 Bytes[TotalSize()];
};

struct Writer {
  PackageArray &A;
  UINTN At;
  constexpr void U8(UINT8 v) { A.Bytes[At++] = v; }
  constexpr void U16(UINT16 v) {
    U8(static_cast<UINT8>(v));
    U8(static_cast<UINT8>(v >> 8));
  }
  constexpr void U32(UINT32 v) {
    U16(static_cast<UINT16>(v));
    U16(static_cast<UINT16>(v >> 16));
  }
};

constexpr PackageArray Build() {
  PackageArray a{};
  Writer w{a, 0};
  w.U32(static_cast<UINT32>(TotalSize()));
  for (const auto &l : kLanguages) {
    const UINTN header = HeaderSize(l);
    w.U32(static_cast<UINT32>(PackageSize(l)) | (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24));
    w.U32(static_cast<UINT32>(header));  // HdrSize
    w.U32(static_cast<UINT32>(header));  // StringInfoOffset
    for (int i = 0; i < 16; ++i) w.U16(0);  // LanguageWindow
    w.U16(STR_LANGUAGE_NAME);
    for (const char *c = l.Tag; *c; ++c) w.U8(static_cast<UINT8>(*c));
    w.U8(0);
    for (const char16_t *t : l.Texts) {
      w.U8(EFI_HII_SIBT_STRING_UCS2);
      for (const char16_t *c = t; *c; ++c) w.U16(*c);
      w.U16(0);
    }
    w.U8(EFI_HII_SIBT_END);
  }
  return a;
}

constexpr PackageArray kBootPickerStrings = Build();
static_assert(kBootPickerStrings.Bytes[4 + 3] == EFI_HII_PACKAGE_STRINGS);

}  // namespace

const UINT8 *BootPickerStrings() { return kBootPickerStrings.Bytes; }
