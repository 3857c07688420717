// libFuzzer target: BootOrder and BootNext as read by the Boot Menu's walk, FindFreeOptionNumber,
// GetBootOptions and AddLoadOptionVariable, over a store of options that are well formed,
// random bytes or unreadable.
//
// Input: a flags byte (bit 0 BootOrder stored, 1 BootNext stored, 2 BootNext one byte short,
// 3 network menu, 4 legacy support, 5 KZ_UefiBootOrder stored, 6 BootOrder unreadable), a
// length byte and the BootOrder bytes, BootNext (u16), a length byte and the table bytes, then
// options: kind byte, number (u16) and the kind's fields, until the input ends.
#include "Tests/Support/FakeFirmware.h"

#include <algorithm>
#include <set>

#include "BootOptionLib/BootOptionLib.h"
#include "BootPicker/BootMenuItems.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPaths[] = {
    {0x01, 0x01, 0x06, 0x00, 0x00, 0x14, 0x03, 0x05, 0x06, 0x00, 0x01, 0x00, 0x7F, 0xFF, 0x04, 0x00},  // Pci/USB
    {0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x03, 0x0C, 0x1B, 0x00, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00},  // Pci/IPv4
    {0x05, 0x01, 0x0A, 0x00, 0x06, 0x00, 0x00, 0x00, 'N', 0x00, 0x7F, 0xFF, 0x04, 0x00},  // BBS network
    {0x05, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x00, 'H', 0x00, 0x7F, 0xFF, 0x04, 0x00},  // BBS disk
};

void Put16(Bytes &B, uint16_t V) { B.insert(B.end(), {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8)}); }
void Put32(Bytes &B, uint32_t V) {
  Put16(B, static_cast<uint16_t>(V));
  Put16(B, static_cast<uint16_t>(V >> 16));
}

Bytes OptionImage(uint32_t Attributes, const Bytes &Path, bool Trailer, uint32_t Flags) {
  Bytes B;
  Put32(B, Attributes);
  Put16(B, static_cast<uint16_t>(Path.size()));
  B.insert(B.end(), {'F', 0, 0, 0});
  B.insert(B.end(), Path.begin(), Path.end());
  if (Trailer) {
    Put32(B, Flags);
    Put32(B, KZ_OPTION_SIGNATURE);
  }
  return B;
}

std::u16string BootName(uint16_t N) {
  const char16_t *Hex = u"0123456789ABCDEF";
  std::u16string S = u"Boot";
  for (int I = 3; I >= 0; --I) S.push_back(Hex[(N >> (4 * I)) & 0xF]);
  return S;
}

bool Faulted(uint16_t N) { return ReadFails(BootName(N).c_str(), gEfiGlobalVariableGuid); }
const Bytes *Stored(uint16_t N) { return Var(BootName(N).c_str(), gEfiGlobalVariableGuid); }
bool Readable(uint16_t N) {
  const Bytes *B = Stored(N);
  return !Faulted(N) && B != nullptr && IsValidLoadOptionData(B->data(), B->size());
}
bool Legacy(uint16_t N) {
  const Bytes *B = Stored(N);
  if (B == nullptr || B->size() < 8) return false;
  size_t At = 6;
  while (At + 1 < B->size() && ((*B)[At] | (*B)[At + 1]) != 0) At += 2;
  At += 2;
  return At + 1 < B->size() && (*B)[At] == 0x05 && (*B)[At + 1] == 0x01;
}

std::vector<uint16_t> Entries(const Bytes *Order) {
  std::vector<uint16_t> E;
  if (Order == nullptr) return E;
  for (size_t I = 0; I + 1 < Order->size(); I += 2)
    E.push_back(static_cast<uint16_t>((*Order)[I] | ((*Order)[I + 1] << 8)));
  return E;
}

