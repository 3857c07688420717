// libFuzzer target: the launcher's MANIFEST.TXT and settings text from random bytes. Every entry
// comes from one line and its GUID prints back as the line's first 36 characters; names stay
// within their buffers and on one line; the prompt's seconds stay bounded.
//
// Input: byte 0 and 1 give where the manifest ends (modulo the size); the rest of the bytes
// are the configuration file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Platform/Common/Text.h"
#include "Platform/Firmware/Launcher/LauncherFiles.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

UINTN Length(const CHAR16 (&S)[kzfw::kLabelChars]) {
  UINTN N = 0;
  while (N < kzfw::kLabelChars && S[N] != 0) ++N;
  Check(N < kzfw::kLabelChars);
  return N;
}

char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  const size_t Cut = (Data[0] | (Data[1] << 8)) % (Size - 1);
  // Exact-size copies, so any read past the text is caught.
  std::vector<uint8_t> Manifest(Data + 2, Data + 2 + Cut), Config(Data + 2 + Cut, Data + Size);
  uint8_t *M = static_cast<uint8_t *>(malloc(Manifest.size() + 1));
  uint8_t *C = static_cast<uint8_t *>(malloc(Config.size() + 1));
  if (!Manifest.empty()) memcpy(M, Manifest.data(), Manifest.size());
  if (!Config.empty()) memcpy(C, Config.data(), Config.size());

  for (UINTN Pos = 0; Pos < Manifest.size();) {
    const UINTN Line = Pos;
    EFI_GUID File;
    CHAR16 Label[kzfw::kLabelChars];
    const BOOLEAN Entry = kzfw::NextManifestLine(M, Manifest.size(), &Pos, &File, Label);
    Check(Pos > Line && Pos <= Manifest.size());
    if (!Entry) continue;
    // One line: no LF before Pos, and the GUID as the line wrote it.
    for (UINTN I = Line; I + 1 < Pos; ++I) Check(M[I] != '\n');
    kzp::TextBuf<40> Back;
    Back.Guid(File);
    for (UINTN I = 0; I < 36; ++I) Check(Upper(static_cast<char>(M[Line + I])) == static_cast<char>(Back.Buf[I]));
    const UINTN N = Length(Label);
    for (UINTN I = 0; I < N; ++I) Check(Label[I] == M[Line + 37 + I]);
  }

  const UINTN Seconds = kzfw::PromptSeconds(C, Config.size(), 5);
  Check(Seconds < 1000000);
  UINTN Runs = 0;
  CHAR16 Name[kzfw::kLabelChars];
  for (UINTN Pos = 0, Last = 0; kzfw::NextRunName(C, Config.size(), &Pos, Name); Last = Pos) {
    Check(Pos > Last && Pos <= Config.size() && (Pos == 1 || C[Pos - 2] == '\n'));
    const UINTN N = Length(Name);
    for (UINTN I = 0; I < N; ++I) Check(Name[I] != '\r' && Name[I] != '\n' && Name[I] == C[Pos + 3 + I]);
    Check(++Runs <= Config.size());
  }
  free(M);
  free(C);
  return 0;
}
