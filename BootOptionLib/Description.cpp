// The description chain: the text a boot option created for a device handle is given.
#include "BootDevice.h"
#include "BootDeviceUtil.h"

using namespace kzbol;

// Turns a device handle into the text shown for its boot option by trying describers in table
// order until one returns a string. The order runs from the specific to the general: strings read
// from the device come first, then a text installed on the handle, then a fixed phrase picked from
// the device path. A describer answers NULL for a device it does not handle or cannot read, which
// passes the handle on to the next. Each result is a newly made string, so the caller can treat
// them all alike, and the describers share no state.
const KZ_BOOT_DESCRIPTION_FUNCTION KzBootDescriptionChain[KZ_BOOT_DESCRIPTION_COUNT] = {
    DescribeUsbDevice, DescribeAtaOrScsiDisk, DescribeNvmeDisk, DescribeByPlatformProtocol, DescribeByDeviceType,
};

// The last describer copies a fixed phrase for whatever handle it gets, so NULL comes back only
// when even that copy fails.
CHAR16 *DescribeBootDevice(EFI_HANDLE Handle) {
  for (KZ_BOOT_DESCRIPTION_FUNCTION Describe : KzBootDescriptionChain) {
    if (CHAR16 *Text = Describe(Handle)) return Text;
  }
  return nullptr;
}

// Works in place, since Out never overtakes In. Leading blanks vanish and each inner run becomes
// one blank, but a run at the end still leaves one: "  AB   C  " becomes "AB C ".
VOID CollapseSpaces(CHAR16 *String) {
  if (String == nullptr) return;
  UINTN Out = 0;
  for (UINTN In = 0; String[In] != 0; ++In) {
    if (String[In] == u' ' && (Out == 0 || String[Out - 1] == u' ')) continue;
    String[Out++] = String[In];
  }
  String[Out] = 0;
}

namespace {

// Pool string of the given parts (each may be NULL), caller owns.
CHAR16 *Concat(const CHAR16 *const *Parts, UINTN Count) {
  // Starts at 1 for the terminator. The parts "Acme", " ", "Stick", " ", NULL need 1 + 4 + 1 + 5 +
  // 1 + 0 = 12 characters. Both loops must skip NULL parts alike, or the copy would not fit the
  // size computed here.
  UINTN Total = 1;
  for (UINTN I = 0; I < Count; ++I) Total += Parts[I] ? StrLen(Parts[I]) : 0;
  CHAR16 *Out = static_cast<CHAR16 *>(AllocatePool(Total * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  UINTN At = 0;
  for (UINTN I = 0; I < Count; ++I) {
    for (const CHAR16 *P = Parts[I]; P && *P; ++P) Out[At++] = *P;
  }
  Out[At] = 0;
  return Out;
}

CHAR16 *UsbString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index) {
  CHAR16 *Text = nullptr;
  // In a USB descriptor a string index of 0 means the device has no such string, so nothing is
  // requested for it.
  if (Index == 0 || EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, USB_LANG_ID_ENGLISH_US, Index, &Text))) {
    return nullptr;
  }
  return Text;
}

BOOLEAN IsEmpty(const CHAR16 *S) { return S == nullptr || S[0] == 0; }

// A pool copy of Length characters of Source with trailing blanks dropped.
CHAR16 *TrimmedCopy(const CHAR16 *Source, UINTN Length) {
  while (Length > 0 && Source[Length - 1] == u' ') --Length;
  CHAR16 *Out = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Source, Length * sizeof(CHAR16));
  Out[Length] = 0;
  return Out;
}

// Copies the literal so that the caller can free this result like those of the other describers.
CHAR16 *FixedText(const CHAR16 *Text) { return StrDup(Text); }

}  // namespace

