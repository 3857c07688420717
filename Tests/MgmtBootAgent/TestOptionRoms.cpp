// The boot manager's two option-ROM hooks with MgmtBootAgent.so over the host CSM model: the
// PCI data structure checks bounded to the ROM, the firmware-file table, the add-in switches
// and the option-ROM launch policy of KZ_DeviceOptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Csm.h"
#include "HostModel.h"
#include "Kz/Guids.h"
#include "Kz/PlatformBootConfig.h"
#include "MgmtBootAgent/OptionRoms.h"

using kzhost::Bytes;
using kzhost::Machine;
using kzhost::PciLocation;

namespace {

// The install test relies on the first file being in use and the second being disabled. The other
// firmware-file tests add images only under the first.
constexpr EFI_GUID kRomFile0 = {0xC865FBE5, 0x112C, 0xAF43, {0x9F, 0xAE, 0x90, 0x5C, 0x50, 0xEA, 0xB3, 0x8D}};
constexpr EFI_GUID kRomFile1 = {0x70727203, 0x5519, 0x480A, {0xB2, 0x0F, 0xAC, 0x05, 0xD6, 0x44, 0x91, 0xE6}};

// Defaults describe a legacy image for 8086:1234, the device most tests look for, so a test names
// only the field that should break or alter the match.
struct RomLayout {
  UINT16 Vendor = 0x8086, Device = 0x1234;
  UINT8 CodeType = 0, Revision = 0;
  std::vector<UINT16> List;  // revision 3 device list (its zero terminator added)
  // Rom() does not check this offset. The 24-byte structure must fit in 512 bytes, so 0x1E0 works
  // (it ends at 0x1F8), but a device list would then start at 0x200, past the buffer.
  UINT16 Pcir = 0x1C;
};

// One 512-byte image: header, PCI data structure, then the device list.
Bytes Rom(const RomLayout &s) {
  Bytes r(512, 0);
  // The size byte counts 512-byte units, so 1 claims the whole buffer. The same claim is repeated
  // in the data structure below.
  r[0] = 0x55, r[1] = 0xAA, r[2] = 1;
  r[0x18] = static_cast<UINT8>(s.Pcir), r[0x19] = static_cast<UINT8>(s.Pcir >> 8);
  UINT8 *p = r.data() + s.Pcir;
  std::memcpy(p, "PCIR", 4);
  p[4] = static_cast<UINT8>(s.Vendor), p[5] = static_cast<UINT8>(s.Vendor >> 8);
  p[6] = static_cast<UINT8>(s.Device), p[7] = static_cast<UINT8>(s.Device >> 8);
  p[10] = 0x1C, p[12] = s.Revision;
  p[16] = 1;  // one 512-byte unit
  p[20] = s.CodeType, p[21] = 0x80;
  // With no list the pointer at offset 8 stays zero, which means the image has no device list.
  if (!s.List.empty()) {
    const UINT16 listAt = 0x20;  // from the data structure
    p[8] = listAt;
    // The loop runs one step past the last ID to write the zero terminator. With the default Pcir
    // the list starts at 0x1C + 0x20 = 0x3C.
    for (size_t i = 0; i <= s.List.size(); ++i) {
      const UINT16 id = i < s.List.size() ? s.List[i] : 0;
      p[listAt + 2 * i] = static_cast<UINT8>(id), p[listAt + 2 * i + 1] = static_cast<UINT8>(id >> 8);
    }
  }
  return r;
}

TEST(OptionRomCheck, PciDataStructureBoundToTheRom) {
  const Bytes plain = Rom({});
  const Bytes listed = Rom({.Device = 0x1111, .Revision = 3, .List = {0x2222, 0x1234}});
  // Size is passed apart from the image, and each buffer stays 512 bytes long. A check that reads
  // beyond Size would still find valid data and return TRUE, so the shortened cases expose it. In
  // the listed image 0x2222 sits at 0x3C and 0x1234 at 0x3E: a size of 0x3E cuts off the match,
  // while 0x40 includes it but not the terminator, and still has to match. Likewise 0x1C + 23 is
  // one byte short of the 24-byte data structure.
  struct Case {
    const char *What;
    Bytes Image;
    size_t Size;
    BOOLEAN Want;
  } cases[] = {
      {"matching legacy image", plain, plain.size(), TRUE},
      {"UEFI code type", Rom({.CodeType = 3}), 512, FALSE},
      {"other vendor", Rom({.Vendor = 0x1AF4}), 512, FALSE},
      {"other device, no list", Rom({.Device = 0x1111}), 512, FALSE},
      {"revision 3 list names the device", listed, listed.size(), TRUE},
      {"revision 2 ignores the list", Rom({.Device = 0x1111, .Revision = 2, .List = {0x1234}}), 512, FALSE},
      {"list cut by the ROM size before the device", listed, 0x1C + 0x20 + 2, FALSE},
      {"list running to the end of the ROM", listed, 0x1C + 0x20 + 4, TRUE},
      {"data structure cut by the ROM size", plain, 0x1C + 23, FALSE},
      {"data structure offset past the ROM", Rom({.Pcir = 0x1E0}), 0x1E0 + 10, FALSE},
      {"header only", plain, 0x1A, FALSE},
      {"no ROM signature", Bytes(512, 0), 512, FALSE},
  };
  for (const Case &c : cases) EXPECT_EQ(IsLegacyRomForDevice(c.Image.data(), c.Size, 0x8086, 0x1234), c.Want) << c.What;
  // Only the last letter of the signature changes, so the check has to compare all four bytes.
  Bytes bad = plain;
  std::memcpy(bad.data() + 0x1C, "PCIX", 4);
  EXPECT_FALSE(IsLegacyRomForDevice(bad.data(), bad.size(), 0x8086, 0x1234));
  EXPECT_FALSE(IsLegacyRomForDevice(nullptr, 512, 0x8086, 0x1234));
}

TEST(OptionRomCheck, AddInClassesAndTheirSwitch) {
  struct Case {
    UINT8 Base, Sub;
    AddInRomSwitch Want;
  } cases[] = {{3, 0x00, AddInRomSkip},    {3, 0x02, AddInRomSkip},    {3, 0x80, AddInRomSkip},
               {3, 0x82, AddInRomOther},   {3, 0x01, AddInRomOther},   {1, 0x00, AddInRomStorage},
               {1, 0x08, AddInRomStorage}, {0x0E, 0, AddInRomStorage}, {0x0E, 1, AddInRomOther},
               {0, 1, AddInRomSkip},       {0, 0, AddInRomOther},      {2, 0, AddInRomOther},
               {0x0C, 3, AddInRomOther}};
  // The function takes the subclass first, the reverse of the column order in the table. Both are
  // plain bytes, so swapping them would compile without complaint.
  for (const Case &c : cases) EXPECT_EQ(ClassifyAddInRom(c.Sub, c.Base), c.Want) << int(c.Base) << "/" << int(c.Sub);
}

// Builds the start of PCI configuration space: little-endian IDs at offsets 0 and 2, subclass at
// 0x0A and base class at 0x0B. The parameters take the base class before the subclass.
Bytes Config(UINT16 vendor, UINT16 device, UINT8 base, UINT8 sub) {
  Bytes c(64, 0);
  c[0] = static_cast<UINT8>(vendor), c[1] = static_cast<UINT8>(vendor >> 8);
  c[2] = static_cast<UINT8>(device), c[3] = static_cast<UINT8>(device >> 8);
  c[0x0A] = sub, c[0x0B] = base;
  return c;
}

// The CSM model is constructed from the machine, so m has to stay declared before csm.
struct RomMachine {
  Machine m;
  kzhost::CsmModel csm{m};
  // Starts out value-initialised. The tests call its hooks only after Load() has run the agent.
  PlatformBootConfigProtocol *Config = nullptr;

