// Component Name 2 protocol (UEFI 2.x section 11.5).
#pragma once

#include "UefiBase.h"

// Lets a driver give readable names for itself and for the devices it manages, in a language the
// caller picks from SupportedLanguages; a null ChildHandle asks for the name of the controller
// itself.
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;  // RFC 4646 codes separated by ';'
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);

KZ_BIND_GUID(EFI_COMPONENT_NAME2_PROTOCOL,
             (EFI_GUID{0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}}));
