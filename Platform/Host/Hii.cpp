// HII database, string and configuration routing protocols.
#include <gtest/gtest.h>

#include "Internal.h"

namespace kzhost {

struct HiiState {};

void InstallHii(Machine &m) { m.I().Hii = std::make_shared<HiiState>(); }

}  // namespace kzhost
