// The BBS table as the CSM hands it out, legacy descriptions from its real-mode strings, and the
// UEFI-side device path of a BBS entry.
#include "BootOptionLib/Legacy.h"

#include "BootOptionLib/BootDeviceUtil.h"
#include "Kit/Io.h"
#include "Uefi/DiskInfo.h"
#include "Uefi/PciIo.h"

using namespace kzbol;

// Turns entries of the CSM's BBS table into legacy boot options. LegacyBbsTable keeps a pool copy
// to read from, while SetPriority changes both the copy and the CSM's table. BuildLegacyBootOption
// takes a description from the real-mode strings and a device path from FindBbsDevicePath, then
// packs both into a load option with the BBS index as optional data. LegacyOptionIndex later reads
// that index back, so the two must agree on the layout. Read or Take must succeed before entries
// are used.
LegacyBbsTable::~LegacyBbsTable() { FreePool(Entries); }

EFI_STATUS LegacyBbsTable::Take(BBS_TABLE *Table, UINTN TableCount) {
  // The old copy goes first and the fields are cleared, so a Take that fails leaves an empty table
  // instead of stale entries.
  FreePool(Entries);
  Entries = nullptr;
  Count = 0;
  Live = nullptr;
  // An empty table is a success even when its pointer is null; Entries and Live then stay null.
  if (TableCount == 0) return EFI_SUCCESS;
  if (Table == nullptr) return EFI_INVALID_PARAMETER;
  Entries = static_cast<BBS_TABLE *>(AllocateCopyPool(TableCount * sizeof(BBS_TABLE), Table));
  if (Entries == nullptr) return EFI_OUT_OF_RESOURCES;
  Live = Table;
  Count = TableCount;
  return EFI_SUCCESS;
}

EFI_STATUS LegacyBbsTable::Read() {
  KZ_TRY(LocateProtocol(&Bios));
  if (Bios == nullptr) return EFI_NOT_FOUND;
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Table = nullptr;
  KZ_TRY(Bios->GetBbsInfo(Bios, &HddCount, &Hdd, &BbsCount, &Table));
  return Take(Table, BbsCount);
}

// Index must be below Count; nothing is checked here. Both writes are needed: Priority reads the
// copy, the CSM reads its own table.
VOID LegacyBbsTable::SetPriority(UINTN Index, UINT16 Priority) {
  Entries[Index].BootPriority = Priority;
  WriteUnaligned16(&Live[Index].BootPriority, Priority);
}

// Out needs room for MaxChars + 1 characters, as the NUL is added after the loop. An Address of
// 0xFFFFE yields at most two characters before the 1 MiB limit stops the read.
UINTN ReadRealModeString(UINTN Address, CHAR16 *Out, UINTN MaxChars) {
  UINTN N = 0;
  for (UINTN I = 0; I < KZ_LEGACY_STRING_BYTES && N < MaxChars; ++I) {
    // The real-mode area ends at 1 MiB; segment 0xFFFF would reach past it.
    if (Address >= KZ_REAL_MODE_LIMIT || I >= KZ_REAL_MODE_LIMIT - Address) break;
    UINT8 C = MmioRead8(Address + I);
    if (C == 0) break;
    Out[N++] = C;
  }
  Out[N] = 0;
  return N;
}

namespace {

const CHAR16 *LegacyTypeName(UINT16 DeviceType) {
  switch (DeviceType) {
    case BBS_FLOPPY: return u"Floppy";
    case BBS_HARDDISK: return u"Harddisk";
    case BBS_CDROM: return u"CDROM";
    case BBS_PCMCIA: return u"PCMCIAe";
    case BBS_USB: return u"USB";
    case BBS_EMBED_NETWORK: return u"Network";
    case BBS_BEV_DEVICE: return u"BEVe";
    default: return u"Unknown";
  }
}

// BufferSize is in bytes: 122 leaves room for 60 characters and the NUL. A buffer too small for
// one character is left untouched.
VOID CopyTruncated(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Text) {
  if (BufferSize < sizeof(CHAR16)) return;
  const UINTN Max = BufferSize / sizeof(CHAR16) - 1;
  UINTN N = 0;
  for (; N < Max && Text[N] != 0; ++N) Buffer[N] = Text[N];
  Buffer[N] = 0;
}

}  // namespace

