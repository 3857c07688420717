// libFuzzer target: IFR read for its defaults. FillStoreDefaults over a package list from the
// input, into a store buffer of exact size (it may write only the bytes of that store's value
// questions), and ProvisionMissingStores with the list exported by a small HII database.
//
// Input: the store id (u16), the store size (u16, modulo 1024), then the packages of the list;
// the target puts the list header in front.
#include "Tests/Fuzz/FuzzFirmware.h"

#include "Kit/Memory.h"
#include "Platform/Setup/FormDefaults.h"
#include "Platform/Setup/StoreDefaults.h"
#include "Uefi/Ifr.h"

using namespace fuzzfake;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes gList;
EFI_STATUS EFIAPI Export(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *Size, EFI_HII_PACKAGE_LIST_HEADER *Out) {
  Check(Size != nullptr);
  if (*Size < gList.size()) {
    *Size = gList.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  Check(Out != nullptr);
  memcpy(Out, gList.data(), gList.size());
  *Size = gList.size();
  return EFI_SUCCESS;
}
EFI_HII_DATABASE_PROTOCOL gDb;
int gHandle;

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

  // Every store created is one the list declares, with its size, in the persistent attributes.
  gDb.ExportPackageLists = Export;
  const UINTN Written = ProvisionMissingStores(&gDb, &gHandle);
  // (Stores declared twice under one name are written twice.)
  Check(Written == Writes() && VarNames().size() <= Written);
  for (const VarName &V : VarNames()) {
    Check(V.Name != u"PwDisplay" && V.Name != u"PlatformSupport" && V.Name != u"KzCpuFlags");
    Check(*VarAttributes(V.Name.c_str(), V.Guid) == KZ_VAR_NV_BS_RT);
    const size_t Stored = Var(V.Name.c_str(), V.Guid)->size();
    bool Declared = false;
    ForEachFormOpcode(gList.data(), gList.size(), [&](UINT8 Code, const UINT8 *Op, UINTN Len, bool) {
      if (Code != EFI_IFR_VARSTORE_OP || Len < 23 || memcmp(Op + 2, &V.Guid, sizeof(EFI_GUID)) != 0) return;
      std::u16string Name;
      for (UINTN I = 22; I < Len && Op[I] != 0 && Name.size() < 63; ++I) Name.push_back(Op[I]);
      Declared = Declared || (Name == V.Name && Stored == static_cast<size_t>(Op[20] | (Op[21] << 8)));
    });
    Check(Declared);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
