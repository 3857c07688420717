// The configuration-header parser and the store table it is matched against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigText.h"
#include "KzSetup/ConfigHeader.h"
#include "KzSetup/SetupInterfaces.h"
#include "KzSetup/VarStores.h"

// The Kit's entry glue wants a module; this program is none.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_UNSUPPORTED; }

namespace {

using setuptest::HexBytes;
using setuptest::NameHex;

// The keyword's five characters and the GUID's 32 hex digits put the '&' at index 37, and "&NAME="
// puts the first name digit at index 43. The malformed cases index into the text by these
// positions, so a change of layout here must be carried over to them.
std::u16string Header(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail = u"&PATH=7fff0400") {
  return u"GUID=" + HexBytes(&g, sizeof g) + u"&NAME=" + NameHex(name) + std::u16string(tail);
}

// Name is filled only after a success, while Guid holds whatever the parser left in it, so a test
// can tell whether a refused header wrote its output.
struct Parsed {
  EFI_STATUS Status;
  EFI_GUID Guid;
  std::u16string Name;
};

// Parses exactly the characters of s, from a buffer of that size (no terminator), so reading
// past the given length is caught by the address sanitizer.
Parsed Parse(const std::u16string &s, size_t nameMax = KZ_CONFIG_NAME_MAX) {
  std::vector<CHAR16> exact(s.begin(), s.end());
  Parsed p{};
  // A recognisable value that the parser must leave alone when it refuses; RefusesMalformedHeaders
  // looks for it.
  p.Guid = EFI_GUID{0xDEADBEEF, 0, 0, {0}};
  // The filler contains no terminator, so the buffer may be read as a string only after the parser
  // has succeeded and ended the name itself.
  std::vector<CHAR16> name(nameMax, u'#');
  // An empty text is passed as a null pointer with length 0, which has to be refused like any
  // other malformed header.
  p.Status = ParseConfigHeader(exact.empty() ? nullptr : exact.data(), exact.size(), &p.Guid, name.data(), nameMax);
  if (p.Status == EFI_SUCCESS) p.Name = name.data();
  return p;
}

TEST(ConfigHeader, AcceptsWellFormedHeader) {
  auto p = Parse(Header(gKzVariableGuid, u"KZ_BootOptions"));
  ASSERT_EQ(p.Status, EFI_SUCCESS);
  EXPECT_TRUE(p.Guid == gKzVariableGuid);
  EXPECT_EQ(p.Name, u"KZ_BootOptions");
}

TEST(ConfigHeader, AcceptsUpperCaseDigitsAndAnyTail) {
  std::u16string h = Header(gKzFactoryVariableGuid, u"BuildId", u"&OFFSET=0&WIDTH=2");
  // Only the digits a to f change case. The keywords are capitals already and must stay so, since
  // a lower-case keyword is refused.
  for (auto &c : h)
    if (c >= u'a' && c <= u'f') c = c - u'a' + u'A';
  auto p = Parse(h);
  ASSERT_EQ(p.Status, EFI_SUCCESS);
  EXPECT_TRUE(p.Guid == gKzFactoryVariableGuid);
  EXPECT_EQ(p.Name, u"BuildId");
}

TEST(ConfigHeader, NameOfMaximumLengthFitsOneLongerDoesNot) {
  std::u16string longest(KZ_CONFIG_NAME_MAX - 1, u'x');
  // The capacity includes the terminator: KZ_CONFIG_NAME_MAX - 1 characters fit, and one more gets
  // EFI_BUFFER_TOO_SMALL, a different answer from the one for malformed text.
  EXPECT_EQ(Parse(Header(gKzVariableGuid, longest)).Name, longest);
  EXPECT_EQ(Parse(Header(gKzVariableGuid, longest + u"x")).Status, EFI_BUFFER_TOO_SMALL);
}

struct Refusal {
  const char *What;
  std::u16string Text;
};

TEST(ConfigHeader, RefusesMalformedHeaders) {
  const std::u16string guid = HexBytes(&gKzVariableGuid, 16);
  const std::u16string name = NameHex(u"PwDisplay");
  const std::u16string good = u"GUID=" + guid + u"&NAME=" + name + u"&PATH=00";
  std::u16string badGuidDigit = good;
  // Index 12 is the eighth of the GUID's 32 digits, so seven good digits come before the bad one.
  // A parser that stored bytes as it went would already have changed the output.
  badGuidDigit[5 + 7] = u'g';
  std::u16string badNameDigit = good;
  // The third digit of the first name character; 'z' is no hex digit, while the length stays a
  // multiple of four.
  badNameDigit[43 + 2] = u'z';
  const Refusal cases[] = {
      {"empty", u""},
      {"just the keywords", u"GUID=&NAME=&"},
      {"exactly 43 characters", u"GUID=" + guid + u"&NAME="},
      {"'&' missing at index 37", u"GUID=" + guid + u"X" + u"NAME=" + name + u"&"},
      {"GUID one digit short", u"GUID=" + guid.substr(1) + u"&NAME=" + name + u"&"},
      {"GUID keyword misspelt", u"GUIX=" + guid + u"&NAME=" + name + u"&"},
      {"lower-case keyword", u"guid=" + guid + u"&NAME=" + name + u"&"},
      {"NAME keyword misspelt", u"GUID=" + guid + u"&NAMX=" + name + u"&"},
      {"non-hex GUID digit", badGuidDigit},
      {"name not closed by '&'", u"GUID=" + guid + u"&NAME=" + name},
      {"empty name", u"GUID=" + guid + u"&NAME=&PATH=00"},
      {"name digits not a multiple of four", u"GUID=" + guid + u"&NAME=" + name.substr(1) + u"&"},
      {"non-hex name digit", badNameDigit},
      {"NUL code unit inside the name", u"GUID=" + guid + u"&NAME=0041000000420043&"},
  };
  for (const auto &c : cases) {
    auto p = Parse(c.Text);
    // The text reaches the parser in a buffer of exactly its length, so a case that ends early
    // also shows that the parser checks the length before it reads on.
    EXPECT_EQ(p.Status, EFI_INVALID_PARAMETER) << c.What;
    EXPECT_EQ(p.Guid.Data1, 0xDEADBEEFu) << c.What << ": output written on failure";
  }
}

TEST(ConfigHeader, StopsAtTheGivenLength) {
  // The closing '&' lies beyond the length the caller vouches for.
  std::u16string h = Header(gKzVariableGuid, u"PwDisplay", u"&");
  // The whole header is in memory, so the first call below can be refused only because of the
  // length it is given. The second call, one character longer, takes in the '&' and succeeds.
  std::vector<CHAR16> buf(h.begin(), h.end());
  EFI_GUID g{};
  CHAR16 name[KZ_CONFIG_NAME_MAX];
  EXPECT_EQ(ParseConfigHeader(buf.data(), buf.size() - 1, &g, name, KZ_CONFIG_NAME_MAX), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(buf.data(), buf.size(), &g, name, KZ_CONFIG_NAME_MAX), EFI_SUCCESS);
}

TEST(ConfigHeader, RefusesNullArguments) {
  std::u16string h = Header(gKzVariableGuid, u"PwDisplay");
  EFI_GUID g{};
  // "PwDisplay" has nine characters and would not fit in eight. The expected answer is still
  // EFI_INVALID_PARAMETER, so the argument checks must come before the capacity check.
  CHAR16 name[8];
  EXPECT_EQ(ParseConfigHeader(h.data(), h.size(), nullptr, name, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(h.data(), h.size(), &g, nullptr, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(h.data(), h.size(), &g, name, 0), EFI_INVALID_PARAMETER);
}

// Rows: 0 UEFI Drivers, 1 Advanced, 2 Security, 3 Main.
TEST(SetupVarStores, ServesADeclaredStoreOnlyToItsFormSets) {
  // Declared is indexed by form-set row, so {false, true, false, true} means that rows 1 and 3
  // serve the store.
  struct Case {
    const char16_t *Name;
    const EFI_GUID *Guid;
    bool Declared[4];
  } cases[] = {
      {u"KZ_BootOptions", &gKzVariableGuid, {false, true, false, true}},
      {u"PlatformSupport", &gKzVariableGuid, {false, true, true, true}},
      {u"KZ_TAGS", &gKzVariableGuid, {false, false, true, true}},  // Main's System IDs edit it
      {u"FactoryConfigFlags", &gKzFactoryVariableGuid, {false, true, true, true}},
      {u"TheftRecoveryFlags", &gKzFactoryInfoGuid, {false, false, true, false}},
      {u"FactoryConfigFlags", &gKzVariableGuid, {false, false, false, false}},  // wrong GUID
      {u"AdminPW", &gKzVariableGuid, {false, false, false, false}},             // not a store
      {u"kz_bootoptions", &gKzVariableGuid, {false, false, false, false}},      // case matters
  };
  for (const auto &c : cases) {
    for (UINTN row = 0; row < 4; ++row) {
      // Checks both directions: a declared store must be found, and an undeclared one must give
      // null for that row.
      EXPECT_EQ(FindSetupVarStore(c.Guid, c.Name, row) != nullptr, c.Declared[row])
          << std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)) << " row " << row;
    }
  }
  // A row number past the table must find nothing, even for a store that two of the rows declare.
  EXPECT_EQ(FindSetupVarStore(&gKzVariableGuid, u"KZ_BootOptions", 8), nullptr);
}

}  // namespace