VOID BuildLegacyDescription(const BBS_TABLE *Entry, UINTN BufferSize, CHAR16 *Buffer) {
  if (Entry == nullptr || Buffer == nullptr) return;
  // The type name is written first and remains the description when the entry has no string
  // addresses.
  CopyTruncated(Buffer, BufferSize, LegacyTypeName(Entry->DeviceType));
  const UINTN Mfg = BBS_LINEAR_ADDRESS(Entry->MfgStringSegment, Entry->MfgStringOffset);
  const UINTN Desc = BBS_LINEAR_ADDRESS(Entry->DescStringSegment, Entry->DescStringOffset);
  if (Mfg == 0 && Desc == 0) return;
  // Manufacturer part (at most 59 characters), ": ", description part.
  CHAR16 Text[KZ_LEGACY_STRING_BYTES + 2 + KZ_LEGACY_STRING_BYTES + 1];
  UINTN N = Mfg != 0 ? ReadRealModeString(Mfg, Text, KZ_LEGACY_STRING_BYTES - 1) : 0;
  Text[N] = 0;
  // Equal addresses mean one shared string, which would otherwise appear twice. At most 59 + 2 +
  // 59 characters and a NUL are stored, which fits Text.
  if (Desc != 0 && Desc != Mfg) {
    Text[N++] = u':';
    Text[N++] = u' ';
    N += ReadRealModeString(Desc, Text + N, KZ_LEGACY_STRING_BYTES - 1);
  }
  CopyTruncated(Buffer, BufferSize, Text);
}

namespace {

BOOLEAN PciLocationIs(EFI_PCI_IO_PROTOCOL *Pci, const BBS_TABLE *Entry) {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (Pci == nullptr || EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function))) return FALSE;
  return Bus == Entry->Bus && Device == Entry->Device && Function == Entry->Function;
}

// The PCI I/O found on the path reports the entry's bus, device and function.
BOOLEAN LeadsToPciDevice(const EFI_DEVICE_PATH_PROTOCOL *Path, const BBS_TABLE *Entry) {
  // LocateDevicePath advances the pointer it is given, so it works on a copy of the pointer and
  // the caller's path stays usable from its start.
  EFI_DEVICE_PATH_PROTOCOL *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &Rest, &Handle))) return FALSE;
  return PciLocationIs(GetProtocol<EFI_PCI_IO_PROTOCOL>(Handle), Entry);
}

// A node of the path (before its end) for which Match holds.
template <typename F> BOOLEAN HasNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 SubType, UINTN MinLength, F Match) {
  const UINTN Size = PathSize(Path);
  UINTN Offset = 0;
  // A path size of 0 skips the walk altogether.
  while (Size != 0 && Offset + kEndNodeSize <= Size && !IsEndAny(Bytes(Path) + Offset)) {
    const UINT8 *Node = Bytes(Path) + Offset;
    // The length is checked before Match runs, because the matchers read fields at fixed offsets
    // in the node.
    if (IsNode(Node, MESSAGING_DEVICE_PATH, SubType) && NodeLength(Node) >= MinLength && Match(Node)) return TRUE;
    Offset += NodeLength(Node);
  }
  return FALSE;
}

// The first disk with Disk Info of the interface on the entry's PCI device with a matching node.
template <typename F> EFI_DEVICE_PATH_PROTOCOL *FindDisk(const EFI_GUID &Interface, const BBS_TABLE *Entry,
                                                         UINT8 SubType, UINTN MinLength, F Match) {
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_DISK_INFO_PROTOCOL>();
  for (EFI_HANDLE Handle : Handles) {
    auto *Info = GetProtocol<EFI_DISK_INFO_PROTOCOL>(Handle);
    if (Info == nullptr || !CompareGuid(&Info->Interface, &Interface)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handle);
    if (Path == nullptr || PathSize(Path) == 0 || !LeadsToPciDevice(Path, Entry)) continue;
    // The path returned is a duplicate that the caller frees; the handle keeps its own.
    if (HasNode(Path, SubType, MinLength, Match)) return DuplicateDevicePath(Path);
  }
  return nullptr;
}

}  // namespace

// Tries three routes in order: a SATA disk, an NVMe namespace, then the PCI device itself. Once an
// entry qualifies for a disk route, a failed search there returns null and does not fall through
// to the PCI route.
EFI_DEVICE_PATH_PROTOCOL *FindBbsDevicePath(const BBS_TABLE *Entry, UINTN Index) {
  if (Entry == nullptr) return nullptr;
  if ((Entry->IBV1 & 0x10) != 0 && Index <= KZ_BBS_ONBOARD_LAST) {
    // Bit 0x10 marks the entry as carrying a SATA port, and the remaining bits are the port
    // number: IBV1 of 0x12 means port 2.
    const UINT32 Port = Entry->IBV1 & ~0x10u, Multiplier = Entry->IBV2;
    return FindDisk(gEfiDiskInfoAhciInterfaceGuid, Entry, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH),
                    [Port, Multiplier](const UINT8 *Node) {
                      return ReadUnaligned16(Node + 4) == Port && ReadUnaligned16(Node + 6) == Multiplier;
                    });
  }
  if (Entry->Class == 1 && Entry->SubClass == 8 && Index <= KZ_BBS_ONBOARD_LAST) {
    const UINT32 Namespace = Entry->IBV2;
    return FindDisk(gEfiDiskInfoNvmeInterfaceGuid, Entry, MSG_NVME_NAMESPACE_DP, 16,
                    [Namespace](const UINT8 *Node) { return ReadUnaligned32(Node + 4) == Namespace; });
  }
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_PCI_IO_PROTOCOL>();
  for (EFI_HANDLE Handle : Handles) {
    if (!PciLocationIs(GetProtocol<EFI_PCI_IO_PROTOCOL>(Handle), Entry)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handle);
    // The first PCI handle at the entry's location decides; without a usable path the search ends
    // here.
    if (Path == nullptr || PathSize(Path) == 0) return nullptr;
    // Zeroed, so the network node below needs only its type, sub-type and length filled in.
    UINT8 Tail[27 + kEndNodeSize] = {};
    UINTN TailSize = 0;
    // USB entries (index 17 to 20) get a USB node with both port and interface set to 0xFF, since
    // the entry is matched only down to its PCI device.
    if (Index >= KZ_BBS_USB_FIRST && Index <= KZ_BBS_USB_LAST) {
      const UINT8 Usb[] = {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, 0, 0xFF, 0xFF};
      CopyMem(Tail, Usb, sizeof(Usb));
      TailSize = sizeof(Usb);
    } else if (Index >= KZ_BBS_ADDIN_FIRST && Index <= KZ_BBS_ADDIN_LAST && Entry->DeviceType == BBS_EMBED_NETWORK) {
      Tail[0] = MESSAGING_DEVICE_PATH;
      Tail[1] = MSG_IPv4_DP;
      Tail[2] = 27;
      TailSize = 27;
    }
    SetDevicePathEndNode(Tail + TailSize);
    // The PCI path loses its end node so that the tail can follow. With an empty tail the result
    // equals the original path.
    return JoinNodes(Path, PathSize(Path) - kEndNodeSize, Tail, TailSize + kEndNodeSize);
  }
  return nullptr;
}

