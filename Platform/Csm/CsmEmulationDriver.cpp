// The CSM stand-in for OVMF, which carries no compatibility support module: publishes the
// Legacy BIOS protocol when the KzCsmEmulation variable is present. GetBbsInfo serves a table of
// 69-byte BBS records built from the devices this machine really has, their strings placed
// below 1 MiB at segment:offset addresses as a CSM keeps them; LegacyBoot, instead of the jump
// to real mode, prints the priority table it was handed and the chosen entry, one line each,
// and powers the machine off. The option-ROM calls and the shadow region's Legacy Region 2
// calls are logged the same way.
#include "Csm/LegacyBios.h"
#include "Csm/LegacyRegion2.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Platform/Csm/CsmEmulation.h"
#include "Uefi/BlockIo.h"
#include "Uefi/PciIo.h"
#include "Uefi/SimpleText.h"

using kzcsm::Change;

namespace {

// Filled by ModuleMain before the protocols are published, and only read once BuildTable runs.
constinit kzcsm::CsmScenario gScenario;
// DeviceType 0 marks a free slot; NextFree, the numbering and the log all go by it.
BBS_TABLE gTable[KZ_CSM_BBS_ENTRIES];
HDD_INFO gHdd[1];
// A second build would wipe the priorities that callers have written into gTable.
BOOLEAN gBuilt;

// One page below 1 MiB for the strings; the next free byte in it.
UINT8 *gStrings;
UINTN gStringsUsed;
constexpr UINTN kStringPage = 4096;

VOID Log(const CHAR16 *Format, ...) {
  CHAR16 Buffer[240];
  va_list Args;
  va_start(Args, Format);
  // The limit is in bytes, 476 of the buffer's 480. A longer line is cut, but its line break is
  // printed separately and so survives.
  UnicodeVSPrint(Buffer, sizeof Buffer - 2 * sizeof(CHAR16), Format, Args);
  va_end(Args);
  if (gST->ConOut == nullptr) return;
  gST->ConOut->OutputString(gST->ConOut, Buffer);
  gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
}

// Places an ASCII text (with its NUL) in the real-mode page; 0 when there is no room.
UINT32 PlaceString(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length]) ++Length;
  // This is also the way out when ModuleMain got no page: the entries are still built, just
  // without strings.
  if (gStrings == nullptr || gStringsUsed + Length + 1 > kStringPage) return 0;
  UINT8 *At = gStrings + gStringsUsed;
  CopyMem(At, Text, Length + 1);
  // Rounds up to 16 so that the next string starts on a paragraph of its own. "Floppy drive" takes
  // 13 bytes with its NUL, so after it at 0 the next free byte is 16.
  gStringsUsed = (gStringsUsed + Length + 1 + 15) & ~UINTN(15);
  // A string at 0x9F010 becomes segment 0x9F01 and offset 0, packed as 0x9F010000. The page lies
  // below 1 MiB, so the segment fits in 16 bits.
  const UINTN Linear = reinterpret_cast<UINTN>(At);
  // Paragraph segment, the rest in the offset.
  return static_cast<UINT32>(((Linear >> 4) << 16) | (Linear & 0xF));
}

// SegOff has the segment in its high half and the offset in its low half, as PlaceString packs
// them. A value of 0 writes 0000:0000, which AsciiAt takes as no string.
VOID SetString(BBS_TABLE &E, BOOLEAN Description, UINT32 SegOff) {
  if (Description) {
    E.DescStringSegment = static_cast<UINT16>(SegOff >> 16);
    E.DescStringOffset = static_cast<UINT16>(SegOff);
  } else {
    E.MfgStringSegment = static_cast<UINT16>(SegOff >> 16);
    E.MfgStringOffset = static_cast<UINT16>(SegOff);
  }
}

