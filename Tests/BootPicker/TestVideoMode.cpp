// SelectHighestVideoMode and Select1024x768VideoMode against a graphics output with a mode
// table, run through the Boot Menu's boot path so the routines run inside the module.
#include "BootPickerFixture.h"

using namespace bptest;

namespace {

// A mode's number is its index in Modes, and Failing, Start, Highest and After all use these
// numbers. In each row of the table Start differs from Highest, so the switch before the boot is a
// real change of mode.
struct ModeCase {
  const char *Name;
  std::vector<std::pair<UINT32, UINT32>> Modes;
  std::vector<UINT32> Failing;
  UINT32 Start;
  UINT32 Highest;               // mode set before the boot
  std::optional<UINT32> After;  // mode set after the return (nullopt: none)
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.Name; }

// In FailingQueriesSkipped mode 1 would be widest at 2560, but its query fails, so mode 2
// (1280x800) is set before the boot and mode 0 (1024x768) after it.
const ModeCase kModeCases[] = {
    {"WidestWins", {{800, 600}, {1920, 1080}, {1024, 768}}, {}, 0, 1, 2},
    {"TallerWinsAmongEqualWidths", {{1280, 720}, {1280, 1024}, {1280, 800}}, {}, 0, 1, std::nullopt},
    {"FirstOfExactTies", {{640, 480}, {1600, 900}, {1600, 900}}, {}, 2, 1, std::nullopt},
    {"FailingQueriesSkipped", {{1024, 768}, {2560, 1600}, {1280, 800}}, {1}, 0, 2, 0},
    {"NoQuerySucceedsGivesModeZero", {{1024, 768}, {800, 600}}, {0, 1}, 1, 0, std::nullopt},
    {"First1024x768Taken", {{1024, 768}, {1024, 768}, {1280, 1024}}, {}, 0, 2, 0},
};

class VideoModeTest : public BootPickerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VideoModeTest, AroundABoot) {
  const ModeCase &c = GetParam();
  AdmitAll();
  InstallGraphics(c.Modes, c.Start);
  S().FailingQueries = c.Failing;
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({1}));
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(1); };
  RunPicker();
  ASSERT_EQ(boots.size(), 1u);
  // The whole sequence is compared, so with After empty a second mode switch after the boot would
  // fail the test.
  std::vector<UINT32> expected = {c.Highest};
  if (c.After) expected.push_back(*c.After);
  EXPECT_EQ(S().SetModes, expected);
}

INSTANTIATE_TEST_SUITE_P(BootMenu, VideoModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(BootPickerTest, WithoutGraphicsOutputTheBootStillRuns) {
  AdmitAll();
  Set(u"Boot0001", StoredOption(1, u"Disk", LoaderPath()));
  Set(u"BootOrder", U16Array({1}));
  S().Answer = [](const MenuCall &) { return std::optional<UINT64>(1); };
  RunPicker();
  // The boot must not depend on a graphics output: with none installed, the option still runs and
  // no mode is recorded.
  EXPECT_EQ(boots.size(), 1u);
  EXPECT_TRUE(S().SetModes.empty());
}

}  // namespace
