// The SMBIOS record checks: malformed tables give no field and no string, never a read past
// the bytes handed in (ASan watches every row: each table sits in its own exact-size buffer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kit/Memory.h"
#include "KzSetup/SmbiosRecord.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using Bytes = std::vector<UINT8>;

// A record: type, formatted length, handle 0x0100 + type, the formatted bytes after the header,
// then the raw string-set bytes.
Bytes Record(UINT8 Type, UINT8 Length, Bytes Formatted, const std::string &Set) {
  Bytes R = {Type, Length, UINT8(Type), 0x01};
  R.insert(R.end(), Formatted.begin(), Formatted.end());
  R.insert(R.end(), Set.begin(), Set.end());
  return R;
}

Bytes Cat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

std::string Str(const SmbiosRecord &R, UINTN Offset) {
  const CHAR8 *Text = nullptr;
  UINTN Length = 0;
  if (!SmbiosStringAt(&R, Offset, &Text, &Length)) return "<none>";
  return std::string(Text, Length);
}

// Walks Table from an exact-size heap copy and returns "type:string(offset 4),..." per record.
std::string Walk(const Bytes &Table) {
  std::vector<UINT8> *Copy = new std::vector<UINT8>(Table);
  std::string Out;
  UINTN Offset = 0;
  SmbiosRecord R;
  while (SmbiosNextRecord(Copy->data(), Copy->size(), &Offset, &R)) {
    Out += std::to_string(SmbiosType(&R)) + ":" + Str(R, 4) + ",";
  }
  delete Copy;
  return Out;
}

TEST(SmbiosRecord, MalformedTablesGiveNoText) {
  const std::string kSet = std::string("alpha\0beta\0\0", 12);
  struct Row {
    const char *Name;
    Bytes Table;
    std::string Expect;
  } Rows[] = {
      {"well formed", Record(1, 6, {1, 2}, kSet), "1:alpha,"},
      {"second string", Record(1, 6, {2, 2}, kSet), "1:beta,"},
      {"string number 0", Record(1, 6, {0, 2}, kSet), "1:<none>,"},
      {"index past the set", Record(1, 6, {3, 2}, kSet), "1:<none>,"},
      {"index 255", Record(1, 6, {255, 2}, kSet), "1:<none>,"},
      {"no strings at all", Record(1, 6, {1, 2}, std::string("\0\0", 2)), "1:<none>,"},
      {"field beyond the formatted area", Record(1, 4, {}, std::string("x\0\0", 3)), "1:<none>,"},
      {"length below the header", Record(1, 3, {1, 2}, kSet), ""},
      {"length past the table", Record(1, 200, {1, 2}, kSet), ""},
      {"no double NUL", Record(1, 6, {1, 2}, std::string("alpha\0beta", 10)), ""},
      {"set cut after one NUL", Record(1, 6, {1, 2}, std::string("alpha\0", 6)), ""},
      {"header cut", Bytes{1, 6}, ""},
      {"end of table stops", Cat(Record(127, 4, {}, std::string("\0\0", 2)), Record(1, 6, {1, 2}, kSet)), ""},
  };
  for (const Row &R : Rows) EXPECT_EQ(Walk(R.Table), R.Expect) << R.Name;
}

TEST(SmbiosRecord, WalkStopsAtTheFirstRecordItCannotDelimit) {
  Bytes Good = Record(2, 6, {1, 0}, std::string("board\0\0", 7));
  Bytes Bad = Record(3, 6, {1, 0}, std::string("tag", 3));  // runs into the table's end
  EXPECT_EQ(Walk(Cat(Good, Bad)), "2:board,");
}

TEST(SmbiosRecord, UnterminatedSetKeepsFieldsButNoStrings) {
  Bytes R = Record(4, 8, {1, 0, 0x34, 0x12}, std::string("cpu", 3));
  SmbiosRecord Rec;
  ASSERT_TRUE(SmbiosCheckRecord(R.data(), R.size(), &Rec));
  EXPECT_FALSE(Rec.Strings);
  UINT16 Word = 0;
  EXPECT_TRUE(SmbiosRead16(&Rec, 6, &Word));
  EXPECT_EQ(Word, 0x1234);
  EXPECT_FALSE(SmbiosRead16(&Rec, 7, &Word));  // straddles the formatted area's end
  EXPECT_EQ(Str(Rec, 4), "<none>");
}

TEST(SmbiosRecord, StringDupWidensAndFrees) {
  fakefw::Firmware Fw;
  Bytes R = Record(1, 5, {1}, std::string("Z\xE9\0\0", 4));
  SmbiosRecord Rec;
  ASSERT_TRUE(SmbiosCheckRecord(R.data(), R.size(), &Rec));
  CHAR16 *Text = SmbiosStringDup(&Rec, 4);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"Z\u00E9");
  FreePool(Text);
  EXPECT_EQ(SmbiosStringDup(&Rec, 5), nullptr);
  EXPECT_EQ(fakefw::LivePool(), 0);
}

}  // namespace