CHAR16 *DescribeUsbDevice(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = HandlePath(Handle);
  EFI_HANDLE UsbHandle = nullptr;
  // LocateDevicePath finds the nearest handle along the path that carries USB I/O, so a disk or
  // partition handle above the USB device still leads to the device's own strings.
  if (Remaining == nullptr ||
      EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &Remaining, &UsbHandle))) {
    return nullptr;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = GetProtocol<EFI_USB_IO_PROTOCOL>(UsbHandle);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (UsbIo == nullptr || EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return nullptr;
  PoolPtr<CHAR16> Manufacturer(UsbString(UsbIo, Device.StrManufacturer));
  PoolPtr<CHAR16> Product(UsbString(UsbIo, Device.StrProduct));
  PoolPtr<CHAR16> Serial(UsbString(UsbIo, Device.StrSerialNumber));
  // With no strings at all the result would be blanks only. NULL lets a later describer supply a
  // usable text instead.
  if (IsEmpty(Manufacturer.get()) && IsEmpty(Product.get()) && IsEmpty(Serial.get())) return nullptr;
  const CHAR16 *Parts[] = {Manufacturer.get(), u" ", Product.get(), u" ", Serial.get()};
  CHAR16 *Text = Concat(Parts, 5);
  // Removes the separators of absent parts: without a manufacturer, " Stick 42" becomes "Stick
  // 42". It also accepts the NULL that Concat returns when memory runs out.
  CollapseSpaces(Text);
  return Text;
}

CHAR16 *DescribeAtaOrScsiDisk(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = GetProtocol<EFI_DISK_INFO_PROTOCOL>(Handle);
  if (DiskInfo == nullptr) return nullptr;
  if (DiskInfo->Interface == gEfiDiskInfoIdeInterfaceGuid || DiskInfo->Interface == gEfiDiskInfoAhciInterfaceGuid) {
    UINT8 Identify[512] = {};
    UINT32 Size = sizeof(Identify);
    if (EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size))) return nullptr;
    // The model name fills words 27 to 46 of the ATA identify data, which is bytes 54 to 93. The
    // even length keeps I + 1 inside the field in the swapping loop below.
    constexpr UINTN ModelOffset = 54, ModelLength = 40;
    CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool((ModelLength + 1) * sizeof(CHAR16)));
    if (Text == nullptr) return nullptr;
    // ATA strings hold two characters per word, high byte first.
    for (UINTN I = 0; I < ModelLength; I += 2) {
      Text[I] = Identify[ModelOffset + I + 1];
      Text[I + 1] = Identify[ModelOffset + I];
    }
    Text[ModelLength] = 0;
    // The model is padded with blanks to 40 characters, so the padding shrinks here. A zero byte
    // in the field ends the text early.
    CollapseSpaces(Text);
    return Text;
  }
  if (DiskInfo->Interface == gEfiDiskInfoScsiInterfaceGuid) {
    UINT8 Inquiry[96] = {};
    UINT32 Size = sizeof(Inquiry);
    if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) return nullptr;
    constexpr UINTN VendorOffset = 8, VendorLength = 8, ProductOffset = 16, ProductLength = 16;
    // Room for 8 vendor characters, a blank, 16 product characters and the terminator, 26 in all.
    CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool((VendorLength + 1 + ProductLength + 1) * sizeof(CHAR16)));
    if (Text == nullptr) return nullptr;
    // A vendor name cut short by a zero byte is padded so the product still follows it.
    BOOLEAN Ended = FALSE;
    for (UINTN I = 0; I < VendorLength; ++I) {
      // Ended stays set once a zero is seen, so bytes behind the zero are replaced as well. Vendor
      // "ABC", zero-filled, and product "Disk" give "ABC", six blanks and "Disk", which
      // CollapseSpaces turns into "ABC Disk".
      Ended = Ended || Inquiry[VendorOffset + I] == 0;
      Text[I] = Ended ? u' ' : Inquiry[VendorOffset + I];
    }
    Text[VendorLength] = u' ';
    UINTN At = VendorLength + 1;
    for (UINTN I = 0; I < ProductLength && Inquiry[ProductOffset + I] != 0; ++I)
      Text[At++] = Inquiry[ProductOffset + I];
    Text[At] = 0;
    CollapseSpaces(Text);
    return Text;
  }
  // Other interfaces, NVMe among them, are left to the later describers.
  return nullptr;
}

