// Image loading, per-load module state, Exit unwinding, pool leak and secret detection.
#include <gtest/gtest.h>

#include "HostModel.h"

using namespace kzhost;

namespace {

Bytes Opt(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(HostImages, EachLoadHasFreshModuleState) {
  Machine m;
  // The counter is a module global: two loads of one object must not share it.
  auto a = m.Run("HostTestApp", Opt("C"));
  auto b = m.Run("HostTestApp", Opt("C"));
  EXPECT_EQ(a.Status, 1u);
  EXPECT_EQ(b.Status, 1u);
  EXPECT_EQ(a.How, EndReason::Returned);
  m.ExpectNoLeaks();
}

}  // namespace