VOID Fill(UINTN Index, UINT16 Type, UINTN Bus, UINTN Device, UINTN Function, UINT8 Class, UINT8 SubClass,
          const CHAR8 *Mfg, const CHAR8 *Desc) {
  BBS_TABLE &E = gTable[Index];
  // Wipes whatever the slot held, IBV1 and IBV2 included, so those are set after Fill. A scenario
  // line can replace a detected device this way; the old strings keep their room in the page.
  ZeroMem(&E, sizeof E);
  E.BootPriority = BBS_UNPRIORITIZED_ENTRY;
  E.DeviceType = Type;
  E.Bus = static_cast<UINT32>(Bus);
  E.Device = static_cast<UINT32>(Device);
  E.Function = static_cast<UINT32>(Function);
  E.Class = Class;
  E.SubClass = SubClass;
  E.StatusFlags = BBS_STATUS_ENABLED;
  SetString(E, FALSE, Mfg ? PlaceString(Mfg) : 0);
  SetString(E, TRUE, Desc ? PlaceString(Desc) : 0);
}

struct PciAt {
  UINTN Bus = 0, Device = 0, Function = 0;
  UINT8 Class = 0, SubClass = 0;
};

BOOLEAN PciOf(EFI_PCI_IO_PROTOCOL *Pci, PciAt *Out) {
  UINTN Segment = 0;
  UINT8 ClassCode[3] = {};
  if (EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Out->Bus, &Out->Device, &Out->Function))) return FALSE;
  // The bytes arrive in ascending order: programming interface, subclass, base class. The first is
  // not kept.
  Pci->Pci.Read(Pci, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode);
  Out->SubClass = ClassCode[1];
  Out->Class = ClassCode[2];
  return TRUE;
}

// The PCI function a device path leads through.
BOOLEAN PciOfPath(EFI_DEVICE_PATH_PROTOCOL *Path, PciAt *Out) {
  // LocateDevicePath moves the pointer it is given on to the unmatched rest of the path, so it
  // gets a copy and Path stays whole. The handle it finds is the nearest one along the path with
  // PCI I/O, for a disk usually its controller.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &Rest, &Handle))) return FALSE;
  EFI_PCI_IO_PROTOCOL *Pci = nullptr;
  return !EFI_ERROR(HandleProtocol(Handle, &Pci)) && PciOf(Pci, Out);
}

// Returns 0 when the range is full. That cannot be mistaken for a slot, because the ranges passed
// in start at 1, 17 and 21.
UINTN NextFree(UINTN First, UINTN Last) {
  for (UINTN i = First; i <= Last; ++i)
    if (gTable[i].DeviceType == 0) return i;
  return 0;
}

