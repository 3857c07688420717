// libFuzzer target: the BBS table walk with its real-mode strings. The first two bytes give the
// record count, then come the 69-byte records; whatever is left is placed at the top of the
// real-mode area (so strings run into the 1 MiB bound), the rest of the area reads as zeros.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "BootOptionLib/Legacy.h"
#include "Kit/Io.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using fakefw::Check;

const uint8_t *gMemory;
size_t gMemorySize;

UINT64 EFIAPI Read(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width) {
  Check(Space == KzHostIoMmio && Width == 1);
  Check(Address < KZ_REAL_MODE_LIMIT);  // the walk never reads past the real-mode area
  const UINT64 Base = KZ_REAL_MODE_LIMIT - gMemorySize;
  return Address >= Base ? gMemory[Address - Base] : 0;
}
VOID EFIAPI Write(KZ_HOST_IO_SPACE, UINT64, UINT8, UINT64) { Check(false); }
KZ_HOST_IO_PROTOCOL gIo = {Read, Write};

EFI_STATUS EFIAPI Locate(const EFI_GUID *Guid, VOID *, VOID **Interface) {
  if (CompareGuid(Guid, &ProtocolGuidOf<KZ_HOST_IO_PROTOCOL>::Value)) {
    *Interface = &gIo;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_BOOT_SERVICES gFakeBs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gFakeBs.AllocatePool = fakefw::AllocatePoolFake;
  gFakeBs.FreePool = fakefw::FreePoolFake;
  gFakeBs.LocateProtocol = Locate;
  gBS = &gFakeBs;
  if (Size < 2) return 0;
  size_t Count = Data[0] | (Data[1] << 8);
  Data += 2;
  Size -= 2;
  if (Count * sizeof(BBS_TABLE) > Size) Count = Size / sizeof(BBS_TABLE);
  // An exact-size copy of the records, so a read past the table trips the address sanitizer.
  BBS_TABLE *Records = static_cast<BBS_TABLE *>(malloc(Count ? Count * sizeof(BBS_TABLE) : 1));
  memcpy(Records, Data, Count * sizeof(BBS_TABLE));
  gMemory = Data + Count * sizeof(BBS_TABLE);
  gMemorySize = Size - Count * sizeof(BBS_TABLE);
  if (gMemorySize > 0x1000) gMemorySize = 0x1000;

  {
    LegacyBbsTable Table;
    Check(Table.Take(Records, Count) == EFI_SUCCESS && Table.Count == Count);
    for (UINTN I = 0; I < Table.Count; ++I) {
      CHAR16 Description[KZ_LEGACY_DESCRIPTION_BYTES / sizeof(CHAR16)];
      SetMem(Description, sizeof(Description), 0xAA);
      BuildLegacyDescription(&Table.Entries[I], sizeof(Description), Description);
      UINTN N = 0;
      while (N < 61 && Description[N] != 0) ++N;
      Check(N <= 60);
    }
  }
  free(Records);
  Check(fakefw::LivePool() == 0);
  return 0;
}
