// `StartupMenuStrings`: the menu's texts in fourteen languages, laid out at compile time as the
// UINT32-length-prefixed string-package array the HII database takes.
#include "PowerOnMenu/StartupMenuStrings.h"

#include "Kit/StringPackage.h"

namespace {

// Holds the menu's wording as one constant table and turns it into a byte array during
// compilation, so nothing is assembled while the firmware runs. Each row pairs a language tag with
// thirteen strings, and a string's id is its position in the row counted from 1:
// STR_SYSTEM_RESTORE is 8, so the da-DA row answers it with its eighth string, Systemgendannelse
// (F11). A string inserted, dropped or moved in one row therefore shifts the wording behind the
// ids of that language alone. BuildStringPackages consumes the table and StartupMenuStrings hands
// out the resulting bytes.
constexpr char16_t kKeyboardNote[] = u"Keyboard layout will be changed to the selected language's layout";

// Stored order and tags are fixed; string 12 stays English everywhere.
constexpr StringPackageLanguage<13> kLanguages[] = {  // string ids 1 to 13
    {"en-US",
     {u"English", u"System Information (F1)", u"Startup Menu", u"System Diagnostics (F2)",
      u"3rd Party Option ROM Management (F3)", u"Boot Menu (F9)", u"BIOS Setup (F10)", u"System Restore (F11)",
      u"Network (PXE) Boot (F12)", u"Update System BIOS", u"Continue Boot", kKeyboardNote, u""}},
    {"da-DA",
     {u"Dansk", u"Systeminformation (F1)", u"Startmenu", u"Systemdiagnosticering (F2)",
      u"Administration af option-ROM fra tredjepart (F3)", u"Startmenu (F9)", u"BIOS-opsætning (F10)",
      u"Systemgendannelse (F11)", u"Netværksstart (PXE) (F12)", u"Opdater system-BIOS", u"Fortsæt start",
      kKeyboardNote, u""}},
    {"de-DE",
     {u"Deutsch", u"Systeminformationen (F1)", u"Startmenü", u"Systemdiagnose (F2)",
      u"Option-ROM-Verwaltung von Drittanbietern (F3)", u"Bootmenü (F9)", u"BIOS-Setup (F10)",
      u"Systemwiederherstellung (F11)", u"Netzwerkstart (PXE) (F12)", u"System-BIOS aktualisieren",
      u"Start fortsetzen", kKeyboardNote, u""}},
    {"es-ES",
     {u"Español", u"Información del sistema (F1)", u"Menú de inicio", u"Diagnóstico del sistema (F2)",
      u"Administración de ROM opcionales de terceros (F3)", u"Menú de arranque (F9)",
      u"Configuración del BIOS (F10)", u"Restauración del sistema (F11)", u"Arranque de red (PXE) (F12)",
      u"Actualizar el BIOS del sistema", u"Continuar el arranque", kKeyboardNote, u""}},
    {"fi-FI",
     {u"Suomi", u"Järjestelmätiedot (F1)", u"Käynnistysvalikko", u"Järjestelmän diagnostiikka (F2)",
      u"Kolmannen osapuolen lisä-ROMien hallinta (F3)", u"Käynnistysvalikko (F9)", u"BIOS-asetukset (F10)",
      u"Järjestelmän palautus (F11)", u"Verkkokäynnistys (PXE) (F12)", u"Päivitä järjestelmän BIOS",
      u"Jatka käynnistystä", kKeyboardNote, u""}},
    {"fr-FR",
     {u"Français", u"Informations système (F1)", u"Menu de démarrage", u"Diagnostics système (F2)",
      u"Gestion des ROM optionnelles tierces (F3)", u"Menu d'amorçage (F9)", u"Configuration du BIOS (F10)",
      u"Restauration du système (F11)", u"Amorçage réseau (PXE) (F12)", u"Mettre à jour le BIOS système",
      u"Continuer le démarrage", kKeyboardNote, u""}},
    {"it-IT",
     {u"Italiano", u"Informazioni di sistema (F1)", u"Menu di avvio", u"Diagnostica di sistema (F2)",
      u"Gestione ROM opzionali di terze parti (F3)", u"Menu di boot (F9)", u"Configurazione BIOS (F10)",
      u"Ripristino del sistema (F11)", u"Avvio da rete (PXE) (F12)", u"Aggiorna il BIOS di sistema",
      u"Continua l'avvio", kKeyboardNote, u""}},
    {"ja-JA",
     {u"にほんご", u"システム情報 (F1)", u"スタートアップメニュー", u"システム診断 (F2)",
      u"サードパーティ製オプションROMの管理 (F3)", u"ブートメニュー (F9)", u"BIOSセットアップ (F10)",
      u"システムの復元 (F11)", u"ネットワーク (PXE) ブート (F12)", u"システムBIOSの更新", u"起動を続行",
      kKeyboardNote, u""}},
    {"nl-BE",
     {u"Nederlands", u"Systeeminformatie (F1)", u"Opstartmenu", u"Systeemdiagnose (F2)",
      u"Beheer van option-ROM's van derden (F3)", u"Opstartmenu (F9)", u"BIOS-instellingen (F10)",
      u"Systeemherstel (F11)", u"Netwerkopstart (PXE) (F12)", u"Systeem-BIOS bijwerken", u"Opstarten voortzetten",
      kKeyboardNote, u""}},
    {"no-NO",
     {u"Norsk", u"Systeminformasjon (F1)", u"Oppstartsmeny", u"Systemdiagnostikk (F2)",
      u"Administrasjon av tilleggs-ROM fra tredjepart (F3)", u"Oppstartsmeny (F9)", u"BIOS-oppsett (F10)",
      u"Systemgjenoppretting (F11)", u"Nettverksoppstart (PXE) (F12)", u"Oppdater system-BIOS",
      u"Fortsett oppstart", kKeyboardNote, u""}},
    {"pt-PT",
     {u"Português", u"Informações do sistema (F1)", u"Menu de arranque", u"Diagnóstico do sistema (F2)",
      u"Gestão de ROM opcionais de terceiros (F3)", u"Menu de arranque (F9)", u"Configuração do BIOS (F10)",
      u"Restauro do sistema (F11)", u"Arranque de rede (PXE) (F12)", u"Atualizar o BIOS do sistema",
      u"Continuar o arranque", kKeyboardNote, u""}},
    {"sv-SV",
     {u"Svenska", u"Systeminformation (F1)", u"Startmeny", u"Systemdiagnostik (F2)",
      u"Hantering av tillvals-ROM från tredje part (F3)", u"Startmeny (F9)", u"BIOS-inställningar (F10)",
      u"Systemåterställning (F11)", u"Nätverksstart (PXE) (F12)", u"Uppdatera system-BIOS", u"Fortsätt starten",
      kKeyboardNote, u""}},
    {"zh-CN",
     {u"简体中文", u"系统信息 (F1)", u"启动菜单", u"系统诊断 (F2)", u"第三方选项 ROM 管理 (F3)",
      u"引导菜单 (F9)", u"BIOS 设置 (F10)", u"系统还原 (F11)", u"网络 (PXE) 引导 (F12)", u"更新系统 BIOS",
      u"继续引导", kKeyboardNote, u""}},
    {"zh-TW",
     {u"繁体中文", u"系統資訊 (F1)", u"啟動選單", u"系統診斷 (F2)", u"協力廠商選項 ROM 管理 (F3)",
      u"開機選單 (F9)", u"BIOS 設定 (F10)", u"系統還原 (F11)", u"網路 (PXE) 開機 (F12)", u"更新系統 BIOS",
      u"繼續開機", kKeyboardNote, u""}},
};
// The count comes from the table itself: the size of all rows divided by the size of one, which
// gives 14 for the rows above. It follows each row added or removed without a second number to
// keep in step.
constexpr UINTN kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);
// Adding or dropping a language stops the build here until this number is changed too, so the set
// cannot change by accident. A fifteenth row, for instance, makes the count 15 and the check
// fails. It counts rows only: two strings swapped within a row, or a mistyped tag, still compile.
static_assert(kLanguageCount == 14);

// The table is passed as a template argument, so it has to be a constant with static storage, and
// a row filled at run time would not compile. The result is constexpr as well, which means a
// failure while building the packages shows up as a compile error and not on the screen.
constexpr auto kStartupMenuStrings = BuildStringPackages<kLanguages>();

}  // namespace

// The bytes have static storage, so the pointer stays valid for as long as the module is loaded
// and must not be freed.
const UINT8 *StartupMenuStrings() { return kStartupMenuStrings.Bytes; }
