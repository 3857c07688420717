// Graphics modes of the console output device. Stop-gap copies of the Boot Menu's routines,
// kept to the same rules until a shared library carries them.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Uefi/GraphicsOutput.h"

namespace {

// Picks a graphics mode on the console's output device by walking the mode numbers from 0 to
// MaxMode - 1 and asking for the size of each. One entry point takes the largest mode and the
// other looks for exactly 1024 by 768; both do nothing without a graphics protocol.
EFI_GRAPHICS_OUTPUT_PROTOCOL *ConsoleGraphics() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, &Gop))) return nullptr;
  return Gop;
}

BOOLEAN QueryResolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Mode, UINT32 *Width, UINT32 *Height) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info)) || Info == nullptr) return FALSE;
  *Width = Info->HorizontalResolution;
  *Height = Info->VerticalResolution;
  // QueryMode allocates Info and leaves it to the caller to free.
  FreePool(Info);
  return TRUE;
}

}  // namespace

VOID SelectHighestVideoMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  if (Gop == nullptr || Gop->Mode == nullptr) return;
  UINT32 Best = 0, BestWidth = 0, BestHeight = 0;
  BOOLEAN Any = FALSE;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINT32 Width, Height;
    if (!QueryResolution(Gop, Mode, &Width, &Height)) continue;
    // Width decides first, so 1920x1080 beats 1600x1200; height only breaks a tie, and equal sizes
    // keep the lower mode number.
    if (!Any || Width > BestWidth || (Width == BestWidth && Height > BestHeight)) {
      Best = Mode;
      BestWidth = Width;
      BestHeight = Height;
      Any = TRUE;
    }
  }
  Gop->SetMode(Gop, Best);
}

VOID Select1024x768VideoMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  if (Gop == nullptr || Gop->Mode == nullptr) return;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINT32 Width, Height;
    // Without an exact match the current mode stays.
    if (QueryResolution(Gop, Mode, &Width, &Height) && Width == 1024 && Height == 768) {
      Gop->SetMode(Gop, Mode);
      return;
    }
  }
}