// What FindFreeOptionNumber must answer: the lowest number that nothing uses, or the read
// failure of the first candidate the store cannot answer for.
EFI_STATUS ExpectedFreeNumber(const std::vector<uint16_t> &Order, const Bytes *BootNext, UINT16 *Number) {
  std::set<uint32_t> Taken(Order.begin(), Order.end());
  if (BootNext != nullptr && BootNext->size() >= 2) Taken.insert((*BootNext)[0] | ((*BootNext)[1] << 8));
  for (uint32_t N = 0; N <= 0xFFFF; ++N) {
    if (Taken.count(N)) continue;
    if (Faulted(static_cast<uint16_t>(N))) return EFI_DEVICE_ERROR;
    if (Stored(static_cast<uint16_t>(N)) != nullptr) continue;
    *Number = static_cast<UINT16>(N);
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

void MenuWalk(bool NetworkMode, bool LegacySupport) {
  std::vector<uint16_t> Order = Entries(Var(u"BootOrder", gEfiGlobalVariableGuid));
  const size_t WritesBefore = Writes();
  // The UEFI-first order: a stable partition of BootOrder.
  std::vector<uint16_t> Moved = Order;
  std::stable_partition(Moved.begin(), Moved.end(), [](uint16_t N) { return Readable(N) && !Legacy(N); });

  BootMenuList List;
  Check(List.Allocate(Order.size()) == EFI_SUCCESS);
  AddBootMenuItems(List, Order.data(), Order.size(), NetworkMode, LegacySupport);
  // Items follow the UEFI-first order, one per entry at most, each a readable option.
  size_t At = 0;
  for (UINTN I = 0; I < List.Count(); ++I) {
    while (At < Moved.size() && Moved[At] != List[I].Value) ++At;
    Check(At < Moved.size() && Readable(Moved[At]) && List[I].Text != nullptr);
    Check(LegacySupport || !Legacy(Moved[At]));
    ++At;
  }
  Check(Writes() == WritesBefore);  // the Boot Menu never writes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  Bytes Order = In.Piece();
  const uint16_t Next = In.U16();
  Bytes Table = In.Piece();
  if (Flags & 1) Put(u"BootOrder", gEfiGlobalVariableGuid, Order.data(), Order.size());
  if (Flags & 2) {
    Bytes B;
    Put16(B, Next);
    Put(u"BootNext", gEfiGlobalVariableGuid, B.data(), (Flags & 4) ? 1 : 2);
  }
  if (Flags & 32) Put(u"KZ_UefiBootOrder", gKzVariableGuid, Table.data(), Table.size());
  if (Flags & 64) FailRead(u"BootOrder", gEfiGlobalVariableGuid, EFI_DEVICE_ERROR);
  while (In.Left() != 0) {
    const uint8_t Kind = In.U8();
    const uint16_t Number = In.U16();
    const std::u16string Name = BootName(Number);
    switch (Kind % 4) {
      case 0:
      case 1: {
        const uint32_t Attributes = In.U32();
        const Bytes &Path = kPaths[In.U8() % 4];
        const uint32_t OptionFlags = Kind % 4 == 1 ? In.U32() : 0;
        Bytes B = OptionImage(Attributes, Path, Kind % 4 == 1, OptionFlags);
        Put(Name.c_str(), gEfiGlobalVariableGuid, B.data(), B.size());
        break;
      }
      case 2: {
        Bytes B = In.Piece();
        Put(Name.c_str(), gEfiGlobalVariableGuid, B.data(), B.size());
        break;
      }
      default: FailRead(Name.c_str(), gEfiGlobalVariableGuid, EFI_DEVICE_ERROR);
    }
  }
  const bool OrderFault = (Flags & 64) != 0;

  if (!OrderFault) MenuWalk((Flags & 8) != 0, (Flags & 16) != 0);

  // The free number, against a plain search.
  std::vector<uint16_t> Before = Entries(Var(u"BootOrder", gEfiGlobalVariableGuid));
  const Bytes *BootNext = Var(u"BootNext", gEfiGlobalVariableGuid);
  const bool HasNext = BootNext != nullptr && BootNext->size() >= 2;
  UINT16 Want = 0, Got = 0xAAAA;
  EFI_STATUS WantStatus = OrderFault ? EFI_DEVICE_ERROR : ExpectedFreeNumber(Before, BootNext, &Want);
  EFI_STATUS Status = FindFreeOptionNumber(u"BootOrder", &Got);
  Check(Status == WantStatus && (EFI_ERROR(Status) ? Got == 0xAAAA : Got == Want));

  // The list: readable options only, BootNext's first; missing or damaged ones leave the order
  // (first occurrence each), unreadable ones stay.
  size_t WritesBefore = Writes();
  std::vector<uint16_t> Walk;
  if (HasNext) Walk.push_back(Next);
  if (!OrderFault) Walk.insert(Walk.end(), Before.begin(), Before.end());
  std::vector<uint16_t> Left = Before;
  size_t Readables = 0;
  for (uint16_t N : Walk) {
    if (Readable(N)) {
      ++Readables;
    } else if (!Faulted(N)) {
      auto It = std::find(Left.begin(), Left.end(), N);
      if (It != Left.end()) Left.erase(It);
    }
  }
  UINTN Count = 0;
  LoadOptionRecord *Records = nullptr;
  const EFI_STATUS Listed = GetBootOptions(&Records, &Count);
  Check(Count == Readables && (Records == nullptr) == (Count == 0));
  Check(Count != 0 ? Listed == EFI_SUCCESS : EFI_ERROR(Listed));
  for (UINTN I = 0; I < Count; ++I) {
    const LoadOptionRecord &R = Records[I];
    Check(R.OptionNumber <= 0xFFFF && Readable(static_cast<uint16_t>(R.OptionNumber)));
    Check(R.BootNext == (HasNext && R.OptionNumber == Next));
    Check(GetDevicePathSize(R.FilePath) != 0 && R.Description != nullptr);
  }
  if (Records) FreeLoadOptions(Records, Count);
  if (!OrderFault) {
    Check(Entries(Var(u"BootOrder", gEfiGlobalVariableGuid)) == Left);
  } else {
    Check(Writes() == WritesBefore);
  }

  // A new option takes the free number and joins the end of the order.
  if (!OrderFault) {
    std::vector<uint16_t> Order = Entries(Var(u"BootOrder", gEfiGlobalVariableGuid));
    UINT16 Free = 0;
    EFI_STATUS FreeStatus = ExpectedFreeNumber(Order, Var(u"BootNext", gEfiGlobalVariableGuid), &Free);
    LoadOptionRecord R{};
    const KzOptionTrailer T{0, KZ_OPTION_SIGNATURE};
    Check(InitLoadOption(&R, OPTION_NUMBER_NONE, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"New",
                         reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kPaths[0].data()), nullptr, 0,
                         &T) == EFI_SUCCESS);
    Status = AddLoadOptionVariable(&R);
    Check(Status == FreeStatus);
    if (!EFI_ERROR(Status)) {
      Check(R.OptionNumber == Free && Readable(Free));
      Order.push_back(Free);
      Check(Entries(Var(u"BootOrder", gEfiGlobalVariableGuid)) == Order);
    }
    FreeLoadOption(&R);
  }

  ReleaseKzBootPolicy();
  Check(LivePool() == 0);
  Reset();
  return 0;
}
