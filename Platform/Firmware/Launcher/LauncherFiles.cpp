/*
 * Scans text in a byte buffer of given size, so no terminator is needed. The two Next functions
 * are called repeatedly with the same Pos, which each call moves forward, while PromptSeconds
 * searches once from the beginning.
 */
#include "LauncherFiles.h"

#include "Platform/Common/Text.h"

namespace kzfw {

namespace {

void CopyLabel(const kzp::TextBuf<kLabelChars> &From, CHAR16 (&To)[kLabelChars]) {
  for (UINTN I = 0; I < kLabelChars; ++I) To[I] = From.Buf[I];
}

}  // namespace

BOOLEAN NextManifestLine(const UINT8 *Text, UINTN Size, UINTN *Pos, EFI_GUID *File, CHAR16 (&Label)[kLabelChars]) {
  UINTN Start = *Pos, End = Start;
  while (End < Size && Text[End] != '\n') ++End;
  *Pos = End < Size ? End + 1 : Size;
  while (End > Start && (Text[End - 1] == '\r' || Text[End - 1] == ' ')) --End;
  // 38 is 36 GUID characters, one separator and at least one name character. *Pos has already
  // moved on, so a rejected line is not met again.
  if (End - Start < 38 || !kzp::ParseGuid(reinterpret_cast<const char *>(Text + Start), 36, File)) return FALSE;
  kzp::TextBuf<kLabelChars> Name;
  for (UINTN I = Start + 37; I < End; ++I) Name.Ch(Text[I]);
  CopyLabel(Name, Label);
  return TRUE;
}

UINTN PromptSeconds(const UINT8 *Text, UINTN Size, UINTN Default) {
  const char Key[] = "timeout=";
  for (UINTN I = 0; I + 8 <= Size; ++I) {
    bool Match = true;
    for (UINTN K = 0; K < 8; ++K) Match = Match && Text[I + K] == Key[K];
    if (!Match) continue;
    // The limit is tested before each digit, so Value cannot pass 999999: "1234567" gives 123456.
    UINTN Value = 0, J = I + 8;
    while (J < Size && Text[J] >= '0' && Text[J] <= '9' && Value < 100000) Value = Value * 10 + (Text[J++] - '0');
    return J > I + 8 ? Value : Default;
  }
  return Default;
}

BOOLEAN NextRunName(const UINT8 *Text, UINTN Size, UINTN *Pos, CHAR16 (&Name)[kLabelChars]) {
  for (UINTN I = *Pos; I + 4 <= Size; ++I) {
    // The next call resumes just after this 'r', where the preceding-byte test keeps the same line
    // from matching twice.
    if ((I > 0 && Text[I - 1] != '\n') || Text[I] != 'r' || Text[I + 1] != 'u' || Text[I + 2] != 'n' ||
        Text[I + 3] != '=')
      continue;
    kzp::TextBuf<kLabelChars> Found;
    for (UINTN J = I + 4; J < Size && Text[J] != '\r' && Text[J] != '\n'; ++J) Found.Ch(Text[J]);
    CopyLabel(Found, Name);
    *Pos = I + 1;
    return TRUE;
  }
  *Pos = Size;
  return FALSE;
}

}  // namespace kzfw
