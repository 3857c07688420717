/*
 * Presents an array of files in memory as a read-only firmware volume. InstallVirtualFv fills the
 * protocol table and publishes it with a device path; callers then come back through that table,
 * and VolumeOf turns their This pointer into the volume. ReadFile and ReadSection look the file up
 * by GUID and both finish in Deliver, the first with a section header generated in front of the
 * image, the second with the image alone. GetNextFile keeps its position in the caller's key, so
 * listing the files changes nothing in the volume.
 */
#include "VirtualFv.h"

namespace kzfw {
namespace {

const VirtualFv *VolumeOf(const FirmwareVolume2 *This) { return reinterpret_cast<const VirtualFv *>(This); }

// With duplicate names the first entry in the array wins.
const FvFile *Find(const VirtualFv *fv, const EFI_GUID *name) {
  if (!name) return nullptr;
  for (UINTN i = 0; i < fv->Count; ++i) {
    if (fv->Files[i].Name == *name) return &fv->Files[i];
  }
  return nullptr;
}

// A file's contents are one section, PE32 for an image and raw for a data file: a common header (3-byte size, type) or,
// from 16 MiB on, the extended header with a 32-bit size.
UINTN SectionHeaderSize(const FvFile *f) { return f->ImageSize + 4 >= 0xFFFFFF ? 8 : 4; }
UINTN FileSize(const FvFile *f) { return SectionHeaderSize(f) + f->ImageSize; }

SectionType SectionOf(const FvFile *f) { return f->Type == kFvFileTypeFreeform ? kSectionRaw : kSectionPe32; }

VOID WriteSectionHeader(UINT8 *out, const FvFile *f) {
  UINTN total = FileSize(f);
  // An all-ones 3-byte size marks the extended header, so a total of exactly 0xFFFFFF must already
  // use it: an ImageSize of 0xFFFFFA still gets 4 bytes, 0xFFFFFB gets 8.
  if (SectionHeaderSize(f) == 8) {
    out[0] = out[1] = out[2] = 0xFF;
    out[3] = SectionOf(f);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<UINT8>(total >> (8 * i));
  } else {
    // Little-endian: an ImageSize of 0x1234 gives a total of 0x1238, stored as 38 12 00.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<UINT8>(total >> (8 * i));
    out[3] = SectionOf(f);
  }
}

// PI buffer rules: *Buffer NULL: allocate; otherwise fill at most *BufferSize bytes and warn
// when the data did not fit. *BufferSize always ends as the full size.
EFI_STATUS Deliver(VOID **buffer, UINTN *bufferSize, UINTN size, const FvFile *f, bool withHeader) {
  bool truncated = false;
  UINTN room = size;
  if (!*buffer) {
    *buffer = Pool(size);
    if (!*buffer) return EFI_OUT_OF_RESOURCES;
  } else if (*bufferSize < size) {
    room = *bufferSize;
    truncated = true;
  }
  auto *out = static_cast<UINT8 *>(*buffer);
  UINT8 head[8];
  UINTN hs = 0;
  if (withHeader) {
    WriteSectionHeader(head, f);
    hs = SectionHeaderSize(f);
  }
  // The header is spliced in on the fly, so a short buffer may end inside it. For a 100-byte image
  // with a 4-byte header, size is 104 and out[4] is Image[0].
  for (UINTN i = 0; i < room; ++i) out[i] = i < hs ? head[i] : f->Image[i - hs];
  *bufferSize = size;
  return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const FirmwareVolume2 *This, FvAttributes *attributes) {
  if (!This || !attributes) return EFI_INVALID_PARAMETER;
  *attributes = kFvAttribRead;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const FirmwareVolume2 *, FvAttributes *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI ReadFile(const FirmwareVolume2 *This, const EFI_GUID *name, VOID **buffer, UINTN *bufferSize,
                           FvFileType *foundType, FvFileAttributes *fileAttributes, UINT32 *authStatus) {
  if (!This || !name || !bufferSize || !foundType || !fileAttributes || !authStatus) return EFI_INVALID_PARAMETER;
  const FvFile *f = Find(VolumeOf(This), name);
  if (!f) return EFI_NOT_FOUND;
  *foundType = f->Type;
  *fileAttributes = kFvFileAttribFixed;
  *authStatus = 0;
  // A null buffer pointer asks for the size only, unlike a pointer to a null buffer, which makes
  // Deliver allocate.
  if (!buffer) {
    *bufferSize = FileSize(f);
    return EFI_SUCCESS;
  }
  return Deliver(buffer, bufferSize, FileSize(f), f, true);
}

EFI_STATUS EFIAPI ReadSection(const FirmwareVolume2 *This, const EFI_GUID *name, SectionType type, UINTN instance,
                              VOID **buffer, UINTN *bufferSize, UINT32 *authStatus) {
  if (!This || !name || !buffer || !bufferSize || !authStatus) return EFI_INVALID_PARAMETER;
  const FvFile *f = Find(VolumeOf(This), name);
  if (!f) return EFI_NOT_FOUND;
  // Each file has a single section, so only instance 0 of its own type exists.
  if (type != SectionOf(f) || instance != 0) return EFI_NOT_FOUND;
  *authStatus = 0;
  return Deliver(buffer, bufferSize, f->ImageSize, f, false);
}

EFI_STATUS EFIAPI WriteFile(const FirmwareVolume2 *, UINT32, EFI_FV_WRITE_POLICY, EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFile(const FirmwareVolume2 *This, VOID *key, FvFileType *fileType, EFI_GUID *name,
                              FvFileAttributes *attributes, UINTN *size) {
  if (!This || !key || !fileType || !name || !attributes || !size) return EFI_INVALID_PARAMETER;
  const VirtualFv *fv = VolumeOf(This);
  // The key is the index of the next file to look at.
  UINTN index;
  // The key must be zero for the first call. It is copied in and out as bytes, so the caller's
  // storage need not be aligned for a UINTN.
  Copy(&index, key, sizeof index);
  for (; index < fv->Count; ++index) {
    const FvFile &f = fv->Files[index];
    // fileType is both filter and result: a caller listing all types must set it again before each
    // call, or the last type found becomes the filter.
    if (*fileType != kFvFileTypeAll && *fileType != f.Type) continue;
    *fileType = f.Type;
    *name = f.Name;
    *attributes = kFvFileAttribFixed;
    *size = FileSize(&f);
    ++index;
    Copy(key, &index, sizeof index);
    return EFI_SUCCESS;
  }
  // Storing the end position makes further calls with this key report EFI_NOT_FOUND too.
  Copy(key, &index, sizeof index);
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetInfo(const FirmwareVolume2 *, const EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetInfo(const FirmwareVolume2 *, const EFI_GUID *, UINTN, const VOID *) { return EFI_UNSUPPORTED; }

UINT16 Le16(const UINT8 *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
// Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
UINT32 Le32(const UINT8 *p) { return UINT32(p[0]) | (UINT32(p[1]) << 8) | (UINT32(p[2]) << 16) | (UINT32(p[3]) << 24); }

}  // namespace

FvFileType FileTypeOfImage(const UINT8 *image, UINTN size) {
  // 0x40 bytes are needed so that the 4-byte read at 0x3C stays inside the image.
  if (!image || size < 0x40 || image[0] != 'M' || image[1] != 'Z') return 0;
  UINT32 pe = Le32(image + 0x3C);
  // Signature (4), file header (20), then the optional header's subsystem at offset 68.
  if (pe > size || size - pe < 4 + 20 + 70) return 0;
  if (Le32(image + pe) != 0x00004550) return 0;
  // The subsystem is the last field the size check covers: it occupies bytes 92 and 93 of the 94
  // required after pe.
  switch (Le16(image + pe + 24 + 68)) {
    case 10: return kFvFileTypeApplication;
    case 11:
    case 12: return kFvFileTypeDriver;
    default: return 0;
  }
}

EFI_STATUS InstallVirtualFv(VirtualFv *fv, const EFI_GUID &volumeGuid, const FvFile *files, UINTN count) {
  fv->Protocol.GetVolumeAttributes = GetVolumeAttributes;
  fv->Protocol.SetVolumeAttributes = SetVolumeAttributes;
  fv->Protocol.ReadFile = ReadFile;
  fv->Protocol.ReadSection = ReadSection;
  fv->Protocol.WriteFile = WriteFile;
  fv->Protocol.GetNextFile = GetNextFile;
  // Must match the index size GetNextFile copies through the key.
  fv->Protocol.KeySize = sizeof(UINTN);
  fv->Protocol.ParentHandle = nullptr;
  fv->Protocol.GetInfo = GetInfo;
  fv->Protocol.SetInfo = SetInfo;
  SetGuidNode(&fv->Path.Fv, kMediaFvSubtype, volumeGuid);
  SetEnd(&fv->Path.End);
  // Only the pointer is kept, so the array must stay in place along with the images it points to.
  fv->Files = files;
  fv->Count = count;
  fv->Handle = nullptr;
  // The null handle makes the firmware create a new one. Everything is filled in beforehand
  // because the protocol can be used as soon as it is installed, and fv itself must stay at this
  // address from then on.
  return gBS->InstallMultipleProtocolInterfaces(&fv->Handle, &kFirmwareVolume2Guid, &fv->Protocol, &kDevicePathGuid,
                                                &fv->Path, nullptr);
}

}  // namespace kzfw
