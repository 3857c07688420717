/*
 * Switches the console's graphics output either to the largest mode the firmware reports or to
 * exactly 1024x768. Both entry points get the graphics protocol from the console output handle,
 * then query the modes by number from 0 up to MaxMode. They do nothing when that protocol or its
 * mode data is absent.
 */
#include "Kit/VideoMode.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Uefi/GraphicsOutput.h"

namespace {

EFI_GRAPHICS_OUTPUT_PROTOCOL *ConsoleGraphics() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (gST == nullptr || gST->ConsoleOutHandle == nullptr) return nullptr;
  // The status can be ignored because a failed lookup leaves Gop null, which the next line tests.
  HandleProtocol(gST->ConsoleOutHandle, &Gop);
  return Gop != nullptr && Gop->Mode != nullptr ? Gop : nullptr;
}

// Resolution of one mode; FALSE when the query fails. The Info buffer is the caller's to free.
BOOLEAN QueryResolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Mode, UINT32 *Width, UINT32 *Height) {
  UINTN SizeOfInfo = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info)) || Info == nullptr) return FALSE;
  *Width = Info->HorizontalResolution;
  *Height = Info->VerticalResolution;
  FreePool(Info);
  return TRUE;
}

}  // namespace

VOID SelectHighestVideoMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  if (Gop == nullptr) return;
  UINT32 Best = 0, BestWidth = 0, BestHeight = 0;
  BOOLEAN Found = FALSE;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINT32 Width = 0, Height = 0;
    if (!QueryResolution(Gop, Mode, &Width, &Height)) continue;
    // Width decides first and height only breaks ties, so 1920x1080 beats 1600x1200. Among equal
    // resolutions the lowest mode number wins.
    if (!Found || Width > BestWidth || (Width == BestWidth && Height > BestHeight)) {
      Best = Mode;
      BestWidth = Width;
      BestHeight = Height;
      Found = TRUE;
    }
  }
  Gop->SetMode(Gop, Best);
}

// Takes the first exact match; without one, the current mode stays as it is.
VOID Select1024x768VideoMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  if (Gop == nullptr) return;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINT32 Width = 0, Height = 0;
    if (QueryResolution(Gop, Mode, &Width, &Height) && Width == 1024 && Height == 768) {
      Gop->SetMode(Gop, Mode);
      return;
    }
  }
}