// Disks, optical drives and USB storage from the Block I/O devices (not their partitions).
VOID AddStorage() {
  HandleBuffer Handles;
  Handles.Locate(ByProtocol, &ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value);
  UINTN SataDisk = 0, Cd = 0, Usb = 0, Disk = 0;
  for (UINTN h = 0; h < Handles.Count(); ++h) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    // A partition has a Block I/O of its own on top of its disk's; without the LogicalPartition
    // test it would take a slot as a separate boot device.
    if (EFI_ERROR(HandleProtocol(Handles[h], &BlockIo)) || BlockIo->Media == nullptr ||
        BlockIo->Media->LogicalPartition || EFI_ERROR(HandleProtocol(Handles[h], &Path)))
      continue;
    PciAt At;
    if (!PciOfPath(Path, &At)) continue;
    const SATA_DEVICE_PATH *Sata = nullptr;
    const NVME_NAMESPACE_DEVICE_PATH *Nvme = nullptr;
    BOOLEAN IsUsb = FALSE;
    // The walk goes to the end of the path because the messaging node that tells the bus comes
    // after the PCI nodes.
    for (auto *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
      if (DevicePathType(N) != MESSAGING_DEVICE_PATH) continue;
      if (DevicePathSubType(N) == MSG_SATA_DP) Sata = reinterpret_cast<const SATA_DEVICE_PATH *>(N);
      if (DevicePathSubType(N) == MSG_NVME_NAMESPACE_DP) Nvme = reinterpret_cast<const NVME_NAMESPACE_DEVICE_PATH *>(N);
      if (DevicePathSubType(N) == MSG_USB_DP) IsUsb = TRUE;
    }
    CHAR8 Desc[32];
    if (IsUsb) {
      const UINTN Index = NextFree(KZ_BBS_USB_FIRST_SLOT, KZ_BBS_USB_LAST_SLOT);
      // USB has four slots, 17 to 20. A fifth device is left out, but the loop goes on, since a
      // later handle may be a disk for slots 1 to 16.
      if (Index == 0) continue;
      AsciiSPrint(Desc, sizeof Desc, "USB storage %u", static_cast<UINT32>(Usb++));
      Fill(Index, BBS_USB, At.Bus, At.Device, At.Function, At.Class, At.SubClass, "QEMU", Desc);
      continue;
    }
    const UINTN Index = NextFree(1, 16);
    if (Index == 0) continue;
    if (Sata != nullptr) {
      const BOOLEAN Optical = BlockIo->Media->RemovableMedia;
      // Disks and optical drives are counted apart: two disks and one drive give "SATA disk 0",
      // "SATA disk 1" and "SATA optical 0".
      AsciiSPrint(Desc, sizeof Desc, Optical ? "SATA optical %u" : "SATA disk %u",
                  static_cast<UINT32>(Optical ? Cd++ : SataDisk++));
      Fill(Index, Optical ? BBS_CDROM : BBS_HARDDISK, At.Bus, At.Device, At.Function, At.Class, At.SubClass, "QEMU",
           Desc);
      // Has to follow Fill, which zeroes the record. Port 2 gives 0x12. The node's fields are read
      // unaligned because device path nodes are packed.
      gTable[Index].IBV1 = 0x10u | ReadUnaligned16(&Sata->HBAPortNumber);
      gTable[Index].IBV2 = ReadUnaligned16(&Sata->PortMultiplierPortNumber);
    } else {
      // A device with no USB, SATA or NVMe node is named a Virtio disk. NVMe shares the counter,
      // so the names can run "NVMe disk 0", "Virtio disk 1".
      AsciiSPrint(Desc, sizeof Desc, Nvme ? "NVMe disk %u" : "Virtio disk %u", static_cast<UINT32>(Disk++));
      Fill(Index, BBS_HARDDISK, At.Bus, At.Device, At.Function, At.Class, At.SubClass, "QEMU", Desc);
      if (Nvme) gTable[Index].IBV2 = ReadUnaligned32(&Nvme->NamespaceId);
    }
  }
}

VOID AddNetwork() {
  HandleBuffer Handles;
  Handles.Locate(ByProtocol, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value);
  for (UINTN h = 0; h < Handles.Count(); ++h) {
    EFI_PCI_IO_PROTOCOL *Pci = nullptr;
    PciAt At;
    if (EFI_ERROR(HandleProtocol(Handles[h], &Pci)) || !PciOf(Pci, &At) || At.Class != PCI_CLASS_NETWORK) continue;
    const UINTN Index = NextFree(KZ_BBS_ADDIN_FIRST_SLOT, KZ_BBS_ADDIN_LAST_SLOT);
    // Unlike in AddStorage, a full range ends the search: slots 21 to 28 are the only ones used
    // here, so no later handle could fit.
    if (Index == 0) return;
    Fill(Index, BBS_EMBED_NETWORK, At.Bus, At.Device, At.Function, At.Class, At.SubClass, "QEMU", "Network controller");
  }
}

