// Expansion of short-form device paths: a partition named by its hard-drive node alone, a USB
// device named by class or serial number.
#include "BootDevice.h"
#include "BootDeviceUtil.h"
#include "BootFile.h"
#include "Kit/Variable.h"

using namespace kzbol;

namespace {

// Failure only costs a full connect at the next boot.
void WriteHddp(const UINT8 *First, UINTN FirstSize, const UINT8 *Old, UINTN OldSize) {
  // BuildHddp puts First in front of the old instances and leaves out an old copy of it. When it
  // gets no memory, the variable stays as it was.
  UINTN Size = 0;
  PoolPtr<UINT8> Image(BuildHddp(First, FirstSize, Old, OldSize, &Size));
  if (Image) gRT->SetVariable(KZ_HDDP_VARIABLE_NAME, &kKzHddpVariableGuid, KZ_VAR_NV_BS_RT, Size, Image.get());
}

// The first cached instance that names H's disk and still connects, as a full path with Rest
// appended. *Index tells which instance it was. EFI_NOT_FOUND when none does.
EFI_STATUS ExpandFromCache(const UINT8 *Hddp, UINTN HddpSize, const EFI_DEVICE_PATH_PROTOCOL *H, const UINT8 *Rest,
                           UINTN RestSize, const UINT8 **Match, UINTN *MatchSize, UINTN *Index,
                           EFI_DEVICE_PATH_PROTOCOL **Full) {
  // Cached instances come without their end node, so this one is added to make a complete path
  // that can be connected.
  static const UINT8 EndEntire[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                          END_DEVICE_PATH_LENGTH, 0};
  const UINT8 *Instance = nullptr;
  UINTN InstanceSize = 0;
  *Index = 0;
  // The increment also runs on continue, so *Index counts the instances passed over. Zero means
  // the match already leads the cache and the caller need not rewrite it.
  for (UINTN Offset = 0; NextHddpInstance(Hddp, HddpSize, &Offset, &Instance, &InstanceSize); ++*Index) {
    if (!HardDriveNodeMatches(Instance, InstanceSize, H)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Single(JoinNodes(Instance, InstanceSize, EndEntire, sizeof(EndEntire)));
    if (!Single) return EFI_OUT_OF_RESOURCES;
    // A matching node does not prove the disk is still at that location. A later instance may give
    // another location for the same partition, so the search goes on.
    if (EFI_ERROR(ConnectDevicePath(Single.get()))) continue;
    *Match = Instance;
    *MatchSize = InstanceSize;
    *Full = JoinNodes(Instance, InstanceSize, Rest, RestSize);
    return *Full ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

// The slow route: connects all controllers so that disks get their block I/O handles, then takes
// the first handle whose path holds a matching hard-drive node. With MayWrite the path found also
// goes to the front of the cache. *Full is left alone when nothing matches.
EFI_STATUS ExpandByScan(const UINT8 *Hddp, UINTN HddpSize, const EFI_DEVICE_PATH_PROTOCOL *H, const UINT8 *Rest,
                        UINTN RestSize, BOOLEAN MayWrite, EFI_DEVICE_PATH_PROTOCOL **Full) {
  ConnectAllControllers();
  HandleBuffer Handles;
  EFI_STATUS Status = Handles.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>();
  if (EFI_ERROR(Status)) return Status;
  for (EFI_HANDLE Handle : Handles) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handle);
    UINTN Size = PathSize(Path);
    if (Size == 0) continue;
    // The end node is cut off because Rest, which brings its own end node, is appended to these
    // nodes.
    UINTN NodesSize = Size - kEndNodeSize;
    if (!HardDriveNodeMatches(Bytes(Path), NodesSize, H)) continue;
    *Full = JoinNodes(Path, NodesSize, Rest, RestSize);
    if (*Full == nullptr) return EFI_OUT_OF_RESOURCES;
    if (MayWrite) WriteHddp(Bytes(Path), NodesSize, Hddp, HddpSize);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Compares a device with a class node in which 0xFFFF for vendor or product, and 0xFF for class,
// subclass or protocol, match anything. A node with vendor 0xFFFF, product 0xFFFF, class 8 and
// 0xFF for the rest accepts any device of class 8.
BOOLEAN UsbClassMatches(EFI_USB_IO_PROTOCOL *UsbIo, const USB_CLASS_DEVICE_PATH *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return FALSE;
  UINT16 Vendor = ReadUnaligned16(&Node->VendorId);
  UINT16 Product = ReadUnaligned16(&Node->ProductId);
  if (Vendor != 0xFFFF && Vendor != Device.IdVendor) return FALSE;
  if (Product != 0xFFFF && Product != Device.IdProduct) return FALSE;
  UINT8 Class = Device.DeviceClass, SubClass = Device.DeviceSubClass, Protocol = Device.DeviceProtocol;
  // A zero device class says nothing about the function, so all three values are taken from the
  // interface instead; mixing the two descriptors would compare unrelated codes.
  if (Class == 0) {
    // Class defined per interface.
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) return FALSE;
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  return (Node->DeviceClass == 0xFF || Node->DeviceClass == Class) &&
         (Node->DeviceSubClass == 0xFF || Node->DeviceSubClass == SubClass) &&
         (Node->DeviceProtocol == 0xFF || Node->DeviceProtocol == Protocol);
}

// Matches vendor, product and interface exactly, and the node's serial text against the end of the
// device's serial string. NodeSize must be at least the fixed structure, as FindUsbHandles checks;
// otherwise the length subtraction below would wrap.
BOOLEAN UsbWwidMatches(EFI_USB_IO_PROTOCOL *UsbIo, const USB_WWID_DEVICE_PATH *Node, UINTN NodeSize) {
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return FALSE;
  }
  // String index 0 means that the device has no serial string, so there is nothing to compare.
  if (ReadUnaligned16(&Node->VendorId) != Device.IdVendor || ReadUnaligned16(&Node->ProductId) != Device.IdProduct ||
      ReadUnaligned16(&Node->InterfaceNumber) != Interface.InterfaceNumber || Device.StrSerialNumber == 0) {
    return FALSE;
  }
  const UINT8 *Serial = Bytes(Node) + sizeof(USB_WWID_DEVICE_PATH);
  UINTN SerialLength = (NodeSize - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  // The text has no terminator of its own by rule. One stored null is dropped because StrLen does
  // not count it: 24 bytes ending in a null give 12 characters, then 11.
  if (SerialLength > 0 && ReadUnaligned16(Serial + (SerialLength - 1) * sizeof(CHAR16)) == 0) --SerialLength;

  UINT16 *Languages = nullptr;
  UINT16 TableBytes = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableBytes)) || Languages == nullptr) return FALSE;
  // The table size is in bytes, hence the division. A language whose string cannot be read is
  // skipped, as another may still give the serial.
  for (UINTN Index = 0; Index < TableBytes / sizeof(UINT16); ++Index) {
    PoolPtr<CHAR16> Text;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], Device.StrSerialNumber, Text.out())) ||
        !Text) {
      continue;
    }
    UINTN Length = StrLen(Text.get());
    // With a device serial of 9 characters and a node serial of 6, the comparison starts at
    // character 3. The length test comes first so that the subtraction cannot wrap.
    if (Length >= SerialLength &&
        CompareMem(Text.get() + (Length - SerialLength), Serial, SerialLength * sizeof(CHAR16)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Takes over the pool path in *DevicePath and frees it on every return. The caller gets the full
// path in its place, or null on failure. The cache is tried first, and the scan runs only when no
// cached instance serves.
EFI_STATUS ExpandHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Short(*DevicePath);
  *DevicePath = nullptr;
  UINTN Size = PathSize(Short.get());
  // The length check matters later: HardDriveNodeMatches reads this node as a whole
  // HARDDRIVE_DEVICE_PATH without checking it again.
  if (Size == 0 || !IsNode(Short.get(), MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) ||
      NodeLength(Short.get()) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *H = Short.get();
  // Rest points into Short, which therefore has to live until the joined path is built. Its size
  // includes the end node.
  const UINT8 *Rest = Bytes(H) + NodeLength(H);
  UINTN RestSize = Size - NodeLength(H);

  UINTN HddpSize = 0;
  PoolPtr<UINT8> Hddp;
  const EFI_STATUS Read = GetVariable2(KZ_HDDP_VARIABLE_NAME, &kKzHddpVariableGuid, Hddp.outVoid(), &HddpSize);
  // A cache the store could not read is still there: the scan may find the disk, but the cache
  // is not rebuilt from that one path.
  const BOOLEAN MayWrite = !EFI_ERROR(Read) || Read == EFI_NOT_FOUND;
  // A malformed cache is deleted by writing size zero and then forgotten here, so the scan builds
  // a new one with no old instances.
  if (Hddp && !IsWellFormedHddp(Hddp.get(), HddpSize)) {
    gRT->SetVariable(KZ_HDDP_VARIABLE_NAME, &kKzHddpVariableGuid, 0, 0, nullptr);
    Hddp.reset();
    HddpSize = 0;
  }

  if (Hddp) {
    const UINT8 *Match = nullptr;
    UINTN MatchSize = 0, Index = 0;
    EFI_STATUS Status =
        ExpandFromCache(Hddp.get(), HddpSize, H, Rest, RestSize, &Match, &MatchSize, &Index, DevicePath);
    // Moves the instance that worked to the front, so the next boot tries it first. Match points
    // into Hddp, which must stay allocated during the call.
    if (!EFI_ERROR(Status) && Index != 0) WriteHddp(Match, MatchSize, Hddp.get(), HddpSize);
    // Running out of pool ends the search here; only a cache without a usable instance leads to
    // the scan.
    if (Status != EFI_NOT_FOUND) return Status;
  }
  return ExpandByScan(Hddp.get(), HddpSize, H, Rest, RestSize, MayWrite, DevicePath);
}

// Returns the USB handles that fit the class or WWID node found PrefixLength bytes into ShortPath.
// PrefixLength must fall on a node boundary. The caller frees the array; null comes with a count
// of zero, also when memory runs out.
EFI_HANDLE *FindUsbHandles(const EFI_DEVICE_PATH_PROTOCOL *ShortPath, UINTN PrefixLength, UINTN *Count) {
  *Count = 0;
  UINTN ShortSize = PathSize(ShortPath);
  // The largest prefix let through ends at the end node, which is still readable and then fails
  // both type checks.
  if (ShortSize == 0 || PrefixLength > ShortSize - kEndNodeSize) return nullptr;
  const UINT8 *Node = Bytes(ShortPath) + PrefixLength;
  UINTN NodeSize = NodeLength(Node);
  BOOLEAN IsClass = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) && NodeSize >= sizeof(USB_CLASS_DEVICE_PATH);
  BOOLEAN IsWwid = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) && NodeSize >= sizeof(USB_WWID_DEVICE_PATH);
  if (!IsClass && !IsWwid) return nullptr;

  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<EFI_USB_IO_PROTOCOL>()) || Handles.Count() == 0) return nullptr;
  // Room for every handle located, so the fill loop needs no bound check.
  PoolPtr<EFI_HANDLE> Matches(static_cast<EFI_HANDLE *>(AllocatePool(Handles.Count() * sizeof(EFI_HANDLE))));
  if (!Matches) return nullptr;
  UINTN Found = 0;
  for (EFI_HANDLE Handle : Handles) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(Handle);
    if (Path == nullptr) continue;
    // A prefix ties the match to one place in the device tree: the handle's path must begin with
    // the same bytes. The size test keeps the comparison inside that path.
    if (PrefixLength != 0 && (PathSize(Path) < PrefixLength || CompareMem(Path, ShortPath, PrefixLength) != 0)) {
      continue;
    }
    EFI_USB_IO_PROTOCOL *UsbIo = GetProtocol<EFI_USB_IO_PROTOCOL>(Handle);
    if (UsbIo == nullptr) continue;
    BOOLEAN Match = IsClass ? UsbClassMatches(UsbIo, reinterpret_cast<const USB_CLASS_DEVICE_PATH *>(Node))
                            : UsbWwidMatches(UsbIo, reinterpret_cast<const USB_WWID_DEVICE_PATH *>(Node), NodeSize);
    if (Match) Matches.get()[Found++] = Handle;
  }
  if (Found == 0) return nullptr;
  *Count = Found;
  return Matches.release();
}

