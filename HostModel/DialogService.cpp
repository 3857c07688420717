// The host model's dialog service: kzp's dialog core over the machine's console, through the
// same console code as the firmware's service. Keys come from plain Simple Text Input and no
// timer runs, so a scenario whose keys run out ends as a hang instead of polling for ever.
#include "HostDialog.h"

#include "Platform/Common/ConsoleDialog.h"
#include "Platform/Common/PopupCore.h"

namespace kzhost {
namespace {

struct Session : kzp::ConsoleSession {
  Session() : kzp::ConsoleSession(Machine::Current().SystemTable(), {false, false, nullptr}) {}
};

EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *, DialogLineList HeaderLines, DialogOptionList Items,
                                 BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16, UINT64 *Selection, BOOLEAN,
                                 BOOLEAN) {
  Session s;
  return kzp::RunOptionList(
      s.Con(), kzp::OptionListRequest(Title, HeaderLines, Items, ClearScreen != 0, Cancellable != 0), Selection);
}

EFI_STATUS EFIAPI ShowTextInput(const CHAR16 *Title, UINTN, DialogLineList Lines, UINTN Masked, UINT16 MaxChars,
                                UINT16 *Length, CHAR16 **Text) {
  Session s;
  return kzp::RunTextInput(s.Con(), Title, Lines, Masked != 0, MaxChars, Length, Text);
}

EFI_STATUS EFIAPI ShowHotkeyMenu(const CHAR16 *Title, VOID *, VOID *, DialogOptionList Items, const UINT16 *Hotkeys,
                                 BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16, UINT64 *Selection, BOOLEAN,
                                 BOOLEAN) {
  Session s;
  return kzp::RunOptionList(s.Con(), kzp::HotkeyMenuRequest(Title, Items, Hotkeys, ClearScreen != 0, Cancellable != 0),
                            Selection);
}

EFI_STATUS EFIAPI PopupPasswordEntry(const CHAR16 *Title, UINTN, const CHAR16 *const *Prompts, UINTN, UINT16 MaxLength,
                                     UINT16 *Length, CHAR16 **Text) {
  Session s;
  return kzp::PopupPasswordEntry(s.Con(), Title, Prompts ? Prompts[0] : nullptr, MaxLength, Length, Text);
}

EFI_STATUS EFIAPI PopupMessage(const CHAR16 *Title, UINTN LineCount, const CHAR16 *const *Lines, UINTN,
                               const CHAR16 *ButtonText, UINTN, UINTN) {
  Session s;
  return kzp::PopupMessage(s.Con(), Title, LineCount, Lines, ButtonText);
}

EFI_STATUS EFIAPI PopupTextInput(const CHAR16 *Title, const CHAR16 *Prompt, UINT16 MaxLength, const CHAR16 *InitialText,
                                 CHAR16 **Text) {
  Session s;
  return kzp::PopupTextInput(s.Con(), Title, Prompt, MaxLength, InitialText, Text);
}

}  // namespace

KzDialogProtocol *ProvideDialogService(Machine &m) {
  KzDialogProtocol table{};
  table.ShowOptionList = ShowOptionList;
  table.ShowTextInput = ShowTextInput;
  table.ShowHotkeyMenu = ShowHotkeyMenu;
  return m.ProvideService(table);
}

KzPopupDialogProtocol *ProvidePopupDialogService(Machine &m) {
  return m.ProvideService(KzPopupDialogProtocol{PopupPasswordEntry, PopupMessage, PopupTextInput});
}

}  // namespace kzhost
