#include "Tools/Forms/generator/FormsDsl.h"

namespace kzforms {

void BuildSecurity(FormSet &fs) {
  fs.Form(1, "Security", [&] { fs.Blank(); });
}

}  // namespace kzforms
