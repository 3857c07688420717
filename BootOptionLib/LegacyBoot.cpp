// Legacy boot: the BBS priorities rewritten for the chosen device (its group and the other legacy
// options of the boot order after it, forbidden devices not bootable), the El Torito check of
// optical media, and the hand-over to the CSM's LegacyBoot.
#include "BootOptionLib/Legacy.h"

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootDeviceUtil.h"
#include "BootOptionLib/BootPolicy.h"
#include "Kit/Variable.h"
#include "Kz/Settings.h"
#include "Uefi/BlockIo.h"

using namespace kzbol;

KzLegacyOrderCache KzLegacyOrder;

namespace {

// The group value of a legacy option (KzOptionFlags bits 11 to 26).
constexpr UINT32 kGroupMask = 0x07FFF800u;
// Bytes of the boot record volume descriptor that are read; the catalog needs its first 33.
constexpr UINTN kVolumeDescriptorBytes = 75;
// No optical medium has blocks this large; a Block I/O claiming more is not read.
constexpr UINT32 kMaxBlockSize = 0x10000;
constexpr UINT32 kMaxIoAlign = 0x1000;

BOOLEAN IsExcluded(UINT16 Priority) {
  return Priority == BBS_DO_NOT_BOOT_FROM || Priority == BBS_LOWEST_PRIORITY || Priority == BBS_IGNORE_ENTRY;
}

UINT8 PolicyByte(UINTN Offset) {
  return KzBootPolicy.BootOptions != nullptr && Offset < KzBootPolicy.BootOptionsSize ? KzBootPolicy.BootOptions[Offset]
                                                                                      : 0;
}

VOID BootLegacyOptionHandler(LoadOptionRecord *Record) { BootLegacyOption(Record); }

// One block read into an aligned pool buffer of BlockSize bytes.
struct BlockBuffer {
  UINT8 *Raw = nullptr;
  UINT8 *Data = nullptr;
  ~BlockBuffer() { FreePool(Raw); }
  BOOLEAN Allocate(UINT32 BlockSize, UINT32 IoAlign) {
    const UINTN Slack = IoAlign > 1 ? IoAlign - 1 : 0;
    Raw = static_cast<UINT8 *>(AllocateZeroPool(BlockSize + Slack));
    if (Raw == nullptr) return FALSE;
    const UINTN At = reinterpret_cast<UINTN>(Raw);
    Data = Slack != 0 ? reinterpret_cast<UINT8 *>((At + Slack) & ~static_cast<UINTN>(Slack)) : Raw;
    return TRUE;
  }
};

// Block size and alignment a reader can work with, or FALSE for a medium not to read.
BOOLEAN UsableMedia(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 *BlockSize, UINT32 *IoAlign) {
  if (BlockIo == nullptr || BlockIo->Media == nullptr || BlockIo->ReadBlocks == nullptr) return FALSE;
  *BlockSize = BlockIo->Media->BlockSize;
  *IoAlign = BlockIo->Media->IoAlign;
  if (*BlockSize < kVolumeDescriptorBytes || *BlockSize > kMaxBlockSize) return FALSE;
  if (*IoAlign > kMaxIoAlign || (*IoAlign & (*IoAlign - 1)) != 0) return FALSE;
  return TRUE;
}

// A device path of a Block I/O handle that belongs to the entry's optical drive.
BOOLEAN IsEntryDrive(const EFI_DEVICE_PATH_PROTOCOL *Path, const BBS_TABLE *Entry, BOOLEAN UsbMode) {
  const UINTN Size = PathSize(Path);
  BOOLEAN PassedPci = FALSE;
  for (UINTN Offset = 0; Size != 0 && Offset + kEndNodeSize <= Size && !IsEndAny(Bytes(Path) + Offset);) {
    const UINT8 *Node = Bytes(Path) + Offset;
    const UINTN Length = NodeLength(Node);
    if (IsNode(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP) && Length >= sizeof(PCI_DEVICE_PATH)) {
      if (Node[5] == static_cast<UINT8>(Entry->Device) && Node[4] == static_cast<UINT8>(Entry->Function))
        PassedPci = TRUE;
    } else if (PassedPci) {
      if (UsbMode && IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_DP)) return TRUE;
      if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_SATA_DP) && Length >= sizeof(SATA_DEVICE_PATH) &&
          (Entry->IBV1 & 0x10) != 0 && ReadUnaligned16(Node + 4) == (Entry->IBV1 & ~0x10u))
        return TRUE;
    }
    Offset += Length;
  }
  return FALSE;
}

}  // namespace

