/*
 * Turns the text of a scenario into a list of changes, one per line. ParseScenario cuts the input
 * at newlines, drops comments, and hands each piece to Line, which picks a form by its keyword and
 * reads the operands through a shared Cursor. The helpers move that cursor forward and return
 * FALSE on a mismatch; the first FALSE ends the whole parse, with the changes from earlier lines
 * still in the output.
 */
#include "Platform/Csm/CsmEmulation.h"

namespace kzcsm {
namespace {

struct Cursor {
  const CHAR8 *P, *End;
  VOID Blanks() {
    while (P < End && (*P == ' ' || *P == '\t')) ++P;
  }
  BOOLEAN Eat(CHAR8 c) {
    Blanks();
    if (P >= End || *P != c) return FALSE;
    ++P;
    return TRUE;
  }
};

BOOLEAN Number(Cursor &C, UINT32 Max, UINT32 *Out) {
  C.Blanks();
  UINT64 V = 0;
  UINTN Digits = 0;
  if (C.End - C.P >= 2 && C.P[0] == '0' && (C.P[1] == 'x' || C.P[1] == 'X')) {
    C.P += 2;
    // The digit cap keeps V from overflowing; digits past it stay unread, so a caller expecting a
    // comma or the line's end refuses them.
    for (; C.P < C.End && Digits < 9; ++C.P, ++Digits) {
      const CHAR8 c = *C.P;
      const INT32 d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
      if (d < 0) break;
      V = V * 16 + UINT64(d);
    }
  } else {
    for (; C.P < C.End && *C.P >= '0' && *C.P <= '9' && Digits < 10; ++C.P, ++Digits) V = V * 10 + UINT64(*C.P - '0');
  }
  if (Digits == 0 || V > Max) return FALSE;
  *Out = static_cast<UINT32>(V);
  return TRUE;
}

// Moves the cursor only on a full match, so Line can try one keyword after another from the same
// place. No blank may stand before the '='.
BOOLEAN Key(Cursor &C, const CHAR8 *Word) {
  const CHAR8 *P = C.P;
  for (; *Word; ++Word, ++P)
    if (P >= C.End || *P != *Word) return FALSE;
  if (P >= C.End || *P != '=') return FALSE;
  C.P = P + 1;
  return TRUE;
}

BOOLEAN Index(Cursor &C, Change *Out) {
  UINT32 V = 0;
  if (!Number(C, KZ_CSM_BBS_ENTRIES - 1, &V)) return FALSE;
  Out->Index = static_cast<UINT8>(V);
  return TRUE;
}

// The rest of the line as it stands (trailing blanks dropped); "-" alone means no string.
BOOLEAN Text(Cursor &C, Change *Out) {
  C.Blanks();
  const CHAR8 *End = C.End;
  while (End > C.P && (End[-1] == ' ' || End[-1] == '\t')) --End;
  const UINTN Length = static_cast<UINTN>(End - C.P);
  // Refuses long text instead of cutting it, and keeps room for the terminator.
  if (Length >= KZ_CSM_TEXT_CHARS) return FALSE;
  if (Length == 1 && *C.P == '-') {
    Out->NoText = TRUE;
  } else {
    for (UINTN i = 0; i < Length; ++i) Out->Text[i] = C.P[i];
    Out->Text[Length] = 0;
  }
  C.P = C.End;
  return TRUE;
}

BOOLEAN Line(Cursor C, CsmScenario *Out) {
  C.Blanks();
  if (C.P >= C.End) return TRUE;
  // Checked after the blank-line return, so comments and empty lines still pass once the table is
  // full.
  if (Out->Count == KZ_CSM_MAX_CHANGES) return FALSE;
  Change Ch = {};
  UINT32 V = 0, B = 0, D = 0, F = 0;
  if (Key(C, "priority")) {
    Ch.What = Change::Priority;
    if (!Index(C, &Ch) || !C.Eat(',') || !Number(C, 0xFFFF, &V)) return FALSE;
    Ch.Value = static_cast<UINT16>(V);
  } else if (Key(C, "floppy")) {
    Ch.What = Change::Floppy;
    if (!Index(C, &Ch)) return FALSE;
  } else if (Key(C, "bev")) {
    Ch.What = Change::Bev;
    if (!Index(C, &Ch) || !C.Eat(',') || !Number(C, 0xFF, &B) || !C.Eat(',') || !Number(C, 31, &D) || !C.Eat(',') ||
        !Number(C, 7, &F))
      return FALSE;
    Ch.Bus = static_cast<UINT8>(B), Ch.Device = static_cast<UINT8>(D), Ch.Function = static_cast<UINT8>(F);
  } else if (Key(C, "mfg") || Key(C, "desc")) {
    // The cursor is just past '=', so two back is the keyword's last letter: 'g' for mfg, 'c' for
    // desc.
    Ch.What = C.P[-2] == 'g' ? Change::Mfg : Change::Desc;
    if (!Index(C, &Ch) || !C.Eat(',') || !Text(C, &Ch)) return FALSE;
  } else if (Key(C, "same")) {
    Ch.What = Change::Same;
    if (!Index(C, &Ch)) return FALSE;
  } else {
    return FALSE;
  }
  C.Blanks();
  // Trailing characters refuse the line before anything is stored: "floppy=2 x" adds no change.
  if (C.P != C.End) return FALSE;
  Out->Changes[Out->Count++] = Ch;
  return TRUE;
}

}  // namespace

BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, CsmScenario *Out) {
  // Null with size zero is an empty scenario and succeeds.
  if (Text == nullptr && Size != 0) return FALSE;
  *Out = CsmScenario{};
  const CHAR8 *P = Text, *End = Text + Size;
  while (P < End) {
    const CHAR8 *Eol = P;
    while (Eol < End && *Eol != '\n') ++Eol;
    // A carriage return or NUL also ends the content, so CRLF files parse and '#' can't appear in
    // a text.
    const CHAR8 *Stop = P;
    while (Stop < Eol && *Stop != '#' && *Stop != '\r' && *Stop != 0) ++Stop;
    if (!Line(Cursor{P, Stop}, Out)) return FALSE;
    P = Eol < End ? Eol + 1 : End;
  }
  return TRUE;
}

}  // namespace kzcsm
