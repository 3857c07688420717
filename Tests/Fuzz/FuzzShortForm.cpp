// libFuzzer target: short-form device paths. A USB class or WWID node matched against USB
// devices whose descriptors, language tables and serial-number strings come from the input
// (FindUsbHandles, checked against the matching rules written out here), and a hard-drive
// short form expanded from the "HDDP" cache and the disks present (ExpandHardDrivePath).
//
// Input: a mode byte (bit 0: hard-drive expansion instead of USB), a length byte and the short
// path, then per mode: USB devices (count byte, then per device a flags byte, its own nodes,
// 18 bytes of device descriptor, 9 of interface descriptor, languages and strings), or the
// "HDDP" bytes and disks (count byte, then per disk a flags byte and its nodes).
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootDeviceUtil.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
constexpr EFI_GUID kHddpGuid = {0xFAB7E9E1, 0x39DD, 0x4F2B, {0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE}};

Bytes Cat(const Bytes &A, const Bytes &B) {
  Bytes C = A;
  C.insert(C.end(), B.begin(), B.end());
  return C;
}
uint16_t U16At(const uint8_t *P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

// The class node's rules: 0xFFFF and 0xFF match anything; a device of class 0 is classed by its
// interface.
bool ClassMatches(const UsbDevice &D, const uint8_t *Node) {
  if (D.DeviceStatus != EFI_SUCCESS) return false;
  const uint16_t Vendor = U16At(Node + 4), Product = U16At(Node + 6);
  if ((Vendor != 0xFFFF && Vendor != D.Device.IdVendor) || (Product != 0xFFFF && Product != D.Device.IdProduct))
    return false;
  uint8_t C = D.Device.DeviceClass, S = D.Device.DeviceSubClass, P = D.Device.DeviceProtocol;
  if (C == 0) {
    if (D.InterfaceStatus != EFI_SUCCESS) return false;
    C = D.Interface.InterfaceClass, S = D.Interface.InterfaceSubClass, P = D.Interface.InterfaceProtocol;
  }
  return (Node[8] == 0xFF || Node[8] == C) && (Node[9] == 0xFF || Node[9] == S) && (Node[10] == 0xFF || Node[10] == P);
}

// The WWID node's: same ids and interface, and a serial-number string in any language that ends
// with the node's serial (its terminator, if stored, not counted).
bool WwidMatches(const UsbDevice &D, const uint8_t *Node, size_t NodeSize) {
  if (D.DeviceStatus != EFI_SUCCESS || D.InterfaceStatus != EFI_SUCCESS) return false;
  if (U16At(Node + 4) != D.Interface.InterfaceNumber || U16At(Node + 6) != D.Device.IdVendor ||
      U16At(Node + 8) != D.Device.IdProduct || D.Device.StrSerialNumber == 0)
    return false;
  std::u16string Serial;
  for (size_t I = 10; I + 1 < NodeSize; I += 2) Serial.push_back(static_cast<char16_t>(U16At(Node + I)));
  if (!Serial.empty() && Serial.back() == 0) Serial.pop_back();
  if (D.LanguagesStatus != EFI_SUCCESS || D.NullLanguages) return false;
  for (UINT16 Language : D.Languages) {
    for (auto &T : D.Strings) {
      if (T.Language != Language || T.Index != D.Device.StrSerialNumber) continue;
      std::u16string Text;
      for (CHAR16 C : T.Chars) {
        if (C == 0) break;
        Text.push_back(C);
      }
      if (Text.size() >= Serial.size() && Text.compare(Text.size() - Serial.size(), Serial.size(), Serial) == 0)
        return true;
      break;  // the driver answers the first string of that language and index
    }
  }
  return false;
}

void Usb(Input &In, const Exact &Short) {
  const size_t ShortSize = PathBytes(Short.P, Short.Size);
  const auto *ShortPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Short.P);
  // Where the caller finds the node: the first class or WWID node, whichever comes first.
  INTN Class = ShortSize ? kzbol::FindNode(ShortPath, 3, 15) : -1;
  INTN Wwid = ShortSize ? kzbol::FindNode(ShortPath, 3, 16) : -1;
  if (Class < 0 || (Wwid >= 0 && Wwid < Class)) Class = Wwid;
  const size_t Prefix = Class < 0 ? 0 : static_cast<size_t>(Class);
  const Bytes ShortPrefix(Short.P, Short.P + (ShortSize ? Prefix : 0));

  std::vector<UsbDevice> Devices;
  std::vector<EFI_HANDLE> Handles;
  std::vector<Bytes> Paths;
  for (int N = In.U8() % 5; N-- > 0;) {
    const uint8_t F = In.U8();
    Bytes Own = In.Piece();
    UsbDevice D;
    Bytes Raw = In.Take(sizeof D.Device);
    if (!Raw.empty()) memcpy(&D.Device, Raw.data(), Raw.size());
    Raw = In.Take(sizeof D.Interface);
    if (!Raw.empty()) memcpy(&D.Interface, Raw.data(), Raw.size());
    D.DeviceStatus = (F & 2) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    D.InterfaceStatus = (F & 4) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    D.LanguagesStatus = (F & 8) ? EFI_UNSUPPORTED : EFI_SUCCESS;
    D.NullLanguages = (F & 16) != 0;
    for (int L = In.U8() % 4; L-- > 0;) D.Languages.push_back(In.U16());
    for (int S = In.U8() % 4; S-- > 0;) {
      UsbDevice::Text T;
      T.Language = In.U16();
      T.Index = In.U8();
      Bytes Chars = In.Piece();
      for (size_t I = 0; I + 1 < Chars.size(); I += 2) T.Chars.push_back(static_cast<CHAR16>(U16At(&Chars[I])));
      D.Strings.push_back(T);
    }
    Bytes Path = (F & 32) ? Bytes() : Cat((F & 1) ? Cat(ShortPrefix, Own) : Own, kEnd);
    if (!Path.empty() && PathBytes(Path.data(), Path.size()) != Path.size()) Path.clear();
    EFI_HANDLE H = AddPath(nullptr, Path);
    AddUsbDevice(H, D);
    Devices.push_back(D);
    Handles.push_back(H);
    Paths.push_back(Path);
  }

  UINTN Count = 0;
  EFI_HANDLE *Found = FindUsbHandles(ShortPath, Prefix, &Count);
  Check((Found == nullptr) == (Count == 0));
  std::vector<EFI_HANDLE> Want;
  if (ShortSize != 0 && Class >= 0) {
    const uint8_t *Node = Short.P + Prefix;
    const size_t NodeSize = U16At(Node + 2);
    const bool IsClass = Node[1] == 15 && NodeSize >= 11, IsWwid = Node[1] == 16 && NodeSize >= 10;
    for (size_t I = 0; I < Devices.size() && (IsClass || IsWwid); ++I) {
      if (Paths[I].empty()) continue;
      if (Prefix != 0 && (Paths[I].size() < Prefix || memcmp(Paths[I].data(), Short.P, Prefix) != 0)) continue;
      if (IsClass ? ClassMatches(Devices[I], Node) : WwidMatches(Devices[I], Node, NodeSize))
        Want.push_back(Handles[I]);
    }
  }
  Check(std::vector<EFI_HANDLE>(Found, Found + Count) == Want);
  FreePool(Found);
}