// Entries and strings first; Priorities says whether this pass sets the priorities, which come
// after the table's own numbering so that a scenario can set 0xFFFE as well.
VOID ApplyScenario(BOOLEAN Priorities) {
  for (UINTN i = 0; i < gScenario.Count; ++i) {
    const Change &C = gScenario.Changes[i];
    BBS_TABLE &E = gTable[C.Index];
    // Skips the changes that belong to the other pass. Within a pass the scenario's own order
    // counts: a floppy or bev line rewrites both strings, so a mfg or desc line for the same index
    // must come after it.
    if ((C.What == Change::Priority) != (Priorities == TRUE)) continue;
    switch (C.What) {
      case Change::Floppy: Fill(C.Index, BBS_FLOPPY, 0, 0x1F, 0, 0x06, 0x01, nullptr, "Floppy drive"); break;
      case Change::Bev:
        Fill(C.Index, BBS_BEV_DEVICE, C.Bus, C.Device, C.Function, 0x02, 0x00, "QEMU", "Boot entry vector");
        break;
      case Change::Priority: E.BootPriority = C.Value; break;
      case Change::Mfg:
      case Change::Desc: SetString(E, C.What == Change::Desc, C.NoText ? 0 : PlaceString(C.Text)); break;
      // Copies the address and not the text, so a later mfg line for this index moves the
      // manufacturer string alone.
      case Change::Same:
        E.DescStringSegment = E.MfgStringSegment;
        E.DescStringOffset = E.MfgStringOffset;
        break;
    }
  }
}

VOID LogEntry(const CHAR16 *What, UINTN i);

// Built once, when the first caller asks (the devices are connected by then); callers write
// the priorities in place and LegacyBoot reads them back.
VOID BuildTable() {
  if (gBuilt) return;
  gBuilt = TRUE;
  for (auto &E : gTable) {
    ZeroMem(&E, sizeof E);
    // Slots that stay empty keep this priority, which tells callers to pass over them.
    E.BootPriority = BBS_IGNORE_ENTRY;
  }
  AddStorage();
  AddNetwork();
  // Runs before the numbering so that floppy and bev entries get a number like the detected
  // devices.
  ApplyScenario(FALSE);
  UINT16 Next = 0;
  // Numbers follow slot order without gaps: entries in slots 1, 17 and 21 get 0, 1 and 2.
  for (auto &E : gTable)
    if (E.DeviceType != 0 && E.BootPriority == BBS_UNPRIORITIZED_ENTRY) E.BootPriority = Next++;
  ApplyScenario(TRUE);
  for (UINTN i = 0; i < KZ_CSM_BBS_ENTRIES; ++i)
    if (gTable[i].DeviceType != 0) LogEntry(u"entry", i);
}

// The ASCII text at a real-mode address, for the log; empty for none.
VOID AsciiAt(UINT16 Segment, UINT16 Offset, CHAR16 *Out, UINTN Chars) {
  const UINTN Linear = BBS_LINEAR_ADDRESS(Segment, Offset);
  UINTN n = 0;
  if (Linear != 0) {
    const auto *P = reinterpret_cast<const CHAR8 *>(Linear);
    while (n + 1 < Chars && P[n]) {
      // Going through UINT8 keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9,
      // not 0xFFE9.
      Out[n] = static_cast<CHAR16>(static_cast<UINT8>(P[n]));
      ++n;
    }
  }
  Out[n] = 0;
}

VOID LogEntry(const CHAR16 *What, UINTN i) {
  const BBS_TABLE &E = gTable[i];
  CHAR16 Mfg[64], Desc[64];
  // The strings are read back through the stored addresses, as a caller would read them, so the
  // log also shows what PlaceString could not place.
  AsciiAt(E.MfgStringSegment, E.MfgStringOffset, Mfg, 64);
  AsciiAt(E.DescStringSegment, E.DescStringOffset, Desc, 64);
  Log(u"[csm] %s %02u prio=0x%04x type=0x%04x pci=%02x:%02x.%x mfg=\"%s\" desc=\"%s\"", What, static_cast<UINT32>(i),
      E.BootPriority, E.DeviceType, E.Bus, E.Device, E.Function, Mfg, Desc);
}

// No real-mode code runs; the registers stay as the caller filled them.
BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *) { return FALSE; }
BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL *, UINT16, UINT16, EFI_IA32_REGISTER_SET *, VOID *, UINTN) {
  return FALSE;
}

