/*
 * Compares the string packages that BuildStringPackages produces at compile time with the same
 * bytes assembled by hand at run time. The helper writes one language's package, and the test
 * joins two of them behind a total length. Every multi-byte number is written low byte first, so
 * the comparison does not depend on structure layout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kit/StringPackage.h"

namespace {

// The texts include an empty string, a non-ASCII letter and tags of different lengths, so the
// second package starts at an odd distance from the first.
constexpr StringPackageLanguage<2> kTwo[] = {{"en", {u"A", u""}}, {"x", {u"\u00e9", u"BC"}}};
constexpr auto kTwoArray = BuildStringPackages<kTwo>();

// One language's package, written out by hand.
std::vector<UINT8> Package(const char *Tag, std::vector<std::u16string> Texts) {
  std::vector<UINT8> B;
  auto U16 = [&](UINT16 V) { B.push_back(V & 0xFF), B.push_back(V >> 8); };
  auto U32 = [&](UINT32 V) { U16(V & 0xFFFF), U16(V >> 16); };
  U32(0);  // length, patched below
  // The fixed part is 46 bytes: three 32-bit numbers, 32 zero bytes and a 16-bit number. The tag
  // and its terminator follow, so en gives 49.
  const UINT32 Header = 46 + static_cast<UINT32>(std::char_traits<char>::length(Tag)) + 1;
  U32(Header);
  U32(Header);
  for (int I = 0; I < 16; ++I) U16(0);
  U16(1);
  for (const char *C = Tag; *C; ++C) B.push_back(static_cast<UINT8>(*C));
  B.push_back(0);
  for (const auto &T : Texts) {
    B.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t C : T) U16(C);
    U16(0);
  }
  B.push_back(EFI_HII_SIBT_END);
  // The first word holds the length in its low 24 bits and the package type in the top 8, so it
  // can only be filled in once the size is known.
  const UINT32 Length = static_cast<UINT32>(B.size()) | (UINT32{EFI_HII_PACKAGE_STRINGS} << 24);
  for (int I = 0; I < 4; ++I) B[I] = static_cast<UINT8>(Length >> (8 * I));
  return B;
}

TEST(StringPackage, LaysOutLengthThenOnePackagePerLanguage) {
  std::vector<UINT8> Expected = {0, 0, 0, 0};
  for (const auto &P : {Package("en", {u"A", u""}), Package("x", {u"\u00e9", u"BC"})}) {
    Expected.insert(Expected.end(), P.begin(), P.end());
  }
  // The total includes its own four bytes.
  const UINT32 Total = static_cast<UINT32>(Expected.size());
  for (int I = 0; I < 4; ++I) Expected[I] = static_cast<UINT8>(Total >> (8 * I));

  // The sizes must match first, since the array may carry no spare bytes at the end.
  ASSERT_EQ(sizeof(kTwoArray.Bytes), Expected.size());
  EXPECT_EQ(std::vector<UINT8>(kTwoArray.Bytes, kTwoArray.Bytes + sizeof(kTwoArray.Bytes)), Expected);
}

}  // namespace
