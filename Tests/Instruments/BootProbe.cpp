// Test application booted by the Boot Menu: reports what the boot left it (load options,
// BootCurrent, the graphics mode, the short-form cache, ConIn's size) as one console line, then returns, or
// powers off when its load options start with "off".
#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/GraphicsOutput.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

VOID AddVariable(TextBuf<320> &t, const char *label, const CHAR16 *name, const EFI_GUID &guid) {
  UINT8 data[64];
  UINTN size = sizeof data;
  EFI_STATUS s = gRT->GetVariable(name, &guid, nullptr, &size, data);
  t.Ch(u' ').Ascii(label).Ch(u'=');
  if (s == EFI_SUCCESS && size == 2) {
    t.Hex(data[0] | (data[1] << 8), 4);
  } else if (s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL) {
    t.Dec(size).Ascii("bytes");
  } else {
    t.Ascii("none");
  }
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  LoadedImage *self = nullptr;
  OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&self));
  TextBuf<320> t;
  t.Ascii("[probe] started");
  AddVariable(t, "bootcurrent", u"BootCurrent", gEfiGlobalVariableGuid);
  AddVariable(t, "hddp", u"HDDP", gKzHddpVariableGuid);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  t.Ascii(" gop=");
  if (HandleProtocol(gST->ConsoleOutHandle, &gop) == EFI_SUCCESS && gop->Mode && gop->Mode->Info) {
    t.Dec(gop->Mode->Info->HorizontalResolution).Ch(u'x').Dec(gop->Mode->Info->VerticalResolution);
  } else {
    t.Ascii("none");
  }
  const UINT8 *opts = self ? static_cast<const UINT8 *>(self->LoadOptions) : nullptr;
  const UINTN size = self && opts ? self->LoadOptionsSize : 0;
  t.Ascii(" options=");
  for (UINTN i = 0; i < size && i < 48; ++i) {
    if (opts[i] >= 0x21 && opts[i] < 0x7F) t.Ch(opts[i]);
    else t.Ch(u'.');
  }
  t.Ascii(" t=").Dec(NowMs());
  AddVariable(t, "conin", u"ConIn", gEfiGlobalVariableGuid);
  Line(t.Get());
  if (size >= 3 && opts[0] == 'o' && opts[1] == 'f' && opts[2] == 'f') {
    Line(u"[probe] power off");
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_SUCCESS;
}
