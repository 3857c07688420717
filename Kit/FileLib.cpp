#include "FileLib.h"

#include "Memory.h"
#include "Protocol.h"

EFI_STATUS ReadFileFromAnyVolume(const CHAR16 *Path, VOID *Buffer, UINTN *Size) {
  const UINTN Room = *Size;
  *Size = 0;
  HandleBuffer Volumes;
  KZ_TRY(Volumes.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  // Absent only when no volume has the file; a volume that has it and fails says more.
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (EFI_HANDLE Handle : Volumes) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    FileOwner Root, File;
    if (EFI_ERROR(HandleProtocol(Handle, &Fs))) continue;
    // An empty drive holds nothing; a volume that does not open may hold the file.
    EFI_STATUS Status = Fs->OpenVolume(Fs, Root.out());
    if (Status == EFI_NO_MEDIA) continue;
    UINTN Read = Room;
    if (!EFI_ERROR(Status))
      Status = Root->Open(Root.get(), File.out(), const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) Status = File->Read(File.get(), &Read, Buffer);
    if (!EFI_ERROR(Status)) {
      *Size = Read;
      return EFI_SUCCESS;
    }
    if (Status != EFI_NOT_FOUND) Result = Status;
  }
  return Result;
}
