// "System Restore (F11)": start the OS recovery environment from the partition or disk another
// component found in this boot, after the self-encrypting-drive cold reset when one is needed.
#include "PowerOnMenu/PowerOnMenu.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Csm/LegacyBios.h"
#include "Csm/LegacyRegion2.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kz/Settings.h"
#include "Pi/Pcd.h"
#include "Uefi/PciIo.h"
#include "Uefi/StorageSecurity.h"

namespace {

// Starts OS recovery from a handle that a variable holds. LaunchOsRecovery clears a CMOS boot
// flag, lets CheckSelfEncryptingDrives force one cold reset if a drive has locking enabled, and
// then takes the GPT route or, without a GPT handle, the MBR route. The GPT route builds temporary
// load options for two loaders on the partition. The MBR route flags the request in the legacy
// region, finds the disk's BBS entry and launches the stored boot options that carry its index. A
// launch that returns counts as failed, and control falls back to the caller.
constexpr UINT8 kCmosBootFlags = 0x6B;
constexpr UINT8 kCmosFastBootBit = 0x01;
constexpr UINT8 kCmosChecksumFirst = 0x10, kCmosChecksumLast = 0x5D;
constexpr UINT8 kCmosChecksumHigh = 0x5E, kCmosChecksumLow = 0x5F;

// The unlocked range must cover both addresses below: 0xF8000 plus 0x85 bytes ends at 0xF8084, and
// the 32-bit guard read at 0xF807B ends at 0xF807E.
constexpr UINT32 kLegacyRegionBase = 0xF8000, kLegacyRegionLength = 0x85;
constexpr UINT64 kLegacyRecoveryFlag = 0xF807A;
constexpr UINT64 kLegacyRecoveryGuard = 0xF807B;

constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kMarkerAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

constexpr UINTN kDiscoverySize = 512;
constexpr UINT64 kDiscoveryTimeout = 0x1000000;
constexpr UINT8 kTcgSecurityProtocol = 0x01;
constexpr UINT16 kLevel0DiscoveryComId = 0x0100;

constexpr CHAR16 kMakerLoader[] = u"EFI\\KZ\\SystemRecovery\\bootmgfw.efi";
constexpr CHAR16 kWindowsBootManager[] = u"EFI\\Microsoft\\Boot\\bootmgfw.efi";
constexpr CHAR16 kRecoveryArguments[] = u" /RecoveryBCD";

constexpr UINT8 kSataPortFlag = 0x10;
constexpr UINTN kVendorHardwareBbsIndex = 21;

// Writes to the checksummed range keep the bank's checksum valid.
VOID WriteExtCmos(UINT8 Index, UINT8 Value) {
  ExtCmosWrite(Index, Value);
  // The boot flags at 0x6B lie above 0x5D, so writing them leaves the checksum alone.
  if (Index < kCmosChecksumFirst || Index > kCmosChecksumLast) return;
  // The sum is taken after the write, so it includes the new value. The 78 bytes add up to at most
  // 19,890, which fits 16 bits; 0x1234 is stored as 0x12 at 0x5E and 0x34 at 0x5F.
  UINT16 Sum = 0;
  for (UINTN I = kCmosChecksumFirst; I <= kCmosChecksumLast; ++I) Sum += ExtCmosRead(static_cast<UINT8>(I));
  ExtCmosWrite(kCmosChecksumHigh, static_cast<UINT8>(Sum >> 8));
  ExtCmosWrite(kCmosChecksumLow, static_cast<UINT8>(Sum));
}

// The last drive that answers the Level 0 Discovery decides.
BOOLEAN IsLockingEnabledDrivePresent() {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>())) return FALSE;
  BOOLEAN Locking = FALSE;
  UINT8 Buffer[kDiscoverySize];
  for (EFI_HANDLE Handle : Handles) {
    EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Ssc = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &Ssc)) || Ssc == nullptr) continue;
    // Clearing the buffer for each drive keeps a short answer from being judged by bytes the
    // previous drive left.
    ZeroMem(Buffer, sizeof Buffer);
    UINTN Transferred = 0;
    if (EFI_ERROR(Ssc->ReceiveData(Ssc, 0, kDiscoveryTimeout, kTcgSecurityProtocol, kLevel0DiscoveryComId,
                                   sizeof Buffer, Buffer, &Transferred))) {
      continue;
    }
    // Version 1 and both low flag bits, locking supported and enabled, are required: 0x10 with
    // 0x07 gives TRUE, 0x10 with 0x01 gives FALSE.
    Locking = (Buffer[0x42] >> 4) == 1 && (Buffer[0x44] & 0x03) == 0x03;
  }
  return Locking;
}

BOOLEAN SkipColdResetByPcd() {
  PCD_PROTOCOL *Pcd = nullptr;
  // Without the PCD protocol the reset is not skipped.
  if (EFI_ERROR(LocateProtocol(&Pcd)) || Pcd == nullptr) return FALSE;
  return Pcd->GetBool(KZ_PCD_F11_SKIP_COLD_RESET);
}

