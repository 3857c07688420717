// UEFI Drivers form set: one page leading to the option-ROM management application.
#include "KzSetup/Forms/Compiler/FormsDsl.h"

namespace kzforms {

void BuildUefiDrivers(FormSet &fs) {
  fs.Form(1, "UEFI Drivers", [&] {
    fs.Subtitle("This will restart the system into the 3rd Party Option ROM Management application.");
    fs.Subtitle("You can get to this application directly by pressing F3 during startup.");
    fs.Blank();
    // A link to its own page: the browser raises the callback, whose handler restarts.
    fs.Ref(kKzQidOptionRomManagement, Str::Of(941), 1, 0x04)
        .WithHelp("Restarts into the application that manages third-party option ROMs.");
  });
}

}  // namespace kzforms
