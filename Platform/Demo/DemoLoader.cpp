// A stand-in operating-system loader for the `make run` demo disk: says where it was started
// from, waits for a key and returns to the firmware, so every demo boot option can be tried.
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Platform/Firmware/Support/FwSupport.h"

using namespace kzfw;
using kzp::TextBuf;

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  LoadedImage *self = nullptr;
  OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&self));
  TextBuf<320> t;
  t.Ascii("[demo] loader started from ");
  CHAR16 *path = self && self->FilePath ? ConvertDevicePathToText(self->FilePath, TRUE, TRUE) : nullptr;
  if (path) t.Str(path);
  else t.Ascii("(network)");
  FreePool(path);
  Line(t.Get());
  Line(u"[demo] a real operating system would start here; press any key to return to the firmware");
  gST->ConIn->Reset(gST->ConIn, FALSE);
  UINTN index = 0;
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index);
  EFI_INPUT_KEY key{};
  gST->ConIn->ReadKeyStroke(gST->ConIn, &key);
  return EFI_SUCCESS;
}
