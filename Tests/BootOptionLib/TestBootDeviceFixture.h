// Shared pieces of the device-half tests: a byte-level device-path builder, fake protocol
// instances with their own state, and a fixture that points the Kit globals at a fresh machine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootDeviceProtocols.h"
#include "BootOptionLib/BootFile.h"
#include "HostModel.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"

namespace kzhost {
// Files and volume roots a file system device has open now (defined by the model, not yet in
// its header).
size_t OpenFileCount(const FileSystemDevice &fs);
}  // namespace kzhost

namespace bol2test {

using kzhost::Bytes;

// Device paths node by node.
struct Dp {
  // Holds nodes without the closing end node, so builders can be chained; End returns a terminated
  // copy and leaves this unchanged.
  Bytes B;
  Dp &Node(uint8_t type, uint8_t sub, const Bytes &payload) {
    // The node length covers the 4-byte header and is stored low byte first: the 6-byte payload of
    // Sata gives 10, stored as 0A 00.
    size_t len = 4 + payload.size();
    B.insert(B.end(), {type, sub, uint8_t(len), uint8_t(len >> 8)});
    B.insert(B.end(), payload.begin(), payload.end());
    return *this;
  }
  // The node stores the function before the device, the reverse of the arguments: Pci(0x1F, 2) has
  // the payload 02 1F.
  Dp &Pci(uint8_t dev, uint8_t fn) { return Node(1, 1, {fn, dev}); }
  Dp &Root() { return Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
  Dp &Ctrl() { return Node(1, 5, {0, 0, 0, 0}); }
  Dp &Sata(uint16_t port) { return Node(3, 18, {uint8_t(port), uint8_t(port >> 8), 0xFF, 0xFF, 0, 0}); }
  Dp &Usb(uint8_t port) { return Node(3, 5, {port, 0}); }
  Dp &Mac() { return Node(3, 11, Bytes(33, 0)); }
  Dp &Ipv4() { return Node(3, 12, Bytes(23, 0)); }
  Dp &Lun() { return Node(3, 17, {0}); }
  Dp &MemMap() { return Node(1, 3, Bytes(20, 0)); }
  // Partition start and size stay zero. An MBR signature fills the first 4 of the 16 signature
  // bytes and a GUID signature repeats guidFill in all of them; another sigType leaves them zero
  // and is given partition format 1.
  Dp &Hd(uint32_t part, uint8_t sigType, uint32_t mbrSig, uint8_t guidFill = 0) {
    Bytes p(38, 0);
    std::memcpy(&p[0], &part, 4);
    if (sigType == SIGNATURE_TYPE_MBR) std::memcpy(&p[20], &mbrSig, 4);
    if (sigType == SIGNATURE_TYPE_GUID) std::memset(&p[20], guidFill, 16);
    p[36] = sigType == SIGNATURE_TYPE_GUID ? 2 : 1;
    p[37] = sigType;
    return Node(4, 1, p);
  }
  Dp &File(std::u16string_view name) { return Node(4, 4, kzhost::Utf16Bytes(name)); }
  Dp &FvFile(const EFI_GUID &g) {
    Bytes p(16);
    std::memcpy(p.data(), &g, 16);
    return Node(4, 6, p);
  }
  Dp &UsbClass(uint16_t vid, uint16_t pid, uint8_t c, uint8_t s, uint8_t pr) {
    return Node(3, 15, {uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8), c, s, pr});
  }
  Dp &UsbWwid(uint16_t iface, uint16_t vid, uint16_t pid, std::u16string_view serial, bool nul) {
    Bytes p = {uint8_t(iface), uint8_t(iface >> 8), uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8)};
    Bytes s = kzhost::Utf16Bytes(serial, nul);
    p.insert(p.end(), s.begin(), s.end());
    return Node(3, 16, p);
  }
  Dp &EndInstance() { return Node(0x7F, 0x01, {}); }
  Bytes End() const {
    Bytes r = B;
    r.insert(r.end(), {0x7F, 0xFF, 4, 0});
    return r;
  }
  Bytes Nodes() const { return B; }
};

// A path from the model's text form, ready to take more nodes.
inline Dp Tp(std::string_view text) {
  Dp d;
  d.B = kzhost::DevicePathFromText(text);
  // Removes the 4-byte end node the converted text ends with; nodes appended behind it would not
  // be reached by a walk of the path.
  d.B.resize(d.B.size() - 4);
  return d;
}

// Borrows the bytes without copying, so b must outlive the pointer; a temporary is gone at the end
// of the full expression.
inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &b) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b.data());
}
// A pool copy the code under test may free or replace.
inline EFI_DEVICE_PATH_PROTOCOL *PoolPath(const Bytes &b) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(b.size(), b.data()));
}
inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *p) {
  size_t n = kzhost::DevicePathSize(p);
  auto *b = reinterpret_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}
