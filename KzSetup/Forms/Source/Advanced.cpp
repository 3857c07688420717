#include "Tools/Forms/generator/FormsDsl.h"

namespace kzforms {

void BuildAdvanced(FormSet &fs) {
  fs.Form(1, "Advanced", [&] { fs.Blank(); });
}

}  // namespace kzforms
