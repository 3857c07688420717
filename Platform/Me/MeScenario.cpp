/*
 * Turns the scenario text into a MeScenario, one line at a time. ParseScenario cuts out each line
 * and hands it to Line, which matches the key with Word and reads the value with Number or
 * HexBytes; these move one shared Cursor forward over the text. A line must be consumed to its end
 * or it is refused, and one refused line refuses the whole text. Lines apply in order, so a later
 * line can override an earlier one.
 */
#include "Platform/Me/MeEmulation.h"

namespace kzme {
namespace {

// Unread part of one line, End exclusive. A comma counts as a blank, so "7,300,60" and "7 300 60"
// read alike.
struct Cursor {
  const CHAR8 *P, *End;
  BOOLEAN AtEnd() const { return P >= End; }
  VOID SkipBlanks() {
    while (P < End && (*P == ' ' || *P == '\t' || *P == ',')) ++P;
  }
};

// The digit limits keep V from overflowing: 16 hex digits fill 64 bits exactly, and 19 decimal
// digits stay below 2^64. Further digits stay unread at the cursor, where One's Done check refuses
// them.
BOOLEAN Number(Cursor &C, UINT64 *Out) {
  C.SkipBlanks();
  UINT64 V = 0;
  UINTN Digits = 0;
  if (C.End - C.P >= 2 && C.P[0] == '0' && (C.P[1] == 'x' || C.P[1] == 'X')) {
    C.P += 2;
    for (; C.P < C.End && Digits < 16; ++C.P, ++Digits) {
      const CHAR8 c = *C.P;
      UINT64 d = c >= '0' && c <= '9'   ? UINT64(c - '0')
                 : c >= 'a' && c <= 'f' ? UINT64(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? UINT64(c - 'A' + 10)
                                        : 99;
      if (d == 99) break;
      V = V * 16 + d;
    }
  } else {
    for (; C.P < C.End && *C.P >= '0' && *C.P <= '9' && Digits < 19; ++C.P, ++Digits) V = V * 10 + UINT64(*C.P - '0');
  }
  if (Digits == 0) return FALSE;
  *Out = V;
  return TRUE;
}

INT32 HexDigit(CHAR8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two-digit hex bytes separated by blanks; at most Capacity of them.
BOOLEAN HexBytes(Cursor &C, UINT8 *Out, UINTN Capacity, UINTN *Count) {
  // An empty value succeeds with a count of 0. A lone digit fails, and so does a 0x prefix, as 'x'
  // is no hex digit.
  UINTN n = 0;
  for (C.SkipBlanks(); !C.AtEnd(); C.SkipBlanks()) {
    if (C.End - C.P < 2 || n == Capacity) return FALSE;
    const INT32 Hi = HexDigit(C.P[0]), Lo = HexDigit(C.P[1]);
    if (Hi < 0 || Lo < 0) return FALSE;
    Out[n++] = static_cast<UINT8>(Hi * 16 + Lo);
    C.P += 2;
  }
  *Count = n;
  return TRUE;
}

// Moves the cursor only on a full match, so the caller can try one name after another from the
// same place. The delimiter check stops a name from matching the start of a longer word.
BOOLEAN Word(Cursor &C, const CHAR8 *W) {
  const CHAR8 *P = C.P;
  while (*W) {
    if (P >= C.End || *P != *W) return FALSE;
    ++P, ++W;
  }
  if (P < C.End && *P != ' ' && *P != ',' && *P != '\t' && *P != '=') return FALSE;
  C.P = P;
  return TRUE;
}

BOOLEAN Line(Cursor C, MeScenario *S) {
  C.SkipBlanks();
  if (C.AtEnd()) return TRUE;
  UINT64 V = 0;
  UINTN Count = 0;
  auto Equals = [&C]() {
    C.SkipBlanks();
    if (C.AtEnd() || *C.P != '=') return FALSE;
    ++C.P;
    return TRUE;
  };
  auto Done = [&C]() {
    C.SkipBlanks();
    return C.AtEnd();
  };
  auto One = [&](UINT32 *Out) {
    if (!Number(C, &V) || V > 0xFFFFFFFFull) return FALSE;
    *Out = static_cast<UINT32>(V);
    return Done();
  };
  // Replaces the whole set, including bits from earlier redirect= or similar lines: "amt=3,5"
  // gives 0x28, and an empty list clears it.
  if (Word(C, "amt")) {
    if (!Equals()) return FALSE;
    S->AmtTrue = 0;
    while (!Done()) {
      if (!Number(C, &V) || V < 1 || V > 13) return FALSE;
      S->AmtTrue = static_cast<UINT16>(S->AmtTrue | (1u << V));
    }
    return TRUE;
  }
  // Clears all bytes first, so a short list leaves zeros behind it; field lines such as bootbits=
  // must come after this one to survive.
  if (Word(C, "remote")) {
    for (UINT8 &b : S->Remote) b = 0;
    return Equals() && HexBytes(C, S->Remote, sizeof S->Remote, &Count);
  }
  if (Word(C, "mebx")) {
    if (!Equals() || !HexBytes(C, S->Mebx, sizeof S->Mebx, &Count)) return FALSE;
    S->MebxSize = Count;
    return TRUE;
  }
  // The remote request by its fields: the ASF record's bytes and the state protocol's answers.
  static const struct {
    const CHAR8 *Name;
    UINT8 Offset, Width;  // into the ASF record
  } kRemoteFields[] = {{"subcommand", 0, 1}, {"special", 6, 1}, {"bootbits", 9, 2}};
  for (const auto &F : kRemoteFields) {
    if (!Word(C, F.Name)) continue;
    UINT32 Value = 0;
    if (!Equals() || !One(&Value) || Value >> (8 * F.Width) != 0) return FALSE;
    // Low byte first: bootbits=0x1234 puts 0x34 at offset 9 and 0x12 at offset 10.
    for (UINT8 i = 0; i < F.Width; ++i) S->Remote[F.Offset + i] = static_cast<UINT8>(Value >> (8 * i));
    return TRUE;
  }
  static const struct {
    const CHAR8 *Name;
    UINT8 Position;
  } kAmtFields[] = {{"redirect", 3}, {"enforce", 5}, {"setup", 7}, {"pause", 8}, {"kblock", 11}, {"sol", 13}};
  for (const auto &F : kAmtFields) {
    if (!Word(C, F.Name)) continue;
    UINT32 Value = 0;
    if (!Equals() || !One(&Value) || Value > 1) return FALSE;
    const UINT16 Bit = static_cast<UINT16>(1u << F.Position);
    // Changes one bit and keeps the others, so these lines can adjust an earlier amt= list.
    S->AmtTrue = static_cast<UINT16>(Value ? (S->AmtTrue | Bit) : (S->AmtTrue & ~Bit));
    return TRUE;
  }
  if (Word(C, "policy")) return Equals() && One(&S->PolicyFlags);
  if (Word(C, "info")) return Equals() && One(&S->PlatformInfo);
  if (Word(C, "fwsts")) return Equals() && One(&S->FirmwareStatus);
  if (Word(C, "mode")) return Equals() && One(&S->Mode);
  if (Word(C, "status")) return Equals() && One(&S->Status);
  if (Word(C, "mfg")) {
    UINT32 M = 0;
    if (!Equals() || !One(&M) || M > 1) return FALSE;
    S->Manufacturing = static_cast<INT8>(M);
    return TRUE;
  }
  if (Word(C, "platform")) {
    UINT64 Os = 0, Fw = 0;
    if (!Equals() || !Number(C, &V) || !Number(C, &Os) || !Number(C, &Fw) || V > 0xFFFFFFFFull || Os > 0xFFFF ||
        Fw > 0xFFFF)
      return FALSE;
    // Stored before the trailing text is checked; a refusal is still harmless because
    // ParseScenario drops its working copy.
    S->PlatformFlags = static_cast<UINT32>(V);
    S->OsTimeout = static_cast<UINT16>(Os);
    S->FirmwareTimeout = static_cast<UINT16>(Fw);
    return Done();
  }
  if (Word(C, "absent")) {
    if (!Equals()) return FALSE;
    static const struct {
      const CHAR8 *Name;
      UINT32 Bit;
    } kNames[] = {{"amt", KZ_ME_ABSENT_AMT},     {"remote", KZ_ME_ABSENT_REMOTE},     {"policy", KZ_ME_ABSENT_POLICY},
                  {"mei", KZ_ME_ABSENT_MEI},     {"platform", KZ_ME_ABSENT_PLATFORM}, {"info", KZ_ME_ABSENT_INFO},
                  {"fwsts", KZ_ME_ABSENT_FWSTS}, {"mebx", KZ_ME_ABSENT_MEBX}};
    while (!Done()) {
      BOOLEAN Known = FALSE;
      for (const auto &N : kNames) {
        if (Word(C, N.Name)) {
          // Names add up, also across several absent= lines.
          S->Absent |= N.Bit;
          Known = TRUE;
          break;
        }
      }
      if (!Known) return FALSE;
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, MeScenario *Out) {
  if (Text == nullptr || Size > KZ_ME_SCENARIO_MAX_SIZE) return FALSE;
  // Starts from the defaults, which stand for keys not given; Out is written only once every line
  // has passed.
  MeScenario S;
  const CHAR8 *End = Text + Size;
  for (const CHAR8 *P = Text; P < End;) {
    const CHAR8 *Eol = P;
    while (Eol < End && *Eol != '\n' && *Eol != '\r' && *Eol != '#' && *Eol != 0) ++Eol;
    if (!Line(Cursor{P, Eol}, &S)) return FALSE;
    while (Eol < End && *Eol != '\n') ++Eol;  // the rest of a comment
    P = Eol + (Eol < End ? 1 : 0);
  }
  *Out = S;
  return TRUE;
}

}  // namespace kzme
