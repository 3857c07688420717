// libFuzzer target: the SMBIOS walk over arbitrary bytes. Every record it hands out, every field
// offset and every string number are read back; nothing may leave the exact-size copy of the
// input, and every widened string is freed.
#include <string.h>

#include "Kit/Memory.h"
#include "KzSetup/SmbiosRecord.h"
#include "Tests/Support/FakeFirmware.h"

using namespace fakefw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static EFI_BOOT_SERVICES Bs;
  Bs.AllocatePool = AllocatePoolFake;
  Bs.FreePool = FreePoolFake;
  gBS = &Bs;

  UINT8 *Copy = static_cast<UINT8 *>(malloc(Size ? Size : 1));
  if (Copy == nullptr) return 0;
  if (Size != 0) memcpy(Copy, Data, Size);
  UINTN Offset = 0;
  SmbiosRecord R;
  while (SmbiosNextRecord(Copy, Size, &Offset, &R)) {
    Check(R.Strings && R.Size <= Size && R.Length <= R.Size);
    volatile UINT32 Sink = 0;
    for (UINTN At = 0; At <= R.Length; ++At) {
      UINT8 B = 0;
      UINT16 W = 0;
      UINT32 D = 0;
      if (SmbiosRead8(&R, At, &B)) Sink = Sink + B;
      if (SmbiosRead16(&R, At, &W)) Sink = Sink + W;
      if (SmbiosRead32(&R, At, &D)) Sink = Sink + D;
      const CHAR8 *Text = nullptr;
      UINTN Length = 0;
      if (SmbiosStringAt(&R, At, &Text, &Length)) {
        Check(Length != 0 && Text >= reinterpret_cast<const CHAR8 *>(R.Data) + R.Length &&
              Text + Length < reinterpret_cast<const CHAR8 *>(R.Data) + R.Size);
        Sink = Sink + static_cast<UINT8>(Text[Length - 1]);
      }
      FreePool(SmbiosStringDup(&R, At));
    }
  }
  // A lone record checked against the rest of the input: the protocol walk's view.
  if (Size != 0 && SmbiosCheckRecord(Copy, Size, &R)) FreePool(SmbiosStringDup(&R, 4));
  free(Copy);
  Check(LivePool() == 0);
  return 0;
}
