// BitLocker handling around a boot, and the reduced-boot-path test it depends on.
#include "BootOptionLib/LaunchBootInternal.h"

#include "BootOptionLib/BootDevice.h"

#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"

namespace {

// Finds out whether a boot option leads to a fixed disk holding a BitLocker volume. The option's
// device path is first brought into a form that can be compared, then matched node by node against
// the path of each block device, and the first sectors of the matching devices are read and
// checked for the volume signature. Two helpers stand apart from this: one connects the USB host
// controllers, the other judges from a marker protocol, a CMOS bit and an optional query whether
// the boot path is reduced.
constexpr UINTN kSectorSize = 512;
// The partition table starts at 0x1BE and an entry keeps its starting block at offset 8, so entry
// 0 is read at 0x1C6 and entry 2 at 0x1C6 + 32 = 0x1E6.
constexpr UINTN kMbrEntryStartLba = 0x1C6;
constexpr UINTN kMbrEntrySize = 16;
constexpr UINT8 kCmosBootFlags = 0x6B;
constexpr UINT32 kBootPathQueryPreset = 5;

// The signature sits in the OEM name field at offset 3. The FAT layout fields at 0x0E to 0x14,
// 0x16 and 0x20 must be zero too; the media byte at 0x15 is not looked at.
BOOLEAN IsBitLockerSector(const UINT8 *S) {
  static const UINT8 Signature[8] = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-'};
  if (CompareMem(S + 3, Signature, sizeof(Signature)) != 0) return FALSE;
  for (UINTN I = 0x0E; I <= 0x14; ++I) {
    if (S[I] != 0) return FALSE;
  }
  return ReadUnaligned16(S + 0x16) == 0 && ReadUnaligned32(S + 0x20) == 0;
}

BOOLEAN IsPciNode(const EFI_DEVICE_PATH_PROTOCOL *N) {
  // The length test lets callers read Device and Function without running past a short node.
  return DevicePathType(N) == HARDWARE_DEVICE_PATH && DevicePathSubType(N) == HW_PCI_DP &&
         DevicePathNodeLength(N) >= sizeof(PCI_DEVICE_PATH);
}

UINTN NodeCount(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Count = 0;
  for (auto *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) ++Count;
  return Count;
}

// The handle's PCI nodes meet PCI nodes of the option in order with equal device and function,
// and every node of the handle occurs byte-equal in the option, each option node used once.
BOOLEAN HandlePathMatchesOption(const EFI_DEVICE_PATH_PROTOCOL *HandlePath,
                                const EFI_DEVICE_PATH_PROTOCOL *OptionPath) {
  if (GetDevicePathSize(HandlePath) == 0 || GetDevicePathSize(OptionPath) == 0) return FALSE;
  // An empty handle path would pass both loops below untested and so match every option.
  if (IsDevicePathEnd(HandlePath)) return FALSE;

  // Cursor is not reset between handle nodes, which enforces the order. A handle with devices 1C
  // then 0 fails against an option with 0 then 1C, though the second pass alone would accept it.
  const EFI_DEVICE_PATH_PROTOCOL *Cursor = OptionPath;
  for (auto *H = HandlePath; !IsDevicePathEnd(H); H = NextDevicePathNode(H)) {
    if (!IsPciNode(H)) continue;
    auto *HPci = reinterpret_cast<const PCI_DEVICE_PATH *>(H);
    BOOLEAN Found = FALSE;
    for (; !IsDevicePathEnd(Cursor); Cursor = NextDevicePathNode(Cursor)) {
      if (!IsPciNode(Cursor)) continue;
      auto *OPci = reinterpret_cast<const PCI_DEVICE_PATH *>(Cursor);
      if (OPci->Device == HPci->Device && OPci->Function == HPci->Function) {
        Found = TRUE;
        Cursor = NextDevicePathNode(Cursor);
        break;
      }
    }
    if (!Found) return FALSE;
  }

  UINTN OptionNodes = NodeCount(OptionPath);
  // One flag per option node, so two identical handle nodes need two such nodes in the option.
  // Option nodes left over, such as a partition or file, do not prevent a match.
  PoolPtr<BOOLEAN> Used(static_cast<BOOLEAN *>(AllocateZeroPool(OptionNodes ? OptionNodes : 1)));
  if (!Used) return FALSE;
  for (auto *H = HandlePath; !IsDevicePathEnd(H); H = NextDevicePathNode(H)) {
    UINTN HLen = DevicePathNodeLength(H);
    BOOLEAN Found = FALSE;
    UINTN Index = 0;
    for (auto *O = OptionPath; !IsDevicePathEnd(O); O = NextDevicePathNode(O), ++Index) {
      if (Used.get()[Index] || DevicePathNodeLength(O) != HLen || CompareMem(O, H, HLen) != 0) continue;
      Used.get()[Index] = TRUE;
      Found = TRUE;
      break;
    }
    if (!Found) return FALSE;
  }
  return TRUE;
}

// Copy of Path ending before its first hard-drive node (whole path when it has none).
EFI_DEVICE_PATH_PROTOCOL *CutAtHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Path);
  if (Copy == nullptr) return nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *N = Copy; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
    if (DevicePathType(N) == MEDIA_DEVICE_PATH && DevicePathSubType(N) == MEDIA_HARDDRIVE_DP) {
      // Ends the copy in place, so a partition's path becomes that of its disk and the handle's
      // own path stays unchanged.
      SetDevicePathEndNode(N);
      break;
    }
  }
  return Copy;
}

}  // namespace