namespace {

// The first driver that has a protocol of Controller open by driver on Controller itself.
EFI_HANDLE ManagingDriver(EFI_HANDLE Controller) {
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount))) return nullptr;
  // ProtocolsPerHandle allocates the array for the caller, so it needs an owner that frees it on
  // each way out. The GUIDs it points to are not the caller's to free.
  PoolPtr<EFI_GUID *> ProtocolsOwner(Protocols);
  for (UINTN P = 0; P < ProtocolCount; ++P) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    // A protocol whose open list cannot be read is skipped, because another one on the same handle
    // may still reveal the driver.
    if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, Protocols[P], &Entries, &EntryCount))) continue;
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> EntriesOwner(Entries);
    for (UINTN E = 0; E < EntryCount; ++E) {
      // Both tests matter: the attribute picks opens made by a managing driver, and the handle
      // comparison drops entries made on behalf of another controller.
      if ((Entries[E].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && Entries[E].ControllerHandle == Controller) {
        return Entries[E].AgentHandle;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The name comes from the driver that manages the PCI controller above the disk. The chain moves
// on if that driver offers no component name or the name has no dash.
CHAR16 *DescribeNvmeDisk(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = GetProtocol<EFI_DISK_INFO_PROTOCOL>(Handle);
  if (DiskInfo == nullptr || DiskInfo->Interface != gEfiDiskInfoNvmeInterfaceGuid) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = HandlePath(Handle);
  EFI_HANDLE Controller = nullptr;
  if (Remaining == nullptr ||
      EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &Remaining, &Controller))) {
    return nullptr;
  }
  EFI_COMPONENT_NAME2_PROTOCOL *Names = GetProtocol<EFI_COMPONENT_NAME2_PROTOCOL>(ManagingDriver(Controller));
  if (Names == nullptr || Names->SupportedLanguages == nullptr) return nullptr;
  // GetControllerName takes one language: the first of the driver's list.
  CHAR8 Language[32];
  UINTN L = 0;
  // The list is separated by semicolons, so "en;fr" yields "en". At most 31 characters are taken,
  // which leaves room for the terminator.
  for (; L + 1 < sizeof(Language) && Names->SupportedLanguages[L] != 0 && Names->SupportedLanguages[L] != ';'; ++L) {
    Language[L] = Names->SupportedLanguages[L];
  }
  Language[L] = 0;
  CHAR16 *Name = nullptr;  // owned by the driver
  // Controller is the PCI device and Handle its child, so the driver is asked for the name of this
  // disk and not of the controller.
  if (EFI_ERROR(Names->GetControllerName(Names, Controller, Handle, Language, &Name)) || Name == nullptr)
    return nullptr;

  // "serial-model": the model first, then the serial number.
  UINTN Dash = 0;
  while (Name[Dash] != 0 && Name[Dash] != u'-') ++Dash;
  if (Name[Dash] != u'-') return nullptr;
  // Model points into the driver's string, which must not be changed or freed. The trimmed copies
  // below keep it intact.
  const CHAR16 *Model = Name + Dash + 1;
  UINTN ModelLength = 0;
  while (ModelLength < 39 && Model[ModelLength] != 0) ++ModelLength;
  UINTN SerialLength = 0;
  while (SerialLength < 19 && Name[SerialLength] != 0) ++SerialLength;
  PoolPtr<CHAR16> ModelText(TrimmedCopy(Model, ModelLength));
  PoolPtr<CHAR16> SerialText(TrimmedCopy(Name, SerialLength));
  if (!ModelText || !SerialText) return nullptr;
  const CHAR16 *Parts[] = {ModelText.get(), u"-", SerialText.get()};
  return Concat(Parts, 3);
}

CHAR16 *DescribeByPlatformProtocol(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(gBS->HandleProtocol(Handle, &kKzBootDescriptionProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  // The installed interface pointer is itself the text. It is copied because the original belongs
  // to whoever installed it.
  return StrDup(static_cast<const CHAR16 *>(Interface));
}

namespace {

const CHAR16 *BlockDeviceText(EFI_BLOCK_IO_PROTOCOL *BlockIo, const CHAR16 *Removable, const CHAR16 *Fixed) {
  if (BlockIo == nullptr || BlockIo->Media == nullptr) return u"Misc Device";
  return BlockIo->Media->RemovableMedia ? Removable : Fixed;
}

// Only logical-unit nodes stand between this messaging node and the end.
BOOLEAN IsLastMessagingNode(const UINT8 *Path, UINTN Size, UINTN At) {
  // Starts at the node behind At. A SATA node followed by the end gives TRUE, and so does USB,
  // logical unit, end, while SCSI followed by a partition node gives FALSE. Running past Size
  // without an end node also gives FALSE.
  for (At += NodeLength(Path + At); At < Size; At += NodeLength(Path + At)) {
    if (IsEndAny(Path + At)) return TRUE;
    if (!IsNode(Path + At, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) return FALSE;
  }
  return FALSE;
}

const CHAR16 *DeviceTypeText(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handle);
  UINTN Size = PathSize(Path);
  if (Size == 0) return u"Misc Device";
  EFI_BLOCK_IO_PROTOCOL *BlockIo = GetProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
  const UINT8 *P = Bytes(Path);
  // The first node that settles the type wins. In a path with a hub, the first USB node is
  // followed by another USB node and is passed over, so the device's own node decides.
  for (UINTN At = 0; !IsEndAny(P + At); At += NodeLength(P + At)) {
    const UINT8 *Node = P + At;
    if (IsNode(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP))
      return BlockDeviceText(BlockIo, u"Removable Disk", u"Hard Drive");
    // An ACPI node holds its 32-bit hardware ID at offset 4, hence the length test before the
    // read. The upper half is the product number: 0x060441D0 >> 16 is 0x0604, the PNP floppy
    // controller.
    if (NodeType(Node) == ACPI_DEVICE_PATH && NodeLength(Node) >= 8 && (ReadUnaligned32(Node + 4) >> 16) == 0x0604) {
      return u"Floppy";
    }
    if (NodeType(Node) != MESSAGING_DEVICE_PATH || !IsLastMessagingNode(P, Size, At)) continue;
    switch (NodeSubType(Node)) {
      case MSG_ATAPI_DP:
      case MSG_SATA_DP: return BlockDeviceText(BlockIo, u"DVD/CDROM", u"Hard Drive");
      case MSG_SCSI_DP: return u"SCSI Device";
      case MSG_USB_DP: return u"USB Device";
      case MSG_IPv4_DP: return u"IPV4 Network";
      case MSG_IPv6_DP: return u"IPV6 Network";
      case MSG_URI_DP: return u"Http";
      case MSG_MAC_ADDR_DP:
      case MSG_VLAN_DP:
      case MSG_NVME_NAMESPACE_DP: return u"Misc Device";
      // Leaves only the switch. The walk goes on, and a path that no later node settles ends as
      // "Misc Device".
      default: break;
    }
  }
  return u"Misc Device";
}

}  // namespace

CHAR16 *DescribeByDeviceType(EFI_HANDLE Handle) { return FixedText(DeviceTypeText(Handle)); }