// The first legacy (code type 0) image of a ROM, every header read inside RomSize.
BOOLEAN FindLegacyImage(const UINT8 *Rom, UINTN RomSize, UINT16 *Vendor, UINT16 *Device) {
  // A ROM can hold several images back to back, and At is the start of the current one. A null
  // ROM, or one too short for a header, gives FALSE with Vendor and Device untouched.
  for (UINTN At = 0; Rom != nullptr && At + sizeof(PCI_EXPANSION_ROM_HEADER) <= RomSize;) {
    if (ReadUnaligned16(Rom + At) != PCI_EXPANSION_ROM_HEADER_SIGNATURE) return FALSE;
    // The word at 0x18 locates the PCI data structure, counted from the start of this image and
    // not of the ROM.
    const UINTN Pcir = At + ReadUnaligned16(Rom + At + 0x18);
    if (Pcir + sizeof(PCI_DATA_STRUCTURE) > RomSize || ReadUnaligned32(Rom + Pcir) != PCI_DATA_STRUCTURE_SIGNATURE)
      return FALSE;
    if (Rom[Pcir + 20] == PCI_CODE_TYPE_PCAT_IMAGE) {
      *Vendor = ReadUnaligned16(Rom + Pcir + 4);
      *Device = ReadUnaligned16(Rom + Pcir + 6);
      return TRUE;
    }
    // The length is in units of 512 bytes: 0x40 means 32768 bytes, so the next image starts 0x8000
    // further on.
    const UINTN Length = UINTN(ReadUnaligned16(Rom + Pcir + 16)) * 512;
    // Bit 7 marks the last image. A length of 0 would leave At where it is and loop forever.
    if ((Rom[Pcir + 21] & 0x80) || Length == 0) return FALSE;
    At += Length;
  }
  return FALSE;
}

// A device's own ROM counts when it carries a legacy image.
EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE Handle, VOID **RomImage, UINTN *RomSize,
                              UINTN *Flags) {
  EFI_PCI_IO_PROTOCOL *Pci = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Pci))) return EFI_UNSUPPORTED;
  UINT16 Vendor = 0, Device = 0;
  PciAt At;
  PciOf(Pci, &At);
  if (!FindLegacyImage(static_cast<const UINT8 *>(Pci->RomImage), static_cast<UINTN>(Pci->RomSize), &Vendor, &Device)) {
    const BOOLEAN Rom = Pci->RomImage && Pci->RomSize;
    if (Rom)
      Log(u"[csm] CheckPciRom pci=%02x:%02x.%x no legacy image size=%u", static_cast<UINT32>(At.Bus),
          static_cast<UINT32>(At.Device), static_cast<UINT32>(At.Function), static_cast<UINT32>(Pci->RomSize));
    // Flags is written on this refusal too, so the caller can tell a ROM without a legacy image
    // from no ROM.
    if (Flags) *Flags = Rom ? ROM_FOUND : NO_ROM;
    return EFI_UNSUPPORTED;
  }
  Log(u"[csm] CheckPciRom pci=%02x:%02x.%x vendor=%04x device=%04x size=%u", static_cast<UINT32>(At.Bus),
      static_cast<UINT32>(At.Device), static_cast<UINT32>(At.Function), Vendor, Device,
      static_cast<UINT32>(Pci->RomSize));
  // The caller gets the address PCI I/O itself holds, not a copy.
  if (RomImage) *RomImage = Pci->RomImage;
  if (RomSize) *RomSize = static_cast<UINTN>(Pci->RomSize);
  if (Flags) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}

