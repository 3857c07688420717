#include "FileLib.h"

#include "Protocol.h"
#include "Uefi/SimpleFileSystem.h"

UINTN ReadFileFromAnyVolume(const CHAR16 *Path, VOID *Buffer, UINTN Size) {
  HandleBuffer Volumes;
  if (EFI_ERROR(Volumes.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>())) return 0;
  for (EFI_HANDLE Handle : Volumes) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &Fs)) || Fs == nullptr || EFI_ERROR(Fs->OpenVolume(Fs, &Root))) continue;
    EFI_STATUS Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0);
    Root->Close(Root);
    if (EFI_ERROR(Status)) continue;
    UINTN Read = Size;
    Status = File->Read(File, &Read, Buffer);
    File->Close(File);
    if (!EFI_ERROR(Status)) return Read;
  }
  return 0;
}