// Offers the short path as the remaining path to each USB host controller on PCI, since the path
// does not say which one the device hangs on. One successful connect is enough for EFI_SUCCESS,
// but the others are still tried.
EFI_STATUS ConnectUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (PathSize(DevicePath) == 0 || !(IsNode(DevicePath, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
                                     IsNode(DevicePath, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP))) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Connected = FALSE;
  HandleBuffer Handles;
  Handles.LocateByProtocol<EFI_PCI_IO_PROTOCOL>();
  for (EFI_HANDLE Handle : Handles) {
    EFI_PCI_IO_PROTOCOL *PciIo = GetProtocol<EFI_PCI_IO_PROTOCOL>(Handle);
    UINT8 ClassCode[3];  // programming interface, sub-class, base class
    if (PciIo == nullptr ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof ClassCode, ClassCode))) {
      continue;
    }
    // The bytes arrive lowest first: class code 0x0C0330 reads as 0x30, 0x03, 0x0C. The
    // programming interface is not tested, so USB controllers of every generation pass.
    if (ClassCode[2] != PCI_CLASS_SERIAL || ClassCode[1] != PCI_CLASS_SERIAL_USB) continue;
    if (!EFI_ERROR(
            gBS->ConnectController(Handle, nullptr, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), FALSE))) {
      Connected = TRUE;
    }
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}
