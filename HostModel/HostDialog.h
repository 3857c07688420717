// The platform's dialog service for host scenarios: the same dialog core as the firmware's
// service (layout, keys, where the cursor starts), drawn on the machine's console and fed by its
// scripted keys. A scenario whose keys run out while a dialog waits ends as a hang.
#pragma once

#include "HostModel.h"
#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"

namespace kzhost {

// Provided like any platform service (kept across power cycles); returns the table.
KzDialogProtocol *ProvideDialogService(Machine &m);
// The popup dialogs (`KzPopupDialogProtocol`) on the same console.
KzPopupDialogProtocol *ProvidePopupDialogService(Machine &m);

}  // namespace kzhost
