// The dialog tables' entry points over the dialog core, one set for both worlds. Session is the
// world's console for one call: default-constructible, restores the caller's console when it
// goes, and hands out the core's console through Con(). Arguments the core does not use are the
// ones the tables reserve or fix.
#pragma once

#include "ConsoleDialog.h"
#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"
#include "PopupCore.h"

namespace kzp {

template <class Session> struct DialogEntries {
  static EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *, DialogLineList HeaderLines,
                                          DialogOptionList Items, BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16,
                                          UINT64 *Selection, BOOLEAN, BOOLEAN) {
    Session s;
    return RunOptionList(s.Con(), OptionListRequest(Title, HeaderLines, Items, ClearScreen != 0, Cancellable != 0),
                         Selection);
  }

  static EFI_STATUS EFIAPI ShowTextInput(const CHAR16 *Title, UINTN, DialogLineList Lines, UINTN Masked,
                                         UINT16 MaxChars, UINT16 *Length, CHAR16 **Text) {
    Session s;
    return RunTextInput(s.Con(), Title, Lines, Masked != 0, MaxChars, Length, Text);
  }

  static EFI_STATUS EFIAPI ShowHotkeyMenu(const CHAR16 *Title, VOID *, VOID *, DialogOptionList Items,
                                          const UINT16 *Hotkeys, BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16,
                                          UINT64 *Selection, BOOLEAN, BOOLEAN) {
    Session s;
    return RunOptionList(s.Con(), HotkeyMenuRequest(Title, Items, Hotkeys, ClearScreen != 0, Cancellable != 0),
                         Selection);
  }

  static EFI_STATUS EFIAPI PasswordEntry(const CHAR16 *Title, UINTN, const CHAR16 *const *Prompts, UINTN,
                                         UINT16 MaxLength, UINT16 *Length, CHAR16 **Text) {
    Session s;
    return PopupPasswordEntry(s.Con(), Title, Prompts ? Prompts[0] : nullptr, MaxLength, Length, Text);
  }

  static EFI_STATUS EFIAPI Message(const CHAR16 *Title, UINTN LineCount, const CHAR16 *const *Lines, UINTN,
                                   const CHAR16 *ButtonText, UINTN, UINTN) {
    Session s;
    return PopupMessage(s.Con(), Title, LineCount, Lines, ButtonText);
  }

  static EFI_STATUS EFIAPI TextInput(const CHAR16 *Title, const CHAR16 *Prompt, UINT16 MaxLength,
                                     const CHAR16 *InitialText, CHAR16 **Text) {
    Session s;
    return PopupTextInput(s.Con(), Title, Prompt, MaxLength, InitialText, Text);
  }

  // The list service: the three slots we serve, the others NULL.
  static KzDialogProtocol DialogTable() {
    KzDialogProtocol table{};
    table.ShowOptionList = ShowOptionList;
    table.ShowTextInput = ShowTextInput;
    table.ShowHotkeyMenu = ShowHotkeyMenu;
    return table;
  }

  static KzPopupDialogProtocol PopupTable() { return {PasswordEntry, Message, TextInput}; }
};

}  // namespace kzp
