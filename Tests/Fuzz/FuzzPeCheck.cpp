// libFuzzer target: the header checks of \EFI\BOOT\BOOTX64.EFI over random file bytes, through
// a fake file system. Byte 0 shapes the file information answer (its size and a lying FileSize),
// the rest is the file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "BootOptionLib/BootDeviceProtocols.h"
#include "BootOptionLib/BootFile.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using fakefw::Check;

// NewFile adds one and FileClose takes one away, for the root and the file alike, so anything but
// zero after the check under test means a handle was left open.
int gOpenFiles;
const uint8_t *gFile;
size_t gFileSize;
uint8_t gControl;

struct FakeFile {
  // Has to stay the first member: Self casts the protocol pointer straight back to the FakeFile
  // that holds it.
  EFI_FILE_PROTOCOL Protocol;
  bool IsRoot;
  UINT64 Position;
};

FakeFile *Self(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<FakeFile *>(This); }

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  --gOpenFiles;
  delete Self(This);
  return EFI_SUCCESS;
}

// Declared early because FileOpen calls it, while its body needs the address of FileOpen.
EFI_FILE_PROTOCOL *NewFile(bool IsRoot);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 * /*Name*/, UINT64 Mode,
                           UINT64) {
  Check(Self(This)->IsRoot && Mode == EFI_FILE_MODE_READ);
  // Bit 7 of the control byte makes the file absent, though the volume itself still opens.
  if (gControl & 0x80) return EFI_NOT_FOUND;
  *New = NewFile(false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeFile *F = Self(This);
  // A position past the end leaves zero bytes instead of wrapping the unsigned subtraction: with
  // 100 bytes and position 4096 the read succeeds with a size of 0, as at end of file.
  UINTN Left = F->Position < gFileSize ? gFileSize - F->Position : 0;
  UINTN N = *Size < Left ? *Size : Left;
  memcpy(Buffer, gFile + F->Position, N);
  F->Position += N;
  *Size = N;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  Self(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *Size, VOID *Buffer) {
  // Bits 0-2: name length in 64-character steps (some answers exceed the first 280 bytes);
  // bit 3: FileSize claims more than the file has; bit 4: answer shorter than the record.
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + ((gControl & 7) * 64 + 22) * sizeof(CHAR16);
  // Replaces the size worked out above, where a length step of 1 gives 80 + 86 * 2 = 252 bytes and
  // a step of 2 gives 380.
  if (gControl & 0x10) Needed = 16;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  memset(Buffer, 0, Needed);
  // The FileSize field sits at offset 8, behind the 8-byte Size. The 16-byte answer skips this and
  // stays all zeros.
  if (Needed >= SIZE_OF_EFI_FILE_INFO) {
    UINT64 Claimed = gFileSize + ((gControl & 8) ? 0x10000 : 0);
    memcpy(static_cast<UINT8 *>(Buffer) + 8, &Claimed, sizeof(Claimed));
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *NewFile(bool IsRoot) {
  FakeFile *F = new FakeFile{};
  F->IsRoot = IsRoot;
  F->Protocol.Open = FileOpen;
  F->Protocol.Close = FileClose;
  F->Protocol.Read = FileRead;
  F->Protocol.SetPosition = FileSetPosition;
  F->Protocol.GetInfo = FileGetInfo;
  ++gOpenFiles;
  return &F->Protocol;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = NewFile(true);
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gFs = {0x10000, OpenVolume};
int gVolumeHandle;

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  if (Handle != &gVolumeHandle || *Guid != ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value) {
    return EFI_UNSUPPORTED;
  }
  *Interface = &gFs;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gFakeBs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  gFakeBs.AllocatePool = fakefw::AllocatePoolFake;
  gFakeBs.FreePool = fakefw::FreePoolFake;
  gFakeBs.HandleProtocol = FakeHandleProtocol;
  gBS = &gFakeBs;
  gControl = Data[0];
  gFile = Data + 1;
  gFileSize = Size - 1;

  KZ_BOOT_IMAGE_HEADERS Headers;
  // A non-zero fill, so that header bytes left unwritten can't pass for zeros read from the file.
  memset(&Headers, 0xCC, sizeof(Headers));
  EFI_STATUS Status = CheckBootx64Image(&gVolumeHandle, &Headers);
  Check(gOpenFiles == 0 && fakefw::LivePool() == 0);
  if (!EFI_ERROR(Status)) {
    UINT32 PeOffset;
    memcpy(&PeOffset, Headers.Dos + 0x3C, 4);
    Check(gFileSize >= KZ_DOS_HEADER_READ && Headers.Dos[0] == 'M' && Headers.Dos[1] == 'Z');
    // Added in 64 bits, since an offset near 0xFFFFFFFF would wrap in 32 and pass. It must come
    // before the lines that index gFile with PeOffset.
    Check(PeOffset + (UINT64)KZ_PE_HEADER_READ <= gFileSize);
    Check(memcmp(Headers.Pe, "PE\0\0", 4) == 0);
    Check(memcmp(Headers.Dos, gFile, KZ_DOS_HEADER_READ) == 0);
    Check(memcmp(Headers.Pe, gFile + PeOffset, KZ_PE_HEADER_READ) == 0);
    // The machine field is little-endian right after the 4-byte signature: bytes 64 86 give
    // 0x8664.
    Check(Headers.Machine == (UINT16)(gFile[PeOffset + 4] | gFile[PeOffset + 5] << 8));
    // The answer is ignored; the call just has to run on accepted headers without a memory error.
    IsRemovableBootImage(&Headers);
  } else {
    // Failures share one status, so the EFI_NOT_FOUND of FileOpen must not come through unchanged.
    Check(Status == EFI_LOAD_ERROR);
  }
  return 0;
}
