// libFuzzer target: the texts a boot option gets from its device. ATA IDENTIFY and SCSI INQUIRY
// data through Disk Info, USB string descriptors, an NVMe controller name from the managing
// driver, the platform's description and the device-type fallback, each from the input.
//
// Input: the disk's nodes (length byte), a flags byte (bit 0 USB device above the disk, 1 Disk
// Info, 2 Block I/O, 3 platform description, 4 NVMe controller and driver, 5 removable), then
// in that order the pieces the flags call for.
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootDeviceProtocols.h"
#include "Kit/Memory.h"
#include "Kit/String.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

const EFI_GUID kInterfaces[] = {gEfiDiskInfoIdeInterfaceGuid, gEfiDiskInfoAhciInterfaceGuid,
                                gEfiDiskInfoScsiInterfaceGuid, gEfiDiskInfoNvmeInterfaceGuid};

std::vector<CHAR16> Chars(const Bytes &B) {
  std::vector<CHAR16> C;
  for (size_t I = 0; I + 1 < B.size(); I += 2) C.push_back(static_cast<CHAR16>(B[I] | (B[I + 1] << 8)));
  return C;
}

// The driver's name for the controller, and its language list.
std::vector<CHAR16> gControllerName;
bool gNameFails;
std::vector<CHAR8> gLanguages;
EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, const CHAR8 *Language,
                                 CHAR16 **Name) {
  Check(Language != nullptr && Name != nullptr);
  if (gNameFails) return EFI_UNSUPPORTED;
  *Name = gControllerName.data();
  return EFI_SUCCESS;
}
EFI_COMPONENT_NAME2_PROTOCOL gNames = {nullptr, ControllerName, nullptr};
int gPciIo;  // only its presence counts

// Texts the chain collapses: no leading blank, no two blanks in a row.
bool Collapsed(const CHAR16 *T) {
  if (T[0] == u' ') return false;
  for (const CHAR16 *P = T; *P; ++P)
    if (P[0] == u' ' && P[1] == u' ') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  Bytes Nodes = In.Piece();
  const uint8_t Flags = In.U8();
  Bytes Path = Nodes;
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  if (PathBytes(Path.data(), Path.size()) != Path.size()) Path = {0x7F, 0xFF, 0x04, 0x00};
  // The first node, if any, is where the USB device or the PCI controller sits.
  Bytes Parent;
  if (Path.size() > 4) Parent.assign(Path.begin(), Path.begin() + (Path[2] | (Path[3] << 8)));
  Parent.insert(Parent.end(), {0x7F, 0xFF, 0x04, 0x00});

  EFI_HANDLE Disk = AddPath(nullptr, Path);
  if (Flags & 1) {
    UsbDevice U;
    Bytes Raw = In.Take(sizeof U.Device);
    if (!Raw.empty()) memcpy(&U.Device, Raw.data(), Raw.size());
    U.DeviceStatus = (In.U8() & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    for (int S = In.U8() % 4; S-- > 0;) {
      const UINT8 Index = In.U8();
      U.Strings.push_back({0x0409, Index, Chars(In.Piece())});
    }
    AddUsbDevice(AddPath(nullptr, Parent), U);
  }
  if (Flags & 2) {
    DiskInfoDevice D;
    D.Interface = kInterfaces[In.U8() % 4];
    Bytes Answer = In.Piece(true);
    D.Identify = Answer;
    D.Inquiry = Answer;
    AddDiskInfo(Disk, D);
  }
  EFI_BLOCK_IO_PROTOCOL Block{};
  EFI_BLOCK_IO_MEDIA Media{};
  Media.RemovableMedia = (Flags & 32) != 0;
  Block.Media = &Media;
  if (Flags & 4) Install(Disk, &Block);
  std::vector<CHAR16> Platform;
  if (Flags & 8) {
    Platform = Chars(In.Piece());
    Platform.push_back(0);
    Install(Disk, kKzBootDescriptionProtocolGuid, Platform.data());
  }
  if (Flags & 16) {
    EFI_HANDLE Controller = AddPath(nullptr, Parent);
    Install(Controller, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &gPciIo);
    EFI_HANDLE Driver = Install(nullptr, &gNames);
    const uint8_t NvmeFlags = In.U8();
    SetOpenInfo(Controller, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
                {{Driver, (NvmeFlags & 1) ? Disk : Controller, (NvmeFlags & 2) ? 0u : EFI_OPEN_PROTOCOL_BY_DRIVER, 1}});
    gNameFails = (NvmeFlags & 4) != 0;
    Bytes Languages = In.Piece();
    gLanguages.assign(Languages.begin(), Languages.end());
    gLanguages.push_back(0);
    gNames.SupportedLanguages = (NvmeFlags & 8) ? nullptr : gLanguages.data();
    gControllerName = Chars(In.Piece());
    gControllerName.push_back(0);
  }

  for (KZ_BOOT_DESCRIPTION_FUNCTION Describe : KzBootDescriptionChain) {
    CHAR16 *Text = Describe(Disk);
    if (Text == nullptr) continue;
    if (Describe == DescribeUsbDevice || Describe == DescribeAtaOrScsiDisk) Check(Collapsed(Text));
    if (Describe == DescribeAtaOrScsiDisk) Check(StrLen(Text) <= 40);
    if (Describe == DescribeNvmeDisk) Check(StrLen(Text) <= 39 + 1 + 19);
    FreePool(Text);
  }
  CHAR16 *Text = DescribeBootDevice(Disk);
  Check(Text != nullptr);
  FreePool(Text);
  Check(LivePool() == 0);
  Reset();
  return 0;
}
