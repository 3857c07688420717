// The dialog logic against a fake console: a cell grid with colours, a key script, and pool
// accounting that remembers what each freed buffer held.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Platform/Common/DialogCore.h"

using namespace kzp;

namespace {

// Colour counts as well as character, so two screens are equal only if every cell matches in both;
// tests find the highlight by its Attr.
struct Cell {
  char16_t Ch = u' ';
  UINTN Attr = 0;
  bool operator==(const Cell &o) const { return Ch == o.Ch && Attr == o.Attr; }
};

struct Step {
  KeyRead Kind;
  EFI_INPUT_KEY Key;
};

Step Scan(UINT16 s) { return {KeyRead::Key, {s, 0}}; }
Step Char(char16_t c) { return {KeyRead::Key, {SCAN_NULL, c}}; }
Step Redraw() { return {KeyRead::Redraw, {}}; }
const Step kEnter = Char(CHAR_CARRIAGE_RETURN);
const Step kEsc = Scan(SCAN_ESC);
const Step kDown = Scan(SCAN_DOWN);
const Step kUp = Scan(SCAN_UP);

// Serves the dialog's console callbacks from memory: the static functions recover the object from
// the context pointer with Of and work on the grid, the key script or the pool records. The tests
// run a dialog to its end and then inspect what was recorded.
struct FakeConsole {
  UINTN Cols = 80, Rows = 25;
  std::vector<Cell> Grid;
  UINTN Attr = 0;
  std::vector<Step> Keys;
  size_t Next = 0;
  int Clears = 0;
  std::map<void *, size_t> Live;
  std::vector<std::u16string> FreedContents;  // what each freed buffer held, as CHAR16s
  std::vector<std::string> Writes;            // every string drawn, in order
  std::vector<std::vector<Cell>> Seen;        // the screen each time a key was read
  std::vector<size_t> WritesSeen;             // Writes.size() each time a key was read
  bool WroteLastRow = false;
  bool WroteOutside = false;
  DialogConsole Con{};

  // Con keeps the address of this object, so a FakeConsole must stay where it was built and not be
  // copied. Grid is sized for 80 by 25 here; a test that changes Cols or Rows has to assign Grid
  // again.
  FakeConsole() {
    Grid.resize(Cols * Rows);
    Con = {this, Size, SetAttr, Write, Clear, Cursor, ReadKey, Alloc, Free};
  }
  // Releases whatever is still live, such as a text result that a test checked but did not free.
  ~FakeConsole() {
    for (auto &kv : Live) std::free(kv.first);
  }
  static FakeConsole *Of(void *c) { return static_cast<FakeConsole *>(c); }
  static void Size(void *c, UINTN *cols, UINTN *rows) {
    *cols = Of(c)->Cols;
    *rows = Of(c)->Rows;
  }
  static void SetAttr(void *c, UINTN a) { Of(c)->Attr = a; }
  // Drawing out of range sets a flag and stops instead of failing here, so that a test can check
  // it after the dialog returns. Text on the last row is still stored and only noted.
  static void Write(void *c, UINTN col, UINTN row, const CHAR16 *t) {
    auto *f = Of(c);
    if (row >= f->Rows) {
      f->WroteOutside = true;
      return;
    }
    if (row == f->Rows - 1) f->WroteLastRow = true;
    f->Writes.push_back(f->Narrow(t));
    for (; *t; ++t, ++col) {
      if (col >= f->Cols) {
        f->WroteOutside = true;
        return;
      }
      f->Grid[row * f->Cols + col] = {*t, f->Attr};
    }
  }
  static void Clear(void *c) {
    auto *f = Of(c);
    ++f->Clears;
    // Clearing paints with the current colour, as a UEFI text console does, so a colour left set
    // before a clear shows in later comparisons.
    for (auto &cell : f->Grid) cell = {u' ', f->Attr};
  }
  static void Cursor(void *, bool, UINTN, UINTN) {}
  static KeyRead ReadKey(void *c, EFI_INPUT_KEY *k) {
    auto *f = Of(c);
    // The screen is saved before the key is handed out: Seen[0] is the first draw and Seen[n] the
    // state after n keys.
    f->Seen.push_back(f->Grid);
    f->WritesSeen.push_back(f->Writes.size());
    if (f->Next >= f->Keys.size()) return KeyRead::Failed;  // script ran out: the test is wrong
    Step s = f->Keys[f->Next++];
    *k = s.Key;
    return s.Kind;
  }
  static void *Alloc(void *c, UINTN n) {
    // calloc zeroes the buffer, so any non-zero character found when it is freed was written by
    // the dialog.
    void *p = std::calloc(1, n);
    Of(c)->Live[p] = n;
    return p;
  }
  // The contents are copied before the memory is released, since the tests read them later.
  // ASSERT_NE returns from here on an unknown pointer, so such a buffer is neither read nor freed.
  static void Free(void *c, void *p) {
    auto *f = Of(c);
    auto it = f->Live.find(p);
    ASSERT_NE(it, f->Live.end()) << "free of a buffer the dialog did not allocate";
    f->FreedContents.emplace_back(static_cast<char16_t *>(p), it->second / 2);
    f->Live.erase(it);
    std::free(p);
  }