inline std::u16string Take(CHAR16 *s) {
  // The marker lets a test tell a null result from an empty string. A real string is freed below,
  // so the caller must not use s again.
  if (!s) return u"<null>";
  std::u16string r(s);
  FreePool(s);
  return r;
}

// Pool through the boot services, so the machine's accounting sees what fakes hand out.
inline void *ModelPool(size_t n) {
  void *p = nullptr;
  gBS->AllocatePool(EfiBootServicesData, n, &p);
  return p;
}

struct FakeBlockIo {
  // Must stay the first member: the callbacks get only the protocol pointer and cast it back to
  // the whole fake. The same holds for the other fakes below.
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  size_t Reads = 0;
  explicit FakeBlockIo(bool removable) {
    Media.RemovableMedia = removable;
    Media.MediaPresent = TRUE;
    Media.BlockSize = 512;
    // Points into this same object, so a copied fake would still use the media of the first one;
    // Keep builds it in place.
    Protocol.Media = &Media;
    Protocol.ReadBlocks = [](EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA, UINTN n, VOID *buf) EFIAPI -> EFI_STATUS {
      auto *self = reinterpret_cast<FakeBlockIo *>(This);
      ++self->Reads;
      std::memset(buf, 0, n);
      return EFI_SUCCESS;
    };
  }
};

struct FakeUsbIo {
  EFI_USB_IO_PROTOCOL Protocol{};
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  std::map<std::pair<uint16_t, uint8_t>, std::u16string> Strings;  // (language, index)
  std::vector<uint16_t> Languages = {0x0409};
  FakeUsbIo() {
    Device.Length = 18;
    Interface.Length = 9;
    Protocol.UsbGetDeviceDescriptor = [](EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *d) EFIAPI -> EFI_STATUS {
      *d = Self(This)->Device;
      return EFI_SUCCESS;
    };
    Protocol.UsbGetInterfaceDescriptor = [](EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *d)
                                             EFIAPI -> EFI_STATUS {
      *d = Self(This)->Interface;
      return EFI_SUCCESS;
    };
    Protocol.UsbGetStringDescriptor = [](EFI_USB_IO_PROTOCOL *This, UINT16 lang, UINT8 id, CHAR16 **out)
                                          EFIAPI -> EFI_STATUS {
      auto it = Self(This)->Strings.find({lang, id});
      if (it == Self(This)->Strings.end()) return EFI_NOT_FOUND;
      size_t bytes = (it->second.size() + 1) * 2;
      *out = static_cast<CHAR16 *>(ModelPool(bytes));
      std::memcpy(*out, it->second.c_str(), bytes);
      return EFI_SUCCESS;
    };
    // The table is the fake's own vector, not pool memory, so the caller must not free it. The
    // size is in bytes: one language gives 2.
    Protocol.UsbGetSupportedLanguages = [](EFI_USB_IO_PROTOCOL *This, UINT16 **table, UINT16 *size)
                                            EFIAPI -> EFI_STATUS {
      *table = Self(This)->Languages.data();
      *size = UINT16(Self(This)->Languages.size() * 2);
      return EFI_SUCCESS;
    };
  }
  static FakeUsbIo *Self(EFI_USB_IO_PROTOCOL *p) { return reinterpret_cast<FakeUsbIo *>(p); }
};

struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL Protocol{};
  Bytes Identify, Inquiry;
  explicit FakeDiskInfo(const EFI_GUID &iface) {
    Protocol.Interface = iface;
    Protocol.Identify = [](EFI_DISK_INFO_PROTOCOL *This, VOID *d, UINT32 *n)
                            EFIAPI -> EFI_STATUS { return Copy(Self(This)->Identify, d, n); };
    Protocol.Inquiry = [](EFI_DISK_INFO_PROTOCOL *This, VOID *d, UINT32 *n)
                           EFIAPI -> EFI_STATUS { return Copy(Self(This)->Inquiry, d, n); };
  }
  // Empty data acts as a device that cannot answer. When the buffer is too small *n is left as it
  // was, so the caller does not learn the needed size; on success it becomes the number of bytes
  // copied.
  static EFI_STATUS Copy(const Bytes &b, VOID *d, UINT32 *n) {
    if (b.empty()) return EFI_DEVICE_ERROR;
    if (*n < b.size()) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(d, b.data(), b.size());
    *n = UINT32(b.size());
    return EFI_SUCCESS;
  }
  static FakeDiskInfo *Self(EFI_DISK_INFO_PROTOCOL *p) { return reinterpret_cast<FakeDiskInfo *>(p); }
};

struct FakePciIo {
  EFI_PCI_IO_PROTOCOL Protocol{};
  uint8_t Class[3];  // interface, sub-class, base class
  FakePciIo(uint8_t base, uint8_t sub) : Class{0x30, sub, base} {
    Protocol.Pci.Read = [](EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 off, UINTN n, VOID *buf)
                            EFIAPI -> EFI_STATUS {
      // Answers just one read, the three class-code bytes at configuration offset 9. FakePciIo(1,
      // 6) returns 30 06 01; a read with another offset or count fails even if it covers these
      // bytes.
      if (off != 9 || n != 3) return EFI_UNSUPPORTED;
      std::memcpy(buf, reinterpret_cast<FakePciIo *>(This)->Class, 3);
      return EFI_SUCCESS;
    };
  }
};

