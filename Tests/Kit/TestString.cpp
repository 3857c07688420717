/*
 * Checks the bounded copy and append functions, comparison and search, number parsing, and
 * conversion between wide and narrow text. Buffers are reused from step to step, so the order of
 * calls matters in the copy test: each append starts from what the previous call left. Parsing is
 * covered twice, by plain functions that answer with a number alone and by variants that return a
 * status and the stopping point.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

TEST(String, CopyAndConcatenateRespectTheirLimits) {
  CHAR16 Buf[6];
  EXPECT_EQ(StrCpyS(Buf, 6, u"abcde"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buf), u"abcde");
  // The fill makes stray writes visible. With a limit of 5 the text needs 6 units, so the copy
  // fails and leaves an empty string.
  SetMem(Buf, sizeof(Buf), 0x5A);
  EXPECT_EQ(StrCpyS(Buf, 5, u"abcde"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buf[0], 0);
  EXPECT_EQ(Buf[5], 0x5A5A);  // nothing past DestMax
  EXPECT_EQ(StrCpyS(Buf, 0, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);

  EXPECT_EQ(StrnCpyS(Buf, 6, u"abcdefgh", 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buf), u"abc");
  EXPECT_EQ(StrCatS(Buf, 6, u"de"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buf), u"abcde");
  // Five letters and the terminator already fill all six units, so one more letter is refused.
  EXPECT_EQ(StrCatS(Buf, 6, u"f"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(Buf), u"abcde");  // unchanged
  // Appending zero characters succeeds even on a full buffer.
  EXPECT_EQ(StrnCatS(Buf, 6, u"xyz", 0), EFI_SUCCESS);

  // Without a terminator inside the limit there is no end to append at, which is a different error
  // from lack of room. The bounded length then equals the limit.
  CHAR16 NoNul[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StrCatS(NoNul, 3, u""), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(StrnLenS(NoNul, 3), 3u);
}

TEST(String, CompareAndSearch) {
  EXPECT_EQ(StrCmp(u"abc", u"abc"), 0);
  EXPECT_LT(StrCmp(u"abc", u"abd"), 0);
  EXPECT_GT(StrCmp(u"abcd", u"abc"), 0);
  EXPECT_EQ(StrnCmp(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(StriCmp(u"Boot0001", u"bOOT0001"), 0);
  EXPECT_NE(StriCmp(u"\u00e9", u"\u00c9"), 0);  // only ASCII folds
  EXPECT_EQ(AsciiStriCmp("en-us", "EN-US"), 0);
  EXPECT_LT(AsciiStrCmp("a", "\xE9"), 0);  // bytes compare unsigned
  const CHAR16 *Hay = u"\\EFI\\BOOT\\BOOTX64.EFI";
  // The match begins after the 10 characters of \EFI\BOOT\, and the search respects case.
  EXPECT_EQ(StrStr(Hay, u"BOOTX64"), Hay + 10);
  EXPECT_EQ(StrStr(Hay, u""), Hay);
  EXPECT_EQ(StrStr(Hay, u"bootx64"), nullptr);
  // The attempt at index 0 matches one a and then fails; the search must resume at index 1, not
  // after the characters it compared.
  const CHAR16 *Overlap = u"aab";
  EXPECT_EQ(StrStr(Overlap, u"ab"), Overlap + 1);
}

TEST(String, NumberParsing) {
  // Parsing skips leading blanks and stops at the first character that is no digit, so 0x1F is 0
  // in decimal. Too large a number saturates at MAX_UINTN: the decimal maximum fits exactly, and
  // one more saturates to the same value.
  struct Case {
    const CHAR16 *Text;
    UINTN Dec;
    UINTN Hex;
  } Cases[] = {
      {u"123", 123, 0x123},
      {u"  42xyz", 42, 0x42},
      {u"0x1F", 0, 0x1F},
      {u"ff", 0, 0xFF},
      {u"", 0, 0},
      {u"18446744073709551615", MAX_UINTN, MAX_UINTN},
      {u"18446744073709551616", MAX_UINTN, MAX_UINTN},
      {u"FFFFFFFFFFFFFFFFF", 0, MAX_UINTN},
  };
  for (auto &C : Cases) {
    EXPECT_EQ(StrDecimalToUintn(C.Text), C.Dec);
    EXPECT_EQ(StrHexToUintn(C.Text), C.Hex);
  }
  UINTN V;
  CHAR16 *End;
  EXPECT_EQ(StrDecimalToUintnS(u"12,3", &End, &V), EFI_SUCCESS);
  EXPECT_EQ(V, 12u);
  EXPECT_EQ(*End, u',');
  // The status variants tell apart what the plain ones fold into a number: no digits at all is
  // invalid, and overflow is unsupported.
  EXPECT_EQ(StrHexToUintnS(u"zz", &End, &V), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrDecimalToUintnS(u"99999999999999999999", nullptr, &V), EFI_UNSUPPORTED);
}

TEST(String, ConversionsAndCopies) {
  fakefw::Firmware F;
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToUnicodeStrS("en-US", Wide, 8), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), u"en-US");
  // Eight characters need nine units with the terminator.
  EXPECT_EQ(AsciiStrToUnicodeStrS("too long", Wide, 8), EFI_BUFFER_TOO_SMALL);
  CHAR8 Narrow[8];
  // A character up to 0xFF keeps its value as one byte; U+4E2D does not fit and becomes a question
  // mark.
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"A\u00e9\u4e2d", Narrow, 8), EFI_SUCCESS);
  EXPECT_STREQ(Narrow, "A\xE9?");
  EXPECT_EQ(CharToUpper(u'q'), u'Q');
  EXPECT_EQ(CharToUpper(u'\u00e9'), u'\u00e9');

  CHAR16 *Dup = StrDup(u"copy");
  ASSERT_NE(Dup, nullptr);
  EXPECT_EQ(std::u16string(Dup), u"copy");
  EXPECT_EQ(StrDup(nullptr), nullptr);
  FreePool(Dup);
  EXPECT_EQ(fakefw::LivePool(), 0);
}

}  // namespace
