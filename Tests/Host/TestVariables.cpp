// Variable store: size probes, attribute rules, deletion, volatility across power cycles,
// persistence, write counting and injected faults.
#include <gtest/gtest.h>

#include <cstdio>

#include "HostModel.h"

using namespace kzhost;

namespace {

// Exercises the variable store from two sides: through runtime services and HostTestApp runs, and
// through the host's own Variables() access, which prepares and inspects the data. Each test
// builds its own Machine, so no variable or armed fault carries over. Opt turns a string into load
// options without a terminator; the app takes the first letter as the action and, for W, the rest
// as the data to write. Faults and power cuts are armed before the run they should hit. The last
// test covers the clock instead.
Bytes Opt(const std::string &s) { return Bytes(s.begin(), s.end()); }
const EFI_GUID kVendor = ParseGuid("11111111-2222-3333-4444-555555555555");

TEST(HostVariables, CallerIgnoringBufferTooSmallIsCaught) {
  Machine m;
  m.Variables().Set(u"Probe", kVendor, KZ_VAR_BS_RT, Bytes(10, 0x42));
  m.Run("HostTestApp", Opt("V"));
  EXPECT_EQ(m.Variables().BufferTooSmallAnswers(), 1u);
  // The module copied its buffer on as if the read had worked: it carries the poison.
  EXPECT_EQ(*m.Variables().Get(u"Echo", kVendor), Bytes(4, VariableStore::PoisonByte));
}

TEST(HostVariables, SizeProbeAndGetNextVariableName) {
  Machine m;
  auto *rt = m.RuntimeServices();
  m.Variables().Set(u"A", kVendor, KZ_VAR_NV_BS_RT, {1, 2, 3});
  m.Variables().Set(u"B", kVendor, KZ_VAR_BS_RT, {});
  UINTN size = 0;
  UINT32 attrs = 0;
  // A null buffer works here because size is 0: the call fails but sets size to 3, which the next
  // call passes in as exactly the room buf has.
  EXPECT_EQ(rt->GetVariable(u"A", &kVendor, &attrs, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  uint8_t buf[3];
  EXPECT_EQ(rt->GetVariable(u"A", &kVendor, &attrs, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(attrs, KZ_VAR_NV_BS_RT);
  EXPECT_EQ(rt->GetVariable(u"Nope", &kVendor, nullptr, &size, buf), EFI_NOT_FOUND);

  std::vector<std::u16string> names;
  CHAR16 name[64] = {0};
  EFI_GUID g{};
  for (;;) {
    // Sizes are in bytes and include the terminator, so "A" needs 2 * 2 = 4 and just fits; a
    // longer name takes the second call. name and g carry the position: they start empty and each
    // success leaves the variable to continue from, so they must not be cleared between calls.
    UINTN n = 4;  // too small for most names: must be asked again with the size given
    EFI_STATUS st = rt->GetNextVariableName(&n, name, &g);
    if (st == EFI_BUFFER_TOO_SMALL) {
      ASSERT_LE(n, sizeof name);
      st = rt->GetNextVariableName(&n, name, &g);
    }
    if (st == EFI_NOT_FOUND) break;
    ASSERT_EQ(st, EFI_SUCCESS);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B"}));
  CHAR16 bogus[] = u"Zzz";
  UINTN n = sizeof bogus;
  // A name that is not in the store gives no place to continue from, which is a different answer
  // from the EFI_NOT_FOUND that ends a listing.
  EXPECT_EQ(rt->GetNextVariableName(&n, bogus, &g), EFI_INVALID_PARAMETER);
}

TEST(HostVariables, AttributeRules) {
  Machine m;
  auto *rt = m.RuntimeServices();
  uint8_t v = 1;
  // Rows run in order against one store and build on each other: X is created by the first,
  // survives the refused writes, grows to two bytes by the append and goes with the delete, so the
  // same delete then finds nothing. Size stays at most 1 because v is one byte.
  struct Case {
    const char16_t *Name;
    UINT32 Attrs;
    UINTN Size;
    EFI_STATUS Expect;
  } cases[] = {
      {u"X", KZ_VAR_NV_BS_RT, 1, EFI_SUCCESS},
      {u"X", KZ_VAR_BS_RT, 1, EFI_INVALID_PARAMETER},  // attributes differ from the stored ones
      {u"X", KZ_VAR_NV_BS, 1, EFI_INVALID_PARAMETER},
      {u"Y", EFI_VARIABLE_RUNTIME_ACCESS, 1, EFI_INVALID_PARAMETER},  // runtime without boot-service access
      {u"Y", KZ_VAR_NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1, EFI_UNSUPPORTED},
      {u"", KZ_VAR_BS_RT, 1, EFI_INVALID_PARAMETER},
      {u"Y", KZ_VAR_BS_RT, 0, EFI_NOT_FOUND},  // deleting what is not there
      {u"X", KZ_VAR_NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, 1, EFI_SUCCESS},
      {u"X", KZ_VAR_NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, 0, EFI_SUCCESS},  // empty append: no change
      {u"X", 0, 0, EFI_SUCCESS},                                            // delete
      {u"X", 0, 0, EFI_NOT_FOUND},
  };
  for (auto &c : cases)
    EXPECT_EQ(rt->SetVariable(c.Name, &kVendor, c.Attrs, c.Size, &v), c.Expect) << Narrow(c.Name) << " " << c.Attrs;
  m.Variables().Set(u"Z", kVendor, KZ_VAR_NV_BS_RT, {1});
  // The length proves the append: {1} plus v gives {1, 1}, while an overwrite would leave one
  // byte.
  EXPECT_EQ(rt->SetVariable(u"Z", &kVendor, KZ_VAR_NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, 1, &v), EFI_SUCCESS);
  EXPECT_EQ(*m.Variables().Get(u"Z", kVendor), Bytes({1, 1}));
  std::vector<uint8_t> big(m.Variables().MaxVariableSize + 1);
  EXPECT_EQ(rt->SetVariable(u"Big", &kVendor, KZ_VAR_NV_BS_RT, big.size(), big.data()), EFI_INVALID_PARAMETER);
  UINT64 max = 0, rem = 0, maxVar = 0;
  EXPECT_EQ(rt->QueryVariableInfo(KZ_VAR_NV_BS_RT, &max, &rem, &maxVar), EFI_SUCCESS);
  EXPECT_EQ(max - rem, m.Variables().UsedBytes());
}

TEST(HostVariables, VolatileGoneAfterPowerCycleAndFileRoundTrip) {
  Machine m;
  m.Variables().Set(u"Nv", kVendor, KZ_VAR_NV_BS_RT, {1});
  m.Variables().Set(u"Vol", kVendor, KZ_VAR_BS_RT, {2});
  std::string path = testing::TempDir() + "/kzvars.bin";
  ASSERT_TRUE(m.Variables().SaveToFile(path));
  m.PowerCycle();
  EXPECT_TRUE(m.Variables().Exists(u"Nv", kVendor));
  EXPECT_FALSE(m.Variables().Exists(u"Vol", kVendor));
  // With Nv removed, the value read below can come only from the file, not from what survived the
  // power cycle.
  m.Variables().Remove(u"Nv", kVendor);
  ASSERT_TRUE(m.Variables().LoadFromFile(path));
  EXPECT_EQ(*m.Variables().Get(u"Nv", kVendor), Bytes({1}));
  EXPECT_EQ(*m.Variables().Attributes(u"Nv", kVendor), KZ_VAR_NV_BS_RT);
  std::remove(path.c_str());
}

TEST(HostVariables, WritesCountedAndLogged) {
  Machine m;
  m.Run("HostTestApp", Opt("Wab"));
  EXPECT_EQ(m.Variables().TotalWrites(), 2u);
  EXPECT_EQ(m.Variables().Writes(u"Second", kVendor), 1u);
  ASSERT_EQ(m.Variables().WriteLog().size(), 2u);
  EXPECT_EQ(m.Variables().WriteLog()[0].Image, "HostTestApp");
  EXPECT_EQ(m.Variables().WriteLog()[0].Data, Opt("ab"));
}

TEST(HostVariables, InjectedWriteFailure) {
  Machine m;
  // Writes count from 1: First goes through and Second gets the error, which the app returns as
  // its status.
  m.Variables().FailWrite(2, EFI_OUT_OF_RESOURCES);
  auto r = m.Run("HostTestApp", Opt("Wab"));
  EXPECT_EQ(r.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(m.Variables().Exists(u"First", kVendor));
  EXPECT_FALSE(m.Variables().Exists(u"Second", kVendor));
}

TEST(HostVariables, InjectedReadFailure) {
  Machine m;
  auto *rt = m.RuntimeServices();
  m.Variables().Set(u"Kept", kVendor, KZ_VAR_NV_BS_RT, {1, 2});
  m.Variables().FailRead(u"Kept", kVendor, EFI_DEVICE_ERROR);
  m.Variables().FailRead(u"Absent", kVendor, EFI_OUT_OF_RESOURCES);
  uint8_t buf[4];
  UINTN size = 0;
  // Without the fault this probe with size 0 would answer EFI_BUFFER_TOO_SMALL; the injected error
  // comes first, as it does over EFI_NOT_FOUND for Absent below.
  EXPECT_EQ(rt->GetVariable(u"Kept", &kVendor, nullptr, &size, nullptr), EFI_DEVICE_ERROR);
  size = sizeof buf;
  EXPECT_EQ(rt->GetVariable(u"Kept", &kVendor, nullptr, &size, buf), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Absent", &kVendor, nullptr, &size, buf), EFI_OUT_OF_RESOURCES);
  // The data stay; only the reads fail.
  EXPECT_EQ(*m.Variables().Get(u"Kept", kVendor), Bytes({1, 2}));
  m.Variables().ClearFaults();
  size = sizeof buf;
  EXPECT_EQ(rt->GetVariable(u"Kept", &kVendor, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(u"Absent", &kVendor, nullptr, &size, buf), EFI_NOT_FOUND);
}

TEST(HostVariables, PowerCutBeforeOrAfterAWrite) {
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "cut after" : "cut before");
    Machine m;
    m.Variables().Set(u"Second", kVendor, KZ_VAR_NV_BS_RT, Opt("old"));
    m.Variables().Set(u"Scratch", kVendor, KZ_VAR_BS_RT, Opt("vol"));
    // The two Set calls above are not counted, so 2 means the app's second write, the one to
    // Second. A cut before it must leave "old" in place, a cut after it "new".
    if (after) m.Variables().CutPowerAfterWrite(2);
    else m.Variables().CutPowerBeforeWrite(2);
    auto r = m.Run("HostTestApp", Opt("Wnew"));
    EXPECT_EQ(r.How, EndReason::PowerLost);
    EXPECT_TRUE(m.PoweredOff());
    m.PowerCycle();
    EXPECT_FALSE(m.PoweredOff());
    EXPECT_EQ(*m.Variables().Get(u"First", kVendor), Opt("new"));
    EXPECT_EQ(*m.Variables().Get(u"Second", kVendor), after ? Opt("new") : Opt("old"));
    EXPECT_FALSE(m.Variables().Exists(u"Scratch", kVendor));
    // The machine runs again after power-on.
    EXPECT_EQ(m.Run("HostTestApp", Opt("C")).Status, 1u);
  }
}

TEST(HostVariables, ResetEndsTheScenarioAndIsRecorded) {
  Machine m;
  auto r = m.Run("HostTestApp", Opt("R"));
  EXPECT_EQ(r.How, EndReason::Reset);
  ASSERT_EQ(m.Resets().size(), 1u);
  EXPECT_EQ(m.Resets()[0].Type, EfiResetWarm);
}

TEST(HostTime, GetTimeFollowsTheVirtualClock) {
  Machine m;
  m.Time = {2023, 12, 31, 23, 59, 59, 0, 0, 0x7FF, 0, 0};
  // The clock counts in units of 100 ns, so this is 2 s: 23:59:59 on 31 December 2023 rolls over
  // to 00:00:01 on 1 January 2024.
  m.AdvanceTime(2 * 10000000ULL);
  EFI_TIME t{};
  ASSERT_EQ(m.RuntimeServices()->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2024);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Second, 1);
}

}  // namespace