BOOLEAN DiskHasBitLockerVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  if (BlockIo == nullptr || BlockIo->Media == nullptr) return FALSE;
  PoolPtr<UINT8> Mbr(static_cast<UINT8 *>(AllocatePool(kSectorSize)));
  PoolPtr<UINT8> Sector(static_cast<UINT8 *>(AllocatePool(kSectorSize)));
  if (!Mbr || !Sector) return FALSE;
  const UINT32 MediaId = BlockIo->Media->MediaId;
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, MediaId, 0, kSectorSize, Mbr.get()))) return FALSE;
  BOOLEAN AnyAtZero = FALSE;
  for (UINTN I = 0; I < 4; ++I) {
    UINT32 Start = ReadUnaligned32(Mbr.get() + kMbrEntryStartLba + kMbrEntrySize * I);
    // An entry starting at 0 already sends the loop to sector 0. The extra test of that sector
    // after the loop is therefore made only when no entry did so.
    if (Start == 0) AnyAtZero = TRUE;
    // An unreadable start block rules out only this entry; the others are still tried.
    if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, MediaId, Start, kSectorSize, Sector.get()))) continue;
    if (IsBitLockerSector(Sector.get())) return TRUE;
  }
  return !AnyAtZero && IsBitLockerSector(Mbr.get());
}

BOOLEAN BootTargetHasBitLocker(const LoadOptionRecord *Option) {
  if (Option == nullptr || GetDevicePathSize(Option->FilePath) == 0) return FALSE;
  const BOOLEAN Legacy = kzbol::IsBbsPath(Option->FilePath);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded;
  const EFI_DEVICE_PATH_PROTOCOL *Target = Option->FilePath;
  if (Legacy) {
    // The BBS node describes the legacy entry and occurs in no handle path, so matching starts at
    // the node behind it.
    Target = NextDevicePathNode(Option->FilePath);
  } else if (DevicePathType(Target) == MEDIA_DEVICE_PATH && DevicePathSubType(Target) == MEDIA_HARDDRIVE_DP) {
    EFI_DEVICE_PATH_PROTOCOL *Full = DuplicateDevicePath(Target);
    if (Full != nullptr) ExpandHardDrivePath(&Full);
    Expanded.reset(Full);
    if (!Expanded) return FALSE;
    Target = Expanded.get();
  }

  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>())) return FALSE;
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = nullptr;
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &HandlePath)) || EFI_ERROR(HandleProtocol(Handle, &BlockIo))) continue;
    BOOLEAN Match;
    if (Legacy) {
      Match = HandlePathMatchesOption(HandlePath, Target);
    } else {
      // Partition handles match as well once cut. Their block 0 is the volume's own first sector,
      // so a volume absent from the MBR table can still be found.
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Cut(CutAtHardDrive(HandlePath));
      Match = Cut && HandlePathMatchesOption(Cut.get(), Target);
    }
    if (!Match || BlockIo->Media == nullptr || BlockIo->Media->RemovableMedia) continue;
    if (DiskHasBitLockerVolume(BlockIo)) return TRUE;
  }
  return FALSE;
}

EFI_STATUS ConnectUsbHostControllers() {
  HandleBuffer Handles;
  EFI_STATUS Status = Handles.LocateByProtocol<EFI_PCI_IO_PROTOCOL>();
  if (EFI_ERROR(Status)) return Status;
  for (EFI_HANDLE Handle : Handles) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    Status = HandleProtocol(Handle, &PciIo);
    if (EFI_ERROR(Status)) continue;
    UINT8 ClassCode[3] = {0, 0, 0};
    Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(ClassCode), ClassCode);
    if (EFI_ERROR(Status)) continue;
    // The bytes arrive lowest first: programming interface, subclass, base class. The interface
    // byte is not tested, so USB controllers of each kind are connected, along with everything
    // below them.
    if (ClassCode[2] == PCI_CLASS_SERIAL && ClassCode[1] == PCI_CLASS_SERIAL_USB) {
      Status = gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }
  return Status;
}

BOOLEAN IsReducedBootPath() {
  VOID *Marker = nullptr;
  // The marker overrules the rest. After it a clear CMOS bit means FALSE, and only with the bit
  // set is the query asked.
  if (!EFI_ERROR(gBS->LocateProtocol(&gFullBootMarkerGuid, nullptr, &Marker))) return FALSE;
  if ((ExtCmosRead(kCmosBootFlags) & 0x01) == 0) return FALSE;
  KzBootPathQueryProtocol *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query))) return TRUE;
  // The preset differs from 1, so a query that succeeds without writing a value counts as not
  // reduced. A missing or failing query leaves the CMOS bit's answer, TRUE, in force.
  UINT32 Value = kBootPathQueryPreset;
  if (EFI_ERROR(Query->Query(&Value))) return TRUE;
  return Value == 1;
}
