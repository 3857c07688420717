// The pool check every machine runs at its end and at every power cycle: what fails, what a
// scenario may declare as living on, and what a reset or power cut takes with it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "HostModel.h"

using namespace kzhost;

namespace {

// Provokes pool leaks on purpose and judges the reports they cause. Each test creates its machine
// inside a block handed to Failures, so that the check run by the machine's destructor is
// intercepted as well; a machine declared outside would fail the test itself. Blocks come from
// HostTestApp, from fake images such as the three-block publisher, or from test code calling Pool.
// The later tests add power cycles, where the live blocks are split into leaks that fail and
// blocks that are merely listed as dropped.
Bytes Opt(const std::string &s) { return Bytes(s.begin(), s.end()); }
const EFI_GUID kVendor = ParseGuid("11111111-2222-3333-4444-555555555555");
const EFI_GUID kRecordGuid = ParseGuid("6A0E51C2-7B3D-4F18-9C42-1D5E6F708192");
const EFI_GUID kDriverGuid = ParseGuid("99999999-0000-0000-0000-0000000000D1");
const EFI_GUID kAppGuid = ParseGuid("99999999-0000-0000-0000-0000000000D2");

// Failures a block reports (a machine's end among them), intercepted so the test can judge them.
std::vector<std::string> Failures(const std::function<void()> &f) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // Interception lasts only as long as the reporter in this scope, so whatever f creates must
    // also be destroyed before it returns.
    f();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
  return out;
}
bool Contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// The block is booked to whichever image is running: the fake image inside its callback, "test"
// when test code calls it directly.
void *Pool(EFI_SYSTEM_TABLE *st, size_t n) {
  void *p = nullptr;
  st->BootServices->AllocatePool(EfiBootServicesData, n, &p);
  return p;
}

// A driver that publishes a record in pool pointing to a second block, and keeps a third
// block that nothing published reaches.
struct Record {
  // With 8-byte pointers the record takes 16 bytes, the size the expected messages below name.
  UINT64 Revision;
  void *Data;
};
// Takes 16, 64 and 40 bytes, 120 in all. The first two can be reached from the installed
// interface, the third cannot.
void RegisterPublisher(Machine &m) {
  m.RegisterFakeImage("Publisher", kDriverGuid, ImageKind::Driver, [](FakeImageContext &c) {
    auto *r = static_cast<Record *>(Pool(c.SystemTable, sizeof(Record)));
    r->Revision = 1;
    r->Data = Pool(c.SystemTable, 64);
    // The pointer is dropped at once, so only a declaration by size can excuse this block.
    Pool(c.SystemTable, 40);
    // A null handle asks InstallProtocolInterface to create a new one.
    EFI_HANDLE h = nullptr;
    return c.SystemTable->BootServices->InstallProtocolInterface(&h, &kRecordGuid, EFI_NATIVE_INTERFACE, r);
  });
}

TEST(LeakCheck, TheMachinesEndNamesImageSizeOrdinalAndSite) {
  auto f = Failures([] {
    Machine m;
    // The two leaking runs are numbered 1 and 2 although another run lies between them: the
    // ordinal goes on across loads of the same image, and the "C" run adds nothing to it.
    m.Run("HostTestApp", Opt("L"));
    m.Run("HostTestApp", Opt("C"));
    m.Run("HostTestApp", Opt("L"));
  });
  // Both blocks are gathered into a single failure.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(Contains(f[0], "2 blocks of pool still live at the machine's end")) << f[0];
  EXPECT_TRUE(Contains(f[0], "image HostTestApp leaked 48 bytes of pool (allocation #1 of HostTestApp)")) << f[0];
  EXPECT_TRUE(Contains(f[0], "image HostTestApp leaked 48 bytes of pool (allocation #2 of HostTestApp)")) << f[0];
  EXPECT_TRUE(Contains(f[0], "from ModuleMain(")) << f[0];
  // The text stops before the line number, so edits to the module do not break this check.
  EXPECT_TRUE(Contains(f[0], "(Tests/Host/Modules/HostTestApp.cpp:")) << f[0];
}

