// The power-cut sweep itself: which runs it makes, what survives each cut, what every power-on
// starts from; and the boot-option invariants, each shown catching the fault it names.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "HostModel.h"
#include "PowerCut.h"

using namespace kzhost;

namespace {

// Exercises the power-cut sweep with small scenarios, then uses it to test the boot-option
// invariants. A scenario is a set of callbacks: PowerOn prepares volatile state, Operation does
// the writes, NextBoot runs once power is back, and Check judges what survived. The sweep makes
// one uncut run to learn the number of writes, then a run cut before and one cut after each write,
// 2n+1 runs for n writes. Where complaints are expected, the sweep runs inside Failures so that
// the test can inspect their text.
Bytes Opt(const std::string &s) { return Bytes(s.begin(), s.end()); }
const EFI_GUID kVendor = ParseGuid("11111111-2222-3333-4444-555555555555");
// The standard EFI global variable namespace, home of BootOrder and the Boot#### options.
const EFI_GUID kGlobal = ParseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
// Namespace of the two maker tables, KZ_UefiBootOrder and KZ_LegacyBootOrder.
const EFI_GUID kKz = ParseGuid("FB3B9ECE-4ABA-4933-B49D-B4D67D892351");
// Attributes for variables that have to survive a power cycle; KZ_VAR_BS_RT alone gives a volatile
// one.
constexpr UINT32 kNv = KZ_VAR_NV_BS_RT;

// Failures a call reports, intercepted so the test can judge them.
std::vector<std::string> Failures(const std::function<void()> &f) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    f();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
  return out;
}
bool AnyContains(const std::vector<std::string> &v, const std::string &s) {
  for (auto &x : v)
    if (x.find(s) != std::string::npos) return true;
  return false;
}

// An absent variable gives nullopt, so it stays distinct from one holding an empty value.
std::optional<std::string> Text(Machine &m, std::u16string_view name) {
  auto v = m.Variables().Get(name, kVendor);
  if (!v) return std::nullopt;
  return std::string(v->begin(), v->end());
}

TEST(PowerCutSweep, EveryWriteIsCutBeforeAndAfterFromTheSameStart) {
  Machine m;
  // First is left absent and Second gets an old value, so every step of the operation leaves a
  // state the check can recognise.
  m.Variables().Set(u"Second", kVendor, kNv, Opt("old"));
  m.Variables().Set(u"Scratch", kVendor, KZ_VAR_BS_RT, Opt("gone at the first power-on"));
  // A marker outside the variable store: the operation clears it, and the next run finds it again
  // only if the sweep restores CMOS too.
  m.Cmos[0x20] = 0x5A;
  struct Seen {
    std::string Cut;
    std::optional<std::string> First, Second;
    bool VolatileFromPowerOn, Scratch;
    EndReason How;
  };
  std::vector<Seen> seen;
  PowerCutScenario s;
  // Creates a volatile variable, which is lost with the power. Finding it in Check shows that this
  // callback ran again after the cut.
  s.PowerOn = [](Machine &m) { m.Variables().Set(u"PerBoot", kVendor, KZ_VAR_BS_RT, Opt("x")); };
  s.Operation = [](Machine &m) {
    EXPECT_EQ(m.Cmos[0x20], 0x5A) << "CMOS is restored before every run";
    m.Cmos[0x20] = 0;
    // Writes "new" to First and then to Second, the two writes that the sweep cuts.
    return m.Run("HostTestApp", Opt("Wnew"));
  };
  s.NextBoot = [](Machine &m) { EXPECT_FALSE(m.PoweredOff()); };
  s.Check = [&](Machine &m, const PowerCutRun &run) {
    seen.push_back({run.Cut.Text(), Text(m, u"First"), Text(m, u"Second"), m.Variables().Exists(u"PerBoot", kVendor),
                    m.Variables().Exists(u"Scratch", kVendor), run.Result.How});
    // Before holds the variables ahead of the operation and Whole those after the uncut run. Both
    // stay the same in every run, whatever the cut left behind.
    EXPECT_FALSE(run.Before.count({kVendor, u"First"}));
    EXPECT_TRUE(run.Whole.count({kVendor, u"First"}));
  };

  // The return value is the number of writes, not of runs: 2 writes make the 5 runs listed below.
  EXPECT_EQ(SweepPowerCuts(m, s), 2u);

  // Cutting after write 1 and before write 2 leaves the same store, First new and Second old. Only
  // the text of the cut differs.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, EndReason>> want = {
      {"no cut", "new", "new", EndReason::Returned},
      {"cut before write 1 of 2 (First)", std::nullopt, "old", EndReason::PowerLost},
      {"cut after write 1 of 2 (First)", "new", "old", EndReason::PowerLost},
      {"cut before write 2 of 2 (Second)", "new", "old", EndReason::PowerLost},
      {"cut after write 2 of 2 (Second)", "new", "new", EndReason::PowerLost},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].Cut, std::get<0>(want[i]));
    EXPECT_EQ(seen[i].First, std::get<1>(want[i]));
    EXPECT_EQ(seen[i].Second, std::get<2>(want[i]));
    EXPECT_EQ(seen[i].How, std::get<3>(want[i]));
    EXPECT_TRUE(seen[i].VolatileFromPowerOn);
    EXPECT_FALSE(seen[i].Scratch) << "volatile state comes from PowerOn only";
  }
  m.ExpectNoLeaks();
}

