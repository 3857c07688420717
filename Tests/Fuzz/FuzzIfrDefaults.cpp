// libFuzzer target: IFR read for its defaults. FillStoreDefaults over a package list from the
// input, into a store buffer of exact size (it may write only the bytes of that store's value
// questions). (A fresh machine's stores come from the compiled pages, not from outside input.)
//
// Input: the store id (u16), the store size (u16, modulo 1024), then the packages of the list;
// the target puts the list header in front.
#include "Tests/Support/FakeFirmware.h"

#include "Kit/Memory.h"
#include "Platform/Setup/FormDefaults.h"
#include "Uefi/Ifr.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes gList;

// Bytes of the store that a one-of, numeric or checkbox question bound to it may take.
std::vector<bool> QuestionBytes(const Bytes &List, uint16_t Store, size_t Size) {
  std::vector<bool> Mine(Size, false);
  ForEachFormOpcode(List.data(), List.size(), [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool) {
    if ((Code != EFI_IFR_ONE_OF_OP && Code != EFI_IFR_NUMERIC_OP && Code != EFI_IFR_CHECKBOX_OP) || Len < 14) return;
    if ((Op[8] | (Op[9] << 8)) != Store) return;
    const size_t Offset = Op[10] | (Op[11] << 8);
    const size_t Width = Code == EFI_IFR_CHECKBOX_OP ? 1 : size_t{1} << (Op[13] & 3);
    for (size_t I = Offset; I < Offset + Width && I < Size; ++I) Mine[I] = true;
  });
  return Mine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint16_t Store = In.U16();
  const size_t StoreSize = In.U16() % 1024;
  const Bytes Packages = In.Rest();
  gList.assign(16, 0x5A);  // the list's GUID
  const uint32_t Total = static_cast<uint32_t>(20 + Packages.size());
  for (int I = 0; I < 4; ++I) gList.push_back(static_cast<uint8_t>(Total >> (8 * I)));
  gList.insert(gList.end(), Packages.begin(), Packages.end());

  {
    Exact List(gList);
    Exact Out(Bytes(StoreSize, 0xC3));
    FillStoreDefaults(List.P, List.Size, Store, Out.P, Out.Size);
    const std::vector<bool> Mine = QuestionBytes(gList, Store, StoreSize);
    for (size_t I = 0; I < StoreSize; ++I) Check(Mine[I] || Out.P[I] == 0xC3);
  }

  Check(LivePool() == 0);
  Reset();
  return 0;
}