TEST(LeakCheck, WhatADriverKeepsIsALeakUnlessDeclared) {
  // Each case makes its declarations before the same driver runs, then lists every block that
  // should still fail.
  struct Case {
    const char *What;
    std::function<void(Machine &)> Declare;
    std::vector<std::string> Reported;  // sizes of the blocks that fail, as text
  } cases[] = {
      {"nothing declared", [](Machine &) {}, {"leaked 16 bytes", "leaked 64 bytes", "leaked 40 bytes"}},
      {"published records", [](Machine &m) { m.KeepsPublished("Publisher"); }, {"leaked 40 bytes"}},
      {"another image's records",
       [](Machine &m) { m.KeepsPublished("HostTestDriver"); },
       {"leaked 16 bytes", "leaked 64 bytes", "leaked 40 bytes"}},
      {"by size",
       [](Machine &m) { m.KeepsPool("Publisher", 40, "a cache the driver keeps"); },
       {"leaked 16 bytes", "leaked 64 bytes"}},
      {"published and by size",
       [](Machine &m) {
         m.KeepsPublished("Publisher");
         m.KeepsPool("Publisher", 40, "a cache the driver keeps");
       },
       {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.What);
    auto f = Failures([&] {
      Machine m;
      RegisterPublisher(m);
      c.Declare(m);
      // A failed ASSERT leaves only this lambda. Its message is intercepted too and lands in f,
      // where the checks below see it.
      ASSERT_EQ(m.Run("Publisher").Status, EFI_SUCCESS);
    });
    if (c.Reported.empty()) {
      // The streamed front() is evaluated only if the expectation fails, that is, when f has an
      // element.
      EXPECT_TRUE(f.empty()) << f.front();
      continue;
    }
    ASSERT_EQ(f.size(), 1u);
    // Three reported sizes look for "3 blocks ", one for "1 block ". Together with the loop below,
    // the count rules out blocks the case did not list.
    EXPECT_TRUE(Contains(f[0], std::to_string(c.Reported.size()) + (c.Reported.size() == 1 ? " block " : " blocks ")))
        << f[0];
    for (auto &r : c.Reported) EXPECT_TRUE(Contains(f[0], "Publisher " + r)) << f[0];
  }
}

TEST(LeakCheck, AnUninstalledRecordIsNoLongerKept) {
  auto f = Failures([] {
    Machine m;
    RegisterPublisher(m);
    m.KeepsPublished("Publisher");
    m.KeepsPool("Publisher", 40, "a cache the driver keeps");
    ASSERT_EQ(m.Run("Publisher").Status, EFI_SUCCESS);
    auto hs = m.HandlesWith(kRecordGuid);
    ASSERT_EQ(hs.size(), 1u);
    // Uninstalling frees nothing; it only removes the root. The 16-byte record and its 64 bytes of
    // data become leaks, while the 40 bytes stay covered by size, hence 2 blocks.
    EXPECT_EQ(m.UninstallProtocol(hs[0], kRecordGuid, m.GetProtocol(hs[0], kRecordGuid)), EFI_SUCCESS);
  });
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(Contains(f[0], "2 blocks")) << f[0];
}

// Module state of code linked into the test: kept only through the object that holds it.
struct LinkedCache {
  UINT64 Count;
  // The only pointer to the block, and it lies outside pool, so the check can find it only if this
  // object is declared as a root.
  void *Buffer;
} gCache;

TEST(LeakCheck, PoolReachableFromADeclaredRootIsKept) {
  auto f = Failures([] {
    Machine m;
    // Declared while the cache is still empty: the object's contents count when the check runs,
    // not when it is declared.
    m.KeepsReachable("test", &gCache, sizeof gCache, "the linked library's cache");
    gCache = {1, Pool(m.SystemTable(), 24)};
    // Nothing holds this pointer, so the block must fail even though the cache's is kept.
    Pool(m.SystemTable(), 12);
  });
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(Contains(f[0], "image test leaked 12 bytes")) << f[0];
  EXPECT_FALSE(Contains(f[0], "leaked 24 bytes")) << f[0];
  // The global outlives the machine, and its pointer means nothing once that machine is gone.
  gCache = {};
}

TEST(LeakCheck, OptingOutTakesAReason) {
  EXPECT_TRUE(Failures([] {
                Machine m;
                m.SkipLeakCheck("the scenario hands the block to an OS loader that never returns");
                m.Run("HostTestApp", Opt("L"));
              }).empty());
  auto f = Failures([] {
    Machine m;
    m.SkipLeakCheck("");
    m.Run("HostTestApp", Opt("L"));
  });
  // Exactly one failure, about the missing reason; the leaked block does not add a second.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(Contains(f[0], "SkipLeakCheck needs a reason")) << f[0];
  // Only the number of failures is checked here: a declaration without a reason must not let the
  // run pass silently.
  EXPECT_EQ(Failures([] {
              Machine m;
              m.KeepsPool("HostTestApp", 48, "");
              m.Run("HostTestApp", Opt("L"));
            }).size(),
            1u);
}

// ---- power cycles

TEST(LeakCheck, APowerCycleFailsForEndedImagesAndTestCodeOnly) {
  // Lives outside the block, because the machine is destroyed before the list is examined.
  std::vector<DroppedPool> dropped;
  auto f = Failures([&] {
    Machine m;
    RegisterPublisher(m);
    ASSERT_EQ(m.Run("Publisher").Status, EFI_SUCCESS);  // still loaded: its pool is simply gone
    m.Run("HostTestApp", Opt("L"));                     // ended: its block is a leak
    Pool(m.SystemTable(), 20);                          // test code holds a block across the cycle
    // The failure is raised here, not at the machine's end. Nothing is live afterwards, so the
    // final check adds no second one.
    m.PowerCycle();
    dropped = m.DroppedAtPowerCycles();
    EXPECT_TRUE(m.LivePool().empty());
  });
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(Contains(f[0], "2 blocks of pool still live at a power cycle")) << f[0];
  EXPECT_TRUE(Contains(f[0], "image HostTestApp leaked 48 bytes")) << f[0];
  EXPECT_TRUE(Contains(f[0], "image test leaked 20 bytes")) << f[0];
  EXPECT_FALSE(Contains(f[0], "Publisher")) << f[0];
  // Only the publisher is listed: the blocks of 48 and 20 bytes were reported as leaks and are not
  // counted as dropped.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].PowerCycle, 1u);
  EXPECT_EQ(dropped[0].Image, "Publisher");
  EXPECT_EQ(dropped[0].Blocks, 3u);
  EXPECT_EQ(dropped[0].Bytes, 16u + 64u + 40u);
}

TEST(LeakCheck, WhatAResetOrPowerCutUnwindsGoesWithIt) {
  enum class Ends { PowerCut, Reset };
  for (Ends how : {Ends::PowerCut, Ends::Reset}) {
    SCOPED_TRACE(how == Ends::PowerCut ? "power cut" : "reset");
    std::vector<DroppedPool> dropped;
    auto f = Failures([&] {
      Machine m;
      // Takes 30 bytes and is then stopped, by ResetSystem in one round and by the cut at its
      // variable write in the other, so it never gets to free them.
      m.RegisterFakeImage("Cut", kAppGuid, ImageKind::Application, [how](FakeImageContext &c) {
        Pool(c.SystemTable, 30);
        UINT8 x = 1;
        if (how == Ends::Reset) c.SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
        return c.SystemTable->RuntimeServices->SetVariable(u"V", &kVendor, KZ_VAR_NV_BS_RT, 1, &x);
      });
      // Test code whose call was cut short loses its block the same way.
      m.Variables().CutPowerBeforeWrite(1);
      // RunScenario lets a power cut unwind plain test code, just as it would a running image.
      auto r = m.RunScenario([&] {
        Pool(m.SystemTable(), 9);
        UINT8 x = 2;
        return m.RuntimeServices()->SetVariable(u"W", &kVendor, KZ_VAR_NV_BS_RT, 1, &x);
      });
      EXPECT_EQ(r.How, EndReason::PowerLost);
      // Brings the machine back up for the next run and books the 9 bytes as dropped in cycle 1.
      m.PowerCycle();
      // Only the power-cut round needs another cut; the reset round ends before it reaches its
      // write.
      if (how == Ends::PowerCut) m.Variables().CutPowerBeforeWrite(1);
      EXPECT_EQ(m.Run("Cut").How, how == Ends::PowerCut ? EndReason::PowerLost : EndReason::Reset);
      m.PowerCycle();
      dropped = m.DroppedAtPowerCycles();
    });
    EXPECT_TRUE(f.empty()) << f.front();
    // One entry for each cycle: 9 bytes of "test", then 30 of "Cut".
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].PowerCycle, 1u);
    EXPECT_EQ(dropped[0].Image, "test");
    EXPECT_EQ(dropped[0].Bytes, 9u);
    EXPECT_EQ(dropped[1].PowerCycle, 2u);
    EXPECT_EQ(dropped[1].Image, "Cut");
    EXPECT_EQ(dropped[1].Bytes, 30u);
  }
}

TEST(LeakCheck, AMachineThatEndsDownChecksLikeAPowerCycle) {
  // The last scenario lost power: the still-loaded driver's pool is gone with the RAM, but the
  // application that had ended is still answerable for its block.
  auto f = Failures([] {
    Machine m;
    RegisterPublisher(m);
    ASSERT_EQ(m.Run("Publisher").Status, EFI_SUCCESS);
    m.Run("HostTestApp", Opt("L"));
    m.Variables().CutPowerBeforeWrite(1);
    // No PowerCycle follows, so the machine is still down when it is destroyed.
    EXPECT_EQ(m.Run("HostTestApp", Opt("Wx")).How, EndReason::PowerLost);
  });
  ASSERT_EQ(f.size(), 1u);
  // Four blocks were live before the cut, but only the ended application's counts.
  EXPECT_TRUE(Contains(f[0], "1 block")) << f[0];
  EXPECT_TRUE(Contains(f[0], "image HostTestApp leaked 48 bytes")) << f[0];
}

}  // namespace
