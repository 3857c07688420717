// Stand-in for an outside firmware application started by file GUID: shows its name and the
// load options it was given, then returns to its starter.
#include "Kit/Kit.h"
#include "Kit/Protocol.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleText.h"

#ifndef KZ_APPLICATION_NAME
#error "KZ_APPLICATION_NAME names the application"
#endif

namespace {

VOID Put(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text)); }

VOID PutHex(UINT32 Value, UINTN Digits) {
  CHAR16 Text[9] = {};
  for (UINTN I = 0; I < Digits; ++I) Text[I] = u"0123456789ABCDEF"[(Value >> (4 * (Digits - 1 - I))) & 0xF];
  Put(Text);
}

VOID PutDecimal(UINT32 Value) {
  CHAR16 Text[11] = {};
  UINTN N = 10;
  do {
    Text[--N] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Put(Text + N);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  HandleProtocol(ImageHandle, &Self);
  UINT32 Size = Self != nullptr && Self->LoadOptions != nullptr ? Self->LoadOptionsSize : 0;
  const UINT8 *Bytes = Size != 0 ? static_cast<const UINT8 *>(Self->LoadOptions) : nullptr;
  Put(u"\r\n" KZ_APPLICATION_NAME u"\r\n[kz] app " KZ_APPLICATION_NAME u" options size=");
  PutDecimal(Size);
  Put(u" bytes=");
  // Long option blocks are shown in part; the size says the rest.
  for (UINT32 I = 0; I < Size && I < 32; ++I) PutHex(Bytes[I], 2);
  Put(u"\r\n");
  return EFI_SUCCESS;
}
