// For the fuzz targets (one translation unit each): the firmware globals and pool blocks from
// malloc, of exact size so the address sanitizer sees any over-read, counted so a target can
// check that every path frees what it took.
#pragma once

#include <stdlib.h>

#include "Kit/Kit.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

namespace fuzzfake {

inline long gLive;  // pool blocks outstanding

inline EFI_STATUS EFIAPI AllocatePoolFake(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = malloc(Size ? Size : 1);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  ++gLive;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI FreePoolFake(VOID *Buffer) {
  free(Buffer);
  --gLive;
  return EFI_SUCCESS;
}

inline void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace fuzzfake
