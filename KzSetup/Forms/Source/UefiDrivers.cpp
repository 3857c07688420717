#include "Tools/Forms/generator/FormsDsl.h"

namespace kzforms {

void BuildUefiDrivers(FormSet &fs) {
  fs.Form(1, "UEFI Drivers", [&] { fs.Blank(); });
}

}  // namespace kzforms
