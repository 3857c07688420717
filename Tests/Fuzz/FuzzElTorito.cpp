// libFuzzer target: the El Torito check of an optical drive read through Block I/O. Byte 0 holds
// flags (bit 0 removable, bit 1 the first read reports a changed medium), bytes 1 to 4 the block
// size, bytes 5 to 8 the block size after the change, byte 9 the I/O alignment as a power of two;
// the rest is the medium. The drive is the only Block I/O handle.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "BootOptionLib/Legacy.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Tests/Support/FakeFirmware.h"
#include "Uefi/DevicePath.h"

namespace {

using fakefw::Check;

const uint8_t *gImage;
size_t gImageSize;
bool gChangePending;
UINT32 gChangedBlockSize;
EFI_BLOCK_IO_MEDIA gMedia;
EFI_BLOCK_IO_PROTOCOL gBlockIo;
UINT8 gHandle;

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)
const UINT8 kPath[] = {2, 1,    12, 0,  0x41, 0xD0, 0x0A, 0x03, 0,    0,    0, 0, 1,    1,    6, 0,
                       2, 0x1F, 3,  18, 10,   0,    1,    0,    0xFF, 0xFF, 0, 0, 0x7F, 0xFF, 4, 0};

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (gChangePending) {
    gChangePending = false;
    ++gMedia.MediaId;
    gMedia.BlockSize = gChangedBlockSize;
    return EFI_MEDIA_CHANGED;
  }
  if (MediaId != gMedia.MediaId) return EFI_MEDIA_CHANGED;
  // One block at a time, never more than the medium's block size.
  Check(BufferSize == gMedia.BlockSize && Buffer != nullptr);
  if (gMedia.IoAlign > 1) Check((reinterpret_cast<UINTN>(Buffer) & (gMedia.IoAlign - 1)) == 0);
  if (Lba > gImageSize / BufferSize || BufferSize > gImageSize - Lba * BufferSize) return EFI_DEVICE_ERROR;
  memcpy(Buffer, gImage + Lba * BufferSize, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *Guid, VOID *, UINTN *Count,
                                     EFI_HANDLE **Buffer) {
  if (!CompareGuid(Guid, &ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value)) return EFI_NOT_FOUND;
  VOID *Array = nullptr;
  fakefw::AllocatePoolFake(EfiBootServicesData, sizeof(EFI_HANDLE), &Array);
  *static_cast<EFI_HANDLE *>(Array) = &gHandle;
  *Count = 1;
  *Buffer = static_cast<EFI_HANDLE *>(Array);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  Check(Handle == &gHandle);
  if (CompareGuid(Guid, &ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value)) {
    *Interface = &gBlockIo;
    return EFI_SUCCESS;
  }
  if (CompareGuid(Guid, &ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value)) {
    *Interface = const_cast<UINT8 *>(kPath);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_BOOT_SERVICES gFakeBs;

UINT32 Read32(const uint8_t *P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<UINT32>(P[3]) << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gFakeBs.AllocatePool = fakefw::AllocatePoolFake;
  gFakeBs.FreePool = fakefw::FreePoolFake;
  gFakeBs.LocateHandleBuffer = LocateHandleBuffer;
  gFakeBs.HandleProtocol = HandleProtocol;
  gBS = &gFakeBs;
  if (Size < 10) return 0;
  gMedia = {};
  gMedia.MediaId = 7;
  gMedia.RemovableMedia = (Data[0] & 1) != 0;
  gMedia.MediaPresent = TRUE;
  gMedia.BlockSize = Read32(Data + 1);
  gChangedBlockSize = Read32(Data + 5);
  gMedia.IoAlign = Data[9] < 16 ? 1u << Data[9] : 0;
  gChangePending = (Data[0] & 2) != 0;
  gBlockIo = {};
  gBlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  gBlockIo.Media = &gMedia;
  gBlockIo.ReadBlocks = ReadBlocks;
  // An exact-size copy of the medium, so a read past it trips the address sanitizer.
  gImageSize = Size - 10;
  uint8_t *Image = static_cast<uint8_t *>(malloc(gImageSize ? gImageSize : 1));
  memcpy(Image, Data + 10, gImageSize);
  gImage = Image;

  BBS_TABLE Entry;
  memset(&Entry, 0, sizeof(Entry));
  Entry.DeviceType = BBS_CDROM;
  Entry.Device = 0x1F;
  Entry.Function = 2;
  Entry.IBV1 = 0x11;
  const BOOLEAN Bootable = HasBootableElTorito(&Entry, FALSE);
  // Bootable only from a removable medium whose blocks the reader took.
  if (Bootable) Check(gMedia.RemovableMedia && gMedia.BlockSize >= 75);
  free(Image);
  Check(fakefw::LivePool() == 0);
  return 0;
}