// Returns only when recovery may go ahead in this boot.
VOID CheckSelfEncryptingDrives() {
  if (!IsLockingEnabledDrivePresent()) return;
  UINT8 Marker = 0;
  UINTN Size = sizeof Marker;
  // The marker's presence counts, not its value. Finding it means the cold reset has already been
  // done, so it is deleted and recovery goes on; the next request on such a machine then starts
  // with a reset again.
  if (!EFI_ERROR(gRT->GetVariable(KZ_VAR_F11_COLD_RESET, &gKzVariableGuid, nullptr, &Size, &Marker))) {
    gRT->SetVariable(KZ_VAR_F11_COLD_RESET, &gKzVariableGuid, kMarkerAttributes, 0, nullptr);
    return;
  }
  if (SkipColdResetByPcd()) return;
  Marker = 0;
  // The marker has to be non-volatile and written before the reset, or the next request would find
  // nothing and reset once more.
  gRT->SetVariable(KZ_VAR_F11_COLD_RESET, &gKzVariableGuid, kMarkerAttributes, sizeof Marker, &Marker);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

EFI_STATUS BuildRecoveryOption(LoadOptionOwner &Option, EFI_HANDLE Partition, const CHAR16 *File,
                               const CHAR16 *Arguments) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Partition, File));
  if (!Path) return EFI_INVALID_PARAMETER;
  const KzOptionTrailer Trailer = {0, KZ_OPTION_SIGNATURE};
  const UINT8 *Data = reinterpret_cast<const UINT8 *>(Arguments);
  // The terminator is part of the data: the 13 characters of kRecoveryArguments plus the null make
  // 28 bytes. Null Arguments give no data at all.
  UINT32 DataSize = Arguments ? static_cast<UINT32>((StrLen(Arguments) + 1) * sizeof(CHAR16)) : 0;
  return InitLoadOption(Option.get(), OPTION_NUMBER_NONE, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, File, Path.get(),
                        Data, DataSize, &Trailer);
}

VOID LaunchGptRecovery(EFI_HANDLE Partition) {
  {
    LoadOptionOwner Maker;
    // A maker's loader that is missing or returns is no error; the Windows boot manager on the
    // same partition is tried next.
    if (!EFI_ERROR(BuildRecoveryOption(Maker, Partition, kMakerLoader, nullptr))) LaunchBootOption(Maker.get());
  }
  LoadOptionOwner Windows;
  if (EFI_ERROR(BuildRecoveryOption(Windows, Partition, kWindowsBootManager, kRecoveryArguments))) return;
  LaunchBootOption(Windows.get());
}

// Tells the legacy BIOS that this legacy boot is a recovery request.
BOOLEAN FlagLegacyRecovery() {
  EFI_LEGACY_REGION2_PROTOCOL *Region = nullptr;
  if (EFI_ERROR(LocateProtocol(&Region)) || Region == nullptr) return FALSE;
  UINT32 Granularity = 0;
  if (EFI_ERROR(Region->UnLock(Region, kLegacyRegionBase, kLegacyRegionLength, &Granularity))) return FALSE;
  // A guard that reads as all ones suppresses the write. The region is locked again either way,
  // and the result reports only whether that worked, not whether the flag was written.
  if (MmioRead32(kLegacyRecoveryGuard) != 0xFFFFFFFFu) MmioWrite8(kLegacyRecoveryFlag, 1);
  return !EFI_ERROR(Region->Lock(Region, kLegacyRegionBase, kLegacyRegionLength, &Granularity));
}

BOOLEAN PciLocationMatches(const EFI_DEVICE_PATH_PROTOCOL *DiskPath, const BBS_TABLE &Entry) {
  // LocateDevicePath moves the pointer it is given past the part it matched, so it gets a copy and
  // DiskPath stays at the start for the caller's next comparison.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DiskPath);
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &Remaining, &PciHandle))) {
    return FALSE;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  if (EFI_ERROR(HandleProtocol(PciHandle, &PciIo)) || PciIo == nullptr) return FALSE;
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) return FALSE;
  return Entry.Bus == Bus && Entry.Device == Device && Entry.Function == Function;
}

// MinLength lets the caller copy a whole structure from the node without reading past its end. The
// walk relies on a well-formed path, which LaunchLegacyRecovery checks beforehand.
const EFI_DEVICE_PATH_PROTOCOL *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType,
                                         UINTN MinLength) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType && DevicePathNodeLength(Node) >= MinLength) {
      return Node;
    }
  }
  return nullptr;
}

