// Memory-type bookkeeping: carry the pages each memory type used this boot over to the next
// boot's preallocation, so the memory map stays stable for the OS (hibernation resume).
#include "BootOptionLib/LaunchBootInternal.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"

namespace {

constexpr UINT32 kBootModeDefaultSettings = 0x04;
constexpr UINT32 kBootModeRecovery = 0x20;
constexpr UINT32 kEndOfMemoryTypes = 15;
constexpr UINT16 kHobTypeHandoff = 0x0001;
constexpr UINT16 kHobTypeGuidExtension = 0x0004;
constexpr UINT16 kHobTypeEnd = 0xFFFF;
constexpr UINTN kHobHeaderSize = 8;
constexpr UINTN kGuidHobHeaderSize = kHobHeaderSize + sizeof(EFI_GUID);
constexpr UINTN kHobBootModeOffset = 12;
constexpr UINTN kHobEndOfListOffset = 48;
constexpr UINTN kHandoffSize = 56;
// The current-usage table carries no length; no platform has more than a few dozen types.
constexpr UINTN kMaxCurrentEntries = 64;

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 Pages;
};
static_assert(sizeof(MemoryTypeEntry) == 8);

VOID *ConfigTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; ++I) {
    if (gST->ConfigurationTable[I].VendorGuid == Guid) return gST->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

// The hand-off block list. Its head, the hand-off header, gives the boot mode and the address of
// the end block; no block is read past that, so a damaged length ends the walk instead of
// running off the list. A list without that header is not used at all.
struct HobList {
  const UINT8 *Start = nullptr;
  UINTN Size = 0;  // through the end block

  explicit HobList(const VOID *List) {
    const UINT8 *P = static_cast<const UINT8 *>(List);
    if (P == nullptr || ReadUnaligned16(P) != kHobTypeHandoff || ReadUnaligned16(P + 2) < kHandoffSize) return;
    const UINT64 Base = reinterpret_cast<UINTN>(P);
    const UINT64 End = ReadUnaligned64(P + kHobEndOfListOffset);
    if (End < Base + kHandoffSize) return;
    Start = P;
    Size = static_cast<UINTN>(End - Base) + kHobHeaderSize;
  }

  template <class Fn> const UINT8 *Find(Fn Match) const {
    for (UINTN At = 0; Start != nullptr && Size - At >= kHobHeaderSize;) {
      const UINT8 *P = Start + At;
      UINT16 Type = ReadUnaligned16(P);
      UINT16 Length = ReadUnaligned16(P + 2);
      if (Type == kHobTypeEnd || Length < kHobHeaderSize || Length > Size - At) return nullptr;
      if (Match(P, Type, Length)) return P;
      At += Length;
    }
    return nullptr;
  }
  BOOLEAN BootMode(UINT32 *Mode) const {
    if (Start == nullptr) return FALSE;
    *Mode = ReadUnaligned32(Start + kHobBootModeOffset);
    return TRUE;
  }
  const UINT8 *GuidData(const EFI_GUID &Guid, UINTN *Size) const {
    const UINT8 *H = Find([&Guid](const UINT8 *P, UINT16 Type, UINT16 Length) {
      if (Type != kHobTypeGuidExtension || Length < kGuidHobHeaderSize) return false;
      EFI_GUID Name;
      CopyMem(&Name, P + kHobHeaderSize, sizeof(Name));
      return Name == Guid;
    });
    if (H == nullptr) return nullptr;
    *Size = ReadUnaligned16(H + 2) - kGuidHobHeaderSize;
    return H + kGuidHobHeaderSize;
  }
};

}  // namespace

VOID UpdateMemoryTypeInformation() {
  HobList Hobs(ConfigTable(gEfiHobListGuid));
  UINT32 BootMode = 0;
  Hobs.BootMode(&BootMode);
  if (BootMode == kBootModeRecovery) return;

  BOOLEAN Exists = FALSE;
  if (BootMode != kBootModeDefaultSettings) {
    UINTN ProbeSize = 0;
    Exists = gRT->GetVariable(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid, nullptr, &ProbeSize, nullptr) ==
             EFI_BUFFER_TOO_SMALL;
  }

  auto *Current = static_cast<const MemoryTypeEntry *>(ConfigTable(gEfiMemoryTypeInformationGuid));
  if (Current == nullptr) return;
  UINTN PreviousSize = 0;
  const UINT8 *PreviousData = Hobs.GuidData(gEfiMemoryTypeInformationGuid, &PreviousSize);
  if (PreviousData == nullptr) return;

  // Entries up to and including the terminator, within the block.
  UINTN Entries = 0;
  while (Entries < PreviousSize / sizeof(MemoryTypeEntry)) {
    if (ReadUnaligned32(PreviousData + Entries * sizeof(MemoryTypeEntry)) == kEndOfMemoryTypes) {
      ++Entries;
      break;
    }
    ++Entries;
  }
  if (Entries == 0) return;
  PoolPtr<MemoryTypeEntry> Previous(
      static_cast<MemoryTypeEntry *>(AllocateCopyPool(Entries * sizeof(MemoryTypeEntry), PreviousData)));
  if (!Previous) return;

  BOOLEAN Changed = FALSE;
  for (UINTN I = 0; I < Entries && Previous.get()[I].Type != kEndOfMemoryTypes; ++I) {
    MemoryTypeEntry &Prev = Previous.get()[I];
    const MemoryTypeEntry *Cur = nullptr;
    for (UINTN J = 0; J < kMaxCurrentEntries && Current[J].Type != kEndOfMemoryTypes; ++J) {
      if (Current[J].Type == Prev.Type) {
        Cur = &Current[J];
        break;
      }
    }
    if (Cur == nullptr) continue;
    // 64-bit so that page counts near the top of the range do not wrap.
    UINT64 PrevPages = Prev.Pages;
    UINT64 CurPages = Cur->Pages;
    UINT64 Next;
    if (CurPages + CurPages / 2 < PrevPages) {
      Next = BootMode == kBootModeDefaultSettings ? CurPages + CurPages / 4 : PrevPages;
    } else {
      Next = CurPages > PrevPages ? CurPages + CurPages / 4 : PrevPages;
    }
    if (Next >= 1 && Next <= 3) Next = 4;
    if (Next > 0xFFFFFFFFu) Next = 0xFFFFFFFFu;
    if (Next != PrevPages) {
      Prev.Pages = static_cast<UINT32>(Next);
      Changed = TRUE;
    }
  }
  if (!Changed && Exists) return;

  EFI_STATUS Status = SetVariableReportingErrors(u"MemoryTypeInformation", &gEfiMemoryTypeInformationGuid, KZ_VAR_NV_BS,
                                                 Entries * sizeof(MemoryTypeEntry), Previous.get());
  if (!EFI_ERROR(Status) && Exists &&
      kzbol::PiPcdBool(&gKzPlatformTokenSpaceGuid, kzbol::kPiPcdResetOnMemoryTypeChange)) {
    Previous.reset();  // ResetSystem does not return
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}
