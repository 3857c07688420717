// The CSM stand-in's scenario reader: the lines a test writes into KzCsmEmulation, and the ones
// that make the stand-in refuse the whole scenario.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Csm/CsmEmulation.h"

using kzcsm::Change;
using kzcsm::CsmScenario;

namespace {

// Passes the length explicitly, so the reader does not depend on a terminating null.
bool Parse(const std::string &text, CsmScenario *out) { return kzcsm::ParseScenario(text.data(), text.size(), out); }

TEST(CsmScenario, EachKeyBecomesOneChange) {
  CsmScenario s;
  ASSERT_TRUE(
      Parse("# table changes\r\npriority=2,0xFFFC\nfloppy=0\nbev=23, 1, 0x1F, 7\n"
            "mfg=1,  KZ  Disk  \ndesc=17,-\nsame=21 # comment\n\n",
            &s));
  // The comment line, the blank line and the trailing comment add no change, and a line may end in
  // CR LF.
  ASSERT_EQ(s.Count, 6u);
  EXPECT_EQ(s.Changes[0].What, Change::Priority);
  EXPECT_EQ(s.Changes[0].Index, 2);
  // The value is 16 bits wide: 0xFFFC fits, while 0x10000 is refused below.
  EXPECT_EQ(s.Changes[0].Value, 0xFFFC);
  EXPECT_EQ(s.Changes[1].What, Change::Floppy);
  EXPECT_EQ(s.Changes[2].What, Change::Bev);
  EXPECT_EQ(s.Changes[2].Bus, 1);
  EXPECT_EQ(s.Changes[2].Device, 0x1F);
  EXPECT_EQ(s.Changes[2].Function, 7);
  EXPECT_EQ(s.Changes[3].What, Change::Mfg);
  EXPECT_STREQ(s.Changes[3].Text, "KZ  Disk");  // inner blanks are the text's own
  EXPECT_EQ(s.Changes[4].What, Change::Desc);
  EXPECT_TRUE(s.Changes[4].NoText);
  EXPECT_EQ(s.Changes[5].What, Change::Same);
  EXPECT_EQ(s.Changes[5].Index, 21);
}

TEST(CsmScenario, RefusedLines) {
  // One character too many; the same text less one character is accepted at the end of the test.
  const std::string longText(KZ_CSM_TEXT_CHARS, 'x');
  std::string tooMany;
  // The <= makes one line more than the limit.
  for (int i = 0; i <= KZ_CSM_MAX_CHANGES; ++i) tooMany += "floppy=0\n";
  // PCI devices end at 31 and functions at 7, so 32 and 8 are refused. The others lack a field,
  // carry an extra one or use an unknown key.
  for (const std::string &bad :
       {std::string("priority=32,0\n"), std::string("priority=1,0x10000\n"), std::string("priority=1\n"),
        std::string("bev=21,0,32,0\n"), std::string("bev=21,0,1,8\n"), std::string("floppy=0 1\n"),
        std::string("colour=1\n"), std::string("mfg=1\n"), "desc=1," + longText + "\n", tooMany}) {
    CsmScenario s;
    EXPECT_FALSE(Parse(bad, &s)) << bad;
  }
  CsmScenario s;
  EXPECT_TRUE(Parse("desc=1," + longText.substr(1) + "\n", &s));
  EXPECT_TRUE(Parse("", &s));
  EXPECT_EQ(s.Count, 0u);
}

}  // namespace
