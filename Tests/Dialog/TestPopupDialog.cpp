// The popup dialogs as the host model's platform service: scripted keys on the machine's
// console, the screen read back, and freed pool searched for what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostDialog.h"
#include "HostModel.h"

namespace {

// Drives the popup and menu dialogs on a model of the host machine. A Popup test queues its keys
// first, runs a dialog call as a scenario that reads them, then checks the status, the outputs,
// the transcript and the pool. Loops clear the transcript before a case, as text drawn by the case
// before would satisfy a search. ConsoleCost replaces the console's output functions with counting
// ones that keep their totals in file-level state, and compares two runs of the same menu.
struct Key {
  UINT16 Scan;
  CHAR16 Ch;
};
// A UEFI keystroke carries a character or a scan code: Enter and Backspace are characters with a
// null scan code, Esc is a scan code with a zero character.
const Key kEnter{SCAN_NULL, CHAR_CARRIAGE_RETURN};
const Key kEsc{SCAN_ESC, 0};
const Key kBack{SCAN_NULL, CHAR_BACKSPACE};

class Popup : public ::testing::Test {
 protected:
  // Must stay declared before P: members are initialised in declaration order, and P's initialiser
  // needs the machine.
  kzhost::Machine M;
  KzPopupDialogProtocol *P = kzhost::ProvidePopupDialogService(M);

  void Type(const std::vector<Key> &keys) {
    for (const Key &k : keys) M.Console().PushKey(k.Scan, k.Ch);
  }
  static std::vector<Key> Text(std::u16string_view s) {
    std::vector<Key> keys;
    for (char16_t c : s) keys.push_back({SCAN_NULL, c});
    return keys;
  }
  static std::vector<Key> Then(std::vector<Key> a, const std::vector<Key> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  bool Shown(std::u16string_view s) const {
    for (const auto &t : const_cast<kzhost::Machine &>(M).Console().Transcript)
      if (t.find(s) != std::u16string::npos) return true;
    return false;
  }
  // Runs body as a scenario so keys that run out end it as a hang instead of blocking.
  EFI_STATUS Run(const std::function<EFI_STATUS()> &body) {
    // Starts as a status that no case expects, so a scenario that ends before body returns cannot
    // pass for a result.
    EFI_STATUS status = EFI_DEVICE_ERROR;
    auto r = M.RunScenario([&] { return status = body(); });
    EXPECT_EQ(r.How, kzhost::EndReason::Returned);
    return status;
  }
  void Release(CHAR16 *p) {
    if (p) M.BootServices()->FreePool(p);
  }
};

TEST_F(Popup, PasswordEntryIsMaskedCutToItsMaximumAndWipedOnEveryPath) {
  // The first 32 characters end with "staple", so a cut at 32 drops exactly "-XYZ".
  const std::u16string secret = u"Tr0ub4dor&3-horse-battery-staple-XYZ";  // 36 characters
  struct Case {
    const char *Name;
    std::vector<Key> Keys;
    UINT16 Max;
    EFI_STATUS Status;
    std::u16string Typed;
  } cases[] = {
      {"accepted", Then(Text(u"Tr0ub4dor&3"), {kEnter}), 32, EFI_SUCCESS, u"Tr0ub4dor&3"},
      {"longer than 32", Then(Text(secret), {kEnter}), 32, EFI_SUCCESS, secret.substr(0, 32)},
      {"more than 32 asked", Then(Text(secret), {kEnter}), 200, EFI_SUCCESS, secret.substr(0, 32)},
      {"caller's maximum", Then(Text(u"Tr0ub4dor&3"), {kEnter}), 6, EFI_SUCCESS, u"Tr0ub4"},
      {"erased", Then(Text(u"Tr0ub4dorX"), {kBack, kEnter}), 32, EFI_SUCCESS, u"Tr0ub4dor"},
      {"escape after typing", Then(Text(u"Tr0ub4dor&3"), {kEsc}), 32, EFI_ABORTED, u""},
      {"nothing typed", {kEnter}, 32, EFI_SUCCESS, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    M.Console().Transcript.clear();
    Type(c.Keys);
    const CHAR16 *prompts[] = {u"Enter BIOS Administrator Password"};
    // Both outputs start with values the service has to overwrite. After Esc the length must be 0
    // and the pointer null, so outputs left untouched on the abort path fail.
    UINT16 len = 0xFFFF;
    CHAR16 *text = reinterpret_cast<CHAR16 *>(1);
    EFI_STATUS s = Run([&] { return P->PasswordEntry(u"Administrator", 1, prompts, 1, c.Max, &len, &text); });
    ASSERT_EQ(s, c.Status);
    EXPECT_TRUE(Shown(u"Enter BIOS Administrator Password"));
    EXPECT_EQ(len, c.Typed.size());
    if (c.Typed.empty()) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), c.Typed);
      EXPECT_TRUE(Shown(std::u16string(c.Typed.size(), u'*')));
    }
    // Nothing typed reaches the screen or stays in what the service freed.
    EXPECT_FALSE(Shown(u"Tr0ub")) << "typed text drawn";
    // Runs while the returned copy is still allocated, so a match can come only from memory freed
    // earlier.
    EXPECT_FALSE(M.FreedPoolContains(std::u16string_view(u"Tr0ub"))) << "typed text left in freed pool";
    if (text) {
      // The returned copy belongs to the caller. Freed without this wipe, it would leave the typed
      // text in the pool and fail the check above in the next case.
      for (UINT16 i = 0; i < len; ++i) text[i] = 0;
      Release(text);
    }
  }
  M.ExpectNoLeaks();
}

