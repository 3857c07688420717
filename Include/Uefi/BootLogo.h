// EDK II Boot Logo protocol: the platform is told where the logo is, or with a null BltBuffer
// that it is no longer on the screen.
#pragma once

#include "GraphicsOutput.h"
#include "UefiBase.h"

struct EFI_BOOT_LOGO_PROTOCOL {
  EFI_STATUS(EFIAPI *SetBootLogo)(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                  UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);
};
static_assert(sizeof(EFI_BOOT_LOGO_PROTOCOL) == 8);

KZ_BIND_GUID(EFI_BOOT_LOGO_PROTOCOL,
             (EFI_GUID{0xCDEA2BD3, 0xFC25, 0x4C1C, {0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90}}));
