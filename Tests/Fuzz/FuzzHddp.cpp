// libFuzzer target: the "HDDP" cache image from random bytes. The first 42 bytes (when there
// are that many) become the short-form hard-drive node, the rest is the variable.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootDeviceProtocols.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using fakefw::Check;

EFI_BOOT_SERVICES gFakeBs;

UINTN CountInstances(const UINT8 *Data, UINTN Size) {
  UINTN N = 0, Offset = 0, InstanceSize = 0;
  const UINT8 *Instance = nullptr;
  while (NextHddpInstance(Data, Size, &Offset, &Instance, &InstanceSize)) {
    Check(Instance >= Data && Instance + InstanceSize <= Data + Size);
    ++N;
  }
  return N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gFakeBs.AllocatePool = fakefw::AllocatePoolFake;
  gFakeBs.FreePool = fakefw::FreePoolFake;
  gBS = &gFakeBs;

  HARDDRIVE_DEVICE_PATH Node = {};
  if (Size >= sizeof(Node)) {
    memcpy(&Node, Data, sizeof(Node));
    Data += sizeof(Node);
    Size -= sizeof(Node);
  }
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(Node), 0}};
  const auto *H = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(&Node);

  // An exact-size copy, so any read past the variable trips the address sanitizer.
  UINT8 *Hddp = static_cast<UINT8 *>(malloc(Size ? Size : 1));
  memcpy(Hddp, Data, Size);

  BOOLEAN WellFormed = IsWellFormedHddp(Hddp, Size);
  UINTN Offset = 0, InstanceSize = 0;
  const UINT8 *Instance = nullptr;
  UINTN Index = 0;
  // The walkers must stay inside the bytes whether or not the image is well formed.
  while (NextHddpInstance(Hddp, Size, &Offset, &Instance, &InstanceSize)) {
    Check(Instance >= Hddp && Instance + InstanceSize <= Hddp + Size);
    BOOLEAN Match = HardDriveNodeMatches(Instance, InstanceSize, H);
    if (WellFormed && (Match || Index == 0)) {
      UINTN NewSize = 0;
      UINT8 *Rebuilt = BuildHddp(Instance, InstanceSize, Hddp, Size, &NewSize);
      Check(Rebuilt != nullptr);
      Check(IsWellFormedHddp(Rebuilt, NewSize));
      UINTN Count = CountInstances(Rebuilt, NewSize);
      Check(Count >= 1 && Count <= KZ_HDDP_MAX_INSTANCES);
      UINTN FirstOffset = 0, FirstSize = 0;
      const UINT8 *First = nullptr;
      Check(NextHddpInstance(Rebuilt, NewSize, &FirstOffset, &First, &FirstSize));
      Check(FirstSize == InstanceSize && memcmp(First, Instance, InstanceSize) == 0);
      FreePool(Rebuilt);
    }
    ++Index;
  }
  HardDriveNodeMatches(Hddp, Size, H);

  // A scan hit goes in front of whatever was there, well formed or not.
  UINTN NewSize = 0;
  UINT8 *Fresh = BuildHddp(reinterpret_cast<const UINT8 *>(&Node), sizeof(Node), Hddp, Size, &NewSize);
  Check(Fresh != nullptr && IsWellFormedHddp(Fresh, NewSize));
  Check(CountInstances(Fresh, NewSize) <= KZ_HDDP_MAX_INSTANCES);
  FreePool(Fresh);

  free(Hddp);
  Check(fakefw::LivePool() == 0);
  return 0;
}