TEST(PowerCutSweep, ARunThatTakesAnotherPathIsReported) {
  Machine m;
  int runs = 0;
  PowerCutScenario s;
  // Writes twice the first time, then once: the second cut can never come.
  s.Operation = [&](Machine &m) { return m.Run("HostTestApp", Opt(runs++ == 0 ? "Wab" : "C")); };
  auto failures = Failures([&] { SweepPowerCuts(m, s); });
  // The first run makes two writes, so four cut runs follow. Each of them runs "C", which writes
  // no variable, and reports once.
  EXPECT_EQ(failures.size(), 4u);
  EXPECT_TRUE(AnyContains(failures, "the cut never came"));
}

// A write the store refuses is a write to cut like any other, and a cut after it keeps nothing.
TEST(PowerCutSweep, AFailedWriteStaysFailedWhenCutAfter) {
  Machine m;
  m.Variables().Set(u"First", kVendor, kNv, Opt("old"));
  std::vector<std::string> seen;
  PowerCutScenario s;
  s.Operation = [](Machine &m) {
    // Armed inside the operation so that every run of the sweep meets the same refusal.
    m.Variables().FailWrite(1, EFI_WRITE_PROTECTED);
    return m.Run("HostTestApp", Opt("Wnew"));
  };
  s.Check = [&](Machine &m, const PowerCutRun &run) {
    seen.push_back(run.Cut.Text());
    EXPECT_EQ(Text(m, u"First"), "old");
    // The application stops at the refused write, so Second is never tried and the sweep counts
    // one write.
    EXPECT_FALSE(m.Variables().Exists(u"Second", kVendor));
  };
  EXPECT_EQ(SweepPowerCuts(m, s), 1u);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"no cut", "cut before write 1 of 1 (First)", "cut after write 1 of 1 (First)"}));
}

// An operation that writes nothing gives nothing to cut: the sweep would check one state and pass.
TEST(PowerCutSweep, AnOperationWithoutWritesIsReported) {
  Machine m;
  PowerCutScenario s;
  s.Operation = [](Machine &m) { return m.Run("HostTestApp", Opt("C")); };
  auto failures = Failures([&] { EXPECT_EQ(SweepPowerCuts(m, s), 0u); });
  EXPECT_TRUE(AnyContains(failures, "made no variable write")) << (failures.empty() ? "no complaint" : failures[0]);
}

// ---- boot-option invariants