// Index of the disk's BBS entry, or -1.
INTN FindBbsIndex(const EFI_DEVICE_PATH_PROTOCOL *DiskPath, const BBS_TABLE *Table, UINT16 Count) {
  BBS_TABLE Entry;
  if (const auto *Node = FindNode(DiskPath, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH))) {
    SATA_DEVICE_PATH Sata;
    CopyMem(&Sata, Node, sizeof Sata);
    for (UINT16 I = 0; I < Count; ++I) {
      CopyMem(&Entry, &Table[I], sizeof Entry);
      // IBV1 holds the flag and the port together: 0x12 is flag 0x10 with port 2. The PCI location
      // must match too, since two controllers can have the same port numbers.
      if ((Entry.IBV1 & kSataPortFlag) != 0 && PciLocationMatches(DiskPath, Entry) &&
          (Entry.IBV1 & ~static_cast<UINT32>(kSataPortFlag)) == Sata.HBAPortNumber &&
          Entry.IBV2 == Sata.PortMultiplierPortNumber) {
        return I;
      }
    }
    // A SATA disk without a matching entry ends the search; the tests for other kinds of disk are
    // not tried.
    return -1;
  }
  if (FindNode(DiskPath, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL))) {
    for (UINT16 I = 0; I < Count; ++I) {
      CopyMem(&Entry, &Table[I], sizeof Entry);
      // The namespace is not compared, so the first solid-state entry at the controller's PCI
      // location wins.
      if (Entry.Class == PCI_CLASS_MASS_STORAGE && Entry.SubClass == PCI_CLASS_MASS_STORAGE_SOLID_STATE &&
          PciLocationMatches(DiskPath, Entry)) {
        return I;
      }
    }
    return -1;
  }
  if (FindNode(DiskPath, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL))) {
    // These disks use the fixed index 21, valid only when the table has at least 22 entries.
    return Count > kVendorHardwareBbsIndex ? static_cast<INTN>(kVendorHardwareBbsIndex) : -1;
  }
  return -1;
}

BOOLEAN IsLegacyOptionFor(const LoadOptionRecord &Option, UINTN BbsIndex) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Option.FilePath;
  if (Path == nullptr || DevicePathType(Path) != BBS_DEVICE_PATH || DevicePathSubType(Path) != BBS_BBS_DP) return FALSE;
  if (Option.OptionalData == nullptr || Option.OptionalDataSize < sizeof(UINT16)) return FALSE;
  // The option's data must begin with the BBS index as a little-endian 16-bit number: bytes 05 00
  // match index 5.
  return ReadUnaligned16(Option.OptionalData) == BbsIndex;
}

VOID LaunchLegacyRecovery(EFI_HANDLE Disk) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  if (EFI_ERROR(LocateProtocol(&LegacyBios)) || LegacyBios == nullptr) return;
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *HddInfo = nullptr;
  BBS_TABLE *BbsTable = nullptr;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable))) return;
  if (HddInfo == nullptr || BbsTable == nullptr) return;
  EFI_DEVICE_PATH_PROTOCOL *DiskPath = nullptr;
  // The path is validated before use because the node searches below walk it to its end node.
  if (EFI_ERROR(HandleProtocol(Disk, &DiskPath)) || DiskPath == nullptr || !IsDevicePathValid(DiskPath, 0)) return;
  INTN Index = FindBbsIndex(DiskPath, BbsTable, BbsCount);
  if (Index < 0) return;

  LoadOptionArray Options;
  if (EFI_ERROR(Options.ReadBootOptions())) return;
  for (LoadOptionRecord &Option : Options) {
    // The loop goes on if a launch returns, so a further option with the same index gets its turn.
    if (IsLegacyOptionFor(Option, static_cast<UINTN>(Index))) LaunchBootOption(&Option);
  }
}

}  // namespace

// An 8-byte handle value; absent, unreadable or longer values count as 0.
UINT64 ReadRecoveryHandleVariable(const CHAR16 *Name) {
  // Starting from zero matters for a value shorter than 8 bytes: GetVariable fills the low bytes
  // and the rest stay 0.
  UINT64 Value = 0;
  UINTN Size = sizeof Value;
  if (EFI_ERROR(gRT->GetVariable(Name, &gKzVariableGuid, nullptr, &Size, &Value))) return 0;
  return Value;
}

VOID LaunchOsRecovery() {
  // Only bit 0 is cleared, so 0x85 becomes 0x84. This comes before the drive check, which may
  // reset the machine, so that the flag is already clear in the next boot.
  WriteExtCmos(kCmosBootFlags, ExtCmosRead(kCmosBootFlags) & static_cast<UINT8>(~kCmosFastBootBit));
  CheckSelfEncryptingDrives();

  UINT64 Gpt = ReadRecoveryHandleVariable(KZ_VAR_GPT_OS_RECOVERY_HANDLE);
  // The GPT handle takes precedence, and the MBR handle is not tried even when both GPT loaders
  // return.
  if (Gpt != 0) {
    LaunchGptRecovery(reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Gpt)));
    return;
  }
  UINT64 Mbr = ReadRecoveryHandleVariable(KZ_VAR_MBR_OS_RECOVERY_HANDLE);
  if (Mbr == 0) return;
  // If the legacy region cannot be unlocked or locked again, no request variable is written and
  // nothing is launched.
  if (!FlagLegacyRecovery()) return;
  UINT8 Request = 0;
  // Without the non-volatile attribute the request is gone after a reset, so it applies to this
  // boot only.
  gRT->SetVariable(KZ_VAR_F11_REQUEST, &gKzVariableGuid, kVolatileAttributes, sizeof Request, &Request);
  LaunchLegacyRecovery(reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Mbr)));
}
