// libFuzzer target: the device-path validator, the text form parser and the printer.
// Input byte 0 picks the mode: even = the rest is CHAR16 text, odd = the rest is path bytes.
// Besides crashes and sanitizer reports it checks two properties: every parsed text is a valid
// path, and a valid path survives bytes -> text -> bytes unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

// Text -> path -> text -> path: the two paths must be identical.
void RoundTripFromText(const CHAR16 *Text) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text);
  if (Path == nullptr) return;
  Check(IsDevicePathValid(Path, 0));
  UINTN Size = GetDevicePathSize(Path);
  CHAR16 *Back = ConvertDevicePathToText(Path, FALSE, FALSE);
  Check(Back != nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Again = ConvertTextToDevicePath(Back);
  Check(Again != nullptr && GetDevicePathSize(Again) == Size && CompareMem(Again, Path, Size) == 0);
  FreePool(Again);
  FreePool(Back);
  FreePool(Path);
}

void FromBytes(const uint8_t *Data, size_t Size) {
  auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data);
  // MaxSize 0 means "unbounded", which is not what an empty input is.
  if (Size == 0 || !IsDevicePathValid(Path, Size)) return;
  UINTN PathSize = GetDevicePathSize(Path);
  Check(PathSize != 0 && PathSize <= Size);
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, FALSE);
  Check(Text != nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Back = ConvertTextToDevicePath(Text);
  Check(Back != nullptr && GetDevicePathSize(Back) == PathSize && CompareMem(Back, Path, PathSize) == 0);
  FreePool(Back);
  FreePool(Text);
  CHAR16 *Display = ConvertDevicePathToText(Path, TRUE, TRUE);
  FreePool(Display);

  // The instances hold every byte of the path but what an instance end longer than the usual
  // four bytes carries beyond them (each copy ends with a plain four-byte end node).
  UINTN Extra = 0;
  for (UINTN At = 0; At < PathSize; At += Data[At + 2] | (Data[At + 3] << 8)) {
    if (Data[At] == 0x7F && Data[At + 1] == 0x01) Extra += (Data[At + 2] | (Data[At + 3] << 8)) - 4u;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  UINTN InstanceSize = 0, Total = 0;
  while (Walk != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &InstanceSize);
    Check(Instance != nullptr && GetDevicePathSize(Instance) == InstanceSize && !IsDevicePathMultiInstance(Instance));
    Total += InstanceSize;
    FreePool(Instance);
  }
  Check(Total + Extra == PathSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const bool Ready = (fakefw::Reset(), true);  // one machine for the whole run
  (void)Ready;
  if (Size == 0) return 0;
  long Before = fakefw::LivePool();
  // Exact-size copies, so any read past the input is caught.
  if (Data[0] % 2 == 0) {
    size_t Chars = (Size - 1) / 2;
    auto *Text = static_cast<CHAR16 *>(std::malloc((Chars + 1) * sizeof(CHAR16)));
    std::memcpy(Text, Data + 1, Chars * sizeof(CHAR16));
    Text[Chars] = 0;
    RoundTripFromText(Text);
    std::free(Text);
  } else {
    auto *Bytes = static_cast<uint8_t *>(std::malloc(Size - 1 ? Size - 1 : 1));
    std::memcpy(Bytes, Data + 1, Size - 1);
    FromBytes(Bytes, Size - 1);
    std::free(Bytes);
  }
  Check(fakefw::LivePool() == Before);
  return 0;
}
