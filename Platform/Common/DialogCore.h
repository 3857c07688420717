// Text-mode dialogs (option list, hotkey menu, line editor) over an abstract console, so the
// same layout and key handling run in firmware and under host tests.
#pragma once

#include "DialogItems.h"
#include "Uefi/SimpleText.h"
#include "Uefi/UefiBase.h"

namespace kzp {

enum class KeyRead { Key, Redraw, Failed };

struct DialogConsole {
  void *Ctx;
  void (*Size)(void *ctx, UINTN *cols, UINTN *rows);
  void (*Attr)(void *ctx, UINTN attr);
  void (*Write)(void *ctx, UINTN col, UINTN row, const CHAR16 *text);
  void (*Clear)(void *ctx);
  void (*Cursor)(void *ctx, bool visible, UINTN col, UINTN row);
  // Blocks for one key. Redraw: the screen changed under the dialog (mode switch).
  KeyRead (*ReadKey)(void *ctx, EFI_INPUT_KEY *key);
  void *(*Alloc)(void *ctx, UINTN size);
  void (*Free)(void *ctx, void *p);
};

// The one "nothing chosen" status of every dialog. EFI_ABORTED is kept for "call me again".
inline constexpr EFI_STATUS kDialogCancelled = EFI_NOT_READY;

inline constexpr UINTN kAttrFrame = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE);
inline constexpr UINTN kAttrTitle = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
inline constexpr UINTN kAttrHint = EFI_TEXT_ATTR(EFI_CYAN, EFI_BLUE);
inline constexpr UINTN kAttrSelected = EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY);
inline constexpr UINTN kAttrInput = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK);

// Scroll state of a list shown in a window of Visible rows.
struct ListView {
  UINTN Count = 0;
  UINTN Visible = 1;
  UINTN Selected = 0;
  UINTN Top = 0;
  void Select(UINTN index);
  void Move(INTN delta);
  void PageUp() { Move(-static_cast<INTN>(Visible)); }
  void PageDown() { Move(static_cast<INTN>(Visible)); }
  void Home() { Select(0); }
  void End() { Select(Count ? Count - 1 : 0); }
};

enum class ListAction { None, Choose, Cancel };
// Applies one key; a hotkey (scan code, 0 none) picks its item and chooses it at once.
ListAction ApplyListKey(ListView &view, const EFI_INPUT_KEY &key, const UINT16 *hotkeys, bool cancellable);

struct ListRequest {
  const CHAR16 *Title;
  const DialogLineItem *const *Lines;    // may be NULL
  const DialogOptionItem *const *Items;  // NULL-terminated
  const UINT16 *Hotkeys;                 // one per item or NULL
  bool ClearScreen;
  bool Cancellable;
  bool RedrawAsks;  // return EFI_ABORTED when the screen changed instead of redrawing
  // Start on the item whose Value equals *selection (a kept choice) instead of the first item.
  bool StartOnSelection;
};

// EFI_SUCCESS and *selection = Value of the chosen item; kDialogCancelled on ESC;
// EFI_ABORTED when RedrawAsks and the screen changed. An empty list shows its title and lines
// until ESC, which then always leaves.
EFI_STATUS RunOptionList(const DialogConsole &con, const ListRequest &req, UINT64 *selection);

// What the dialog table's two list operations ask for, shared by the firmware service and the
// host model. A plain list only hands its selection out: callers pass whatever they hold (the
// Boot Menu 0, itself an option number). The hotkey menu starts on the caller's kept choice,
// which the Startup Menu keeps across its calls.
ListRequest OptionListRequest(const CHAR16 *title, const DialogLineItem *const *lines,
                              const DialogOptionItem *const *items, bool clearScreen, bool cancellable);
ListRequest HotkeyMenuRequest(const CHAR16 *title, const DialogOptionItem *const *items, const UINT16 *hotkeys,
                              bool clearScreen, bool cancellable);

// Line editor. On EFI_SUCCESS *text is a new buffer from con.Alloc (caller frees), or NULL with
// *length 0 when nothing was typed. Masked input echoes '*'; the edit buffer is wiped on every
// path. initial (may be NULL) is the text the field starts with, cut to maxChars.
EFI_STATUS RunTextInput(const DialogConsole &con, const CHAR16 *title, const DialogLineItem *const *lines, bool masked,
                        UINT16 maxChars, UINT16 *length, CHAR16 **text, const CHAR16 *initial = nullptr);

}  // namespace kzp
