// Advanced form set. The entry page with its insertion region and the form set's hidden flag
// questions; the Advanced pages themselves are added page by page.
#include "Tools/Forms/generator/FormsDsl.h"

namespace kzforms {

void BuildAdvanced(FormSet &fs) {
  fs.Form(1, "Advanced", [&] {
    fs.Label(kKzLabelAdvancedEntries);
    fs.Label(kKzLabelEnd);
    fs.HiddenFlags(1003, {At("SetupMiscMemFlags", 0), At("PlatformSupport", 7)});
  });
}

}  // namespace kzforms