// Legacy options of the boot order, each taken at most once.
struct LegacyBootList {
  LoadOptionRecord *Records = nullptr;
  BOOLEAN *Taken = nullptr;
  UINTN Count = 0;
  LegacyBbsTable *Table = nullptr;
  ~LegacyBootList() {
    if (Records != nullptr) FreeLoadOptions(Records, Count);
    FreePool(Taken);
  }
  // The option's BBS index when it is a legacy option whose entry can take a priority.
  BOOLEAN Prioritizable(UINTN I, UINT16 *Index) const {
    UINT16 Y = 0;
    if (Taken[I] || !LegacyOptionIndex(&Records[I], &Y, nullptr) || Y >= Table->Count || IsExcluded(Table->Priority(Y)))
      return FALSE;
    *Index = Y;
    return TRUE;
  }
};

VOID InstallLegacyHandlers() {
  KzLegacyRefreshHandler = RefreshLegacyBootOptions;
  KzLegacyBootHandler = BootLegacyOptionHandler;
}

BOOLEAN IsBbsIndexEnabled(UINTN Index) {
  if (!KzLegacyOrder.Loaded) {
    PoolPtr<UINT8> Data;
    UINTN Size = 0;
    if (EFI_ERROR(GetVariable2(KZ_VAR_LEGACY_BOOT_ORDER, &gKzVariableGuid, Data.outVoid(), &Size))) return TRUE;
    SetMem(&KzLegacyOrder.Table, sizeof(KzLegacyOrder.Table), 0);
    CopyMem(&KzLegacyOrder.Table, Data.get(), Size < sizeof(KzOrderTable) ? Size : sizeof(KzOrderTable));
    KzLegacyOrder.Loaded = TRUE;
  }
  const KzOrderTable &T = KzLegacyOrder.Table;
  const UINTN Count = T.Count < KZ_ORDER_TABLE_ENTRIES ? T.Count : KZ_ORDER_TABLE_ENTRIES;
  for (UINTN K = 0; K < Count; ++K) {
    LoadOptionOwner R;
    if (EFI_ERROR(R.ReadBoot(KzOrderTableOptionNumber(T, K)))) continue;
    UINT16 X = 0;
    if (LegacyOptionIndex(R.get(), &X, nullptr) && X == Index) return T.EntryEnabled[K] != 0;
  }
  return TRUE;
}

BOOLEAN ReadElToritoCatalogLba(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 *Sector) {
  UINT32 BlockSize = 0, IoAlign = 0;
  if (Sector == nullptr || !UsableMedia(BlockIo, &BlockSize, &IoAlign)) return FALSE;
  BlockBuffer Block;
  if (!Block.Allocate(BlockSize, IoAlign)) return FALSE;
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 17, BlockSize, Block.Data);
  if (Status == EFI_MEDIA_CHANGED) {
    // The new medium may have other blocks: read only when they still fit the buffer.
    if (BlockIo->Media->BlockSize != BlockSize) return FALSE;
    Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 17, BlockSize, Block.Data);
  }
  if (EFI_ERROR(Status)) return FALSE;
  static const char kId[] = "CD001";
  static const char kSystem[] = "EL TORITO SPECIFICATION";
  if (CompareMem(Block.Data + 1, kId, sizeof(kId) - 1) != 0 ||
      CompareMem(Block.Data + 7, kSystem, sizeof(kSystem) - 1) != 0)
    return FALSE;
  *Sector = ReadUnaligned32(Block.Data + 71);
  return TRUE;
}

BOOLEAN HasBootableElTorito(const BBS_TABLE *Entry, BOOLEAN UsbMode) {
  if (Entry == nullptr) return FALSE;
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>();
  EFI_BLOCK_IO_PROTOCOL *Chosen = nullptr;
  for (UINTN I = 0; I < Handles.Count() && Chosen == nullptr; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handles[I]);
    if (Path == nullptr || !IsEntryDrive(Path, Entry, UsbMode)) continue;
    auto *BlockIo = GetProtocol<EFI_BLOCK_IO_PROTOCOL>(Handles[I]);
    if (BlockIo != nullptr && BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia) Chosen = BlockIo;
  }
  UINT32 Catalog = 0;
  if (Chosen == nullptr || !ReadElToritoCatalogLba(Chosen, &Catalog)) return FALSE;
  UINT32 BlockSize = 0, IoAlign = 0;
  if (!UsableMedia(Chosen, &BlockSize, &IoAlign)) return FALSE;
  BlockBuffer Block;
  if (!Block.Allocate(BlockSize, IoAlign)) return FALSE;
  if (EFI_ERROR(Chosen->ReadBlocks(Chosen, Chosen->Media->MediaId, Catalog, BlockSize, Block.Data))) return FALSE;
  // Validation entry (header id 1, key 55 AA), then the default entry's boot indicator.
  return Block.Data[0] == 1 && Block.Data[30] == 0x55 && Block.Data[31] == 0xAA && Block.Data[32] == 0x88;
}

