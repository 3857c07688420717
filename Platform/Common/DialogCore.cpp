/*
 * Lays out and draws framed text dialogs and runs their key loops, reaching the screen, keys and
 * memory through the DialogConsole callbacks. RunOptionList measures the content, draws the frame
 * and items, then feeds each key to ApplyListKey, which moves the ListView or ends the dialog.
 * RunTextInput edits a private buffer, repaints the input row after each key and hands out a copy
 * on Enter. Both get their box from Place and draw it with Row, Rule and Centred. ListView::Select
 * brings the selection and scroll position into range, and must run again whenever Visible
 * changes.
 */
#include "DialogCore.h"

#include "Text.h"

namespace kzp {
namespace {

// Place caps the width at this, so a row is at most 196 inner cells plus two edges, below the
// kMaxCols + 4 size of the line buffers.
constexpr UINTN kMaxCols = 200;
constexpr CHAR16 kH = 0x2500, kV = 0x2502, kTL = 0x250C, kTR = 0x2510, kBL = 0x2514, kBR = 0x2518, kLT = 0x251C,
                 kRT = 0x2524;

UINTN Min(UINTN a, UINTN b) { return a < b ? a : b; }
UINTN Max(UINTN a, UINTN b) { return a > b ? a : b; }

void WipeChars(CHAR16 *p, UINTN n) {
  // The volatile writes keep the compiler from dropping the wipe as dead stores just before the
  // buffer is freed or goes out of scope.
  volatile CHAR16 *v = p;
  while (n--) *v++ = 0;
}

// Inner leaves out the two edges while Height counts the top and bottom rules: the box spans
// columns Left to Left + Inner + 1 and rows Top to Top + Height - 1.
struct Box {
  UINTN Left = 0, Top = 0, Inner = 0, Height = 0;
};

// Draws one framed row: edge, text clipped and padded to Inner, edge.
void Row(const DialogConsole &con, const Box &b, UINTN row, const CHAR16 *text, UINTN attr, CHAR16 lead = u' ',
         CHAR16 tail = u' ') {
  TextBuf<kMaxCols + 4> line;
  line.Ch(kV);
  line.Ch(lead);
  UINTN n = StrLen(text);
  // The lead and tail cells take two of Inner; the test keeps the unsigned subtraction from
  // wrapping.
  UINTN room = b.Inner >= 2 ? b.Inner - 2 : 0;
  for (UINTN i = 0; i < room; ++i) line.Ch(i < n ? text[i] : u' ');
  line.Ch(tail);
  if (attr == kAttrFrame) {
    // One colour: the whole row, edges included, in one write.
    line.Ch(kV);
    con.Attr(con.Ctx, kAttrFrame);
    con.Write(con.Ctx, b.Left, row, line.Get());
    return;
  }
  // Other colours need three writes, so that both edges keep the frame colour while only the inner
  // part takes attr.
  con.Attr(con.Ctx, kAttrFrame);
  TextBuf<2> edge;
  edge.Ch(kV);
  con.Write(con.Ctx, b.Left, row, edge.Get());
  con.Attr(con.Ctx, attr);
  // Inner part without the left edge.
  con.Write(con.Ctx, b.Left + 1, row, line.Get() + 1);
  con.Attr(con.Ctx, kAttrFrame);
  con.Write(con.Ctx, b.Left + b.Inner + 1, row, edge.Get());
}

void Rule(const DialogConsole &con, const Box &b, UINTN row, CHAR16 l, CHAR16 r) {
  TextBuf<kMaxCols + 4> line;
  line.Ch(l);
  for (UINTN i = 0; i < b.Inner; ++i) line.Ch(kH);
  line.Ch(r);
  con.Attr(con.Ctx, kAttrFrame);
  con.Write(con.Ctx, b.Left, row, line.Get());
}

void Centred(const DialogConsole &con, const Box &b, UINTN row, const CHAR16 *text, UINTN attr) {
  TextBuf<kMaxCols + 4> line;
  UINTN n = Min(StrLen(text), b.Inner);
  // An odd spare cell goes to the right: 7 characters in 20 cells get 6 blanks before and 7 after.
  UINTN pad = (b.Inner - n) / 2;
  for (UINTN i = 0; i < pad; ++i) line.Ch(u' ');
  for (UINTN i = 0; i < n; ++i) line.Ch(text[i]);
  while (line.Len < b.Inner) line.Ch(u' ');
  con.Attr(con.Ctx, kAttrFrame);
  TextBuf<2> edge;
  edge.Ch(kV);
  con.Write(con.Ctx, b.Left, row, edge.Get());
  con.Attr(con.Ctx, attr);
  con.Write(con.Ctx, b.Left + 1, row, line.Get());
  con.Attr(con.Ctx, kAttrFrame);
  con.Write(con.Ctx, b.Left + b.Inner + 1, row, edge.Get());
}

UINTN CountLines(const DialogLineItem *const *lines) {
  UINTN n = 0;
  while (lines && lines[n]) ++n;
  return n;
}

UINTN LineAttr(const DialogLineItem *l) { return l->Kind == DIALOG_LINE_HINT ? kAttrHint : kAttrFrame; }

// Places a box of the wanted inner width and row count in the middle of the screen; the last
// screen row is never used, a write there would scroll a serial terminal.
Box Place(const DialogConsole &con, UINTN wantInner, UINTN wantRows, UINTN *rowsOut) {
  UINTN cols = 80, rows = 25;
  con.Size(con.Ctx, &cols, &rows);
  // These lower bounds keep the unsigned subtractions below from wrapping, even if the console
  // reports a tiny size.
  cols = Min(Max(cols, 20), kMaxCols);
  rows = Max(rows, 8);
  Box b;
  // On 80x25, a wanted 30 columns and 10 rows give Inner 30, Height 12, Left (80 - 32) / 2 = 24
  // and Top (24 - 12) / 2 = 6.
  b.Inner = Min(Max(wantInner, 16), cols - 4);
  b.Height = Min(wantRows + 2, rows - 1);
  b.Left = (cols - (b.Inner + 2)) / 2;
  b.Top = (rows - 1 - b.Height) / 2;
  *rowsOut = b.Height - 2;
  return b;
}

// An empty list has nothing to choose, so ESC is its only way out.
bool LeavesOnEsc(const ListRequest &req, const ListView &view) { return req.Cancellable || view.Count == 0; }

// Has to agree with LeavesOnEsc about when ESC works. LayoutList measures the same string, so the
// box is widened for the hint that will be shown.
const CHAR16 *HintFor(const ListRequest &req, const ListView &view) {
  if (view.Count == 0) return u"Esc: back";
  return req.Cancellable ? u"Up/Down: move   Enter: select   Esc: cancel" : u"Up/Down: move   Enter: select";
}

struct ListLayout {
  Box B;
  UINTN TitleRow, FirstLineRow, FirstItemRow, HintRow;
  UINTN Lines;
};

// Besides returning the rows, this sets view.Visible and readjusts view.Top, so it runs before any
// item is drawn.
ListLayout LayoutList(const DialogConsole &con, const ListRequest &req, ListView &view) {
  ListLayout L{};
  L.Lines = CountLines(req.Lines);
  UINTN inner = StrLen(req.Title) + 2;
  for (UINTN i = 0; i < L.Lines; ++i) inner = Max(inner, StrLen(LineText(req.Lines[i])) + 2);
  for (UINTN i = 0; i < view.Count; ++i) inner = Max(inner, StrLen(req.Items[i]->Text) + 4);
  inner = Max(inner, StrLen(HintFor(req, view)) + 2);
  // Title, rule, lines (+ rule), items, rule, hint.
  UINTN chrome = 2 + (L.Lines ? L.Lines + 1 : 0) + 2;
  UINTN inside = 0;
  L.B = Place(con, inner, chrome + view.Count, &inside);
  // With 2 lines and 20 items on 25 rows, chrome is 2 + 3 + 2 = 7 and inside is 22. That leaves 15
  // visible items, the first on row 6, the hint on row 22 and the bottom rule on row 23.
  UINTN room = inside > chrome ? inside - chrome : 1;
  // At least one row is kept, so an empty list still shows a blank item row.
  view.Visible = Max(Min(view.Count, room), 1);
  L.B.Height = chrome + view.Visible + 2;
  L.TitleRow = L.B.Top + 1;
  L.FirstLineRow = L.TitleRow + 2;
  L.FirstItemRow = L.FirstLineRow + (L.Lines ? L.Lines + 1 : 0);
  L.HintRow = L.FirstItemRow + view.Visible + 1;
  // Visible may differ from the last layout, so the scroll position is fitted to it while the
  // selection stays.
  view.Select(view.Selected);
  return L;
}

void DrawFrame(const DialogConsole &con, const ListRequest &req, const ListLayout &L, const ListView &view) {
  Rule(con, L.B, L.B.Top, kTL, kTR);
  Centred(con, L.B, L.TitleRow, req.Title ? req.Title : u"", kAttrTitle);
  Rule(con, L.B, L.TitleRow + 1, kLT, kRT);
  for (UINTN i = 0; i < L.Lines; ++i) {
    const CHAR16 *t = LineText(req.Lines[i]);
    Row(con, L.B, L.FirstLineRow + i, t ? t : u"", LineAttr(req.Lines[i]));
  }
  if (L.Lines) Rule(con, L.B, L.FirstLineRow + L.Lines, kLT, kRT);
  Rule(con, L.B, L.HintRow - 1, kLT, kRT);
  Row(con, L.B, L.HintRow, HintFor(req, view), kAttrHint);
  Rule(con, L.B, L.HintRow + 1, kBL, kBR);
}

// Draws the visible items; with a previous view of the same window only the rows whose text or
// highlight changed (the old and the new selection when the window did not scroll).
void DrawItems(const DialogConsole &con, const ListRequest &req, const ListLayout &L, const ListView &view,
               const ListView *before = nullptr) {
  // Row contents depend on Top and Visible; if either changed, all visible rows are repainted.
  // Otherwise a move from item 2 to item 3 repaints just those two.
  const bool partial = before && before->Top == view.Top && before->Visible == view.Visible;
  for (UINTN r = 0; r < view.Visible; ++r) {
    UINTN i = view.Top + r;
    if (partial && i != view.Selected && i != before->Selected) continue;
    const CHAR16 *t = i < view.Count ? req.Items[i]->Text : u"";
    CHAR16 tail = u' ';
    // The tail cell tells of items outside the window: '^' on the first row for some above, 'v' on
    // the last for some below. With a single visible row, 'v' wins.
    if (r == 0 && view.Top > 0) tail = u'^';
    if (r + 1 == view.Visible && view.Top + view.Visible < view.Count) tail = u'v';
    const bool lit = i < view.Count && i == view.Selected;  // an empty list has no lit row
    Row(con, L.B, L.FirstItemRow + r, t ? t : u"", lit ? kAttrSelected : kAttrFrame, u' ', tail);
  }
  // Leaves the console in plain colours; the Clear calls on RunOptionList's exits set no attribute
  // and rely on this for a black background.
  con.Attr(con.Ctx, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

}  // namespace

void ListView::Select(UINTN index) {
  Selected = Count == 0 ? 0 : Min(index, Count - 1);
  if (Selected < Top) Top = Selected;
  // Scrolls just far enough to make the selection the last visible row: with 15 visible and Top 0,
  // selecting item 17 gives Top 3.
  if (Selected >= Top + Visible) Top = Selected + 1 - Visible;
  // Avoids blank rows at the end after the window grew: with 20 items and 15 visible, Top is at
  // most 5.
  if (Count > Visible && Top > Count - Visible) Top = Count - Visible;
  if (Count <= Visible) Top = 0;
}

void ListView::Move(INTN delta) {
  INTN target = static_cast<INTN>(Selected) + delta;
  // Clamped before the cast, since a negative target would become a huge index and land on the
  // last item. Moves stop at both ends and do not wrap.
  if (target < 0) target = 0;
  Select(static_cast<UINTN>(target));
}

ListAction ApplyListKey(ListView &view, const EFI_INPUT_KEY &key, const UINT16 *hotkeys, bool cancellable) {
  // Hotkeys are tried before navigation, so one that shares a scan code with an arrow or ESC wins.
  // Skipping SCAN_NULL keeps 0 entries from matching ordinary characters.
  if (key.ScanCode != SCAN_NULL && hotkeys) {
    for (UINTN i = 0; i < view.Count; ++i) {
      if (hotkeys[i] == key.ScanCode) {
        view.Select(i);
        return ListAction::Choose;
      }
    }
  }
  switch (key.ScanCode) {
    case SCAN_UP: view.Move(-1); return ListAction::None;
    case SCAN_DOWN: view.Move(1); return ListAction::None;
    case SCAN_HOME: view.Home(); return ListAction::None;
    case SCAN_END: view.End(); return ListAction::None;
    case SCAN_PAGE_UP: view.PageUp(); return ListAction::None;
    case SCAN_PAGE_DOWN: view.PageDown(); return ListAction::None;
    case SCAN_ESC: return cancellable ? ListAction::Cancel : ListAction::None;
    default: break;
  }
  // Serial terminals may send either character for Enter. Choose is never returned for an empty
  // list, so the caller can index Items with Selected.
  if (key.ScanCode == SCAN_NULL && (key.UnicodeChar == CHAR_CARRIAGE_RETURN || key.UnicodeChar == CHAR_LINEFEED))
    return view.Count ? ListAction::Choose : ListAction::None;
  return ListAction::None;
}

EFI_STATUS RunOptionList(const DialogConsole &con, const ListRequest &req, UINT64 *selection) {
  if (!req.Items || !selection) return EFI_INVALID_PARAMETER;
  ListView view;
  while (req.Items[view.Count]) ++view.Count;
  // The caller's *selection is read only with StartOnSelection; if no item has that value, the
  // first one stays selected.
  for (UINTN i = 0; req.StartOnSelection && i < view.Count; ++i) {
    if (req.Items[i]->Value == *selection) {
      view.Selected = i;
      break;
    }
  }
  const bool leavesOnEsc = LeavesOnEsc(req, view);
  bool clear = req.ClearScreen;
  // Each outer pass lays out and draws everything, while the inner loop handles keys. The view
  // lives outside both, so a redraw keeps the selection.
  for (;;) {
    if (clear) {
      con.Attr(con.Ctx, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
      con.Clear(con.Ctx);
    }
    con.Cursor(con.Ctx, false, 0, 0);
    ListLayout L = LayoutList(con, req, view);
    DrawFrame(con, req, L, view);
    DrawItems(con, req, L, view);
    ListView shown = view;  // what the item rows show now
    for (;;) {
      EFI_INPUT_KEY key{};
      KeyRead r = con.ReadKey(con.Ctx, &key);
      if (r == KeyRead::Failed) return EFI_DEVICE_ERROR;
      if (r == KeyRead::Redraw) {
        if (req.RedrawAsks) return EFI_ABORTED;
        // Set even if the caller did not ask for clearing, because the old box may lie elsewhere
        // than the new one.
        clear = true;
        break;
      }
      ListAction a = ApplyListKey(view, key, req.Hotkeys, leavesOnEsc);
      if (a == ListAction::Cancel) {
        if (req.ClearScreen) con.Clear(con.Ctx);
        return kDialogCancelled;
      }
      if (a == ListAction::Choose) {
        *selection = req.Items[view.Selected]->Value;
        if (req.ClearScreen) con.Clear(con.Ctx);
        return EFI_SUCCESS;
      }
      if (view.Selected != shown.Selected || view.Top != shown.Top) DrawItems(con, req, L, view, &shown);
      shown = view;
    }
  }
}

ListRequest OptionListRequest(const CHAR16 *title, const DialogLineItem *const *lines,
                              const DialogOptionItem *const *items, bool clearScreen, bool cancellable) {
  // The last two flags are RedrawAsks and StartOnSelection. Both are off here: a mode switch is
  // redrawn inside the dialog and the incoming *selection is ignored.
  return {title, lines, items, nullptr, clearScreen, cancellable, false, false};
}

ListRequest HotkeyMenuRequest(const CHAR16 *title, const DialogOptionItem *const *items, const UINT16 *hotkeys,
                              bool clearScreen, bool cancellable) {
  // Both are on here, so a mode switch returns EFI_ABORTED to the caller.
  return {title, nullptr, items, hotkeys, clearScreen, cancellable, true, true};
}

EFI_STATUS RunTextInput(const DialogConsole &con, const CHAR16 *title, const DialogLineItem *const *lines, bool masked,
                        UINT16 maxChars, UINT16 *length, CHAR16 **text, const CHAR16 *initial) {
  if (!length || !text) return EFI_INVALID_PARAMETER;
  // One extra element holds the terminator; the UINTN cast keeps the sum from being computed in a
  // narrower type.
  auto *buf = static_cast<CHAR16 *>(con.Alloc(con.Ctx, (UINTN(maxChars) + 1) * sizeof(CHAR16)));
  if (!buf) return EFI_OUT_OF_RESOURCES;
  UINTN len = 0;
  while (initial && len < maxChars && initial[len]) {
    buf[len] = initial[len];
    ++len;
  }
  buf[len] = 0;
  UINTN nLines = CountLines(lines);
  UINTN inner = Max(StrLen(title) + 2, UINTN(maxChars) + 4);
  for (UINTN i = 0; i < nLines; ++i) inner = Max(inner, StrLen(LineText(lines[i])) + 2);
  const CHAR16 *hint = u"Enter: accept   Backspace: erase   Esc: cancel";
  inner = Max(inner, StrLen(hint) + 2);
  UINTN inside = 0;
  // Title, rule, lines, input row, rule, hint.
  Box b = Place(con, inner, 2 + nLines + 1 + 2, &inside);
  // The other five rows are title, rule, input, rule and hint. Text lines that do not fit are
  // dropped from the end so the input row stays.
  UINTN shownLines = inside >= 5 ? Min(nLines, inside - 5) : 0;
  b.Height = 2 + shownLines + 3 + 2;
  UINTN inputRow = b.Top + 3 + shownLines;
  UINTN field = b.Inner - 4;

  EFI_STATUS status = EFI_SUCCESS;
  bool redraw = true;
  for (;;) {
    if (redraw) {
      con.Attr(con.Ctx, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
      con.Clear(con.Ctx);
      Rule(con, b, b.Top, kTL, kTR);
      Centred(con, b, b.Top + 1, title ? title : u"", kAttrTitle);
      Rule(con, b, b.Top + 2, kLT, kRT);
      for (UINTN i = 0; i < shownLines; ++i) {
        const CHAR16 *t = LineText(lines[i]);
        Row(con, b, b.Top + 3 + i, t ? t : u"", LineAttr(lines[i]));
      }
      Rule(con, b, inputRow + 1, kLT, kRT);
      Row(con, b, inputRow + 2, hint, kAttrHint);
      Rule(con, b, inputRow + 3, kBL, kBR);
      redraw = false;
    }
    // The input row shows the tail of the text when it is wider than the field.
    TextBuf<kMaxCols + 4> shown;
    // One cell is kept for the cursor after the text. With a field of 72 and 80 characters, from
    // is 9, so the last 71 are shown.
    UINTN from = len > field - 1 ? len - (field - 1) : 0;
    for (UINTN i = from; i < len; ++i) shown.Ch(masked ? u'*' : buf[i]);
    UINTN cursorCol = b.Left + 2 + shown.Len;
    while (shown.Len < field) shown.Ch(u' ');
    // Blanks the row and redraws its edges first; the field is then written over it in its own
    // colour.
    Row(con, b, inputRow, u"", kAttrFrame);
    con.Attr(con.Ctx, kAttrInput);
    con.Write(con.Ctx, b.Left + 2, inputRow, shown.Get());
    // This copy holds the typed text when input is not masked, so it is wiped on each pass like
    // the edit buffer at the end.
    WipeChars(shown.Buf, kMaxCols + 4);
    con.Cursor(con.Ctx, true, cursorCol, inputRow);

    EFI_INPUT_KEY key{};
    KeyRead r = con.ReadKey(con.Ctx, &key);
    if (r == KeyRead::Failed) {
      status = EFI_DEVICE_ERROR;
      break;
    }
    if (r == KeyRead::Redraw) {
      redraw = true;
      continue;
    }
    if (key.ScanCode == SCAN_ESC) {
      status = kDialogCancelled;
      break;
    }
    // Arrows and function keys are ignored: editing happens only at the end of the text.
    if (key.ScanCode != SCAN_NULL) continue;
    CHAR16 c = key.UnicodeChar;
    if (c == CHAR_CARRIAGE_RETURN || c == CHAR_LINEFEED) break;
    if (c == CHAR_BACKSPACE) {
      if (len) buf[--len] = 0;
    } else if (c >= 0x20 && c != 0x7F && len < maxChars) {
      buf[len++] = c;
      buf[len] = 0;
    }
  }
  con.Cursor(con.Ctx, false, 0, 0);
  con.Attr(con.Ctx, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  con.Clear(con.Ctx);

  // On cancel or a read failure, *length and *text are left as the caller had them.
  if (status == EFI_SUCCESS) {
    *length = static_cast<UINT16>(len);
    *text = nullptr;
    if (len) {
      // The result is sized to the text, not to maxChars: 3 characters take 4 elements with the
      // terminator.
      auto *out = static_cast<CHAR16 *>(con.Alloc(con.Ctx, (len + 1) * sizeof(CHAR16)));
      if (!out) {
        status = EFI_OUT_OF_RESOURCES;
        *length = 0;
      } else {
        for (UINTN i = 0; i <= len; ++i) out[i] = buf[i];
        *text = out;
      }
    }
  }
  // Wipes the full capacity rather than len, since every exit from the key loop comes through here
  // before the buffer is freed.
  WipeChars(buf, UINTN(maxChars) + 1);
  con.Free(con.Ctx, buf);
  return status;
}

}  // namespace kzp
