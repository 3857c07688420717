// Legacy boot options kept in step with the BBS table: candidates from the table, re-pairing of
// options whose BBS index moved, restore or removal of maintained options, the purge of options
// that no longer match their entry, and new options for new entries.
#include "BootOptionLib/Legacy.h"

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootDeviceUtil.h"
#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/Variable.h"
#include "Kz/Settings.h"
#include "Uefi/PciRootBridgeIo.h"

using namespace kzbol;

// Walks the stored boot options in passes and edits their variables until they agree with the
// table; RefreshLegacyBootOptions sets the order of the passes. Candidates are built once, while
// the passes read the options from the variable store again, so each sees what the earlier ones
// wrote. Index repair has to precede the purge, which looks an entry up by the index stored in the
// option. MatchLegacyOption is the test shared by the repair passes: equal name and path, then
// optional data equal or different, depending on the mode.
BOOLEAN MatchLegacyOption(const LoadOptionRecord *A, const LoadOptionRecord *B, LegacyMatchMode Mode) {
  if (A == nullptr || B == nullptr || A->Description == nullptr || B->Description == nullptr) return FALSE;
  if (StrCmp(A->Description, B->Description) != 0) return FALSE;
  const UINTN SizeA = GetDevicePathSize(A->FilePath);
  // B's path must be at least as long as A's, so the compare stays inside both buffers.
  if (SizeA == 0 || GetDevicePathSize(B->FilePath) < SizeA || CompareMem(A->FilePath, B->FilePath, SizeA) != 0)
    return FALSE;
  if (A->OptionalDataSize != B->OptionalDataSize) return FALSE;
  const BOOLEAN SameData =
      A->OptionalDataSize == 0 || CompareMem(A->OptionalData, B->OptionalData, A->OptionalDataSize) == 0;
  // Other-index mode accepts a difference anywhere in the optional data, not just in the index, as
  // long as both sizes are equal.
  return Mode == LegacyMatchExact ? SameData : !SameData;
}

// Deletes the variable and trims the caller's copy of the order, not the stored BootOrder, which
// the caller has to write back. The status is that of the variable delete alone; the copy is
// trimmed even when that fails.
EFI_STATUS DeleteLegacyBootOption(UINT16 OptionNumber, UINT16 *OrderArray, UINTN *OrderSize) {
  CHAR16 Name[kzbol::kOptionNameChars];
  kzbol::OptionVariableName(Name, LoadOptionTypeBoot, OptionNumber);
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (OrderArray != nullptr && OrderSize != nullptr) {
    const UINTN Count = *OrderSize / sizeof(UINT16);
    for (UINTN I = 0; I < Count; ++I) {
      if (ReadUnaligned16(&OrderArray[I]) != OptionNumber) continue;
      // Closes the gap: with four entries and a hit at I = 1, two entries (4 bytes) move down and
      // the size drops from 8 to 6.
      CopyMem(&OrderArray[I], &OrderArray[I + 1], (Count - I - 1) * sizeof(UINT16));
      *OrderSize -= sizeof(UINT16);
      break;
    }
  }
  kzbol::RemoveMakerTableEntry(KZ_VAR_LEGACY_BOOT_ORDER, OptionNumber);
  return Status;
}

