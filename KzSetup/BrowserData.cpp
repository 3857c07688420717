// The form browser's pending copy of a buffer store, as a block. The browser trades in
// configuration bodies ("OFFSET=..&WIDTH=..&VALUE=.."); the config routing turns them into
// bytes and back under a header we build for the purpose.
#include "ConfigHeader.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "SetupDriver.h"

namespace {

// Longest body the browser may hand out for our stores (VALUE has two digits per byte).
constexpr UINTN kBodyMax = 0x8000;

// "GUID=<32 hex>&NAME=<4 hex per unit>&PATH=00": its GUID digits are the bytes in memory order.
CHAR16 *NewHeader(const EFI_GUID *Guid, const CHAR16 *Name) {
  const UINTN NameLength = StrnLenS(Name, KZ_CONFIG_NAME_MAX);
  const UINTN Chars = 5 + 32 + 6 + NameLength * 4 + 8 + 1;
  auto *Header = static_cast<CHAR16 *>(AllocateZeroPool(Chars * sizeof(CHAR16)));
  if (Header == nullptr) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  UINTN At = 0;
  auto Put = [&](const char *S) {
    while (*S != 0) Header[At++] = static_cast<CHAR16>(*S++);
  };
  Put("GUID=");
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    Header[At++] = static_cast<CHAR16>(kHex[Bytes[I] >> 4]);
    Header[At++] = static_cast<CHAR16>(kHex[Bytes[I] & 15]);
  }
  Put("&NAME=");
  for (UINTN I = 0; I < NameLength; ++I) {
    for (int Shift = 12; Shift >= 0; Shift -= 4) Header[At++] = static_cast<CHAR16>(kHex[(Name[I] >> Shift) & 15]);
  }
  Put("&PATH=00");
  return Header;
}

EFI_FORM_BROWSER2_PROTOCOL *Browser() {
  EFI_FORM_BROWSER2_PROTOCOL *B = nullptr;
  LocateProtocol(&B);
  return B;
}

}  // namespace

EFI_STATUS GetBrowserData(const EFI_GUID *Guid, const CHAR16 *Name, VOID *Buffer, UINTN Size) {
  EFI_FORM_BROWSER2_PROTOCOL *B = Browser();
  if (B == nullptr || gSetup.HiiConfigRouting == nullptr) return EFI_NOT_FOUND;
  // The size query goes with an empty buffer, not none: OVMF's browser refuses a null one.
  CHAR16 Empty[1] = {0};
  UINTN Chars = 0;
  EFI_STATUS Status = B->BrowserCallback(B, &Chars, Empty, TRUE, Guid, Name);
  if (Status != EFI_BUFFER_TOO_SMALL || Chars == 0 || Chars > kBodyMax) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Body(static_cast<CHAR16 *>(AllocateZeroPool((Chars + 1) * sizeof(CHAR16))));
  if (!Body) return EFI_OUT_OF_RESOURCES;
  UINTN Got = Chars;
  if (EFI_ERROR(B->BrowserCallback(B, &Got, Body.get(), TRUE, Guid, Name)) || Got > Chars) return EFI_NOT_FOUND;
  Body.get()[Chars] = 0;

  PoolPtr<CHAR16> Header(NewHeader(Guid, Name));
  if (!Header) return EFI_OUT_OF_RESOURCES;
  const UINTN RespChars = StrLen(Header.get()) + 1 + StrLen(Body.get()) + 1;
  PoolPtr<CHAR16> Resp(static_cast<CHAR16 *>(AllocateZeroPool(RespChars * sizeof(CHAR16))));
  if (!Resp) return EFI_OUT_OF_RESOURCES;
  StrCpyS(Resp.get(), RespChars, Header.get());
  if (Body.get()[0] != u'&') StrCatS(Resp.get(), RespChars, u"&");
  StrCatS(Resp.get(), RespChars, Body.get());

  // Into a scratch block first, so the caller's buffer is written only on success.
  PoolPtr<UINT8> Block(static_cast<UINT8 *>(AllocateZeroPool(Size)));
  if (!Block) return EFI_OUT_OF_RESOURCES;
  UINTN BlockSize = Size;
  const CHAR16 *Progress = nullptr;
  Status =
      gSetup.HiiConfigRouting->ConfigToBlock(gSetup.HiiConfigRouting, Resp.get(), Block.get(), &BlockSize, &Progress);
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  CopyMem(Buffer, Block.get(), Size);
  return EFI_SUCCESS;
}

EFI_STATUS SetBrowserData(const EFI_GUID *Guid, const CHAR16 *Name, const VOID *Buffer, UINTN Size) {
  EFI_FORM_BROWSER2_PROTOCOL *B = Browser();
  if (B == nullptr || gSetup.HiiConfigRouting == nullptr) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> Header(NewHeader(Guid, Name));
  if (!Header) return EFI_OUT_OF_RESOURCES;
  const UINTN RequestChars = StrLen(Header.get()) + 40;
  PoolPtr<CHAR16> Request(static_cast<CHAR16 *>(AllocateZeroPool(RequestChars * sizeof(CHAR16))));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  UnicodeSPrint(Request.get(), RequestChars * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%x", Header.get(),
                static_cast<UINT32>(Size));

  PoolPtr<CHAR16> Resp;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = gSetup.HiiConfigRouting->BlockToConfig(
      gSetup.HiiConfigRouting, Request.get(), static_cast<const UINT8 *>(Buffer), Size, Resp.out(), &Progress);
  if (EFI_ERROR(Status) || !Resp) return EFI_NOT_FOUND;
  // The browser takes the body, after the header and its '&'.
  CHAR16 *Body = StrStr(Resp.get(), u"&OFFSET=");
  if (Body == nullptr) return EFI_NOT_FOUND;
  ++Body;
  UINTN Chars = StrLen(Body) + 1;
  return EFI_ERROR(B->BrowserCallback(B, &Chars, Body, FALSE, Guid, Name)) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
