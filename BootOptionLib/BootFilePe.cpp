// Header checks of the removable-media default file before it is offered for boot.
#include "BootDeviceUtil.h"
#include "BootFile.h"

using namespace kzbol;

namespace {
// A multiple of 8, so it divides exactly into 35 UINT64 elements, whose type gives the stack
// buffer the alignment that file information needs.
constexpr UINTN kFileInfoFirstTry = 280;
constexpr UINT16 kDosMagic = 0x5A4D;         // "MZ"
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr UINTN kPeOffsetField = 0x3C;
constexpr UINTN kMachineField = 4;
constexpr UINTN kOptionalMagicField = 24;
// Counted from the PE signature: 4 bytes of signature, 20 of file header, then 68 into the
// optional header. PE32 and PE32+ both keep the subsystem there, so one offset serves both.
constexpr UINTN kSubsystemField = 92;

// Reads exactly Size bytes at the current position; a short read is content, not a failure.
EFI_STATUS ReadExactly(EFI_FILE_PROTOCOL *File, VOID *Buffer, UINTN Size) {
  UINTN Got = Size;
  const EFI_STATUS Status = File->Read(File, &Got, Buffer);
  if (EFI_ERROR(Status)) return Status;
  return Got == Size ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS FileSizeOf(EFI_FILE_PROTOCOL *File, UINT64 *FileSize) {
  UINT64 Small[kFileInfoFirstTry / sizeof(UINT64)];
  UINTN Size = sizeof(Small);
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Small);
  PoolPtr<UINT8> Large;
  const VOID *Info = Small;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Large.reset(static_cast<UINT8 *>(AllocatePool(Size)));
    if (!Large) return EFI_OUT_OF_RESOURCES;
    // The first call left the required length in Size, so this one has room for a longer file
    // name.
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Large.get());
    Info = Large.get();
  }
  if (EFI_ERROR(Status)) return Status;
  if (Size < sizeof(EFI_FILE_INFO)) return EFI_DEVICE_ERROR;
  *FileSize = ReadUnaligned64(Bytes(Info) + offsetof(EFI_FILE_INFO, FileSize));
  return EFI_SUCCESS;
}

// The header checks; a file that could not be read gives the reason, content that is no image
// EFI_LOAD_ERROR.
EFI_STATUS ReadImageHeaders(EFI_FILE_PROTOCOL *File, KZ_BOOT_IMAGE_HEADERS *Headers) {
  // The first read starts at the file's current position, so the caller must pass a file
  // positioned at 0, as a newly opened one is.
  UINT64 FileSize = 0;
  KZ_TRY(FileSizeOf(File, &FileSize));
  // Filled locally, so that a failure at a later step leaves the caller's *Headers untouched.
  KZ_BOOT_IMAGE_HEADERS Found;
  KZ_TRY(ReadExactly(File, Found.Dos, sizeof(Found.Dos)));
  if (ReadUnaligned16(Found.Dos) != kDosMagic) return EFI_LOAD_ERROR;
  UINT32 PeOffset = ReadUnaligned32(Found.Dos + kPeOffsetField);
  // Reading beyond the end may come back as a device error, so a bad offset is caught here as bad
  // content. An offset inside the file can still be too late: at 800 in a 1000-byte file only 200
  // of the 264 bytes arrive, and ReadExactly gives EFI_LOAD_ERROR.
  if (PeOffset >= FileSize) return EFI_LOAD_ERROR;
  KZ_TRY(File->SetPosition(File, PeOffset));
  KZ_TRY(ReadExactly(File, Found.Pe, sizeof(Found.Pe)));
  UINT16 Magic = ReadUnaligned16(Found.Pe + kOptionalMagicField);
  if (ReadUnaligned32(Found.Pe) != kPeSignature || (Magic != 0x10B && Magic != 0x20B)) return EFI_LOAD_ERROR;
  Found.Machine = ReadUnaligned16(Found.Pe + kMachineField);
  Found.Subsystem = ReadUnaligned16(Found.Pe + kSubsystemField);
  *Headers = Found;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckBootImageFile(EFI_FILE_PROTOCOL *File, KZ_BOOT_IMAGE_HEADERS *Headers) {
  if (File == nullptr || Headers == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_ERROR(ReadImageHeaders(File, Headers)) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS ReadBootx64Headers(EFI_HANDLE FileSystemHandle, KZ_BOOT_IMAGE_HEADERS *Headers) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = GetProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(FileSystemHandle);
  if (Fs == nullptr) return EFI_NOT_FOUND;
  // File is declared after Root, so it is destroyed first, before the volume it was opened from.
  FileOwner Root, File;
  KZ_TRY(Fs->OpenVolume(Fs, Root.out()));
  if (Root.get() == nullptr) return EFI_DEVICE_ERROR;
  KZ_TRY(Root.get()->Open(Root.get(), File.out(), KZ_REMOVABLE_BOOT_FILE, EFI_FILE_MODE_READ, 0));
  if (File.get() == nullptr) return EFI_DEVICE_ERROR;
  return ReadImageHeaders(File.get(), Headers);
}

EFI_STATUS CheckBootx64Image(EFI_HANDLE FileSystemHandle, KZ_BOOT_IMAGE_HEADERS *Headers) {
  return EFI_ERROR(ReadBootx64Headers(FileSystemHandle, Headers)) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

BOOLEAN IsRemovableBootImage(const KZ_BOOT_IMAGE_HEADERS *Headers) {
  return (Headers->Machine == KZ_PE_MACHINE_X64 || Headers->Machine == KZ_PE_MACHINE_EBC) &&
         Headers->Subsystem == KZ_PE_SUBSYSTEM_EFI_APPLICATION;
}