namespace {

// BootOrder as a working copy. Read fails for anything but an absent order.
struct LegacyOrder {
  PoolPtr<UINT16> Data;
  // Size is in bytes, as the variable services count it; Count() turns it into entries.
  UINTN Size = 0;
  BOOLEAN Changed = FALSE;
  EFI_STATUS Read() {
    Changed = FALSE;
    EFI_STATUS Status =
        GetVariable2(u"BootOrder", &gEfiGlobalVariableGuid, reinterpret_cast<VOID **>(Data.out()), &Size);
    if (Status == EFI_NOT_FOUND) Size = 0;
    if (EFI_ERROR(Status)) Data.reset();
    // Drops a stray odd byte: a 7-byte value counts as three entries.
    Size &= ~static_cast<UINTN>(1);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  UINTN Count() const { return Size / sizeof(UINT16); }
  UINT16 At(UINTN I) const { return ReadUnaligned16(&Data.get()[I]); }
  VOID Delete(UINT16 Number) {
    DeleteLegacyBootOption(Number, Data.get(), &Size);
    Changed = TRUE;
  }
  VOID WriteIfChanged() {
    // Once the last entry is gone Size is 0, and SetVariable with no data deletes BootOrder.
    if (Changed) gRT->SetVariable(u"BootOrder", &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Size, Data.get());
    Changed = FALSE;
  }
};

// Candidates built from the table, in index order.
struct CandidateList {
  LoadOptionRecord *Records = nullptr;
  // Counts the records built, which can be fewer than the slots allocated, one per table entry.
  UINTN Count = 0;
  ~CandidateList() { FreeLoadOptions(Records, Count); }
  EFI_STATUS Build(const LegacyBbsTable &Table) {
    if (Table.Count == 0) return EFI_SUCCESS;
    Records = static_cast<LoadOptionRecord *>(AllocateZeroPool(Table.Count * sizeof(LoadOptionRecord)));
    if (Records == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN I = 0; I < Table.Count; ++I) {
      const UINT16 P = Table.Priority(I);
      if (P == BBS_DO_NOT_BOOT_FROM || P == BBS_LOWEST_PRIORITY || P == BBS_IGNORE_ENTRY) continue;
      if (!EFI_ERROR(BuildLegacyBootOption(&Records[Count], &Table.Entries[I], I))) ++Count;
    }
    return EFI_SUCCESS;
  }
};

// Options with both flags set are not maintained in this sense: step 5 passes them over, and steps
// 6 and 7 skip whatever carries KZ_OPTION_FLAG_SYNC.
BOOLEAN IsMaintained(UINT32 Flags) {
  return (Flags & KZ_OPTION_FLAG_SYNC) != 0 && (Flags & KZ_OPTION_FLAG_SYNC_KEEP) == 0;
}

VOID ConnectLegacyControllers(EFI_LEGACY_BIOS_PROTOCOL *Bios) {
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>();
  // Bridges go first and without recursion: connecting them is what produces the PCI I/O handles
  // located next.
  for (EFI_HANDLE Bridge : Handles) gBS->ConnectController(Bridge, nullptr, nullptr, FALSE);
  Handles.LocateByProtocol<EFI_PCI_IO_PROTOCOL>();
  for (EFI_HANDLE Pci : Handles) {
    VOID *Rom = nullptr;
    UINTN RomSize = 0, Flags = 0;
    // Only devices for which the legacy BIOS reports a ROM are connected here.
    if (!EFI_ERROR(Bios->CheckPciRom(Bios, Pci, &Rom, &RomSize, &Flags)))
      gBS->ConnectController(Pci, nullptr, nullptr, FALSE);
  }
}

// Step 4: a network card that moved to another add-in index keeps its option.
VOID RepairNetworkIndexes(const CandidateList &L, const LegacyOrder &Order) {
  for (UINTN I = 0; I < Order.Count(); ++I) {
    LoadOptionOwner O;
    UINT16 Index = 0;
    if (EFI_ERROR(O.ReadBoot(Order.At(I))) || !LegacyOptionIndex(O.get(), &Index, nullptr) ||
        Index < KZ_BBS_ADDIN_FIRST || Index > KZ_BBS_ADDIN_LAST)
      continue;
    for (UINTN C = 0; C < L.Count; ++C) {
      if (!MatchLegacyOption(O.get(), &L.Records[C], LegacyMatchOtherIndex)) continue;
      // Replaces just the first two bytes and keeps the rest of the stored data. The match has
      // already shown both sizes to be equal.
      CopyMem(O->OptionalData, L.Records[C].OptionalData, 2);
      WriteLoadOptionVariable(O.get());
      break;
    }
  }
}

// Step 5: maintained options whose entry is gone come back from their backup or leave.
EFI_STATUS SettleMaintainedOptions(const CandidateList &L) {
  LegacyOrder Order;
  KZ_TRY(Order.Read());
  for (UINTN I = 0; I < Order.Count();) {
    const UINT16 Number = Order.At(I);
    LoadOptionOwner O;
    BOOLEAN Present = FALSE;
    // An option that cannot be read stays listed here; the purge decides about it later.
    if (EFI_ERROR(O.ReadBoot(Number)) || !kzbol::IsBbsPath(O->FilePath) || !IsMaintained(O->Flags)) {
      ++I;
      continue;
    }
    for (UINTN C = 0; C < L.Count && !Present; ++C)
      Present = MatchLegacyOption(O.get(), &L.Records[C], LegacyMatchExact);
    if (Present) {
      ++I;
      continue;
    }
    // An inactive option without its entry is deleted; an active one stays listed and is restored
    // if a backup exists.
    if ((O->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      Order.Delete(Number);
      continue;
    }
    ++I;
    CHAR16 Backup[16] = u"Boot";
    for (UINTN D = 0; D < 8; ++D) {
      // Eight digits, highest first, unlike the four of a Boot#### name: option 0x0012 has its
      // backup in "Boot00000012".
      const UINT32 Nibble = (static_cast<UINT32>(Number) >> (28 - 4 * D)) & 0xF;
      Backup[4 + D] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
    }
    Backup[12] = 0;
    PoolPtr<UINT8> Data;
    UINTN Size = 0;
    if (EFI_ERROR(GetVariable2(Backup, &gKzVariableGuid, Data.outVoid(), &Size)) || Size == 0) continue;
    CHAR16 Name[kzbol::kOptionNameChars];
    kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Number);
    // The backup is written back byte for byte and deleted only after that write succeeded, so a
    // failed restore can be tried again.
    if (!EFI_ERROR(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Size, Data.get())))
      gRT->SetVariable(Backup, &gKzVariableGuid, 0, 0, nullptr);
  }
  Order.WriteIfChanged();
  return EFI_SUCCESS;
}

// Step 6: onboard options (index 1 to 8) follow their disk to its new index or leave.
EFI_STATUS RepairOnboardIndexes(const CandidateList &L) {
  LegacyOrder Order;
  KZ_TRY(Order.Read());
  for (UINTN I = 0; I < Order.Count(); ++I) {
    const UINT16 Number = Order.At(I);
    LoadOptionOwner O;
    UINT16 Index = 0;
    if (EFI_ERROR(O.ReadBoot(Number)) || (O->Flags & KZ_OPTION_FLAG_SYNC) != 0 ||
        !LegacyOptionIndex(O.get(), &Index, nullptr) || Index < 1 || Index > 8)
      continue;
    BOOLEAN Decided = FALSE;
    for (UINTN C = 0; C < L.Count && !Decided; ++C) {
      // Candidates are tried in table order and the first that matches in either mode decides; an
      // exact match needs no write.
      if (MatchLegacyOption(O.get(), &L.Records[C], LegacyMatchExact)) {
        Decided = TRUE;
      } else if (MatchLegacyOption(O.get(), &L.Records[C], LegacyMatchOtherIndex)) {
        CopyMem(O->OptionalData, L.Records[C].OptionalData, O->OptionalDataSize);
        WriteLoadOptionVariable(O.get());
        Decided = TRUE;
      }
    }
    if (Decided) continue;
    // Out of the order first: a cut between the two writes leaves an unlisted option, never a
    // listed one that does not read.
    if (!EFI_ERROR(RemoveFromOrderVariable(u"BootOrder", Number))) {
      CHAR16 Name[kzbol::kOptionNameChars];
      kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Number);
      gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
    }
  }
  return EFI_SUCCESS;
}