  std::u16string RowText(UINTN r) const {
    std::u16string s;
    for (UINTN c = 0; c < Cols; ++c) s += Grid[r * Cols + c].Ch;
    return s;
  }
  // Gives one byte per character, with '#' for non-ASCII, so columns and lengths stay the same and
  // ordinary string searches work.
  static std::string Narrow(const std::u16string &s) {
    std::string out;
    for (char16_t ch : s) out += ch < 0x80 ? static_cast<char>(ch) : '#';
    return out;
  }
  // Joins the cells of each row that have the colour and drops rows without any, so an index into
  // the result is not a row number.
  std::vector<std::string> RowsWithAttr(UINTN attr) const {
    std::vector<std::string> out;
    for (UINTN r = 0; r < Rows; ++r) {
      std::u16string s;
      for (UINTN c = 0; c < Cols; ++c)
        if (Grid[r * Cols + c].Attr == attr) s += Grid[r * Cols + c].Ch;
      if (!s.empty()) out.push_back(Narrow(s));
    }
    return out;
  }
  bool ScreenHas(const std::string &text) const {
    for (UINTN r = 0; r < Rows; ++r)
      if (Narrow(RowText(r)).find(text) != std::string::npos) return true;
    return false;
  }
};

// Builds the null-terminated pointer list the dialog takes. Item i reads "Item i" and has the
// value 0x100 + i, so item 2 gives 0x102. Records point into Texts and Ptrs into Records, so each
// vector is complete before the next takes addresses, and an Items object must not be copied.
struct Items {
  std::vector<std::u16string> Texts;
  std::vector<DialogOptionItem> Records;
  std::vector<const DialogOptionItem *> Ptrs;
  explicit Items(int n) {
    for (int i = 0; i < n; ++i) {
      std::string t = "Item " + std::to_string(i);
      Texts.emplace_back(t.begin(), t.end());
    }
    Records.reserve(n);
    for (int i = 0; i < n; ++i) Records.push_back({Texts[i].c_str(), 0x100u + i});
    for (auto &r : Records) Ptrs.push_back(&r);
    // With n = 0 the terminator stands alone, which is an empty list rather than a missing one.
    Ptrs.push_back(nullptr);
  }
};

DialogLineItem Line(UINT8 kind, const CHAR16 *text) {
  DialogLineItem l{};
  l.Kind = kind;
  // The text pointer belongs at byte 5 of the item, which is not aligned for a pointer, so its
  // bytes are copied.
  std::memcpy(reinterpret_cast<UINT8 *>(&l) + 5, &text, sizeof text);
  return l;
}

std::string Trim(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

TEST(ListView, MovesClampAndKeepSelectionVisible) {
  struct Case {
    UINTN Count, Visible;
    std::vector<int> Ops;  // +n/-n move, 100 home, 200 end, 300 pgup, 400 pgdn
    UINTN Selected, Top;
  } cases[] = {
      {5, 5, {1, 1}, 2, 0},        {5, 5, {-1}, 0, 0},      {5, 5, {200, 1}, 4, 0},
      {40, 10, {200}, 39, 30},     {40, 10, {400}, 10, 1},  {40, 10, {400, 400, 300}, 10, 10},
      {40, 10, {200, 100}, 0, 0},  {40, 10, {9, 1}, 10, 1}, {40, 10, {200, -10}, 29, 29},
      {0, 1, {1, 200, 400}, 0, 0},
  };
  // With 40 items and 10 visible, page down selects 10 and scrolls only as far as needed, to Top =
  // 10 - 10 + 1 = 1. A second one gives 20 with Top 11; page up then returns to 10, which lies
  // above the window, so Top becomes 10.
  for (const auto &c : cases) {
    ListView v;
    v.Count = c.Count;
    v.Visible = c.Visible;
    for (int op : c.Ops) {
      if (op == 100) v.Home();
      else if (op == 200) v.End();
      else if (op == 300) v.PageUp();
      else if (op == 400) v.PageDown();
      else v.Move(op);
    }
    EXPECT_EQ(v.Selected, c.Selected) << c.Count << "/" << c.Visible;
    EXPECT_EQ(v.Top, c.Top) << c.Count << "/" << c.Visible;
    // An empty list has no selection to show, so the window rule is checked only when Count is not
    // zero.
    EXPECT_TRUE(v.Count == 0 || (v.Selected >= v.Top && v.Selected < v.Top + v.Visible));
  }
}

TEST(ApplyListKey, HotkeysEnterAndEsc) {
  // Hotkeys run parallel to the items: F9 at index 3 chooses item 3, and 0 means the item has
  // none. That 0 equals SCAN_NULL, which the character keys here carry, so it must not match.
  const UINT16 hotkeys[] = {0, SCAN_F1, 0, SCAN_F9};
  struct Case {
    EFI_INPUT_KEY Key;
    const UINT16 *Hot;
    bool Cancellable;
    ListAction Action;
    UINTN Selected;
  } cases[] = {
      {{SCAN_F9, 0}, hotkeys, true, ListAction::Choose, 3},
      {{SCAN_F1, 0}, hotkeys, true, ListAction::Choose, 1},
      {{SCAN_F2, 0}, hotkeys, true, ListAction::None, 0},  // no item has it
      {{SCAN_F9, 0}, nullptr, true, ListAction::None, 0},  // plain list: no hotkeys
      {{SCAN_ESC, 0}, hotkeys, true, ListAction::Cancel, 0},
      {{SCAN_ESC, 0}, hotkeys, false, ListAction::None, 0},
      {{SCAN_NULL, CHAR_CARRIAGE_RETURN}, hotkeys, true, ListAction::Choose, 0},
      {{SCAN_NULL, u'a'}, hotkeys, true, ListAction::None, 0},
      {{SCAN_NULL, 0}, hotkeys, true, ListAction::None, 0},  // a zero scan code is never a hotkey
  };
  for (const auto &c : cases) {
    ListView v;
    v.Count = 4;
    v.Visible = 4;
    EXPECT_EQ(ApplyListKey(v, c.Key, c.Hot, c.Cancellable), c.Action)
        << c.Key.ScanCode << "/" << int(c.Key.UnicodeChar);
    EXPECT_EQ(v.Selected, c.Selected);
  }
}

TEST(RunOptionList, KeyScriptsGiveStatusAndSelection) {
  const UINT16 hot[] = {0, 0, SCAN_F10, 0, 0};
  // Only success writes the selection; the cases that end otherwise expect the caller's own 7, 5
  // or 9 back. None of the start values names an item, so each run begins on the first one.
  struct Case {
    const char *Name;
    std::vector<Step> Keys;
    bool Cancellable, RedrawAsks, WithHotkeys;
    UINT64 Start;
    EFI_STATUS Status;
    UINT64 Selection;
  } cases[] = {
      {"down twice", {kDown, kDown, kEnter}, true, false, false, 0, EFI_SUCCESS, 0x102},
      {"esc", {kDown, kEsc}, true, false, false, 7, kDialogCancelled, 7},
      {"esc ignored when not cancellable", {kEsc, kDown, kEnter}, false, false, false, 0, EFI_SUCCESS, 0x101},
      {"hotkey", {Scan(SCAN_F10)}, true, true, true, 0, EFI_SUCCESS, 0x102},
      {"redraw asks the caller again", {kDown, Redraw()}, true, true, true, 5, EFI_ABORTED, 5},
      {"redraw handled inside", {kDown, Redraw(), kDown, kEnter}, true, false, false, 0, EFI_SUCCESS, 0x102},
      {"input failure", {kDown}, true, false, false, 9, EFI_DEVICE_ERROR, 9},
  };
  // The input failure case needs no special step: its script runs out after one key, ReadKey then
  // returns Failed, and the list ends with EFI_DEVICE_ERROR.
  for (const auto &c : cases) {
    FakeConsole f;
    f.Keys = c.Keys;
    Items items(5);
    UINT64 sel = c.Start;
    ListRequest req{u"Title", nullptr,       items.Ptrs.data(), c.WithHotkeys ? hot : nullptr,
                    true,     c.Cancellable, c.RedrawAsks};
    EXPECT_EQ(RunOptionList(f.Con, req, &sel), c.Status) << c.Name;
    EXPECT_EQ(sel, c.Selection) << c.Name;
    EXPECT_TRUE(f.Live.empty()) << c.Name;
    EXPECT_FALSE(f.WroteOutside || f.WroteLastRow) << c.Name;
  }
}

TEST(RunOptionList, RejectsMissingArguments) {
  FakeConsole f;
  Items some(2);
  UINT64 sel = 0;
  // A null item array is refused, unlike an array holding only its terminator, which is an empty
  // list and valid.
  ListRequest noItems{u"T", nullptr, nullptr, nullptr, true, true, false};
  EXPECT_EQ(RunOptionList(f.Con, noItems, &sel), EFI_INVALID_PARAMETER);
  ListRequest ok{u"T", nullptr, some.Ptrs.data(), nullptr, true, true, false};
  EXPECT_EQ(RunOptionList(f.Con, ok, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(f.Next, 0u) << "no key may be read when the call is refused";
}

// An empty list (the network Boot Menu without a network option) is shown with its title and
// lines until ESC, which leaves even a list that is not cancellable; nothing else ends it.
TEST(RunOptionList, EmptyListShowsItsTitleUntilEsc) {
  const UINT16 hot[] = {SCAN_F1};
  for (bool cancellable : {true, false}) {
    FakeConsole f;
    // The first four keys must be swallowed; if one of them ended the list, Next would stop short
    // of the script's size.
    f.Keys = {kEnter, kDown, Scan(SCAN_F1), Char(u'a'), kEsc};
    Items none(0);
    DialogLineItem l0 = Line(0, u"Header line");
    const DialogLineItem *lines[] = {&l0, nullptr};
    UINT64 sel = 0x77;
    ListRequest req{u"Empty Title", lines, none.Ptrs.data(), hot, false, cancellable, false};
    EXPECT_EQ(RunOptionList(f.Con, req, &sel), kDialogCancelled) << cancellable;
    EXPECT_EQ(f.Next, f.Keys.size()) << "every key was read, ESC last";
    EXPECT_EQ(sel, 0x77u);
    EXPECT_TRUE(f.ScreenHas("Empty Title") && f.ScreenHas("Header line") && f.ScreenHas("Esc: back"));
    EXPECT_FALSE(f.ScreenHas("Enter: select"));
    EXPECT_TRUE(f.RowsWithAttr(kAttrSelected).empty()) << "no line is highlighted";
    EXPECT_FALSE(f.WroteOutside || f.WroteLastRow);
  }
}

// The dialog table's two lists: a plain list only hands its selection out, so it starts on the
// first item whatever the caller passes (the Boot Menu passes 0, which may be the second
// item's value); the hotkey menu starts on the caller's kept choice and leaves it alone when
// nothing is chosen (the Startup Menu keeps it across calls).
TEST(DialogTable, PlainListStartsOnTheFirstItemHotkeyMenuOnTheKeptChoice) {
  const UINT16 hot[] = {0, SCAN_F1, 0, 0, 0};
  struct Case {
    const char *Name;
    bool Hotkey;
    UINT64 Start;
    std::vector<Step> Keys;
    EFI_STATUS Status;
    UINT64 Selection;
  } cases[] = {
      {"list, start names the second item", false, 0x101, {kEnter}, EFI_SUCCESS, 0x100},
      {"list, start names the last item", false, 0x104, {kDown, kEnter}, EFI_SUCCESS, 0x101},
      {"menu, kept choice", true, 0x103, {kEnter}, EFI_SUCCESS, 0x103},
      {"menu, kept choice then down", true, 0x103, {kDown, kEnter}, EFI_SUCCESS, 0x104},
      {"menu, nothing kept", true, ~0ull, {kEnter}, EFI_SUCCESS, 0x100},
      {"menu, cancelled keeps the choice", true, 0x103, {kDown, kEsc}, kDialogCancelled, 0x103},
      {"menu, redraw keeps the choice", true, 0x103, {kDown, Redraw()}, EFI_ABORTED, 0x103},
  };
  // For the menu, ~0 names no item, so the highlight falls back to the first one and Enter gives
  // 0x100. Starting from the kept 0x103, one Down gives 0x104.
  for (const auto &c : cases) {
    FakeConsole f;
    f.Keys = c.Keys;
    Items items(5);
    UINT64 sel = c.Start;
    ListRequest req = c.Hotkey ? HotkeyMenuRequest(u"Menu", items.Ptrs.data(), hot, true, true)
                               : OptionListRequest(u"List", nullptr, items.Ptrs.data(), true, true);
    EXPECT_EQ(RunOptionList(f.Con, req, &sel), c.Status) << c.Name;
    EXPECT_EQ(sel, c.Selection) << c.Name;
  }
}

TEST(RunOptionList, DrawsTitleLinesAndOneHighlightedItem) {
  FakeConsole f;
  f.Keys = {kDown, kDown, kEsc};
  Items items(4);
  DialogLineItem l0 = Line(0, u"Header line"), l1 = Line(1, u"Hint line");
  const DialogLineItem *lines[] = {&l0, &l1, nullptr};
  UINT64 sel = 0;
  // Stop before ESC to look at the screen: run with the ESC, the last frame stays drawn
  // because ClearScreen is off.
  ListRequest req{u"My Title", lines, items.Ptrs.data(), nullptr, false, true, false};
  ASSERT_EQ(RunOptionList(f.Con, req, &sel), kDialogCancelled);
  EXPECT_TRUE(f.ScreenHas("My Title"));
  EXPECT_TRUE(f.ScreenHas("Header line"));
  auto hints = f.RowsWithAttr(kAttrHint);
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(Trim(hints[0]), "Hint line");
  auto lit = f.RowsWithAttr(kAttrSelected);
  // A move has to restore the old row's colour; if it did not, the rows of items 0 and 1 would be
  // counted too.
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_EQ(Trim(lit[0]), "Item 2");
  EXPECT_EQ(Trim(f.RowsWithAttr(kAttrTitle).at(0)), "My Title");
}

TEST(RunOptionList, LongListsScrollWithinTheScreen) {
  FakeConsole f;
  // 60 items cannot fit in 25 rows, so End has to scroll to bring item 59 into view.
  f.Keys = {Scan(SCAN_END), kEsc};
  Items items(60);
  UINT64 sel = 0;
  ListRequest req{u"Long", nullptr, items.Ptrs.data(), nullptr, false, true, false};
  ASSERT_EQ(RunOptionList(f.Con, req, &sel), kDialogCancelled);
  auto lit = f.RowsWithAttr(kAttrSelected);
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_EQ(Trim(lit[0]), "Item 59");
  EXPECT_FALSE(f.ScreenHas("Item 0 ")) << "the top of the list scrolled away";
  EXPECT_TRUE(f.ScreenHas("^")) << "more above is shown";
  EXPECT_FALSE(f.WroteOutside || f.WroteLastRow);
}

TEST(RunOptionList, LongTextsAreClippedToTheScreen) {
  FakeConsole f;
  f.Keys = {kEnter};
  // Title and item are both 300 characters on an 80-column screen, so each has to be cut; the
  // value 42 must still be returned.
  std::u16string longText(300, u'x');
  DialogOptionItem item{longText.c_str(), 42};
  const DialogOptionItem *items[] = {&item, nullptr};
  UINT64 sel = 0;
  ListRequest req{longText.c_str(), nullptr, items, nullptr, true, true, false};
  EXPECT_EQ(RunOptionList(f.Con, req, &sel), EFI_SUCCESS);
  EXPECT_EQ(sel, 42u);
  EXPECT_FALSE(f.WroteOutside || f.WroteLastRow);
}

TEST(RunTextInput, EditsAndHandsOutAPoolCopy) {
  auto chars = [](const std::string &s) {
    std::vector<Step> v;
    // '\r' has the value of CHAR_CARRIAGE_RETURN and ends the input, so "abc\bd\r" types abc,
    // deletes c, adds d and gives "abd".
    for (char c : s) v.push_back(c == '\b' ? Char(CHAR_BACKSPACE) : Char(static_cast<char16_t>(c)));
    return v;
  };
  struct Case {
    const char *Name;
    std::vector<Step> Keys;
    UINT16 Max;
    EFI_STATUS Status;
    std::string Text;  // "" with success: nothing typed, NULL text
  } cases[] = {
      {"typed", chars("abc\bd\r"), 16, EFI_SUCCESS, "abd"},
      {"max length", chars("abcdef\r"), 4, EFI_SUCCESS, "abcd"},
      {"backspace on empty", chars("\b\b\r"), 8, EFI_SUCCESS, ""},
      {"nothing typed", {kEnter}, 8, EFI_SUCCESS, ""},
      {"esc", chars("abc"), 8, kDialogCancelled, ""},
      {"control chars ignored", {Char(0x01), Scan(SCAN_LEFT), Char(u'z'), kEnter}, 8, EFI_SUCCESS, "z"},
  };
  for (auto &c : cases) {
    FakeConsole f;
    f.Keys = c.Keys;
    if (c.Status == kDialogCancelled) f.Keys.push_back(kEsc);
    // Both outputs start with values no case expects, so a success that left them unwritten would
    // be caught.
    UINT16 len = 0xFFFF;
    CHAR16 *text = reinterpret_cast<CHAR16 *>(1);
    EFI_STATUS s = RunTextInput(f.Con, u"Edit", nullptr, false, c.Max, &len, &text);
    EXPECT_EQ(s, c.Status) << c.Name;
    if (s != EFI_SUCCESS) {
      EXPECT_TRUE(f.Live.empty()) << c.Name;
      continue;
    }
    EXPECT_EQ(len, c.Text.size()) << c.Name;
    // Empty input succeeds with length 0 and a null text, so callers must not take success to mean
    // there is a buffer.
    if (c.Text.empty()) {
      EXPECT_EQ(text, nullptr) << c.Name;
      EXPECT_TRUE(f.Live.empty()) << c.Name;
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(f.Narrow(std::u16string(text)), c.Text) << c.Name;
      EXPECT_EQ(f.Live.size(), 1u) << c.Name << ": only the result stays allocated";
      // The survivor must be the returned pointer itself; the FakeConsole destructor frees it.
      EXPECT_EQ(f.Live.count(text), 1u);
    }
  }
}

TEST(RunTextInput, MaskedInputEchoesStarsAndLeavesNoCopyBehind) {
  struct Case {
    const char *Name;
    bool Accept;
  } cases[] = {{"accepted", true}, {"cancelled", false}};
  for (const auto &c : cases) {
    FakeConsole f;
    // Letters that appear in no other text of the dialog.
    for (char16_t ch : std::u16string(u"QZJWQZ")) f.Keys.push_back(Char(ch));
    // Six letters, one removed and one added leave QZJWQV, so the longest echo is six stars.
    f.Keys.push_back(Char(CHAR_BACKSPACE));
    f.Keys.push_back(Char(u'V'));
    f.Keys.push_back(c.Accept ? kEnter : kEsc);
    UINT16 len = 0;
    CHAR16 *text = nullptr;
    DialogLineItem l0 = Line(0, u"Password:");
    const DialogLineItem *lines[] = {&l0, nullptr};
    EFI_STATUS s = RunTextInput(f.Con, u"Enter Password", lines, true, 16, &len, &text);
    bool starsSeen = false;
    // Every string drawn during the whole run is checked, not just the final screen, so a letter
    // shown briefly and then covered would still be found.
    for (const auto &w : f.Writes) {
      EXPECT_EQ(w.find_first_of("QZJWV"), std::string::npos) << c.Name << ": echoed " << w;
      starsSeen = starsSeen || w.find("******") != std::string::npos;
    }
    EXPECT_TRUE(starsSeen) << c.Name;
    // Every buffer the dialog freed was wiped first.
    for (const auto &freed : f.FreedContents)
      for (char16_t ch : freed) EXPECT_EQ(ch, 0) << c.Name;
    if (c.Accept) {
      ASSERT_EQ(s, EFI_SUCCESS);
      ASSERT_EQ(len, 6);
      EXPECT_EQ(f.Narrow(std::u16string(text, len)), "QZJWQV");
      // Freed only after the wipe check above, because this call records the result, which still
      // holds the typed text.
      FakeConsole::Free(&f, text);
    } else {
      EXPECT_EQ(s, kDialogCancelled);
      EXPECT_EQ(text, nullptr);
    }
    EXPECT_TRUE(f.Live.empty()) << c.Name;
  }
}

TEST(RunTextInput, PlainInputIsEchoedAndScrollsInItsField) {
  FakeConsole f;
  // Forty columns are fewer than the 60 characters typed, so the field has to scroll; the limit of
  // 80 keeps any from being refused.
  f.Cols = 40;
  f.Grid.assign(f.Cols * f.Rows, Cell{});
  std::string typed;
  for (int i = 0; i < 60; ++i) {
    char ch = static_cast<char>('a' + i % 26);
    typed += ch;
    f.Keys.push_back(Char(static_cast<char16_t>(ch)));
  }
  f.Keys.push_back(kEnter);
  UINT16 len = 0;
  CHAR16 *text = nullptr;
  ASSERT_EQ(RunTextInput(f.Con, u"Long", nullptr, false, 80, &len, &text), EFI_SUCCESS);
  EXPECT_EQ(f.Narrow(std::u16string(text, len)), typed);
  EXPECT_FALSE(f.WroteOutside || f.WroteLastRow);
  // The last frame before Enter showed the tail of the text.
  bool tailSeen = false;
  for (const auto &w : f.Writes) tailSeen = tailSeen || w.find(typed.substr(typed.size() - 10)) != std::string::npos;
  EXPECT_TRUE(tailSeen);
  FakeConsole::Free(&f, text);
}

TEST(RunTextInput, RejectsMissingOutputs) {
  FakeConsole f;
  UINT16 len;
  CHAR16 *text;
  EXPECT_EQ(RunTextInput(f.Con, u"T", nullptr, false, 8, nullptr, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunTextInput(f.Con, u"T", nullptr, false, 8, &len, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(f.Live.empty());
}

// Moving the highlight redraws only what changed; the screen must be the one a fresh draw of the
// same state gives (a mode switch redraws everything).
TEST(RunOptionList, RedrawingOnlyWhatChangedLeavesTheScreenOfAFreshDraw) {
  struct Case {
    const char *Name;
    int Count;
    UINTN Rows;
    std::vector<Step> Moves;
    size_t MaxWritesPerMove;  // 0: not checked (scrolling redraws the window)
  } cases[] = {
      {"down and up", 5, 25, {kDown, kDown, kUp}, 2},
      {"home and end", 5, 25, {Scan(SCAN_END), Scan(SCAN_HOME)}, 2},
      {"unchanged at the top", 5, 25, {kUp, kUp}, 0},
      {"scrolling", 40, 12, {Scan(SCAN_PAGE_DOWN), kDown, Scan(SCAN_END), kUp, Scan(SCAN_HOME)}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FakeConsole f;
    f.Rows = c.Rows;
    f.Grid.assign(f.Cols * f.Rows, {});
    Items items(c.Count);
    f.Keys = c.Moves;
    // A redraw is added after the moves so that the same state is drawn once by updates and once
    // from scratch. With three moves, Seen[3] is the former and Seen[4] the latter.
    f.Keys.push_back(Redraw());
    f.Keys.push_back(kEsc);
    ListRequest req = OptionListRequest(u"Boot Menu", nullptr, items.Ptrs.data(), true, true);
    UINT64 sel = 0;
    ASSERT_EQ(RunOptionList(f.Con, req, &sel), kDialogCancelled);
    ASSERT_EQ(f.Seen.size(), c.Moves.size() + 2);
    // The read after the redraw sees a fresh draw of the state the moves left.
    EXPECT_TRUE(f.Seen[c.Moves.size()] == f.Seen[c.Moves.size() + 1]);
    for (size_t i = 1; c.MaxWritesPerMove && i <= c.Moves.size(); ++i) {
      // Drawing done between two reads belongs to move i. The limit counts rows: the old and the
      // new highlight make 2 rows, at three writes each 6.
      size_t writes = f.WritesSeen[i] - f.WritesSeen[i - 1];
      EXPECT_LE(writes, 3 * c.MaxWritesPerMove) << "move " << i;  // a lit row is three writes
    }
  }
}