struct FakeFv {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  std::map<std::string, Bytes> Files;  // GUID text -> PE32 section body
  FakeFv() {
    Protocol.ReadFile = [](const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *g, VOID **buf, UINTN *size,
                           EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *auth)
                            EFIAPI -> EFI_STATUS { return Read(This, g, buf, size, auth); };
    Protocol.ReadSection = [](const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *g, EFI_SECTION_TYPE type,
                              UINTN inst, VOID **buf, UINTN *size, UINT32 *auth) EFIAPI -> EFI_STATUS {
      if (type != EFI_SECTION_PE32 || inst != 0) return EFI_NOT_FOUND;
      return Read(This, g, buf, size, auth);
    };
  }
  static EFI_STATUS Read(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *g, VOID **buf, UINTN *size,
                         UINT32 *auth) {
    auto *self = reinterpret_cast<const FakeFv *>(This);
    auto it = self->Files.find(kzhost::GuidText(*g));
    if (it == self->Files.end()) return EFI_NOT_FOUND;
    *size = it->second.size();
    *auth = 0;
    // With no buffer argument this is a size query, and *size is already set.
    if (buf == nullptr) return EFI_SUCCESS;
    // A null *buf is allocated for the caller to free; a buffer passed in must hold the whole
    // file, as the incoming size is not read.
    if (*buf == nullptr) *buf = ModelPool(it->second.size());
    std::memcpy(*buf, it->second.data(), it->second.size());
    return EFI_SUCCESS;
  }
};

// A PE image header of the given machine and subsystem, padded to Size bytes.
inline Bytes PeImage(uint16_t machine, uint16_t subsystem, uint16_t magic = 0x20B, size_t size = 1024) {
  // The size must be at least 222: the last field written is the 2-byte subsystem at 0x80 + 92,
  // which ends at 128 + 94.
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  std::memcpy(&b[0x80 + 4], &machine, 2);
  std::memcpy(&b[0x80 + 24], &magic, 2);
  // 92 is the 4-byte signature, the 20-byte file header and 68 bytes into the optional header, a
  // position shared by PE32 and PE32+.
  std::memcpy(&b[0x80 + 92], &subsystem, 2);
  return b;
}

// ConnectController is replaced for the length of a test, so calls are recorded and answered by
// onConnect; without a handler each connect returns EFI_NOT_FOUND.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gST = m.SystemTable();
    gBS = m.BootServices();
    gRT = m.RuntimeServices();
    gImageHandle = nullptr;
    savedConnect = gBS->ConnectController;
    gBS->ConnectController = ConnectHook;
    // The hook is a plain function pointer with no context argument, so it finds the running test
    // through this static; two fixtures cannot be active at once.
    current = this;
  }
  void TearDown() override {
    gBS->ConnectController = savedConnect;
    current = nullptr;
    m.ExpectNoLeaks();
  }

  // Protocol instances live as long as the test.
  template <typename T, typename... A> T *Keep(A &&...a) {
    auto p = std::make_shared<T>(std::forward<A>(a)...);
    // A shared_ptr<void> keeps the deleter of the real type, so fakes of different types share one
    // list and still run their own destructors.
    kept.push_back(p);
    return p.get();
  }
  EFI_HANDLE Handle(const Bytes &path) { return m.NewHandleWithPath(path); }
  EFI_HANDLE Install(EFI_HANDLE h, const EFI_GUID &g, void *iface) { return m.InstallProtocol(h, g, iface); }

  struct Connect {
    EFI_HANDLE Handle;
    Bytes Remaining;
    bool Recursive;
  };
  std::vector<Connect> connects;
  // What a driver would do when a controller is connected; returns the connect status.
  std::function<EFI_STATUS(const Connect &)> onConnect;
  size_t RecursiveConnects() const {
    size_t n = 0;
    for (auto &c : connects) n += c.Recursive;
    return n;
  }

  kzhost::Machine m;

 private:
  static EFI_STATUS EFIAPI ConnectHook(EFI_HANDLE h, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *rest, BOOLEAN recursive) {
    // The remaining path is copied because the caller can free it after the call; a null one is
    // recorded as empty bytes.
    Connect c{h, rest ? PathBytes(rest) : Bytes{}, recursive != 0};
    // Recorded before the handler runs, so a nested connect comes later in the list. The handler
    // gets c, not the stored element, which a growing vector could move.
    current->connects.push_back(c);
    return current->onConnect ? current->onConnect(c) : EFI_NOT_FOUND;
  }
  static inline DeviceTest *current = nullptr;
  EFI_STATUS(EFIAPI *savedConnect)(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) = nullptr;
  std::vector<std::shared_ptr<void>> kept;
};

}  // namespace bol2test
