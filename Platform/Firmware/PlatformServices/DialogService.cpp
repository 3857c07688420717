// The text-mode dialog service: the dialog core drawn with Simple Text Output and read with
// Simple Text Input Ex.
#include "DialogService.h"

#include "Platform/Common/DialogCore.h"
#include "Platform/Common/PopupCore.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/SimpleText.h"

namespace kzfw {

KzPlatformBenchProtocol gPlatformBench;

namespace {

struct ConsoleState {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx;
  INT32 StartMode;
  EFI_EVENT Tick;
  bool Drawn;
};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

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

kzp::KeyRead ReadKey(void *ctx, EFI_INPUT_KEY *key) {
  auto *st = static_cast<ConsoleState *>(ctx);
  for (;;) {
    // A mode switch under an open dialog means its layout is stale.
    if (Out()->Mode->Mode != st->StartMode) {
      st->StartMode = Out()->Mode->Mode;
      return kzp::KeyRead::Redraw;
    }
    EFI_STATUS s;
    if (st->InEx) {
      EFI_KEY_DATA data{};
      s = st->InEx->ReadKeyStrokeEx(st->InEx, &data);
      if (s == EFI_SUCCESS) {
        *key = data.Key;
        if (key->ScanCode == SCAN_NULL && key->UnicodeChar == CHAR_NULL) continue;  // a bare shift key
        return kzp::KeyRead::Key;
      }
    } else {
      s = gST->ConIn->ReadKeyStroke(gST->ConIn, key);
      if (s == EFI_SUCCESS) return kzp::KeyRead::Key;
    }
    if (s != EFI_NOT_READY) return kzp::KeyRead::Failed;
    // The list is drawn once the dialog first waits for a key.
    if (!st->Drawn) {
      st->Drawn = true;
      gPlatformBench.LastListDrawnTsc = Tsc();
    }
    EFI_EVENT events[2] = {st->InEx ? st->InEx->WaitForKeyEx : gST->ConIn->WaitForKey, st->Tick};
    UINTN n = st->Tick ? 2 : 1, index = 0;
    if (st->Tick) gBS->SetTimer(st->Tick, TimerRelative, 5000000);
    if (gBS->WaitForEvent(n, events, &index) != EFI_SUCCESS) return kzp::KeyRead::Failed;
  }
}

void *Alloc(void *, UINTN size) { return Pool(size); }
void Free(void *, void *p) { PoolFree(p); }

// One console per call; the caller's attribute and cursor come back afterwards.
struct Session {
  ConsoleState State{};
  kzp::DialogConsole Con{};
  INT32 SavedAttr;
  BOOLEAN SavedCursor;
  Session() {
    State.StartMode = Out()->Mode->Mode;
    VOID *inEx = nullptr;
    if (OnHandle(gST->ConsoleInHandle, kTextInputExGuid, &inEx) == EFI_SUCCESS) State.InEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(inEx);
    gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &State.Tick);
    Con = {&State, Size, Attr, Write, Clear, Cursor, ReadKey, Alloc, Free};
    SavedAttr = Out()->Mode->Attribute;
    SavedCursor = Out()->Mode->CursorVisible;
  }
  ~Session() {
    if (State.Tick) gBS->CloseEvent(State.Tick);
    Out()->SetAttribute(Out(), static_cast<UINTN>(SavedAttr));
    Out()->EnableCursor(Out(), SavedCursor);
  }
};

EFI_STATUS EFIAPI ShowOptionList(const CHAR16 *Title, VOID *, DialogLineList HeaderLines, DialogOptionList Items,
                                 BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16, UINT64 *Selection, BOOLEAN,
                                 BOOLEAN) {
  Session s;
  kzp::ListRequest req = kzp::OptionListRequest(Title, HeaderLines, Items, ClearScreen != 0, Cancellable != 0);
  return kzp::RunOptionList(s.Con, req, Selection);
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
  kzp::ListRequest req = kzp::HotkeyMenuRequest(Title, Items, Hotkeys, ClearScreen != 0, Cancellable != 0);
  return kzp::RunOptionList(s.Con, req, Selection);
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

EFI_STATUS ShowList(const CHAR16 *Title, DialogLineList Lines, DialogOptionList Items, UINT64 *Selection) {
  Session s;
  kzp::ListRequest req = kzp::OptionListRequest(Title, Lines, Items, true, true);
  return kzp::RunOptionList(s.Con, req, Selection);
}

VOID InitDialogService(KzDialogProtocol *table) {
  *table = {};
  table->ShowOptionList = ShowOptionList;
  table->ShowTextInput = ShowTextInput;
  table->ShowHotkeyMenu = ShowHotkeyMenu;
}

VOID InitPopupDialogService(KzPopupDialogProtocol *table) {
  *table = {PopupPasswordEntry, PopupMessage, PopupTextInput};
}

}  // namespace kzfw