  explicit RomMachine(bool withCsm = true) {
    m.KeepsPublished("MgmtBootAgent");
    Config = m.ProvideService(PlatformBootConfigProtocol{});
    if (withCsm) csm.Install();
  }
  // A failed ASSERT here leaves only this function; the calling test carries on.
  void Load() { ASSERT_EQ(m.Run("MgmtBootAgent").Status, EFI_SUCCESS); }
  // Keeps installation order and repeats, so comparing the whole vector also catches a ROM
  // installed twice or out of turn.
  std::vector<EFI_HANDLE> Installed() const {
    std::vector<EFI_HANDLE> out;
    for (auto &i : csm.RomInstalls) out.push_back(i.Handle);
    return out;
  }
};

TEST(FirmwareFileRoms, InstallsTheFirstMatchingFileForEachDeviceOnce) {
  RomMachine r;
  auto host = r.m.AddPciDevice("PciRoot(0x0)/Pci(0x0,0x0)", {0, 0, 0}, Config(0x8086, 0x29C0, 6, 0));
  auto nic = r.m.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", {0, 3, 0}, Config(0x8086, 0x1234, 2, 0));
  auto other = r.m.AddPciDevice("PciRoot(0x0)/Pci(0x4,0x0)", {0, 4, 0}, Config(0x1AF4, 0x1000, 2, 0));
  // File 0 names the NIC by its device list only; the disabled file 1 would match the host bridge.
  const Bytes rom0 = Rom({.Device = 0x1111, .Revision = 3, .List = {0x1234}});
  r.m.AddFvRawFile(kRomFile0, rom0);
  r.m.AddFvRawFile(kRomFile1, Rom({.Device = 0x29C0}));
  r.Load();
  EXPECT_EQ(r.Config->InstallFirmwareFileRoms(TRUE), EFI_SUCCESS);
  ASSERT_EQ(r.Installed(), std::vector<EFI_HANDLE>{nic->Handle()});
  EXPECT_EQ(r.csm.RomInstalls[0].Rom, rom0);
  // False marks an image that came from a firmware file; the add-in tests expect true for a card's
  // own ROM.
  EXPECT_FALSE(r.csm.RomInstalls[0].DeviceRom);
  (void)host, (void)other;
}

TEST(FirmwareFileRoms, UefiImageOrAbsentFileInstallsNothing) {
  for (bool present : {true, false}) {
    RomMachine r;
    r.m.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", {0, 3, 0}, Config(0x8086, 0x1234, 2, 0));
    if (present) r.m.AddFvRawFile(kRomFile0, Rom({.CodeType = 3}));
    r.Load();
    // Having nothing to install still counts as success.
    EXPECT_EQ(r.Config->InstallFirmwareFileRoms(TRUE), EFI_SUCCESS);
    EXPECT_TRUE(r.csm.RomInstalls.empty()) << present;
  }
}

// A CSM copies as many bytes as the image header claims (the call carries no size): a file
// shorter than that claim must not be handed over.
TEST(FirmwareFileRoms, FileShorterThanItsImageLengthIsNotInstalled) {
  RomMachine r;
  r.m.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", {0, 3, 0}, Config(0x8086, 0x1234, 2, 0));
  Bytes cut = Rom({});
  // The data structure ends at 0x1C + 24 = 0x34, so 0x40 bytes hold it whole and the IDs match.
  // IsLegacyRomForDevice accepts a 0x40-byte size in its own test, so the refusal has to come from
  // comparing the claimed length with the file size.
  cut.resize(0x40);  // header and PCI data structure whole; the image says 512 bytes
  r.m.AddFvRawFile(kRomFile0, cut);
  r.Load();
  EXPECT_EQ(r.Config->InstallFirmwareFileRoms(TRUE), EFI_SUCCESS);
  EXPECT_TRUE(r.csm.RomInstalls.empty());
}

TEST(FirmwareFileRoms, DisabledOnceStaysDisabledForTheBoot) {
  RomMachine r;
  r.m.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", {0, 3, 0}, Config(0x8086, 0x1234, 2, 0));
  r.m.AddFvRawFile(kRomFile0, Rom({}));
  r.Load();
  // The FALSE call is remembered: the later TRUE call also reports success, yet the matching image
  // is not installed.
  EXPECT_EQ(r.Config->InstallFirmwareFileRoms(FALSE), EFI_SUCCESS);
  EXPECT_EQ(r.Config->InstallFirmwareFileRoms(TRUE), EFI_SUCCESS);
  EXPECT_TRUE(r.csm.RomInstalls.empty());
}

struct Card {
  const char *What;
  PciLocation At;
  UINT8 Base, Sub;
};

// All cards share the same IDs and ROM image, so only class, bus, switches and policy decide the
// result. The onboard controller has a storage class but sits on bus 0 and is never expected. The
// VGA card is skipped whatever the switches say. Policies 1 and 2 drop just the Ethernet card, and
// a missing variable acts like policy 0.
TEST(AddInLegacyRoms, SwitchesBusAndLaunchPolicy) {
  const Card scsi{"SCSI card", {2, 0, 0}, 1, 0}, usb{"USB controller", {2, 1, 0}, 0x0C, 3},
      eth{"Ethernet card", {3, 0, 0}, 2, 0}, vga{"VGA card", {3, 1, 0}, 3, 0},
      onboard{"onboard SATA", {0, 0x1F, 2}, 1, 6};
  const Card cards[] = {scsi, usb, eth, vga, onboard};
  struct Case {
    BOOLEAN Storage, Other;
    int Policy;  // -1: no KZ_DeviceOptions
    // Listed in the order the cards are added, since the names are compared position by position.
    std::vector<const char *> Want;
  } cases[] = {
      {TRUE, TRUE, -1, {"SCSI card", "USB controller", "Ethernet card"}},
      {FALSE, TRUE, 0, {"USB controller", "Ethernet card"}},
      {TRUE, FALSE, 0, {"SCSI card"}},
      {TRUE, TRUE, 2, {"SCSI card", "USB controller"}},
      {TRUE, TRUE, 1, {"SCSI card", "USB controller"}},
      {FALSE, FALSE, 0, {}},
  };
  for (const Case &c : cases) {
    RomMachine r;
    if (c.Policy >= 0) {
      Bytes options(5, 0);
      // The launch policy is the byte at offset 3 of the five-byte variable.
      options[3] = static_cast<UINT8>(c.Policy);
      r.m.Variables().Set(u"KZ_DeviceOptions", gKzVariableGuid, 7, options);
    }
    std::vector<std::pair<EFI_HANDLE, const char *>> handles;
    std::vector<std::shared_ptr<kzhost::PciDevice>> devices;
    for (const Card &card : cards) {
      char path[64];
      // Folds the bus into the device number to keep the paths distinct: bus 2 device 1 gives
      // 0x21, bus 3 device 0 gives 0x30.
      std::snprintf(path, sizeof path, "PciRoot(0x0)/Pci(0x%x,0x%x)", card.At.Device + 0x10 * card.At.Bus,
                    card.At.Function);
      devices.push_back(r.m.AddPciDevice(path, card.At, Config(0x8086, 0x1234, card.Base, card.Sub), Rom({})));
      handles.push_back({devices.back()->Handle(), card.What});
    }
    r.Load();
    EXPECT_EQ(r.Config->InstallAddInLegacyRoms(c.Storage, c.Other), EFI_SUCCESS);
    std::vector<const char *> got;
    for (EFI_HANDLE h : r.Installed())
      for (auto &[handle, what] : handles)
        if (handle == h) got.push_back(what);
    EXPECT_EQ(got.size(), c.Want.size()) << c.Storage << c.Other << c.Policy;
    // The size mismatch above does not stop the test, so the loop is bounded by both lengths.
    for (size_t i = 0; i < got.size() && i < c.Want.size(); ++i) EXPECT_STREQ(got[i], c.Want[i]);
    for (size_t i = 0; i < r.csm.RomInstalls.size(); ++i) EXPECT_TRUE(r.csm.RomInstalls[i].DeviceRom);
    // Decoding is turned on for every card handed to the CSM, and only for those.
    const std::vector<EFI_HANDLE> installedHandles = r.Installed();
    for (auto &d : devices) {
      const bool installed = std::count(installedHandles.begin(), installedHandles.end(), d->Handle()) != 0;
      // Only the last attribute call counts, so a card enabled and then changed again would not
      // pass as enabled.
      const bool enabled = !d->AttributeCalls.empty() &&
                           d->AttributeCalls.back().first == EfiPciIoAttributeOperationEnable &&
                           d->AttributeCalls.back().second == 0x700;
      EXPECT_EQ(enabled, installed);
    }
  }
}

// Both cards are storage class on bus 1 with both switches on, so only the ROM can rule them out:
// one carries just a UEFI image, the other has none.
TEST(AddInLegacyRoms, CardWithoutLegacyImageOrRomIsLeftAlone) {
  RomMachine r;
  r.m.AddPciDevice("PciRoot(0x0)/Pci(0x10,0x0)", {1, 0, 0}, Config(0x8086, 0x1234, 1, 0), Rom({.CodeType = 3}));
  r.m.AddPciDevice("PciRoot(0x0)/Pci(0x11,0x0)", {1, 1, 0}, Config(0x8086, 0x1234, 1, 0));
  r.Load();
  EXPECT_EQ(r.Config->InstallAddInLegacyRoms(TRUE, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(r.csm.RomInstalls.empty());
}

TEST(AddInLegacyRoms, PolicyThatCannotBeReadInstallsNothing) {
  RomMachine r;
  r.m.AddPciDevice("PciRoot(0x0)/Pci(0x10,0x0)", {1, 0, 0}, Config(0x8086, 0x1234, 1, 0), Rom({}));
  r.m.Variables().Set(u"KZ_DeviceOptions", gKzVariableGuid, 7, Bytes(5, 0));
  r.Load();
  // Set after Load(), so the error returned below has to come from a read made during the hook
  // call.
  r.m.Variables().FailRead(u"KZ_DeviceOptions", gKzVariableGuid, EFI_DEVICE_ERROR);
  // The launch policy does not hold back storage cards, yet a failed read stops this one too and
  // the error reaches the caller.
  EXPECT_EQ(r.Config->InstallAddInLegacyRoms(TRUE, TRUE), EFI_DEVICE_ERROR);
  EXPECT_TRUE(r.csm.RomInstalls.empty());
}

TEST(OptionRomHooks, WithoutTheLegacyBiosProtocolNothingIsTouched) {
  // The model exists but is not installed, so the lookup of the protocol fails.
  RomMachine r(false);
  auto card = r.m.AddPciDevice("PciRoot(0x0)/Pci(0x10,0x0)", {1, 0, 0}, Config(0x8086, 0x1234, 1, 0), Rom({}));
  r.Load();
  EXPECT_EQ(r.Config->InstallFirmwareFileRoms(TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(r.Config->InstallAddInLegacyRoms(TRUE, TRUE), EFI_NOT_FOUND);
  // The card would otherwise qualify. No attribute calls means the protocol is looked up before
  // any decoding is enabled.
  EXPECT_TRUE(card->AttributeCalls.empty());
}

}  // namespace