// Whether a stored legacy option still matches its entry of the table.
BOOLEAN StillMatchesEntry(const LoadOptionRecord &O, const LegacyBbsTable &Table) {
  UINT16 Index = 0, DeviceType = 0;
  if (!LegacyOptionIndex(&O, &Index, &DeviceType) || Index >= Table.Count) return FALSE;
  const BBS_TABLE &E = Table.Entries[Index];
  // BBS_LOWEST_PRIORITY is not tested here although CandidateList skips it, so such an entry gets
  // no new option but does not cost a stored one its place.
  if (E.BootPriority == BBS_IGNORE_ENTRY || E.BootPriority == BBS_DO_NOT_BOOT_FROM || E.DeviceType != DeviceType)
    return FALSE;
  CHAR16 Description[KZ_LEGACY_DESCRIPTION_BYTES / sizeof(CHAR16)];
  BuildLegacyDescription(&E, sizeof(Description), Description);
  if (O.Description == nullptr || StrCmp(O.Description, Description) != 0) return FALSE;
  LoadOptionOwner Rebuilt;
  // The path is checked against a freshly built option, so both sides come from the same builder.
  if (EFI_ERROR(BuildLegacyBootOption(Rebuilt.get(), &E, Index))) return FALSE;
  const UINTN Size = GetDevicePathSize(O.FilePath);
  return Size != 0 && GetDevicePathSize(Rebuilt->FilePath) >= Size &&
         CompareMem(O.FilePath, Rebuilt->FilePath, Size) == 0;
}

// Step 7. A read that fails for another reason than absence stops the purge unwritten.
EFI_STATUS PurgeLegacyOptions(const LegacyBbsTable &Table) {
  LegacyOrder Order;
  KZ_TRY(Order.Read());
  for (UINTN I = 0; I < Order.Count();) {
    const UINT16 Number = Order.At(I);
    LoadOptionOwner O;
    EFI_STATUS Status = O.ReadBoot(Number);
    // Also clears numbers whose variable was deleted while the stored order still listed them, and
    // a second listing of a number deleted in this loop.
    if (Status == EFI_NOT_FOUND) {
      Order.Delete(Number);
      continue;
    }
    // This is the status ParseLoadOptionData gives for a damaged image; such an option is left
    // alone.
    if (Status == EFI_INVALID_PARAMETER) {
      ++I;
      continue;
    }
    if (EFI_ERROR(Status)) return Status;
    if ((O->Flags & KZ_OPTION_FLAG_SYNC) != 0 || !kzbol::IsBbsPath(O->FilePath) || StillMatchesEntry(*O.get(), Table)) {
      ++I;
      continue;
    }
    Order.Delete(Number);
  }
  Order.WriteIfChanged();
  return EFI_SUCCESS;
}

