// The launcher's inputs as text: "<file GUID> <name>" lines of \KZ\FV\MANIFEST.TXT (the
// volume's table of contents) and the "timeout=" and "run=" lines of its settings variable.
// Pure functions over the bytes read, so that the host build can run them on any bytes.
#pragma once

#include "Uefi/UefiBase.h"

namespace kzfw {

inline constexpr UINTN kLabelChars = 40;

// The settings variable: ASCII lines, NV|BS (written offline into the store, never by an OS).
inline constexpr CHAR16 kLauncherSettingsName[] = u"KzLauncherSettings";
inline constexpr EFI_GUID kLauncherSettingsGuid = {
    0x5E2A8C17, 0x3B6D, 0x4F02, {0x9A, 0x41, 0xC8, 0x7E, 0x15, 0xD3, 0x6B, 0x90}};
inline constexpr UINT32 kLauncherSettingsAttributes = 0x3;

// The manifest line at *Pos (it ends at LF; trailing CR and blanks do not count): TRUE with its
// GUID and its name, cut to kLabelChars - 1 characters, when it has both; FALSE for a line to
// skip. *Pos moves past the line, so it reaches Size after the last one.
BOOLEAN NextManifestLine(const UINT8 *Text, UINTN Size, UINTN *Pos, EFI_GUID *File, CHAR16 (&Label)[kLabelChars]);

// The value of the first "timeout=" in the text, or Default when it has none or no digits follow.
UINTN PromptSeconds(const UINT8 *Text, UINTN Size, UINTN Default);

// The next "run=<name>" at the start of a line from *Pos on: TRUE with the name (to the line's
// end, cut to kLabelChars - 1 characters) and *Pos past that line start; FALSE after the last.
BOOLEAN NextRunName(const UINT8 *Text, UINTN Size, UINTN *Pos, CHAR16 (&Name)[kLabelChars]);

}  // namespace kzfw
