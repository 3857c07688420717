// libFuzzer target: a stored load option from random bytes. Validates it, parses it through
// ReadLoadOptionVariable, and writes a parsed record back to check that the stored form
// round-trips and that no pool is left behind.
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  // Exactly-sized copy: IsValidLoadOptionData must not look past it.
  uint8_t *Exact = static_cast<uint8_t *>(malloc(Size ? Size : 1));
  if (Size) memcpy(Exact, Data, Size);
  BOOLEAN Valid = IsValidLoadOptionData(Size ? Exact : nullptr, Size);
  free(Exact);

  if (Size != 0) Put(u"Boot0001", gEfiGlobalVariableGuid, Data, Size);
  LoadOptionRecord R{};
  EFI_STATUS Status = ReadLoadOptionVariable(u"Boot0001", &R);
  Check(Size == 0 ? Status == EFI_NOT_FOUND : (Status == EFI_SUCCESS) == (Valid != 0));
  if (Status == EFI_SUCCESS) {
    Check(R.OptionNumber == 1 && R.OptionType == LoadOptionTypeBoot);
    Check((R.OptionalData == nullptr) == (R.OptionalDataSize == 0));
    Check(GetDevicePathSize(R.FilePath) != 0);
    IsNetworkBootOption(&R);
    IsUsbBootOption(&R);
    IsBootOptionAllowed(&R);

    R.OptionNumber = 2;
    Check(WriteLoadOptionVariable(&R) == EFI_SUCCESS);
    LoadOptionRecord Back{};
    Check(ReadBootOption(2, &Back) == EFI_SUCCESS);
    Check(FindLoadOption(&R, &Back, 1, TRUE) == 0);
    Check(Back.Flags == R.Flags);
    FreeLoadOption(&Back);
    FreeLoadOption(&R);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
