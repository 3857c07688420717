// Simulated devices: file systems, block devices and the module registry across machines.
#include <gtest/gtest.h>

#include <cstring>

#include "HostModel.h"
#include "Kz/ModuleGuids.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/SimpleFileSystem.h"

using namespace kzhost;

namespace {

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Sfs(Machine &m, const DeviceRef &d) {
  return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
      m.GetProtocol(d->Handle(), ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value));
}

// A second machine in the same process must not see the first one's file systems.
TEST(HostDevices, FileSystemsOfAnEarlierMachineAreForgotten) {
  for (int round = 0; round < 3; ++round) {
    Machine m;
    auto fs = m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", {{u"\\A.TXT", {1, 2, 3}}});
    EFI_FILE_PROTOCOL *root = nullptr, *f = nullptr;
    ASSERT_EQ(Sfs(m, fs)->OpenVolume(Sfs(m, fs), &root), EFI_SUCCESS);
    ASSERT_EQ(root->Open(root, &f, u"a.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    EXPECT_EQ(OpenFileCount(*fs), 2u);
    uint8_t buf[8];
    UINTN n = sizeof buf;
    EXPECT_EQ(f->Read(f, &n, buf), EFI_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(f->Close(f), EFI_SUCCESS);
    EXPECT_EQ(root->Close(root), EFI_SUCCESS);
    EXPECT_EQ(OpenFileCount(*fs), 0u);
  }
}

TEST(HostDevices, ModulesAreRegisteredByTheirVolumeFileGuids) {
  Machine m;
  auto *fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
      m.GetProtocol(m.MainFvHandle(), ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value));
  ASSERT_NE(fv, nullptr);
  struct Case {
    EFI_GUID Guid;
    EFI_FV_FILETYPE Type;
  } cases[] = {
      {gPowerOnMenuFileGuid, EFI_FV_FILETYPE_APPLICATION},
      {gBootPickerFileGuid, EFI_FV_FILETYPE_APPLICATION},
      {gMgmtBootAgentFileGuid, EFI_FV_FILETYPE_DRIVER},
      {ParseGuid("25D826C7-2784-4437-BF5A-5F55F7A495EC"), EFI_FV_FILETYPE_DRIVER},  // KzSetup
      {ParseGuid("C8F10D96-737F-4F1C-8133-A91C660B760B"), EFI_FV_FILETYPE_DRIVER},  // SetupPlatform
      {gKzSetupAppFileGuid, EFI_FV_FILETYPE_APPLICATION},
  };
  for (auto &c : cases) {
    UINTN size = 0;
    EFI_FV_FILETYPE type = 0;
    EFI_FV_FILE_ATTRIBUTES attrs = 0;
    UINT32 auth = 0;
    EXPECT_EQ(fv->ReadFile(fv, &c.Guid, nullptr, &size, &type, &attrs, &auth), EFI_SUCCESS) << GuidText(c.Guid);
    EXPECT_EQ(type, c.Type) << GuidText(c.Guid);
  }
}

}  // namespace
