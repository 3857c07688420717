// Block I/O protocol and its media record (UEFI 2.x section 13.9).
#pragma once

#include "UefiBase.h"

// Describes a block device as a Media record plus functions that move whole blocks. A caller reads
// Media first: MediaId goes back into ReadBlocks and WriteBlocks, BlockSize, IoAlign and LastBlock
// decide which requests are valid, and Revision tells how much of Media is filled in.
#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001F

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // Buffer addresses must be a multiple of this; 0 and 1 allow any address.
  UINT32 IoAlign;
  // The address of the last block, not the count: 999 with a BlockSize of 512 means 1000 blocks,
  // 512000 bytes.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, RemovableMedia, 4);
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, LogicalPartition, 6);
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, BlockSize, 12);
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, IoAlign, 16);
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, LastBlock, 24);
KZ_OFFSET_IS(EFI_BLOCK_IO_MEDIA, LowestAlignedLba, 32);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // A MediaId that no longer matches makes the call fail, so a swapped disk is not read as the old
  // one.
  EFI_STATUS(EFIAPI *ReadBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                 VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};
KZ_OFFSET_IS(EFI_BLOCK_IO_PROTOCOL, Media, 8);
KZ_OFFSET_IS(EFI_BLOCK_IO_PROTOCOL, ReadBlocks, 24);
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);

KZ_BIND_GUID(EFI_BLOCK_IO_PROTOCOL,
             (EFI_GUID{0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}));
