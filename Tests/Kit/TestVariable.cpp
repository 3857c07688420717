/*
 * Checks reading firmware variables, either into a new pool buffer or into a fixed record of known
 * size. The pool readers first probe for the size and then read, so a hook that runs before each
 * read lets the tests change the variable between the two steps. On success the caller owns the
 * buffer and must free it; on failure the outputs are cleared. The fixture verifies after each
 * test that no allocation is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kit/Memory.h"
#include "Kit/Variable.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

const EFI_GUID kVendor = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

// TearDown runs before F is destroyed, so the leak count is taken while the fake firmware still
// exists.
struct VariableTest : ::testing::Test {
  fakefw::Firmware F;
  void TearDown() override { EXPECT_EQ(fakefw::LivePool(), 0); }
};

TEST_F(VariableTest, ReadsIntoPool) {
  const UINT8 Data[] = {1, 2, 3};
  fakefw::Put(u"KZ_BootOptions", kVendor, Data, 3, 7);
  VOID *Value = nullptr;
  UINTN Size = 0;
  UINT32 Attr = 0;
  ASSERT_EQ(GetVariable3(u"KZ_BootOptions", &kVendor, &Value, &Size, &Attr), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attr, 7u);
  EXPECT_EQ(CompareMem(Value, Data, 3), 0);
  FreePool(Value);

  fakefw::Put(u"BootOrder", gEfiGlobalVariableGuid, Data, 2, 7);
  ASSERT_EQ(GetEfiGlobalVariable2(u"BootOrder", &Value, nullptr), EFI_SUCCESS);
  FreePool(Value);
}

TEST_F(VariableTest, FailuresLeaveNothingBehind) {
  // The outputs start with junk so that the test can see them being cleared, not merely left
  // alone.
  VOID *Value = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  EXPECT_EQ(GetVariable2(u"Missing", &kVendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);

  const UINT8 Data[8] = {};
  fakefw::Put(u"V", kVendor, Data, 8);
  // Only the value's buffer is left to fail: the variable exists, so its size is found before the
  // allocation.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  Value = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(GetVariable2(u"V", &kVendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(VariableTest, VariableChangingBetweenProbeAndRead) {
  const UINT8 Small[4] = {1, 1, 1, 1};
  const UINT8 Big[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  fakefw::Put(u"V", kVendor, Small, 4);
  // Grows once, after the probe: the read is retried with the new size.
  fakefw::BeforeRead([&](size_t Call) {
    // Read 1 is the size probe. The growth before read 2 makes the 4-byte buffer too small, and
    // read 3 fetches all 12 bytes, hence the count of three below.
    if (Call == 2) fakefw::Put(u"V", kVendor, Big, 12);
  });
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetVariable2(u"V", &kVendor, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 12u);
  EXPECT_EQ(CompareMem(Value, Big, 12), 0);
  EXPECT_EQ(fakefw::Reads(), 3u);
  FreePool(Value);

  // Shrinks after the probe: the smaller value is what comes back.
  fakefw::Put(u"V", kVendor, Big, 12);
  fakefw::BeforeRead([&](size_t Call) {
    // Three reads have already been made, so Call has to count from the moment this hook was set
    // for the change to happen.
    if (Call == 2) fakefw::Put(u"V", kVendor, Small, 4);
  });
  ASSERT_EQ(GetVariable2(u"V", &kVendor, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  FreePool(Value);

  // Keeps growing: a bounded number of tries, then a failure without leaks.
  std::vector<UINT8> Growing(1);
  const size_t ReadsBefore = fakefw::Reads();
  // The variable gains a byte before every read, so a size learned from one read is already too
  // small for the next. Only a limit on the tries ends this.
  fakefw::BeforeRead([&](size_t) {
    Growing.push_back(0);
    fakefw::Put(u"V", kVendor, Growing.data(), Growing.size());
  });
  EXPECT_EQ(GetVariable2(u"V", &kVendor, &Value, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Value, nullptr);
  EXPECT_LE(fakefw::Reads() - ReadsBefore, 6u);
}

TEST_F(VariableTest, FixedRecordsMustHaveTheirExactSize) {
  const UINT8 Rec[4] = {9, 8, 7, 6};
  fakefw::Put(u"Rec", kVendor, Rec, 4, 3);
  UINT8 Buf[6];
  UINT32 Attr = 0;
  // The 3-for-4 and 4-for-6 rows would fit in the caller's buffer, so reading straight into it
  // would overwrite it. The size has to be checked before anything is copied out.
  struct Case {
    UINTN Stored;
    UINTN Expected;
    EFI_STATUS Status;
  } Cases[] = {
      {4, 4, EFI_SUCCESS}, {3, 4, EFI_BAD_BUFFER_SIZE}, {4, 3, EFI_BAD_BUFFER_SIZE}, {4, 6, EFI_BAD_BUFFER_SIZE}};
  for (auto &C : Cases) {
    fakefw::Put(u"Rec", kVendor, Rec, C.Stored, 3);
    // Fill and attributes are reset for each row, or a success would hide a later stray write.
    SetMem(Buf, sizeof(Buf), 0xEE);
    Attr = 0;
    EXPECT_EQ(GetVariableFixed(u"Rec", &kVendor, Buf, C.Expected, &Attr), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(CompareMem(Buf, Rec, 4), 0);
      EXPECT_EQ(Attr, 3u);
    } else {
      EXPECT_EQ(Buf[0], 0xEE);  // untouched on failure
      EXPECT_EQ(Attr, 0u);
    }
  }
  EXPECT_EQ(GetVariableFixed(u"Nope", &kVendor, Buf, 4, nullptr), EFI_NOT_FOUND);
}

}  // namespace