// Step 8: every candidate is stored, updated in place, or added.
VOID AddOrUpdateOptions(const CandidateList &L) {
  // A stored option left out of the list may be a candidate's: adding it would store it twice.
  // An empty list adds every candidate.
  LoadOptionArray Stored;
  if (EFI_ERROR(Stored.ReadEveryBootOption())) return;
  for (UINTN C = 0; C < L.Count; ++C) {
    LoadOptionRecord *Cand = &L.Records[C];
    auto *CandNode = reinterpret_cast<UINT8 *>(Cand->FilePath);
    // The u16 at byte 6 of a BBS path node is its status flag. It is kept here because the loop
    // below overwrites it in the candidate.
    const UINT16 OwnFlag = ReadUnaligned16(CandNode + 6);
    const UINTN CandNodeSize = NodeLength(CandNode);
    BOOLEAN Present = FALSE;
    for (UINTN S = 0; S < Stored.Count() && !Present; ++S) {
      LoadOptionRecord *O = &Stored[S];
      if (!LegacyOptionIndex(O, nullptr, nullptr)) continue;
      auto *Node = reinterpret_cast<UINT8 *>(O->FilePath);
      const UINT16 StoredFlag = ReadUnaligned16(Node + 6);
      // The candidate borrows the stored flag, so a differing flag alone does not make the paths
      // unequal.
      WriteUnaligned16(CandNode + 6, StoredFlag);
      const UINTN CandSize = GetDevicePathSize(Cand->FilePath), StoredSize = GetDevicePathSize(O->FilePath);
      const BOOLEAN SameData = O->OptionalDataSize == Cand->OptionalDataSize &&
                               CompareMem(O->OptionalData, Cand->OptionalData, Cand->OptionalDataSize) == 0;
      if (SameData && StrCmp(O->Description, Cand->Description) == 0 && CandSize == StoredSize &&
          CompareMem(O->FilePath, Cand->FilePath, CandSize) == 0) {
        Present = TRUE;
        if (StoredFlag != OwnFlag) {
          WriteUnaligned16(Node + 6, OwnFlag);
          // WriteLoadOptionVariable refuses numbers above 0xFFFF, so for those only the record in
          // memory changes.
          if (O->OptionNumber <= 0xFFFF) WriteLoadOptionVariable(O);
        }
      } else if (SameData && StrCmp(O->Description, Cand->Description) != 0 &&
                 CandSize - CandNodeSize == StoredSize - NodeLength(Node) &&
                 CompareMem(Node + NodeLength(Node), CandNode + CandNodeSize, CandSize - CandNodeSize) == 0) {
        Present = TRUE;
        // The candidate's own flag has to be back before its path is duplicated into the stored
        // option.
        WriteUnaligned16(CandNode + 6, OwnFlag);
        CHAR16 *Description = StrDup(Cand->Description);
        EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(Cand->FilePath);
        // Both copies must exist before the old buffers go, so a failed allocation leaves the
        // record whole. Number, attributes and optional data stay as stored.
        if (Description != nullptr && Path != nullptr) {
          FreePool(O->Description);
          FreePool(O->FilePath);
          O->Description = Description;
          O->FilePath = Path;
          if (O->OptionNumber <= 0xFFFF) WriteLoadOptionVariable(O);
        } else {
          FreePool(Description);
          FreePool(Path);
        }
      }
      // Undoes the borrowed flag for the next comparison and for AddLoadOptionVariable.
      WriteUnaligned16(CandNode + 6, OwnFlag);
    }
    if (!Present) AddLoadOptionVariable(Cand);
  }
}

}  // namespace

VOID RefreshLegacyBootOptions() {
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;
  if (EFI_ERROR(LocateProtocol(&Bios)) || Bios == nullptr) return;
  ConnectLegacyControllers(Bios);
  LegacyBbsTable Table;
  // Stopping here matters: a purge against a table that was not read would find no entry for the
  // stored options and delete them.
  if (EFI_ERROR(Table.Read())) return;
  CandidateList L;
  if (EFI_ERROR(L.Build(Table))) return;
  // Without candidates nothing could match, and step 6 would remove the onboard options it looks
  // at. The purge still runs, since it tests against the table itself.
  if (L.Count != 0) {
    LegacyOrder Order;
    if (EFI_ERROR(Order.Read())) return;
    // A card that moved would fail the purge under its old index and lose its option number, so
    // its index is corrected first.
    RepairNetworkIndexes(L, Order);
    if (EFI_ERROR(SettleMaintainedOptions(L)) || EFI_ERROR(RepairOnboardIndexes(L))) return;
  }
  if (EFI_ERROR(PurgeLegacyOptions(Table))) return;
  AddOrUpdateOptions(L);
}
