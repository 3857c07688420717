// The host model's dialog service: kzp's dialog core over the machine's console.
#include "HostDialog.h"

#include "Platform/Common/DialogCore.h"
#include "Platform/Common/PopupCore.h"
#include "Uefi/SimpleText.h"

namespace kzhost {
namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return Machine::Current().SystemTable()->ConOut; }

struct ConsoleState {
  INT32 StartMode;
};

void Size(void *, UINTN *cols, UINTN *rows) {
  if (Out()->QueryMode(Out(), static_cast<UINTN>(Out()->Mode->Mode), cols, rows) != EFI_SUCCESS) {
    *cols = 80;
    *rows = 25;
  }
}
void Attr(void *, UINTN attr) { Out()->SetAttribute(Out(), attr); }
void Write(void *, UINTN col, UINTN row, const CHAR16 *text) {
  Out()->SetCursorPosition(Out(), col, row);
  Out()->OutputString(Out(), text);
}
void Clear(void *) { Out()->ClearScreen(Out()); }
void Cursor(void *, bool visible, UINTN col, UINTN row) {
  if (visible) Out()->SetCursorPosition(Out(), col, row);
  Out()->EnableCursor(Out(), visible ? TRUE : FALSE);
}

// As the firmware's: a mode switch means a redraw; otherwise wait for the next key.
kzp::KeyRead ReadKey(void *ctx, EFI_INPUT_KEY *key) {
  auto *st = static_cast<ConsoleState *>(ctx);
  EFI_SYSTEM_TABLE *sys = Machine::Current().SystemTable();
  for (;;) {
    if (Out()->Mode->Mode != st->StartMode) {
      st->StartMode = Out()->Mode->Mode;
      return kzp::KeyRead::Redraw;
    }
    EFI_STATUS s = sys->ConIn->ReadKeyStroke(sys->ConIn, key);
    if (s == EFI_SUCCESS) return kzp::KeyRead::Key;
    if (s != EFI_NOT_READY) return kzp::KeyRead::Failed;
    UINTN index = 0;
    if (sys->BootServices->WaitForEvent(1, &sys->ConIn->WaitForKey, &index) != EFI_SUCCESS)
      return kzp::KeyRead::Failed;
  }
}

void *Alloc(void *, UINTN size) {
  VOID *p = nullptr;
  return Machine::Current().BootServices()->AllocatePool(EfiBootServicesData, size, &p) == EFI_SUCCESS ? p : nullptr;
}
void Free(void *, void *p) {
  if (p) Machine::Current().BootServices()->FreePool(p);
}

// One console per call; the caller's attribute and cursor come back afterwards.
struct Session {
  ConsoleState State{};
  kzp::DialogConsole Con{};
  INT32 SavedAttr;
  BOOLEAN SavedCursor;
  Session() {
    State.StartMode = Out()->Mode->Mode;
    Con = {&State, Size, Attr, Write, Clear, Cursor, ReadKey, Alloc, Free};
    SavedAttr = Out()->Mode->Attribute;
    SavedCursor = Out()->Mode->CursorVisible;
  }
  ~Session() {
    Out()->SetAttribute(Out(), static_cast<UINTN>(SavedAttr));
    Out()->EnableCursor(Out(), SavedCursor);
  }
};

EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *, DialogLineList HeaderLines, DialogOptionList Items,
                                 BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16, UINT64 *Selection, BOOLEAN,
                                 BOOLEAN) {
  Session s;
  return kzp::RunOptionList(s.Con, kzp::OptionListRequest(Title, HeaderLines, Items, ClearScreen, Cancellable),
                            Selection);
}

EFI_STATUS EFIAPI ShowTextInput(const CHAR16 *Title, UINTN, DialogLineList Lines, UINTN Masked, UINT16 MaxChars,
                                UINT16 *Length, CHAR16 **Text) {
  Session s;
  return kzp::RunTextInput(s.Con, Title, Lines, Masked != 0, MaxChars, Length, Text);
}

EFI_STATUS EFIAPI ShowHotkeyMenu(const CHAR16 *Title, VOID *, VOID *, DialogOptionList Items, const UINT16 *Hotkeys,
                                 BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16, UINT64 *Selection, BOOLEAN,
                                 BOOLEAN) {
  Session s;
  return kzp::RunOptionList(s.Con, kzp::HotkeyMenuRequest(Title, Items, Hotkeys, ClearScreen, Cancellable),
                            Selection);
}

EFI_STATUS EFIAPI PopupPasswordEntry(const CHAR16 *Title, UINTN, const CHAR16 *const *Prompts, UINTN, UINT16 MaxLength,
                                     UINT16 *Length, CHAR16 **Text) {
  Session s;
  return kzp::PopupPasswordEntry(s.Con, Title, Prompts ? Prompts[0] : nullptr, MaxLength, Length, Text);
}

EFI_STATUS EFIAPI PopupMessage(const CHAR16 *Title, UINTN LineCount, const CHAR16 *const *Lines, UINTN,
                               const CHAR16 *ButtonText, UINTN, UINTN) {
  Session s;
  return kzp::PopupMessage(s.Con, Title, LineCount, Lines, ButtonText);
}

EFI_STATUS EFIAPI PopupTextInput(const CHAR16 *Title, const CHAR16 *Prompt, UINT16 MaxLength,
                                 const CHAR16 *InitialText, CHAR16 **Text) {
  Session s;
  return kzp::PopupTextInput(s.Con, Title, Prompt, MaxLength, InitialText, Text);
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
