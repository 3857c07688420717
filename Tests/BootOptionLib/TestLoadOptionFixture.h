// Shared fixture of the load-option, policy and launch tests: a fresh host machine per test with
// the Kit globals pointing at it, stored-form builders written independently of the library, and
// a status-code recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BootOptionLib/BootOptionLib.h"
#include "BootOptionLib/LaunchBootServices.h"
#include "HostModel/HostModel.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"

namespace boltest {

using kzhost::Bytes;
using loadoptionbytes::EndNode;
using loadoptionbytes::Ipv4;
using loadoptionbytes::Ipv6;
using loadoptionbytes::Node;
using loadoptionbytes::PathOf;
using loadoptionbytes::Put16;
using loadoptionbytes::Put32;
using loadoptionbytes::StoredOption;
using loadoptionbytes::U16Array;

inline const EFI_GUID kGlobal = gEfiGlobalVariableGuid;
inline const EFI_GUID kKz = gKzVariableGuid;
constexpr UINT32 kNvBsRt = KZ_VAR_NV_BS_RT;

inline uint16_t Get16(const Bytes &b, size_t off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); }
inline uint32_t Get32(const Bytes &b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

// A hand-off block list built in Hobs (hand-off header first, end block last) gets the end
// block's address in its header, as a HOB producer leaves it. Hobs must not move afterwards.
inline void SealHobList(Bytes &hobs) {
  const uint64_t end = reinterpret_cast<uintptr_t>(hobs.data()) + hobs.size() - 8;
  std::memcpy(hobs.data() + 48, &end, sizeof end);
}

// Device path nodes of the machines these tests model.
inline Bytes EndInstance() { return Node(0x7F, 0x01); }
inline Bytes PciRoot() { return Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
inline Bytes Pci(uint8_t dev, uint8_t fn) { return Node(1, 1, {fn, dev}); }
inline Bytes Sata(uint16_t port) { return Node(3, 18, {static_cast<uint8_t>(port), 0, 0xFF, 0xFF, 0, 0}); }
inline Bytes HardDrive(uint32_t part, uint8_t sigByte) {
  Bytes p;
  Put32(p, part);
  for (int i = 0; i < 16; ++i) p.push_back(i == 0 ? 0x00 : 0);  // start, size
  p[4] = 0x00;
  p[5] = 0x08;
  for (int i = 0; i < 16; ++i) p.push_back(sigByte);
  p.push_back(2);  // GPT
  p.push_back(2);  // GUID signature
  return Node(4, 1, p);
}
inline Bytes FileNode(std::u16string_view name) { return Node(4, 4, kzhost::Utf16Bytes(name)); }
inline Bytes Mac() {
  Bytes p(33, 0);
  p[0] = 0x52;
  p[1] = 0x54;
  p[32] = 1;
  return Node(3, 11, p);
}
inline Bytes Usb(uint8_t port) { return Node(3, 5, {port, 0}); }
inline Bytes UsbClass() { return Node(3, 15, {0xFF, 0xFF, 0xFF, 0xFF, 8, 6, 0x50}); }
inline Bytes Bbs(uint16_t deviceType, const char *desc = "Legacy") {
  Bytes p;
  Put16(p, deviceType);
  Put16(p, 0);  // status flags
  for (const char *c = desc; *c; ++c) p.push_back(static_cast<uint8_t>(*c));
  p.push_back(0);
  return Node(5, 1, p);
}
inline Bytes DiskPath() {
  return PathOf({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1, 0x0B), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});
}
inline Bytes NetPath() { return PathOf({PciRoot(), Pci(3, 0), Mac(), Ipv4()}); }

// KzOrderTable image; Count is stored as given (may lie), entries fill from index 0.
struct OrderTableFields {
  uint16_t Count = 0;
  std::vector<uint8_t> Order;
  std::vector<uint16_t> Numbers;
  uint8_t SourceEnabled = 1;
  std::vector<uint8_t> Enabled;
};
inline Bytes OrderTable(const OrderTableFields &s) {
  Bytes b(104, 0);
  b[0] = static_cast<uint8_t>(s.Count);
  b[1] = static_cast<uint8_t>(s.Count >> 8);
  for (size_t i = 0; i < s.Order.size() && i < 25; ++i) b[2 + i] = s.Order[i];
  for (size_t i = 0; i < s.Numbers.size() && i < 25; ++i) {
    b[27 + 2 * i] = static_cast<uint8_t>(s.Numbers[i]);
    b[28 + 2 * i] = static_cast<uint8_t>(s.Numbers[i] >> 8);
  }
  b[77] = s.SourceEnabled;
  for (size_t i = 0; i < s.Enabled.size() && i < 25; ++i) b[79 + i] = s.Enabled[i];
  return b;
}

// Status codes seen through the PI status code protocol, in order.
struct ReportedCode {
  UINT32 Type;
  UINT32 Value;
  EFI_GUID Caller;
  Bytes Data;  // header and extended data, as passed
};
inline std::vector<ReportedCode> &ReportedCodes() {
  static std::vector<ReportedCode> codes;
  return codes;
}
inline EFI_STATUS EFIAPI RecordStatusCode(UINT32 Type, UINT32 Value, UINT32, const EFI_GUID *Caller,
                                          EFI_STATUS_CODE_DATA *Data) {
  ReportedCode c{Type, Value, Caller ? *Caller : EFI_GUID{}, {}};
  if (Data) {
    auto *p = reinterpret_cast<const uint8_t *>(Data);
    c.Data.assign(p, p + Data->HeaderSize + Data->Size);
  }
  ReportedCodes().push_back(c);
  return EFI_SUCCESS;
}

class BolTest : public ::testing::Test {
 protected:
  kzhost::Machine M;

  void SetUp() override {
    BindKit();
    ReportedCodes().clear();
  }
  void TearDown() override {
    DropPolicy();
    M.ExpectNoLeaks();
  }

  void BindKit() {
    gST = M.SystemTable();
    gBS = M.BootServices();
    gRT = M.RuntimeServices();
    gImageHandle = nullptr;
  }
  // The cache is module-wide and these tests share one process: start every test without it.
  static void DropPolicy() { ReleaseKzBootPolicy(); }

  kzhost::VariableStore &V() { return M.Variables(); }
  void Set(std::u16string_view name, const Bytes &data, const EFI_GUID &guid = kGlobal, UINT32 attrs = kNvBsRt) {
    V().Set(name, guid, attrs, data);
  }
  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID &guid = kGlobal) { return V().Get(name, guid); }

  void InstallStatusCodeRecorder() {
    static EFI_STATUS_CODE_PROTOCOL recorder{RecordStatusCode};
    M.InstallProtocol(nullptr, ProtocolGuidOf<EFI_STATUS_CODE_PROTOCOL>::Value, &recorder);
  }

  // A record built by the library from test bytes; freed by the caller with FreeLoadOption.
  static LoadOptionRecord Record(UINTN number, const Bytes &path, std::u16string_view desc = u"Disk",
                                 const Bytes &optional = {}, UINT32 attrs = LOAD_OPTION_ACTIVE,
                                 LoadOptionType type = LoadOptionTypeBoot, std::optional<uint32_t> flags = {}) {
    LoadOptionRecord r{};
    std::u16string d(desc);
    KzOptionTrailer t{flags.value_or(0), KZ_OPTION_SIGNATURE};
    EFI_STATUS s = InitLoadOption(
        &r, number, type, attrs, d.c_str(), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
        optional.empty() ? nullptr : optional.data(), static_cast<UINT32>(optional.size()), flags ? &t : nullptr);
    EXPECT_EQ(s, EFI_SUCCESS);
    return r;
  }
};

}  // namespace boltest
