// Legacy Region 2 protocol (PI 1.x volume 5): decode and write-lock control of the
// 0xC0000-0xFFFFF shadow region.
#pragma once

#include "../Uefi/UefiBase.h"

// Describes and controls how ranges of the legacy shadow region are decoded and whether they can
// be written. Code that changes shadowed contents makes the range writable with UnLock, writes,
// then closes it with Lock or BootLock. GetInfo reports the current state as descriptors carrying
// these values.
enum EFI_LEGACY_REGION_ATTRIBUTE : UINT32 {
  LegacyRegionDecoded,
  LegacyRegionNotDecoded,
  LegacyRegionWriteEnabled,
  LegacyRegionWriteDisabled,
  LegacyRegionBootLocked,
  LegacyRegionNotLocked
};

struct EFI_LEGACY_REGION_DESCRIPTOR {
  UINT32 Start;
  UINT32 Length;
  // Holds one value, so decoding, write access and boot lock of the same range need separate
  // descriptors.
  EFI_LEGACY_REGION_ATTRIBUTE Attribute;
  UINT32 Granularity;
};
static_assert(sizeof(EFI_LEGACY_REGION_DESCRIPTOR) == 16);

struct EFI_LEGACY_REGION2_PROTOCOL {
  // Granularity is an output: the hardware may affect more or fewer bytes than Length.
  EFI_STATUS(EFIAPI *Decode)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity,
                             BOOLEAN *On);
  EFI_STATUS(EFIAPI *Lock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS(EFIAPI *BootLock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS(EFIAPI *UnLock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS(EFIAPI *GetInfo)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 *DescriptorCount,
                              EFI_LEGACY_REGION_DESCRIPTOR **Descriptor);
};
KZ_OFFSET_IS(EFI_LEGACY_REGION2_PROTOCOL, UnLock, 24);
static_assert(sizeof(EFI_LEGACY_REGION2_PROTOCOL) == 40);

KZ_BIND_GUID(EFI_LEGACY_REGION2_PROTOCOL,
             (EFI_GUID{0x70101EAF, 0x0085, 0x440C, {0xB3, 0x56, 0x8E, 0xE3, 0x6F, 0xEF, 0x24, 0xF0}}));
