// libFuzzer target: the hand-off block list and the memory-type tables of the boot path's
// bookkeeping (UpdateMemoryTypeInformation), checked against the rules written out here.
//
// Input: a flags byte (bit 0 the variable exists, 1 a current-usage table is published, 2 the
// platform resets on a change), the boot mode byte, a length (u16) and the
// HOBs between the hand-off header and the end of the list (the header's end address is set
// to the end HOB, as a HOB producer does), then the current table's entries (count byte, then
// type and pages, u32 each).
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootOptionLib.h"
#include "BootOptionLib/LaunchBootServices.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32At(const uint8_t *P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<uint32_t>(P[3]) << 24); }
void Put32(Bytes &B, uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

BOOLEAN gResetOnChange;
BOOLEAN EFIAPI PiGetBool(const EFI_GUID *, UINTN Token) { return Token == 2 && gResetOnChange; }
EFI_PCD_PROTOCOL gPcd;

// The first GUID HOB of the memory-type GUID within the list, as [data, size], or none.
bool PreviousSettings(const Bytes &List, size_t *Data, size_t *Size) {
  for (size_t At = 0; At + 8 <= List.size();) {
    const uint16_t Type = List[At] | (List[At + 1] << 8), Length = List[At + 2] | (List[At + 3] << 8);
    if (Type == 0xFFFF || Length < 8 || Length > List.size() - At) return false;
    if (Type == 4 && Length >= 24 && memcmp(&List[At + 8], &gEfiMemoryTypeInformationGuid, 16) == 0) {
      *Data = At + 24;
      *Size = Length - 24;
      return true;
    }
    At += Length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const uint8_t ModeByte = In.U8();
  const uint32_t BootMode = ModeByte < 0xF0 ? ModeByte % 3 == 0 ? 0 : ModeByte % 3 == 1 ? 4 : 0x20 : ModeByte;
  const Bytes Middle = In.Piece(true);

  // Hand-off header, the input's HOBs, the end HOB.
  Bytes List;
  Put32(List, 1 | (56u << 16));
  Put32(List, 0);
  Put32(List, 9);
  Put32(List, BootMode);
  List.resize(56, 0);
  List.insert(List.end(), Middle.begin(), Middle.end());
  const size_t EndAt = List.size();
  Put32(List, 0xFFFF | (8u << 16));
  Put32(List, 0);
  Exact Hobs(List);
  const uint64_t EndAddress = reinterpret_cast<uintptr_t>(Hobs.P) + EndAt;
  memcpy(Hobs.P + 48, &EndAddress, 8);
  AddTable(gEfiHobListGuid, Hobs.P);

  Bytes Current;
  for (int N = In.U8() % 65; N-- > 0;) {
    Put32(Current, In.U32());
    Put32(Current, In.U32());
  }
  Put32(Current, 15);
  Put32(Current, 0);
  Exact Table(Current);
  if (Flags & 2) AddTable(gEfiMemoryTypeInformationGuid, Table.P);
  const Bytes Stored = {15, 0, 0, 0, 0, 0, 0, 0};
  if (Flags & 1) Put(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid, Stored, KZ_VAR_NV_BS);
  gResetOnChange = (Flags & 4) != 0;
  gPcd.GetBool = PiGetBool;
  Install(nullptr, &gPcd);

  // The rules: previous settings adjusted to the current usage, written when they changed or
  // the variable is missing (a default-settings boot does not look for it).
  Bytes Want;
  bool Write = false;
  size_t Prev = 0, PrevSize = 0;
  const Bytes Whole(Hobs.P, Hobs.P + Hobs.Size);
  if (BootMode != 0x20 && (Flags & 2) && PreviousSettings(Whole, &Prev, &PrevSize)) {
    const bool Exists = BootMode != 4 && (Flags & 1);
    bool Changed = false;
    for (size_t E = 0; E + 8 <= PrevSize; E += 8) {
      const uint8_t *Entry = &Whole[Prev + E];
      Want.insert(Want.end(), Entry, Entry + 8);
      const uint32_t Type = U32At(Entry);
      if (Type == 15) break;
      const uint8_t *Cur = nullptr;
      for (size_t J = 0; J + 8 <= Current.size() && U32At(&Current[J]) != 15; J += 8) {
        if (U32At(&Current[J]) == Type) {
          Cur = &Current[J];
          break;
        }
      }
      if (Cur == nullptr) continue;
      const uint64_t P = U32At(Entry + 4), C = U32At(Cur + 4);
      uint64_t Next = C + C / 2 < P ? (BootMode == 4 ? C + C / 4 : P) : (C > P ? C + C / 4 : P);
      if (Next >= 1 && Next <= 3) Next = 4;
      if (Next > 0xFFFFFFFFu) Next = 0xFFFFFFFFu;
      if (Next != P) {
        Changed = true;
        for (int I = 0; I < 4; ++I) Want[Want.size() - 4 + I] = static_cast<uint8_t>(Next >> (8 * I));
      }
    }
    Write = !Want.empty() && (Changed || !Exists);
  }

  UpdateMemoryTypeInformation();
  const Bytes *After = Var(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid);
  if (Write) {
    Check(After != nullptr && *After == Want);
    Check(*VarAttributes(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid) == KZ_VAR_NV_BS);
  } else {
    Check(Writes() == 0);
  }
  Check(Resets() == (Write && (Flags & 1) && BootMode != 4 && gResetOnChange ? 1u : 0u));
  Check(LivePool() == 0);
  Reset();
  return 0;
}
