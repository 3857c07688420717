/*
 * Serves the three popups by turning each into one run of the dialog core, a text input or an
 * option list, on the caller's console. Prompts and lines are wrapped as NULL-terminated lists of
 * item addresses, and these have to stay alive until that run returns. A cancelled run comes back
 * with the core's own status and is translated on the way out.
 */
#include "PopupCore.h"

#include "Text.h"

namespace kzp {
namespace {

// The core's other results, success and failures alike, pass through unchanged.
EFI_STATUS Answer(EFI_STATUS s) { return s == kDialogCancelled ? EFI_ABORTED : s; }

// The prompt as the dialog's one line (NULL-terminated list); an absent prompt shows none.
struct PromptLines {
  DialogLineItem Item{};
  const DialogLineItem *List[2] = {nullptr, nullptr};
  explicit PromptLines(const CHAR16 *prompt) {
    if (!prompt) return;
    Item.Kind = DIALOG_LINE_ORDINARY;
    Item.Text = prompt;
    // This points into the object itself, so a copy would still refer to the original's Item.
    List[0] = &Item;
  }
};

}  // namespace

EFI_STATUS PopupPasswordEntry(const DialogConsole &con, const CHAR16 *title, const CHAR16 *prompt, UINT16 maxLength,
                              UINT16 *length, CHAR16 **text) {
  if (!length || !text) return EFI_INVALID_PARAMETER;
  *length = 0;
  *text = nullptr;
  // A maxLength of 0 or above 32 gives 32, while 8 stays 8.
  UINT16 max = maxLength && maxLength < kPasswordMaxChars ? maxLength : kPasswordMaxChars;
  PromptLines p(prompt);
  return Answer(RunTextInput(con, title, p.List, true, max, length, text));
}

EFI_STATUS PopupMessage(const DialogConsole &con, const CHAR16 *title, UINTN count, const CHAR16 *const *lines,
                        const CHAR16 *button) {
  if (count && !lines) return EFI_INVALID_PARAMETER;
  if (count > 0xFFFF) return EFI_INVALID_PARAMETER;
  // One block: the items, then the NULL-ended list of their addresses.
  UINTN itemsBytes = count * sizeof(DialogLineItem);
  // The last 8 bytes cover the gap before the list: 39 bytes of items would put it at 40.
  auto *block = static_cast<UINT8 *>(con.Alloc(con.Ctx, itemsBytes + (count + 1) * sizeof(void *) + 8));
  if (!block) return EFI_OUT_OF_RESOURCES;
  auto *items = reinterpret_cast<DialogLineItem *>(block);
  // The address list starts on an 8-byte boundary after the packed items.
  UINTN listAt = (itemsBytes + 7) & ~UINTN(7);
  auto **list = reinterpret_cast<const DialogLineItem **>(block + listAt);
  for (UINTN i = 0; i < count; ++i) {
    items[i] = {};
    items[i].Kind = DIALOG_LINE_ORDINARY;
    items[i].Text = lines[i] ? lines[i] : u"";
    list[i] = &items[i];
  }
  list[count] = nullptr;
  DialogOptionItem ok{button ? button : u"OK", 0};
  const DialogOptionItem *buttons[2] = {&ok, nullptr};
  UINT64 chosen = 0;
  EFI_STATUS s = RunOptionList(con, OptionListRequest(title, list, buttons, true, true), &chosen);
  con.Free(con.Ctx, block);
  return Answer(s);
}

EFI_STATUS PopupTextInput(const DialogConsole &con, const CHAR16 *title, const CHAR16 *prompt, UINT16 maxLength,
                          const CHAR16 *initial, CHAR16 **text) {
  if (!text) return EFI_INVALID_PARAMETER;
  *text = nullptr;
  PromptLines p(prompt);
  UINT16 len = 0;
  CHAR16 *typed = nullptr;
  EFI_STATUS s = RunTextInput(con, title, p.List, false, maxLength, &len, &typed, initial);
  if (s != EFI_SUCCESS) return Answer(s);
  // Success without a buffer means an empty field; the caller still gets a string to free.
  if (!typed) {
    typed = static_cast<CHAR16 *>(con.Alloc(con.Ctx, sizeof(CHAR16)));
    if (!typed) return EFI_OUT_OF_RESOURCES;
    typed[0] = 0;
  }
  *text = typed;
  return EFI_SUCCESS;
}

}  // namespace kzp
