// The agent's texts: English holds the two Startup Menu entries, the other thirteen languages
// only their own names, stored in the order the boot manager's tools expect.
#include "Kit/StringPackage.h"
#include "MgmtBootAgent/Agent.h"

namespace {

constexpr StringPackageLanguage<3> kLanguages[] = {
    {"en-US", {u"English", u"Start Intel® CIRA (F4)", u"ME Setup (F6)"}},
    {"zh-TW", {u"繁体中文"}},
    {"zh-CN", {u"简体中文"}},
    {"sv-SV", {u"Svenska"}},
    {"pt-PT", {u"Português"}},
    {"no-NO", {u"Norsk"}},
    {"nl-BE", {u"Nederlands"}},
    {"ja-JA", {u"にほんご"}},
    {"it-IT", {u"Italiano"}},
    {"fr-FR", {u"Français"}},
    {"fi-FI", {u"Suomi"}},
    {"es-ES", {u"Español"}},
    {"de-DE", {u"Deutsch"}},
    {"da-DA", {u"Dansk"}},
};
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 14);

constexpr auto kStrings = BuildStringPackages<kLanguages>();

}  // namespace

const UINT8 *MgmtAgentStrings() { return kStrings.Bytes; }