VOID AssignGroupPriorities(const LoadOptionRecord *Member, LegacyBootList *List, UINT16 *Next) {
  if (Member == nullptr || List == nullptr || Next == nullptr) return;
  LegacyBootList &L = *List;
  if ((Member->Flags & KZ_OPTION_FLAG_SYNC_KEEP) != 0) return;
  UINT16 Own = 0;
  if (!LegacyOptionIndex(Member, &Own, nullptr)) return;
  for (UINTN I = 0; I < L.Count; ++I) {
    const UINT32 Flags = L.Records[I].Flags;
    UINT16 Y = 0;
    if ((Flags & KZ_OPTION_FLAG_SYNC) == 0 || (Flags & KZ_OPTION_FLAG_SYNC_KEEP) != 0 ||
        (Flags & kGroupMask) != (Member->Flags & kGroupMask) || !L.Prioritizable(I, &Y) || Y == Own)
      continue;
    L.Table->SetPriority(Y, (*Next)++);
    L.Taken[I] = TRUE;
  }
}

EFI_STATUS SetBbsPrioritiesForBoot(const LoadOptionRecord *Record) {
  LegacyBbsTable Table;
  KZ_TRY(Table.Read());

  // Reset: everything not excluded by the CSM (and every CD-ROM) is bootable or forbidden.
  const BOOLEAN Loaded = LoadKzBootPolicy();
  const BOOLEAN CdRomBoot = Loaded && PolicyByte(4) != 0, UsbBoot = Loaded && PolicyByte(5) != 0;
  for (UINTN I = 0; I < Table.Count; ++I) {
    const BBS_TABLE &E = Table.Entries[I];
    if (IsExcluded(E.BootPriority) && E.DeviceType != BBS_CDROM) continue;
    BOOLEAN Bootable;
    if (I >= 18 && I <= KZ_BBS_USB_LAST) Bootable = UsbBoot && (I != 18 || HasBootableElTorito(&E, TRUE));
    else if (E.DeviceType == BBS_CDROM) Bootable = CdRomBoot && HasBootableElTorito(&E, FALSE);
    else Bootable = TRUE;
    Bootable = Bootable && IsBbsIndexEnabled(I);
    Table.SetPriority(I, Bootable ? BBS_UNPRIORITIZED_ENTRY : BBS_DO_NOT_BOOT_FROM);
  }

  LegacyBootList List;
  List.Table = &Table;
  KZ_TRY(GetBootOptions(&List.Records, &List.Count));
  List.Taken = static_cast<BOOLEAN *>(AllocateZeroPool(List.Count * sizeof(BOOLEAN)));
  if (List.Taken == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT16 Chosen = 0, ChosenType = 0;
  if (!LegacyOptionIndex(Record, &Chosen, &ChosenType) || Chosen >= Table.Count || IsExcluded(Table.Priority(Chosen)) ||
      Table.Entries[Chosen].DeviceType != ChosenType)
    return EFI_NOT_FOUND;
  Table.SetPriority(Chosen, 0);
  UINT16 Next = 1;

  // The stored form of the chosen option leaves the list; its group follows it.
  for (UINTN I = 0; I < List.Count; ++I) {
    UINT16 Y = 0, T = 0;
    if (!LegacyOptionIndex(&List.Records[I], &Y, &T) || Y != Chosen || T != ChosenType) continue;
    List.Taken[I] = TRUE;
    if ((Record->Flags & KZ_OPTION_FLAG_SYNC) != 0) AssignGroupPriorities(Record, &List, &Next);
    break;
  }
  // The rest of the boot order, each maintained option followed by its group.
  for (UINTN I = 0; I < List.Count; ++I) {
    UINT16 Y = 0;
    if (!List.Prioritizable(I, &Y)) continue;
    Table.SetPriority(Y, Next++);
    List.Taken[I] = TRUE;
    if ((List.Records[I].Flags & KZ_OPTION_FLAG_SYNC) != 0) AssignGroupPriorities(&List.Records[I], &List, &Next);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BootLegacyOption(LoadOptionRecord *Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;
  EFI_STATUS Status = LocateProtocol(&Bios);
  if (EFI_ERROR(Status) || Bios == nullptr) {
    Record->Status = EFI_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }
  Status = SetBbsPrioritiesForBoot(Record);
  if (!EFI_ERROR(Status))
    Status = Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Record->FilePath), Record->OptionalDataSize,
                              Record->OptionalData);
  Record->Status = Status;
  return Status;
}