EFI_STATUS BuildLegacyBootOption(LoadOptionRecord *Record, const BBS_TABLE *Entry, UINTN Index) {
  if (Record == nullptr || Entry == nullptr || Index > 0xFFFF) return EFI_INVALID_PARAMETER;
  CHAR16 Description[KZ_LEGACY_DESCRIPTION_BYTES / sizeof(CHAR16)];
  BuildLegacyDescription(Entry, sizeof(Description), Description);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Device(FindBbsDevicePath(Entry, Index));
  // An entry whose device cannot be found yields no option.
  if (!Device) return EFI_INVALID_PARAMETER;

  // BBS node: type, sub-type, length, DeviceType, StatusFlag, the description as ASCII.
  const UINTN Chars = StrLen(Description);
  // Sized for the longest description, 60 characters and a NUL; the zero fill supplies that NUL.
  UINT8 Node[SIZE_OF_BBS_BBS_DEVICE_PATH + KZ_LEGACY_DESCRIPTION_BYTES / sizeof(CHAR16)] = {};
  Node[0] = BBS_DEVICE_PATH;
  Node[1] = BBS_BBS_DP;
  // The length covers the string and its NUL: "CDROM" adds 6 bytes to the fixed part.
  WriteUnaligned16(Node + 2, static_cast<UINT16>(SIZE_OF_BBS_BBS_DEVICE_PATH + Chars + 1));
  WriteUnaligned16(Node + 4, Entry->DeviceType);
  WriteUnaligned16(Node + 6, Entry->StatusFlags);
  for (UINTN I = 0; I < Chars; ++I) Node[SIZE_OF_BBS_BBS_DEVICE_PATH + I] = static_cast<UINT8>(Description[I]);
  // The BBS node must come first, since LegacyOptionIndex looks only at the first node. The
  // device's own path follows and brings the end node.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(
      JoinNodes(Node, SIZE_OF_BBS_BBS_DEVICE_PATH + Chars + 1, Device.get(), PathSize(Device.get())));
  if (!FilePath) return EFI_OUT_OF_RESOURCES;

  UINT8 BbsIndex[2];
  // The index is stored in 16 bits, hence the upper limit checked on entry.
  WriteUnaligned16(BbsIndex, static_cast<UINT16>(Index));
  const UINT32 Class = Entry->DeviceType == BBS_CDROM ? KZ_OPTION_FLAG_REMOVABLE : KZ_OPTION_FLAG_FIXED;
  const KzOptionTrailer Trailer{Class, KZ_OPTION_SIGNATURE};
  return InitLoadOption(Record, OPTION_NUMBER_NONE, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Description, FilePath.get(),
                        BbsIndex, sizeof(BbsIndex), &Trailer);
}

// Either output may be null when the caller does not need it, and neither is written unless every
// check passes.
BOOLEAN LegacyOptionIndex(const LoadOptionRecord *Option, UINT16 *Index, UINT16 *DeviceType) {
  if (Option == nullptr || Option->FilePath == nullptr) return FALSE;
  const UINT8 *Path = Bytes(Option->FilePath);
  if (!IsNode(Path, BBS_DEVICE_PATH, BBS_BBS_DP) || NodeLength(Path) < SIZE_OF_BBS_BBS_DEVICE_PATH) return FALSE;
  if (Option->OptionalDataSize < 2 || Option->OptionalData == nullptr) return FALSE;
  if (Index) *Index = ReadUnaligned16(Option->OptionalData);
  if (DeviceType) *DeviceType = ReadUnaligned16(Path + 4);
  return TRUE;
}
