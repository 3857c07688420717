// The popup dialogs (`KzPopupDialogProtocol`) over the dialog core's console, shared by the
// firmware service and the host model. ESC answers EFI_ABORTED in all three.
#pragma once

#include "DialogCore.h"

namespace kzp {

inline constexpr UINT16 kPasswordMaxChars = 32;

// Masked entry of at most 32 characters (fewer when maxLength asks). EFI_SUCCESS: *length
// characters in *text (caller frees and wipes), *text NULL when nothing was typed.
EFI_STATUS PopupPasswordEntry(const DialogConsole &con, const CHAR16 *title, const CHAR16 *prompt, UINT16 maxLength,
                              UINT16 *length, CHAR16 **text);

// Lines and one button; EFI_SUCCESS once the button is taken.
EFI_STATUS PopupMessage(const DialogConsole &con, const CHAR16 *title, UINTN count, const CHAR16 *const *lines,
                        const CHAR16 *button);

// Plain entry starting from initial (may be NULL). EFI_SUCCESS: *text is a new buffer from
// con.Alloc (caller frees), an empty string when the field was left empty.
EFI_STATUS PopupTextInput(const DialogConsole &con, const CHAR16 *title, const CHAR16 *prompt, UINT16 maxLength,
                          const CHAR16 *initial, CHAR16 **text);

}  // namespace kzp
