// libFuzzer target: the maker's order tables and boot settings from random bytes. The first
// four bytes give the sizes of KZ_UefiBootOrder, KZ_LegacyBootOrder, KZ_BootOptions and
// BootOrder (each modulo 128 + up to the rest); the admission policy and the BootOrder removal
// with its KZ_UefiBootOrder adjustment then run over them.
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

const uint8_t kUefiPath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x03, 0x05,
                             0x06, 0x00, 0x01, 0x00, 0x7F, 0xFF, 0x04, 0x00};  // Pci/USB/End
const uint8_t kNetPath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x03, 0x0C, 0x1B, 0x00, 0,    0,   0, 0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0x7F, 0xFF, 0x04, 0x00};  // Pci/IPv4/End
const uint8_t kBbsPath[] = {0x05, 0x01, 0x0A, 0x00, 0x06, 0x00, 0x00, 0x00, 'N', 0x00, 0x7F, 0xFF, 0x04, 0x00};

void TryOption(const uint8_t *Path, UINTN Number, UINT32 Attributes, UINT32 Flags, const uint8_t *Optional,
               UINT32 OptionalSize) {
  LoadOptionRecord R{};
  KzOptionTrailer T{Flags, KZ_OPTION_SIGNATURE};
  if (InitLoadOption(&R, Number, LoadOptionTypeBoot, Attributes, u"F",
                     reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), Optional, OptionalSize,
                     &T) != EFI_SUCCESS)
    return;
  IsDisabledInKzOrder(&R);
  IsBootOptionAllowed(&R);
  FreeLoadOption(&R);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  if (Size < 4) return 0;
  size_t Sizes[4] = {Data[0] % 128u, Data[1] % 128u, Data[2] % 16u, Data[3] % 64u};
  Data += 4;
  Size -= 4;
  const char16_t *Names[4] = {u"KZ_UefiBootOrder", u"KZ_LegacyBootOrder", u"KZ_BootOptions", u"BootOrder"};
  for (int I = 0; I < 4; ++I) {
    size_t N = Sizes[I] < Size ? Sizes[I] : Size;
    if (N != 0) Put(Names[I], I == 3 ? gEfiGlobalVariableGuid : gKzVariableGuid, Data, N);
    Data += N;
    Size -= N;
  }
  UINT16 Number = Size >= 2 ? static_cast<UINT16>(Data[0] | (Data[1] << 8)) : 0;
  UINT32 Flags = Size >= 6 ? static_cast<UINT32>(Data[2] | (Data[3] << 8) | (Data[4] << 16) | (Data[5] << 24)) : 0;

  LoadKzBootPolicy(TRUE);
  const uint8_t UsbCode[2] = {19, 0};
  TryOption(kUefiPath, Number, LOAD_OPTION_ACTIVE, Flags, nullptr, 0);
  TryOption(kNetPath, Number, LOAD_OPTION_ACTIVE, Flags, nullptr, 0);
  TryOption(kBbsPath, Number, LOAD_OPTION_CATEGORY_APP, Flags, UsbCode, 2);
  TryOption(kBbsPath, Number, 0, Flags, nullptr, 0);

  const std::vector<uint8_t> *Before = Var(u"KZ_UefiBootOrder", gKzVariableGuid);
  std::vector<uint8_t> TableBefore = Before == nullptr ? std::vector<uint8_t>() : *Before;
  RemoveFromOrderVariable(u"BootOrder", Number);
  const std::vector<uint8_t> *After = Var(u"KZ_UefiBootOrder", gKzVariableGuid);
  if (After != nullptr && *After != TableBefore) {
    // A rewritten table is whole and its count within the entry arrays.
    Check(After->size() == sizeof(KzOrderTable));
    Check(((*After)[0] | ((*After)[1] << 8)) < KZ_ORDER_TABLE_ENTRIES);
  }

  // Drop the module-wide cache so the next input starts clean.
  ReleaseKzBootPolicy();
  Check(LivePool() == 0);
  Reset();
  return 0;
}
