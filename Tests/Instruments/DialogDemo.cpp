// Test application for the dialog service: a short option list, or with load option "t" / "p"
// a line editor (plain / masked), "h" a hotkey menu, or "k" a key echo. Results go to the console as markers.
#include "Platform/Firmware/PlatformServices/DialogService.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/SimpleText.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

DialogOptionItem gItems[] = {
    {u"Alpha", 0x11}, {u"Bravo", 0x22}, {u"Charlie", 0x33}, {u"Delta", 0x44}, {u"Echo", 0x55},
};

DialogLineItem MakeLine(UINT8 kind, const CHAR16 *text) {
  DialogLineItem l{};
  l.Kind = kind;
  Copy(reinterpret_cast<UINT8 *>(&l) + 5, &text, sizeof text);
  return l;
}

// Echoes keys until 'x', so tests can check what each terminal sequence arrives as.
EFI_STATUS EchoKeys() {
  Line(u"[kz] key echo ready");
  for (;;) {
    EFI_INPUT_KEY key{};
    UINTN index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index);
    if (gST->ConIn->ReadKeyStroke(gST->ConIn, &key) != EFI_SUCCESS) continue;
    TextBuf<80> t;
    t.Ascii("[kz] key scan=0x").Hex(key.ScanCode, 2).Ascii(" char=0x").Hex(key.UnicodeChar, 2);
    Line(t.Get());
    if (key.ScanCode == SCAN_NULL && key.UnicodeChar == u'x') return EFI_SUCCESS;
  }
}

EFI_STATUS Demo(const DialogTable *dlg, char mode) {
  if (mode == 'k') return EchoKeys();
  DialogLineItem head = MakeLine(0, u"Choose one of the test items");
  DialogLineItem hint = MakeLine(1, u"The chosen value is printed after the dialog");
  DialogLineItem *lines[] = {&head, &hint, nullptr};
  TextBuf<160> t;
  if (mode == 't' || mode == 'p') {
    UINT16 len = 0;
    CHAR16 *text = nullptr;
    EFI_STATUS s =
        dlg->ShowTextInput(mode == 'p' ? u"Enter Password" : u"Enter Text", 0, lines, mode == 'p', 16, &len, &text);
    t.Ascii("[kz] typed ");
    // A password is never shown, not even to the test.
    if (s == EFI_SUCCESS && mode == 't') t.Str(text ? text : u"").Ch(u' ');
    t.Ascii("len=").Dec(len).Ascii(" status=0x").Hex(s);
    if (text) {
      for (UINT16 i = 0; i < len; ++i) text[i] = 0;
      PoolFree(text);
    }
    Line(t.Get());
    return s;
  }
  DialogOptionItem *items[] = {&gItems[0], &gItems[1], &gItems[2], &gItems[3], &gItems[4], nullptr};
  UINT64 selection = 0;
  EFI_STATUS s;
  if (mode == 'h') {
    // The Startup Menu's way of calling: function-key hotkeys, EFI_ABORTED means call again.
    UINT16 hotkeys[] = {0, SCAN_F1, SCAN_F10, SCAN_F11, SCAN_F12};
    do {
      s = dlg->ShowHotkeyMenu(u"Hotkey Demo", nullptr, nullptr, items, hotkeys, TRUE, TRUE, 0, &selection, FALSE,
                              FALSE);
    } while (s == EFI_ABORTED);
  } else {
    s = dlg->ShowOptionList(u"Dialog Demo", nullptr, lines, items, TRUE, TRUE, 0, &selection, FALSE, FALSE);
  }
  if (s == EFI_SUCCESS) t.Ascii("[kz] chosen 0x").Hex(selection);
  else t.Ascii("[kz] chosen none status=0x").Hex(s);
  Line(t.Get());
  return s;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  VOID *p = nullptr;
  if (Locate(kDialogProtocolGuid, &p) != EFI_SUCCESS) {
    Line(u"[kz] dialog service absent");
    return EFI_NOT_FOUND;
  }
  char mode = 0;
  LoadedImage *li = nullptr;
  if (OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&li)) == EFI_SUCCESS) {
    // Shows what the starter handed over, so tests can check the load options of a start.
    TextBuf<160> t;
    t.Ascii("[kz] load options size=").Dec(li->LoadOptions ? li->LoadOptionsSize : 0).Ascii(" bytes=");
    const auto *opt = static_cast<const UINT8 *>(li->LoadOptions);
    for (UINT32 i = 0; opt && i < li->LoadOptionsSize && i < 16; ++i) t.Hex(opt[i], 2);
    Line(t.Get());
    if (opt && li->LoadOptionsSize >= 1) mode = static_cast<char>(opt[0]);
    // Applications find their siblings through the device they came from: it must be the volume.
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    TextBuf<160> d;
    d.Ascii("[kz] loaded from ");
    if (OnHandle(li->DeviceHandle, kDevicePathGuid, reinterpret_cast<VOID **>(&dp)) == EFI_SUCCESS &&
        dp->Type == MEDIA_DEVICE_PATH && dp->SubType == kMediaFvSubtype) {
      EFI_GUID g;
      Copy(&g, reinterpret_cast<const UINT8 *>(dp) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof g);
      d.Ascii("Fv(").Guid(g).Ch(u')');
    } else {
      d.Ascii("another device");
    }
    Line(d.Get());
  }
  return Demo(static_cast<const DialogTable *>(p), mode);
}