TEST_F(Popup, MessageShowsItsLinesAndButtonUntilTaken) {
  const CHAR16 *lines[] = {u"Passwords are not the same, Please try again", nullptr, u"Second line"};
  struct Case {
    Key K;
    EFI_STATUS Status;
  } cases[] = {{kEnter, EFI_SUCCESS}, {kEsc, EFI_ABORTED}};
  for (const auto &c : cases) {
    M.Console().Transcript.clear();
    // Down must leave the dialog open, as the expected status is the one that the second key
    // gives.
    Type({{SCAN_DOWN, 0}, c.K});
    EXPECT_EQ(Run([&] { return P->Message(u"Setup Warning", 3, lines, 1, u"OK", 0, 0); }), c.Status);
    EXPECT_TRUE(Shown(u"Setup Warning"));
    EXPECT_TRUE(Shown(u"Passwords are not the same, Please try again"));
    EXPECT_TRUE(Shown(u"Second line"));
    EXPECT_TRUE(Shown(u" OK "));
  }
  // Claims one line but passes no array. No key is queued, so a dialog that opened instead of
  // refusing would be reported as a hang by Run.
  EXPECT_EQ(Run([&] { return P->Message(u"T", 1, nullptr, 1, u"OK", 0, 0); }), EFI_INVALID_PARAMETER);
  M.ExpectNoLeaks();
}

TEST_F(Popup, TextInputStartsFromTheInitialTextAndAnswersAPoolCopy) {
  struct Case {
    const char *Name;
    const CHAR16 *Initial;
    // Limits the initial text and later typing alike: with 5, "ASSET-0001" starts as "ASSET" and
    // the typed Z is dropped.
    UINT16 Max;
    std::vector<Key> Keys;
    EFI_STATUS Status;
    std::u16string Out;
  } cases[] = {
      {"kept", u"ASSET-0001", 80, {kEnter}, EFI_SUCCESS, u"ASSET-0001"},
      {"edited", u"ASSET-0001", 80, Then({kBack, kBack}, Then(Text(u"42"), {kEnter})), EFI_SUCCESS, u"ASSET-0042"},
      {"initial cut to the maximum", u"ASSET-0001", 5, Then(Text(u"Z"), {kEnter}), EFI_SUCCESS, u"ASSET"},
      {"cleared", u"AB", 80, {kBack, kBack, kEnter}, EFI_SUCCESS, u""},
      {"no initial text", nullptr, 80, Then(Text(u"new"), {kEnter}), EFI_SUCCESS, u"new"},
      {"escape", u"ASSET-0001", 80, Then(Text(u"xyz"), {kEsc}), EFI_ABORTED, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    M.Console().Transcript.clear();
    Type(c.Keys);
    CHAR16 *text = reinterpret_cast<CHAR16 *>(1);
    ASSERT_EQ(Run([&] { return P->TextInput(u"Asset Tracking Number", u"Current Setting:", c.Max, c.Initial, &text); }),
              c.Status);
    EXPECT_TRUE(Shown(u"Asset Tracking Number"));
    EXPECT_TRUE(Shown(u"Current Setting:"));
    if (c.Status != EFI_SUCCESS) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    // A cleared field answers an allocated empty string, unlike PasswordEntry, which answers null
    // when nothing was typed.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), c.Out);
    if (c.Initial) EXPECT_TRUE(Shown(std::u16string(c.Initial).substr(0, c.Max)));
    Release(text);
  }
  M.ExpectNoLeaks();
}

}  // namespace