void HardDrive(Input &In, const Exact &Short) {
  Bytes Hddp = In.Piece(true);
  if (!Hddp.empty()) Put(u"HDDP", kHddpGuid, Hddp);
  std::vector<Bytes> Disks;
  for (int N = In.U8() % 4; N-- > 0;) {
    const uint8_t F = In.U8();
    Bytes Path = Cat(In.Piece(), kEnd);
    if (PathBytes(Path.data(), Path.size()) != Path.size()) continue;
    EFI_HANDLE H = AddPath(nullptr, Path);
    if (F & 1) AddBlockDevice(H, BlockDevice{Bytes(512, 0)});
    if (F & 1) Disks.push_back(Path);
  }
  const size_t ShortSize = PathBytes(Short.P, Short.Size);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (Short.Size != 0) {
    AllocatePoolFake(EfiBootServicesData, Short.Size, reinterpret_cast<VOID **>(&Path));
    memcpy(Path, Short.P, Short.Size);
  }
  ExpandHardDrivePath(&Path);
  if (Path != nullptr) {
    // A whole path that keeps what followed the hard-drive node, and a well-formed cache.
    const size_t Size = GetDevicePathSize(Path);
    const size_t NodeLength = U16At(Short.P + 2);
    Check(ShortSize != 0 && Size != 0 && Size >= ShortSize - NodeLength);
    Check(memcmp(reinterpret_cast<uint8_t *>(Path) + Size - (ShortSize - NodeLength), Short.P + NodeLength,
                 ShortSize - NodeLength) == 0);
    FreePool(Path);
  }
  // A hard-drive short form leaves no damaged cache behind.
  const bool IsHardDrive = Short.P[0] == 4 && Short.P[1] == 1 && U16At(Short.P + 2) >= 42;
  if (const Bytes *Cache = Var(u"HDDP", kHddpGuid))
    Check(!IsHardDrive || IsWellFormedHddp(Cache->data(), Cache->size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Mode = In.U8();
  Exact Short(In.Piece());
  // Paths reach these functions validated (as part of a load option).
  if (Short.Size == 0 || !IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Short.P), Short.Size))
    return 0;
  if (Mode & 1) {
    HardDrive(In, Short);
  } else {
    Usb(In, Short);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
