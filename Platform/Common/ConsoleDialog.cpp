/*
 * Backs the dialog core's console callbacks with the firmware's text output, key input and
 * boot-services pool. The ConsoleSession constructor fills Con_ with these functions and the
 * address of its own State_, which comes back to them as ctx, so Con() is usable only while the
 * session lives. State_ also carries what changes during a dialog: the last seen text mode and
 * whether the first wait has happened. The destructor puts back the attribute and cursor
 * visibility saved at construction.
 */
#include "ConsoleDialog.h"

namespace kzp {
namespace {

using State = ConsoleSession::State;

State *Of(void *ctx) { return static_cast<State *>(ctx); }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out(void *ctx) { return Of(ctx)->St->ConOut; }

void Size(void *ctx, UINTN *cols, UINTN *rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o = Out(ctx);
  if (o->QueryMode(o, static_cast<UINTN>(o->Mode->Mode), cols, rows) != EFI_SUCCESS) {
    *cols = 80;
    *rows = 25;
  }
}
// Each console call costs an escape sequence on a serial terminal: an attribute already set
// and a cursor already in place are left alone.
void Attr(void *ctx, UINTN attr) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o = Out(ctx);
  if (static_cast<UINTN>(o->Mode->Attribute) == attr) return;
  o->SetAttribute(o, attr);
}
void Write(void *ctx, UINTN col, UINTN row, const CHAR16 *text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o = Out(ctx);
  if (static_cast<UINTN>(o->Mode->CursorColumn) != col || static_cast<UINTN>(o->Mode->CursorRow) != row)
    o->SetCursorPosition(o, col, row);
  o->OutputString(o, text);
}
void Clear(void *ctx) { Out(ctx)->ClearScreen(Out(ctx)); }
void Cursor(void *ctx, bool visible, UINTN col, UINTN row) {
  if (visible) Out(ctx)->SetCursorPosition(Out(ctx), col, row);
  Out(ctx)->EnableCursor(Out(ctx), visible ? TRUE : FALSE);
}

// Polls before it waits: each pass checks the mode, then tries a read, and blocks only when no key
// is pending.
KeyRead ReadKey(void *ctx, EFI_INPUT_KEY *key) {
  State *st = Of(ctx);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = st->St->ConIn;
  for (;;) {
    // A mode switch under an open dialog means its layout is stale.
    if (Out(ctx)->Mode->Mode != st->StartMode) {
      // The new mode becomes the reference, so one switch yields one Redraw.
      st->StartMode = Out(ctx)->Mode->Mode;
      return KeyRead::Redraw;
    }
    EFI_STATUS s;
    if (st->InEx) {
      EFI_KEY_DATA data{};
      s = st->InEx->ReadKeyStrokeEx(st->InEx, &data);
      if (s == EFI_SUCCESS) {
        *key = data.Key;
        if (key->ScanCode == SCAN_NULL && key->UnicodeChar == CHAR_NULL) continue;  // a bare shift key
        return KeyRead::Key;
      }
    } else {
      s = in->ReadKeyStroke(in, key);
      if (s == EFI_SUCCESS) return KeyRead::Key;
    }
    // EFI_NOT_READY only means that no key is pending; other errors end the dialog instead of
    // spinning here.
    if (s != EFI_NOT_READY) return KeyRead::Failed;
    // Reached once a read finds no key, so keys queued earlier are handed out before FirstWait
    // runs.
    if (!st->Drawn) {
      st->Drawn = true;
      if (st->FirstWait) st->FirstWait();
    }
    EFI_EVENT events[2] = {st->InEx ? st->InEx->WaitForKeyEx : in->WaitForKey, st->Tick};
    UINTN n = st->Tick ? 2 : 1, index = 0;
    // The timer is one-shot and is armed again before each wait: 5,000,000 units of 100 ns make
    // 0.5 s. When it fires, the next pass checks the mode and, with no key pending, waits again.
    if (st->Tick) st->St->BootServices->SetTimer(st->Tick, TimerRelative, 5000000);
    if (st->St->BootServices->WaitForEvent(n, events, &index) != EFI_SUCCESS) return KeyRead::Failed;
  }
}

void *Alloc(void *ctx, UINTN size) {
  VOID *p = nullptr;
  return Of(ctx)->St->BootServices->AllocatePool(EfiBootServicesData, size, &p) == EFI_SUCCESS ? p : nullptr;
}
void Free(void *ctx, void *p) {
  if (p) Of(ctx)->St->BootServices->FreePool(p);
}

}  // namespace

ConsoleSession::ConsoleSession(EFI_SYSTEM_TABLE *st, const ConsoleOptions &options) {
  State_.St = st;
  State_.StartMode = st->ConOut->Mode->Mode;
  State_.FirstWait = options.FirstWait;
  if (options.InputEx) {
    VOID *inEx = nullptr;
    EFI_GUID guid = ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value;
    // On failure InEx stays NULL and ReadKey falls back to ConIn.
    if (st->BootServices->HandleProtocol(st->ConsoleInHandle, &guid, &inEx) == EFI_SUCCESS)
      State_.InEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(inEx);
  }
  if (options.PollMode) st->BootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &State_.Tick);
  Con_ = {&State_, Size, Attr, Write, Clear, Cursor, ReadKey, Alloc, Free};
  SavedAttr_ = st->ConOut->Mode->Attribute;
  SavedCursor_ = st->ConOut->Mode->CursorVisible;
}

ConsoleSession::~ConsoleSession() {
  if (State_.Tick) State_.St->BootServices->CloseEvent(State_.Tick);
  State_.St->ConOut->SetAttribute(State_.St->ConOut, static_cast<UINTN>(SavedAttr_));
  State_.St->ConOut->EnableCursor(State_.St->ConOut, SavedCursor_);
}

}  // namespace kzp
