// The host model's dialog service: kzp's dialog core over the machine's console, through the
// same console code and entry points as the firmware's service. Keys come from plain Simple Text
// Input and no timer runs, so a scenario whose keys run out ends as a hang instead of polling for
// ever.
#include "HostDialog.h"

#include "Platform/Common/DialogEntries.h"

namespace kzhost {
namespace {

struct Session : kzp::ConsoleSession {
  Session() : kzp::ConsoleSession(Machine::Current().SystemTable(), {false, false, nullptr}) {}
};

using Entries = kzp::DialogEntries<Session>;

}  // namespace

KzDialogProtocol *ProvideDialogService(Machine &m) { return m.ProvideService(Entries::DialogTable()); }

KzPopupDialogProtocol *ProvidePopupDialogService(Machine &m) { return m.ProvideService(Entries::PopupTable()); }

}  // namespace kzhost