Bytes U16s(std::initializer_list<uint16_t> v) {
  Bytes b;
  // Low byte first, as BootOrder is stored: {1, 2} becomes 01 00 02 00.
  for (uint16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}
// Builds a stored load option: attributes, path length, description, a device path made of one end
// node, and an 8-byte trailer holding the flags.
Bytes Option(std::u16string_view desc, uint32_t flags = 0, uint8_t attributes = 1) {
  // The attributes fill four bytes, low byte first. The path length 4 covers just the end node
  // added below.
  Bytes b = {attributes, 0, 0, 0, 4, 0};
  Bytes d = Utf16Bytes(desc);
  b.insert(b.end(), d.begin(), d.end());
  b.insert(b.end(), {0x7F, 0xFF, 4, 0});
  // Flags go in low byte first, so 0x8000000 is stored as 00 00 00 08.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(flags >> (8 * i)));
  // These four fixed bytes close the trailer; with the four flag bytes they form the last 8 bytes
  // of the option.
  b.insert(b.end(), {0x4F, 0x4C, 0x5A, 0x4B});
  return b;
}
// Builds a maker table from pairs of option number and enabled byte. The offsets leave room for 25
// entries: positions from 2, numbers from 27, enabled bytes from 79 up to the end at 104.
Bytes Table(std::vector<std::pair<uint16_t, uint8_t>> entries) {
  Bytes b(104, 0);
  b[0] = uint8_t(entries.size());
  for (size_t j = 0; j < entries.size(); ++j) {
    // Positions count from 1. A second entry {2, 0} has j = 1 and sets b[3] = 2, b[29] = 2, b[30]
    // = 0 and b[80] = 0.
    b[2 + j] = uint8_t(j + 1);
    b[27 + 2 * j] = uint8_t(entries[j].first);
    b[28 + 2 * j] = uint8_t(entries[j].first >> 8);
    b[79 + j] = entries[j].second;
  }
  b[77] = 1;
  return b;
}

// Writes through the current machine's runtime services, so the sweep can count and cut it. Empty
// data means size 0, which deletes the variable.
EFI_STATUS Write(std::u16string_view name, const EFI_GUID &g, const Bytes &data) {
  // A string_view need not end in a null, but SetVariable takes a null-terminated name.
  std::u16string n(name);
  return Machine::Current().RuntimeServices()->SetVariable(n.c_str(), &g, kNv, data.size(),
                                                           data.empty() ? nullptr : data.data());
}

// Operations written the wrong way, each leaving after some cut the state its invariant forbids.
TEST(BootOptionInvariants, EachCatchesItsFault) {
  struct Case {
    const char *Name;
    std::function<void()> Operation;  // from Boot0001 "One" and Boot0002 "Two", 2 disabled
    const char *Complaint;            // nullptr: no complaint
  } cases[] = {
      {"a removal that drops the maker entry first",
       [] {
         // A cut between the two writes leaves Boot0002 listed without a maker entry, which the
         // invariants allow.
         Write(u"KZ_UefiBootOrder", kKz, Table({{1, 1}}));
         Write(u"BootOrder", kGlobal, U16s({1}));
       },
       nullptr},
      {"a new option listed before it is stored",
       [] {
         // After this write alone, BootOrder already names option 3 while Boot0003 does not exist.
         Write(u"BootOrder", kGlobal, U16s({1, 2, 3}));
         Write(u"Boot0003", kGlobal, Option(u"Three"));
       },
       "BootOrder lists Boot0003, which does not read"},
      {"an option rewritten by delete and write",
       [] {
         Write(u"Boot0001", kGlobal, {});
         Write(u"Boot0001", kGlobal, Option(u"One", 1));
       },
       "Boot0001 read before the operation and is lost"},
      {"an option rewritten through another",
       [] {
         // A cut here leaves "Scratch", which is neither the option from before nor the one the
         // uncut run ends with.
         Write(u"Boot0001", kGlobal, Option(u"Scratch"));
         Write(u"Boot0001", kGlobal, Option(u"One", 1));
       },
       "Boot0001 now holds another option"},
      {"an option rewritten through other maker flags",
       [] {
         // Same description, but the flags in between match neither the 0 at the start nor the 0x8
         // at the end.
         Write(u"Boot0001", kGlobal, Option(u"One", 0x8000000));
         Write(u"Boot0001", kGlobal, Option(u"One", 0x8));
       },
       "Boot0001 now holds another option"},
      {"an option rewritten through other attributes",
       [] {
         // Attributes are 1 both before and after, so the 0 stored in between belongs to neither
         // state.
         Write(u"Boot0001", kGlobal, Option(u"One", 0, 0));
         Write(u"Boot0001", kGlobal, Option(u"One", 0x8));
       },
       "Boot0001 now holds another option"},
      {"a number listed twice",
       [] {
         // One write is enough: the finished state itself breaks the rule, even without a cut.
         Write(u"BootOrder", kGlobal, U16s({1, 2, 1}));
       },
       "Boot0001: BootOrder lists it twice"},
      {"a maker table with two entries for one number",
       [] {
         Write(u"KZ_UefiBootOrder", kKz, Table({{1, 1}, {2, 0}, {2, 1}}));
       },
       "Boot0002: KZ_UefiBootOrder has two entries for it"},
      {"a removal in the library's order (the entry outlives a cut)",
       [] {
         // In between, Boot0002 still has its maker entry but is no longer listed. That is
         // accepted because it was listed before the operation.
         Write(u"BootOrder", kGlobal, U16s({1}));
         Write(u"KZ_UefiBootOrder", kKz, Table({{1, 1}}));
       },
       nullptr},
      {"a maker entry for a number never listed",
       [] {
         // Unlike a leftover entry, number 5 was in BootOrder neither before nor after.
         Write(u"KZ_UefiBootOrder", kKz, Table({{1, 1}, {2, 0}, {5, 1}}));
       },
       "KZ_UefiBootOrder has an entry for Boot0005"},
      {"a number reused with its maker entry", [] { Write(u"Boot0002", kGlobal, Option(u"New")); },
       "new option Boot0002 inherits the KZ_UefiBootOrder entry (enabled 0)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Machine m;
    auto &v = m.Variables();
    // The starting state is set directly in the store, outside the operation, so these writes are
    // not among those cut.
    v.Set(u"Boot0001", kGlobal, kNv, Option(u"One"));
    v.Set(u"Boot0002", kGlobal, kNv, Option(u"Two"));
    v.Set(u"BootOrder", kGlobal, kNv, U16s({1, 2}));
    v.Set(u"KZ_UefiBootOrder", kKz, kNv, Table({{1, 1}, {2, 0}}));
    v.Set(u"KZ_LegacyBootOrder", kKz, kNv, Table({}));
    PowerCutScenario s;
    s.Operation = [&](Machine &m) {
      // The cases are plain functions. RunScenario gives them a result the sweep can use and lets
      // a cut unwind out of the middle of one.
      return m.RunScenario([&] {
        c.Operation();
        return EFI_SUCCESS;
      });
    };
    s.Check = CheckBootOptionInvariants;
    auto failures = Failures([&] { SweepPowerCuts(m, s); });
    if (c.Complaint) {
      // A faulty operation may draw complaints in several runs; one with the expected text is
      // enough.
      EXPECT_TRUE(AnyContains(failures, c.Complaint)) << (failures.empty() ? "no complaint" : failures[0]);
    } else {
      // The accepted orders must pass every run, cut or not, without a single complaint.
      EXPECT_TRUE(failures.empty()) << failures[0];
    }
  }
}

TEST(BootOptionInvariants, StoredFormIsReadAsTheLibraryReadsIt) {
  Bytes good = Option(u"A", 0x8);
  auto o = ParseStoredLoadOption(good);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Flags, 0x8u);
  EXPECT_EQ(o->Description, Utf16Bytes(u"A"));
  // The trailer is recognised and taken out, so it is not handed on as optional data.
  EXPECT_TRUE(o->OptionalData.empty());
  // Cuts off exactly the trailer, four flag bytes and four fixed ones, leaving the end node last.
  Bytes noTrailer(good.begin(), good.end() - 8);
  noTrailer.insert(noTrailer.end(), {1, 2, 3});
  ASSERT_TRUE(ParseStoredLoadOption(noTrailer).has_value());
  EXPECT_EQ(ParseStoredLoadOption(noTrailer)->OptionalData, (Bytes{1, 2, 3}));
  // Without a trailer the flags are absent, which is not the same as flags of 0.
  EXPECT_FALSE(ParseStoredLoadOption(noTrailer)->Flags.has_value());
  Bytes zeroNode = good;
  // Six header bytes and four for "A" with its terminator put the first node at 10, with its
  // length at 12. A node of length 0 would never move a walk forward.
  zeroNode[10] = 0x01, zeroNode[12] = 0;  // first node no end and length 0
  EXPECT_FALSE(ParseStoredLoadOption(zeroNode).has_value());
  // Only the header is there: it announces 4 bytes of path, but neither description nor path
  // follows.
  EXPECT_FALSE(ParseStoredLoadOption(Bytes{1, 0, 0, 0, 4, 0}).has_value());
  Bytes noEnd = good;
  noEnd[10] = 0x01;  // the only node is not an end node
  EXPECT_FALSE(ParseStoredLoadOption(noEnd).has_value());
}

}  // namespace
