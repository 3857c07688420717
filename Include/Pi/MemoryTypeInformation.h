// EDK II memory type information: one GUID names the variable of next-boot settings, the
// configuration table of current usage and the GUID HOB of the previous settings.
#pragma once

#include "../Uefi/UefiBase.h"

// Arrays of these end with an entry of Type EfiMaxMemoryType (15).
struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
