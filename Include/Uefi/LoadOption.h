// EFI_LOAD_OPTION (UEFI 2.x section 3.1.3): the stored form of Boot####, Driver#### and
// SysPrep#### variables and its attribute bits. The fixed head is followed by the NUL-terminated
// CHAR16 description, FilePathListLength bytes of device paths and the optional data.
#pragma once

#include "UefiBase.h"

#define LOAD_OPTION_ACTIVE 0x00000001u
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002u
#define LOAD_OPTION_HIDDEN 0x00000008u
#define LOAD_OPTION_CATEGORY 0x00001F00u
#define LOAD_OPTION_CATEGORY_BOOT 0x00000000u
#define LOAD_OPTION_CATEGORY_APP 0x00000100u

struct KZ_PACKED EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert(sizeof(EFI_LOAD_OPTION) == 6);
KZ_OFFSET_IS(EFI_LOAD_OPTION, FilePathListLength, 4);
#define EFI_LOAD_OPTION_DESCRIPTION_OFFSET 6
