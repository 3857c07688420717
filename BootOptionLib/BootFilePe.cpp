// Header checks of the removable-media default file before it is offered for boot.
#include "BootDeviceUtil.h"
#include "BootFile.h"

using namespace kzbol;

namespace {
constexpr UINTN kFileInfoFirstTry = 280;
constexpr UINT16 kDosMagic = 0x5A4D;         // "MZ"
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr UINTN kPeOffsetField = 0x3C;
constexpr UINTN kMachineField = 4;
constexpr UINTN kOptionalMagicField = 24;
constexpr UINTN kSubsystemField = 92;

// Reads exactly Size bytes at the current position.
BOOLEAN ReadExactly(EFI_FILE_PROTOCOL *File, VOID *Buffer, UINTN Size) {
  UINTN Got = Size;
  return !EFI_ERROR(File->Read(File, &Got, Buffer)) && Got == Size;
}

BOOLEAN FileSizeOf(EFI_FILE_PROTOCOL *File, UINT64 *FileSize) {
  UINT64 Small[kFileInfoFirstTry / sizeof(UINT64)];
  UINTN Size = sizeof(Small);
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Small);
  PoolPtr<UINT8> Large;
  const VOID *Info = Small;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Large.reset(static_cast<UINT8 *>(AllocatePool(Size)));
    if (!Large) return FALSE;
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Large.get());
    Info = Large.get();
  }
  if (EFI_ERROR(Status) || Size < sizeof(EFI_FILE_INFO)) return FALSE;
  *FileSize = ReadUnaligned64(Bytes(Info) + offsetof(EFI_FILE_INFO, FileSize));
  return TRUE;
}

}  // namespace

EFI_STATUS CheckBootImageFile(EFI_FILE_PROTOCOL *File, KZ_BOOT_IMAGE_HEADERS *Headers) {
  if (File == nullptr || Headers == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 FileSize = 0;
  if (!FileSizeOf(File, &FileSize)) return EFI_LOAD_ERROR;
  KZ_BOOT_IMAGE_HEADERS Found;
  if (!ReadExactly(File, Found.Dos, sizeof(Found.Dos)) || ReadUnaligned16(Found.Dos) != kDosMagic)
    return EFI_LOAD_ERROR;
  UINT32 PeOffset = ReadUnaligned32(Found.Dos + kPeOffsetField);
  if (PeOffset >= FileSize) return EFI_LOAD_ERROR;
  if (EFI_ERROR(File->SetPosition(File, PeOffset)) || !ReadExactly(File, Found.Pe, sizeof(Found.Pe))) {
    return EFI_LOAD_ERROR;
  }
  UINT16 Magic = ReadUnaligned16(Found.Pe + kOptionalMagicField);
  if (ReadUnaligned32(Found.Pe) != kPeSignature || (Magic != 0x10B && Magic != 0x20B)) return EFI_LOAD_ERROR;
  Found.Machine = ReadUnaligned16(Found.Pe + kMachineField);
  Found.Subsystem = ReadUnaligned16(Found.Pe + kSubsystemField);
  *Headers = Found;
  return EFI_SUCCESS;
}

EFI_STATUS CheckBootx64Image(EFI_HANDLE FileSystemHandle, KZ_BOOT_IMAGE_HEADERS *Headers) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = GetProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(FileSystemHandle);
  if (Fs == nullptr) return EFI_LOAD_ERROR;
  FileOwner Root, File;
  if (EFI_ERROR(Fs->OpenVolume(Fs, Root.out())) || Root.get() == nullptr ||
      EFI_ERROR(Root.get()->Open(Root.get(), File.out(), KZ_REMOVABLE_BOOT_FILE, EFI_FILE_MODE_READ, 0)) ||
      File.get() == nullptr) {
    return EFI_LOAD_ERROR;
  }
  return CheckBootImageFile(File.get(), Headers);
}

BOOLEAN IsRemovableBootImage(const KZ_BOOT_IMAGE_HEADERS *Headers) {
  return (Headers->Machine == KZ_PE_MACHINE_X64 || Headers->Machine == KZ_PE_MACHINE_EBC) &&
         Headers->Subsystem == KZ_PE_SUBSYSTEM_EFI_APPLICATION;
}