// A ROM handed in (a firmware file) or the device's own; shadowing is not modelled.
EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE Handle, VOID **RomImage, UINTN *Flags,
                                UINT8 *DiskStart, UINT8 *DiskEnd, VOID **Shadow, UINT32 *ShadowSize) {
  EFI_PCI_IO_PROTOCOL *Pci = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Pci))) return EFI_UNSUPPORTED;
  const VOID *Rom = RomImage && *RomImage ? *RomImage : Pci->RomImage;
  // Also true when there is no ROM at all; FindLegacyImage then turns down the null pointer.
  const BOOLEAN Own = Rom == Pci->RomImage;
  // A ROM from a firmware file comes without its size: its first header says how long it is.
  UINTN Size = Own ? static_cast<UINTN>(Pci->RomSize) : 0;
  // Without the signature Size stays 0, FindLegacyImage finds nothing, and the call is logged and
  // then answered with EFI_UNSUPPORTED.
  if (!Own && Rom && ReadUnaligned16(Rom) == PCI_EXPANSION_ROM_HEADER_SIGNATURE) {
    const auto *R = static_cast<const UINT8 *>(Rom);
    Size = UINTN(ReadUnaligned16(R + ReadUnaligned16(R + 0x18) + 16)) * 512;
  }
  UINT16 Vendor = 0, Device = 0;
  const BOOLEAN Legacy = FindLegacyImage(static_cast<const UINT8 *>(Rom), Size, &Vendor, &Device);
  PciAt At;
  PciOf(Pci, &At);
  Log(u"[csm] InstallPciRom pci=%02x:%02x.%x rom=%s vendor=%04x device=%04x size=%u", static_cast<UINT32>(At.Bus),
      static_cast<UINT32>(At.Device), static_cast<UINT32>(At.Function), Own ? u"device" : u"file", Vendor, Device,
      static_cast<UINT32>(Size));
  if (!Legacy) return EFI_UNSUPPORTED;
  if (Flags) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  if (DiskStart) *DiskStart = 0;
  if (DiskEnd) *DiskEnd = 0;
  if (Shadow) *Shadow = nullptr;
  if (ShadowSize) *ShadowSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *, BBS_BBS_DEVICE_PATH *Path, UINT32 Size, VOID *Options) {
  // Does nothing once the table exists, so priorities the caller wrote are kept. A caller that
  // never asked for the table gets it built here.
  BuildTable();
  Log(u"[csm] LegacyBoot table:");
  for (UINTN i = 0; i < KZ_CSM_BBS_ENTRIES; ++i)
    if (gTable[i].DeviceType != 0) LogEntry(u"bbs", i);
  // Stands for no index given. It is logged as 65535 and, being outside the table, brings no
  // "boot" line.
  UINT16 Index = 0xFFFF;
  if (Options && Size >= 2) Index = ReadUnaligned16(Options);
  CHAR16 Name[64] = {};
  UINT16 Type = 0;
  if (Path && DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP) {
    Type = ReadUnaligned16(&Path->DeviceType);
    const UINTN Length = DevicePathNodeLength(Path);
    const auto *Text = reinterpret_cast<const UINT8 *>(Path) + sizeof(BBS_BBS_DEVICE_PATH);
    // The text ends at its NUL, at the end of the node or after 63 characters, whichever comes
    // first. Name starts zeroed, so it is terminated in each case.
    for (UINTN n = 0; n + 1 < 64 && sizeof(BBS_BBS_DEVICE_PATH) + n < Length && Text[n]; ++n) Name[n] = Text[n];
  }
  Log(u"[csm] LegacyBoot chosen=%u type=0x%04x desc=\"%s\"", Index, Type, Name);
  if (Index < KZ_CSM_BBS_ENTRIES) LogEntry(u"boot", Index);
  Log(u"[csm] power off");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // Reached only if the reset call comes back.
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI UpdateLeds(EFI_LEGACY_BIOS_PROTOCOL *, UINT8) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                             BBS_TABLE **BbsTable) {
  if (!HddCount || !HddInfo || !BbsCount || !BbsTable) return EFI_INVALID_PARAMETER;
  // The count handed out covers all 32 slots, empty ones included, so an entry's position is also
  // the index that LegacyBoot looks up.
  BuildTable();
  *HddCount = 0;
  *HddInfo = gHdd;
  *BbsCount = KZ_CSM_BBS_ENTRIES;
  *BbsTable = gTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShadowAll(EFI_LEGACY_BIOS_PROTOCOL *) {
  Log(u"[csm] ShadowAllLegacyOproms");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  if (!BbsCount || !BbsTable) return EFI_INVALID_PARAMETER;
  // Hands out the same live table as GetBbsInfo, with the priorities as they stand.
  BuildTable();
  *BbsCount = KZ_CSM_BBS_ENTRIES;
  *BbsTable = gTable;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, UINTN, UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, VOID *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI BootUnconventional(EFI_LEGACY_BIOS_PROTOCOL *, UDC_ATTRIBUTES, UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

// Filled by position, so the order must match the protocol's members.
EFI_LEGACY_BIOS_PROTOCOL gBios = {
    Int86,      FarCall86, CheckPciRom,      InstallPciRom,   LegacyBoot,       UpdateLeds,
    GetBbsInfo, ShadowAll, PrepareToBootEfi, GetLegacyRegion, CopyLegacyRegion, BootUnconventional};

// The shadow region's write control, as a CSM platform has it: logged, the memory left as it is.
EFI_STATUS RegionCall(const CHAR16 *What, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  if (Start < 0xC0000 || Length > 0x100000 - Start) return EFI_INVALID_PARAMETER;
  if (Granularity) *Granularity = 0x4000;
  Log(u"[csm] LegacyRegion %s start=0x%05x length=0x%x", What, Start, Length);
  return EFI_SUCCESS;
}
// The BOOLEAN argument is not looked at, so the log line is the same whatever it holds.
EFI_STATUS EFIAPI RegionDecode(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity,
                               BOOLEAN *) {
  return RegionCall(u"Decode", Start, Length, Granularity);
}
EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  return RegionCall(u"Lock", Start, Length, Granularity);
}
EFI_STATUS EFIAPI RegionBootLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  return RegionCall(u"BootLock", Start, Length, Granularity);
}
EFI_STATUS EFIAPI RegionUnLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  return RegionCall(u"UnLock", Start, Length, Granularity);
}
EFI_STATUS EFIAPI RegionGetInfo(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 *, EFI_LEGACY_REGION_DESCRIPTOR **) {
  return EFI_UNSUPPORTED;
}
EFI_LEGACY_REGION2_PROTOCOL gRegion = {RegionDecode, RegionLock, RegionBootLock, RegionUnLock, RegionGetInfo};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CHAR8 Text[KZ_CSM_SCENARIO_MAX_SIZE];
  UINTN Size = sizeof Text;
  // A variable larger than the buffer comes back as an error and is refused whole, not read in
  // part.
  EFI_STATUS Status = gRT->GetVariable(KZ_CSM_EMULATION_VARIABLE, &gKzCsmEmulationVariableGuid, nullptr, &Size, Text);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;  // no CSM on this machine
  if (EFI_ERROR(Status) || !kzcsm::ParseScenario(Text, Size, &gScenario)) {
    // Status is still a success when only the parse failed, so EFI_INVALID_PARAMETER is shown in
    // its place.
    Log(u"[csm] scenario refused status=%r", EFI_ERROR(Status) ? Status : EFI_INVALID_PARAMETER);
    return EFI_SUCCESS;
  }
  // The highest address the page may reach on the way in, the page's own address on the way out.
  EFI_PHYSICAL_ADDRESS Below1M = 0xFFFFF;
  if (!EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Below1M)))
    gStrings = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Below1M));
  Log(u"[csm] emulation up changes=%u strings=0x%05lx", static_cast<UINT32>(gScenario.Count),
      static_cast<UINT64>(reinterpret_cast<UINTN>(gStrings)));
  EFI_HANDLE Handle = nullptr;
  // One call installs both, so a failure leaves neither behind. It comes last because BuildTable,
  // run on the first request, needs the scenario and the string page in place.
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolGuidOf<EFI_LEGACY_BIOS_PROTOCOL>::Value, &gBios,
                                                &ProtocolGuidOf<EFI_LEGACY_REGION2_PROTOCOL>::Value, &gRegion, nullptr);
}
