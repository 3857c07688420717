#include "Tools/Forms/generator/FormsDsl.h"

namespace kzforms {

void BuildMain(FormSet &fs) {
  fs.Form(1, "Main", [&] { fs.Blank(); });
}

}  // namespace kzforms
