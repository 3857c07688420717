/*
 * Checks the wide and narrow formatters for their conversions, their limits and the pool strings
 * built on them. Conversions run through one helper into a roomy buffer, while the limit tests
 * pass small byte counts and inspect the memory behind the result. The pool tests follow one
 * string through repeated appends, where each append takes over the old string and returns its
 * replacement.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/String.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

// Returns the formatted text and checks on each call that the reported length is in characters,
// without the terminator. Results must stay under 256 characters to come through whole.
template <class... A> std::u16string Fmt(const CHAR16 *Format, A... Args) {
  CHAR16 Buf[256];
  UINTN N = UnicodeSPrint(Buf, sizeof(Buf), Format, Args...);
  EXPECT_EQ(N, StrLen(Buf));
  return std::u16string(Buf);
}

const EFI_GUID kGuid = EFI_GLOBAL_VARIABLE_GUID_INIT;

TEST(Print, Conversions) {
  // Several rows differ from C's printf: %s takes a wide string and %a a narrow one, %x prints
  // upper-case digits, and %r turns a status into text. A status without a name prints as 16 hex
  // digits, so EFIERR(100) ends in 64. A zero-padded width counts the sign, which makes -42 in
  // %05d come out as -0042. An unknown conversion or a lone final percent sign is copied through.
  struct Case {
    std::u16string Got;
    std::u16string Want;
  } Cases[] = {
      {Fmt(u"plain"), u"plain"},
      {Fmt(u"%s|%a", u"wide", "narrow"), u"wide|narrow"},
      {Fmt(u"%s %a", (const CHAR16 *)nullptr, (const CHAR8 *)nullptr), u"<null string> <null string>"},
      {Fmt(u"%c%c", u'O', 'k'), u"Ok"},
      {Fmt(u"%d %i %u", -42, 7, 4294967295u), u"-42 7 4294967295"},
      {Fmt(u"%x %X", 0xabcdu, 0xABCDu), u"ABCD ABCD"},
      {Fmt(u"Boot%04x", 0xau), u"Boot000A"},
      {Fmt(u"Boot%08x", 0x1fu), u"Boot0000001F"},
      {Fmt(u"%5d|%-5d|%05d", -42, -42, -42), u"  -42|-42  |-0042"},
      {Fmt(u"%6s|%-6s|", u"ab", u"ab"), u"    ab|ab    |"},
      {Fmt(u"%*d|%.2s", 4, 9, u"abc"), u"   9|ab"},
      {Fmt(u"%ld %lu", (INT64)INT64_MIN, (UINT64)UINT64_MAX), u"-9223372036854775808 18446744073709551615"},
      {Fmt(u"%lx %llX %Lx", 0x123456789ABull, 0xFEDCBA9876543210ull, 1ull << 63),
       u"123456789AB FEDCBA9876543210 8000000000000000"},
      {Fmt(u"%016lx", 0x1234ull), u"0000000000001234"},
      // Without 'l' only 32 bits are taken, and the next argument lines up.
      {Fmt(u"%x-%d", 0xFFFFFFFFu, 5), u"FFFFFFFF-5"},
      {Fmt(u"%p", (VOID *)0x1234), u"0000000000001234"},
      {Fmt(u"%g", &kGuid), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {Fmt(u"%g", (const EFI_GUID *)nullptr), u"<null guid>"},
      {Fmt(u"%r|%r|%r", EFI_SUCCESS, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL), u"Success|Not Found|Buffer Too Small"},
      {Fmt(u"%r", EFIERR(100)), u"8000000000000064"},
      {Fmt(u"100%% %q"), u"100% %q"},
      {Fmt(u"end%"), u"end%"},
  };
  for (auto &C : Cases) EXPECT_EQ(C.Got, C.Want);
}

TEST(Print, NeverWritesPastTheBufferAndAlwaysTerminates) {
  struct Case {
    // The limit is in bytes, not characters. Ten bytes are five units, four letters plus the
    // terminator; nine bytes round down to four units and leave only three letters.
    UINTN Bytes;
    std::u16string Want;
  } Cases[] = {{10, u"Hell"}, {9, u"Hel"}, {2, u""}, {24, u"Hello World"}, {22, u"Hello Worl"}};
  for (auto &C : Cases) {
    CHAR16 Buf[16];
    SetMem(Buf, sizeof(Buf), 0x5A);
    UINTN N = UnicodeSPrint(Buf, C.Bytes, u"%s %a", u"Hello", "World");
    EXPECT_EQ(std::u16string(Buf), C.Want) << C.Bytes;
    EXPECT_EQ(N, C.Want.size());
    const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Buf);
    // The untouched area starts after the last whole unit: for 9 bytes that is byte 8, so the odd
    // byte must keep its fill as well.
    for (UINTN I = (C.Bytes / 2) * 2; I < sizeof(Buf); ++I) ASSERT_EQ(Raw[I], 0x5A) << C.Bytes << " byte " << I;
  }
  // One byte cannot hold even a terminator, so nothing is written and the length is 0.
  CHAR16 One = 0x5A5A;
  EXPECT_EQ(UnicodeSPrint(&One, 1, u"x"), 0u);
  EXPECT_EQ(One, 0x5A5A);
  EXPECT_EQ(UnicodeSPrint(&One, 0, u"x"), 0u);

  // Padding and numbers are cut at the end as well.
  CHAR16 Small[4];
  // The full text would be 000000AB; four units leave room for three zeros and the terminator.
  EXPECT_EQ(UnicodeSPrint(Small, sizeof(Small), u"%08x", 0xABu), 3u);
  EXPECT_EQ(std::u16string(Small), u"000");
}

TEST(Print, Ascii) {
  CHAR8 Buf[8];
  // The narrow formatter reverses nothing: %a is still narrow and %s still wide. Eight bytes hold
  // seven characters, so XYZ is lost entirely.
  EXPECT_EQ(AsciiSPrint(Buf, sizeof(Buf), "%a-%03d-%s", "ab", 7, u"XYZ"), 7u);
  EXPECT_STREQ(Buf, "ab-007-");
}

TEST(Print, PoolResults) {
  fakefw::Firmware F;
  CHAR16 *S = PoolPrint(u"%s=%d", u"n", 12);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(std::u16string(S), u"n=12");
  // CatSPrint consumes its first argument, so S must be replaced by the result and the old pointer
  // not used again.
  S = CatSPrint(S, u"/%04X", 0xBEEFu);
  S = CatSPrint(S, u"%-300s|", u"pad");
  ASSERT_NE(S, nullptr);
  // Four characters of n=12, five of /BEEF, then 300 padded columns and the bar: 310 in all.
  EXPECT_EQ(StrLen(S), 4 + 5 + 301u);
  EXPECT_EQ(std::u16string(S).substr(0, 12), u"n=12/BEEFpad");
  EXPECT_EQ(fakefw::LivePool(), 1);
  FreePool(S);

  // A null old string counts as empty, so the call starts a new one.
  CHAR16 *First = CatSPrint(nullptr, u"a");
  ASSERT_NE(First, nullptr);
  // Old is freed even when the new string cannot be had.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  EXPECT_EQ(CatSPrint(First, u"b"), nullptr);
  EXPECT_EQ(fakefw::LivePool(), 0);
}

}  // namespace