namespace {

// Counts what the dialog service asks of the console, by wrapping the machine's ConOut.
struct ConsoleCalls {
  size_t Strings = 0, Chars = 0, Attrs = 0, Moves = 0, Clears = 0;
};
ConsoleCalls gCalls;
// Copy of the table from before the swap. The counting functions forward through it, since a call
// through the patched table would come straight back to them.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL gReal;

EFI_STATUS EFIAPI CountString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o, const CHAR16 *s) {
  ++gCalls.Strings;
  gCalls.Chars += std::u16string_view(s).size();
  return gReal.OutputString(o, s);
}
EFI_STATUS EFIAPI CountAttr(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o, UINTN a) {
  ++gCalls.Attrs;
  return gReal.SetAttribute(o, a);
}
EFI_STATUS EFIAPI CountMove(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o, UINTN c, UINTN r) {
  ++gCalls.Moves;
  return gReal.SetCursorPosition(o, c, r);
}
EFI_STATUS EFIAPI CountClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o) {
  ++gCalls.Clears;
  return gReal.ClearScreen(o);
}

class ConsoleCost : public ::testing::Test {
 protected:
  kzhost::Machine M;
  KzDialogProtocol *D = kzhost::ProvideDialogService(M);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = M.SystemTable()->ConOut;
  void SetUp() override {
    gReal = *Out;
    Out->OutputString = CountString;
    Out->SetAttribute = CountAttr;
    Out->SetCursorPosition = CountMove;
    Out->ClearScreen = CountClear;
  }
  void TearDown() override { *Out = gReal; }
  ConsoleCalls Menu(const std::vector<UINT16> &scans) {
    static const char16_t *texts[] = {u"UEFI - Probe App", u"UEFI - Probe in Volume", u"UEFI N/W - UEFI PXEv4",
                                      u"UEFI - Boot from file", u"Legacy N/W - PXE"};
    DialogOptionItem items[5];
    // No item count is passed to the service, so the sixth pointer stays null to end the list of
    // five.
    const DialogOptionItem *list[6] = {};
    for (int i = 0; i < 5; ++i) {
      items[i] = {texts[i], UINT64(i)};
      list[i] = &items[i];
    }
    for (UINT16 s : scans) M.Console().PushKey(s, 0);
    M.Console().PushKey(SCAN_ESC, 0);
    // Reset after the keys are queued and right before the run, so the totals cover one menu from
    // opening to Esc.
    gCalls = {};
    UINT64 sel = 0;
    auto r = M.RunScenario(
        [&] { return D->ShowOptionList(u"Boot Menu", nullptr, nullptr, list, TRUE, TRUE, 0, &sel, FALSE, FALSE); });
    EXPECT_EQ(r.How, kzhost::EndReason::Returned);
    return gCalls;
  }
};

// Each call is an escape sequence or more on a serial terminal: a move of the highlight redraws
// the two rows it touches, and attributes and cursor moves are not repeated for nothing.
TEST_F(ConsoleCost, AMoveRedrawsTwoRowsAndRepeatsNoAttributeOrCursorCall) {
  // Both runs draw the same menu and end with Esc, so subtracting their totals leaves the cost of
  // the single Down key.
  ConsoleCalls draw = Menu({});
  ConsoleCalls moved = Menu({SCAN_DOWN});
  size_t strings = moved.Strings - draw.Strings, attrs = moved.Attrs - draw.Attrs, moves = moved.Moves - draw.Moves;
  std::printf(
      "draw: strings=%zu chars=%zu attrs=%zu moves=%zu clears=%zu; one move adds strings=%zu chars=%zu "
      "attrs=%zu moves=%zu\n",
      draw.Strings, draw.Chars, draw.Attrs, draw.Moves, draw.Clears, strings, moved.Chars - draw.Chars, attrs, moves);
  EXPECT_LE(strings, 4u) << "a plain row is one write, a lit row three";
  EXPECT_LE(attrs, 4u);
  EXPECT_LE(moves, 4u);
  EXPECT_LE(draw.Attrs, 12u) << "attributes set only where they change";
}

}  // namespace
