// The text-mode dialog service (`KzDialogProtocol`): the table the services driver installs.
// The first flag of the lists asks for a cleared screen, the second allows ESC; a non-zero
// fourth argument of ShowTextInput echoes '*' (password prompts).
#pragma once

#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"

namespace kzfw {

inline constexpr EFI_GUID kDialogProtocolGuid = gKzDialogProtocolGuid;
using DialogTable = KzDialogProtocol;

// Fills the table; the services driver installs it.
VOID InitDialogService(KzDialogProtocol *table);
// The popup dialogs (password entry, message, text input) drawn by the same console code.
VOID InitPopupDialogService(KzPopupDialogProtocol *table);

// What the benchmark reads: the TSC when the last list finished drawing and waited for a key.
struct KzPlatformBenchProtocol {
  UINT64 LastListDrawnTsc;
};
inline constexpr EFI_GUID kPlatformBenchGuid = {
    0x4F1A6C52, 0x7D3B, 0x4E0A, {0x9B, 0x61, 0x2C, 0x8E, 0x55, 0x10, 0xA7, 0x3D}};
extern KzPlatformBenchProtocol gPlatformBench;

}  // namespace kzfw

namespace kzfw {
// A cancellable list on a cleared screen, for the platform's own pickers.
EFI_STATUS ShowList(const CHAR16 *Title, DialogLineList Lines, DialogOptionList Items, UINT64 *Selection);
}  // namespace kzfw
