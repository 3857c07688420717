// What kzvars prints about a store: the boot options and order, the maker tables, the short-form
// cache, the Boot Menu's list as the Boot Menu itself builds it, and whether a password exists.
#pragma once

#include <string>

#include "Tools/kzvars/VarSources.h"

namespace kzvars {

std::string Report(const Store &S, bool Json);

}  // namespace kzvars
