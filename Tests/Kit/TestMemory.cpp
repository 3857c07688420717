/*
 * Exercises the pool, copy, checksum and owning-pointer helpers, a protocol lookup that runs short
 * of pool, and the routing of port and memory-mapped accesses to a host protocol. Tests that
 * allocate create a fakefw::Firmware first, then use its live-allocation count to prove that
 * nothing leaked or was freed early. Allocation failures are scheduled by call number. The I/O
 * test records its accesses in one static log and compares that log with an exact sequence.
 */
#include <gtest/gtest.h>

#include "Kit/Crc32.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

TEST(Memory, ReallocateKeepsThePrefixAndLeavesOldOnFailure) {
  fakefw::Firmware F;
  auto *Old = static_cast<UINT8 *>(AllocatePool(4));
  for (int I = 0; I < 4; ++I) Old[I] = static_cast<UINT8>(I + 1);
  // Sizes are passed as old, new, buffer. Growing from 4 to 8 must copy the four old bytes and
  // zero the rest, while shrinking to 2 copies only what fits.
  auto *Grown = static_cast<UINT8 *>(ReallocatePool(4, 8, Old));
  ASSERT_NE(Grown, nullptr);
  const UINT8 WantGrown[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(CompareMem(Grown, WantGrown, 8), 0);
  auto *Shrunk = static_cast<UINT8 *>(ReallocatePool(8, 2, Grown));
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(Shrunk[1], 2);
  EXPECT_EQ(fakefw::LivePool(), 1);
  // Pool calls are numbered, so the count so far plus one selects the very next allocation.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  EXPECT_EQ(ReallocatePool(2, 64, Shrunk), nullptr);
  EXPECT_EQ(Shrunk[0], 1);  // still ours, still intact
  FreePool(Shrunk);
  EXPECT_EQ(fakefw::LivePool(), 0);
}

TEST(Memory, OverlappingCopyAndUnalignedAccess) {
  UINT8 B[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and destination share B[2] to B[4]. A plain forward byte copy would reread bytes it had
  // just written and give 1 2 1 2 1 2 1 8.
  CopyMem(B + 2, B, 5);
  const UINT8 Want[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(CompareMem(B, Want, 8), 0);
  CopyMem(B, B + 1, 4);
  EXPECT_EQ(B[0], 2);

  UINT8 U[11] = {};
  WriteUnaligned64(U + 1, 0x0807060504030201ull);
  WriteUnaligned16(U + 9, 0xBEEF);
  EXPECT_EQ(U[1], 1);
  // The 64-bit value is stored little-endian from U[1], so U[3] to U[6] hold 3, 4, 5, 6 and read
  // back as 0x06050403.
  EXPECT_EQ(ReadUnaligned32(U + 3), 0x06050403u);
  EXPECT_EQ(ReadUnaligned64(U + 1), 0x0807060504030201ull);
  EXPECT_EQ(ReadUnaligned16(U + 9), 0xBEEF);
}

TEST(Memory, Crc32) {
  EXPECT_EQ(CalculateCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalculateCrc32("", 0), 0u);
}

TEST(Memory, PoolPtrFreesAndReleases) {
  fakefw::Firmware F;
  {
    PoolPtr<UINT8> A(static_cast<UINT8 *>(AllocatePool(4)));
    PoolPtr<UINT8> B(static_cast<UINT8 *>(AllocatePool(4)));
    A = static_cast<PoolPtr<UINT8> &&>(B);  // frees A's first buffer
    EXPECT_EQ(fakefw::LivePool(), 1);
    *A.out() = static_cast<UINT8 *>(AllocatePool(1));
    // Still one live buffer: out() has to free the one A held before the new pointer is stored.
    EXPECT_EQ(fakefw::LivePool(), 1);
  }
  EXPECT_EQ(fakefw::LivePool(), 0);
  VOID *Kept;
  {
    PoolPtr<VOID> P(AllocatePool(4));
    // After release() the destructor must leave the buffer alone, so the caller frees it below.
    Kept = P.release();
  }
  EXPECT_EQ(fakefw::LivePool(), 1);
  FreePool(Kept);
}

// The firmware's own buffers come from the same pool: a lookup that cannot have its array fails
// with that status and hands out none.
TEST(Memory, HandleBufferOutOfPoolIsAnEmptyFailure) {
  fakefw::Firmware F;
  static EFI_DEVICE_PATH_PROTOCOL Node{};
  fakefw::Install(nullptr, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Node);
  HandleBuffer Handles;
  ASSERT_EQ(Handles.LocateByProtocol<EFI_DEVICE_PATH_PROTOCOL>(), EFI_SUCCESS);
  EXPECT_EQ(Handles.Count(), 1u);
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  EXPECT_EQ(Handles.LocateByProtocol<EFI_DEVICE_PATH_PROTOCOL>(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handles.Count(), 0u);
  // Handles is still in scope here, so the failed lookup itself must have dropped the array from
  // the first one.
  EXPECT_EQ(fakefw::LivePool(), 0);
}

// The host I/O seam: every access reaches the model's protocol with its width.
struct IoLog {
  static inline std::vector<std::tuple<int, UINT64, UINT8, UINT64>> Writes;
  static inline UINT64 ReadValue = 0;
  static UINT64 EFIAPI Read(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width) {
    // Reads share the log with writes, marked by adding 100 to the space, so the order between the
    // two kinds is checked too. The value column stays 0 for a read.
    Writes.emplace_back(100 + Space, Address, Width, 0);
    return ReadValue;
  }
  static VOID EFIAPI Write(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width, UINT64 Value) {
    Writes.emplace_back(Space, Address, Width, Value);
  }
};
KZ_HOST_IO_PROTOCOL gHostIo = {IoLog::Read, IoLog::Write};

TEST(Io, ExtendedCmosGoesThroughIndexAndDataPorts) {
  fakefw::Firmware F;
  fakefw::RouteHostIo(&gHostIo);
  // The log is static and outlives a test, so it is emptied before use.
  IoLog::Writes.clear();
  IoLog::ReadValue = 0x5A;
  ExtCmosWrite(0x6B, 0x01);
  EXPECT_EQ(ExtCmosRead(0x6D), 0x5A);
  MmioWrite32(0xF8000000ull, 0x12345678);
  using W = std::tuple<int, UINT64, UINT8, UINT64>;
  // Each CMOS access first writes the index to port 0x72 and then moves one byte through 0x73.
  // Swapping the two would reach whichever index was selected before.
  std::vector<W> Want = {W{KzHostIoPort, 0x72, 1, 0x6B}, W{KzHostIoPort, 0x73, 1, 0x01}, W{KzHostIoPort, 0x72, 1, 0x6D},
                         W{100 + KzHostIoPort, 0x73, 1, 0}, W{KzHostIoMmio, 0xF8000000ull, 4, 0x12345678}};
  EXPECT_EQ(IoLog::Writes, Want);
}

}  // namespace
