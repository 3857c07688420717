// The texts in fourteen languages, laid out at compile time as the string-package array the
// HII database takes, so no code runs to build them.
#include "BootPicker/BootPickerStrings.h"

#include "Kit/StringPackage.h"

namespace {

static_assert(STR_LANGUAGE_NAME == 1);  // the package header names the language by string 1

// Tags exactly as stored (da-DA, ja-JA and sv-SV included).
constexpr StringPackageLanguage<4> kLanguages[] = {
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

constexpr auto kBootPickerStrings = BuildStringPackages<kLanguages>();
static_assert(kBootPickerStrings.Bytes[4 + 3] == EFI_HII_PACKAGE_STRINGS);

}  // namespace

const UINT8 *BootPickerStrings() { return kBootPickerStrings.Bytes; }
