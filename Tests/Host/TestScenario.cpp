// A whole scenario in the shape the module tests use: machine description, a platform service
// given as a C++ table, a boot target as a fake image, resets and power-on.
#include <gtest/gtest.h>

#include "HostModel.h"

using namespace kzhost;

namespace {

const EFI_GUID kAskGuid = ParseGuid("D0D0D0D0-0000-4000-8000-000000000001");

// A scripted "ask the user" service: records the question, answers from a script.
struct AskProtocol {
  EFI_STATUS(EFIAPI *Ask)(const CHAR16 *Question, UINTN *Choice);
};
std::vector<std::u16string> gAsked;
std::vector<UINTN> gAnswers;
EFI_STATUS EFIAPI ScriptedAsk(const CHAR16 *q, UINTN *choice) {
  gAsked.emplace_back(q);
  if (gAnswers.empty()) return EFI_NOT_READY;
  *choice = gAnswers.front();
  gAnswers.erase(gAnswers.begin());
  return EFI_SUCCESS;
}

TEST(HostScenario, ServiceFakeBootTargetResetAndPowerOn) {
  Machine m;
  gAsked.clear();
  gAnswers = {1};
  m.ProvideService(AskProtocol{ScriptedAsk}, kAskGuid);
  m.Variables().Set(u"BootOrder", gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, {1, 0});
  Bytes booted;
  m.RegisterFakeImage("OsLoader", ParseGuid("99999999-0000-0000-0000-0000000000AA"), ImageKind::Application,
                      [&](FakeImageContext &c) {
                        booted = c.LoadOptions;
                        c.SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
                        return EFI_SUCCESS;
                      });
  auto disk = m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)",
                              {{u"\\EFI\\BOOT\\BOOTX64.EFI", m.ImageFileBytes("OsLoader")}});
  // The "module" under test: asks, then boots the disk's fallback file with load options.
  m.RegisterFakeImage(
      "Menu", ParseGuid("99999999-0000-0000-0000-0000000000AB"), ImageKind::Application, [&](FakeImageContext &c) {
        auto *bs = c.SystemTable->BootServices;
        AskProtocol *ask = nullptr;
        if (bs->LocateProtocol(&kAskGuid, nullptr, reinterpret_cast<void **>(&ask))) return EFI_NOT_FOUND;
        UINTN choice = 0;
        ask->Ask(u"Boot from disk?", &choice);
        if (choice != 1) return EFI_ABORTED;
        Bytes path = AppendPath(disk->Path(), FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI"));
        EFI_HANDLE h = nullptr;
        EFI_STATUS st = bs->LoadImage(TRUE, c.ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                                      nullptr, 0, &h);
        if (st) return st;
        return bs->StartImage(h, nullptr, nullptr);
      });
  auto r = m.Run("Menu");
  EXPECT_EQ(r.How, EndReason::Reset);
  EXPECT_EQ(gAsked, std::vector<std::u16string>{u"Boot from disk?"});
  ASSERT_EQ(m.Resets().size(), 1u);
  EXPECT_EQ(m.Resets()[0].Type, EfiResetCold);

  // Reboot: non-volatile state, devices and platform services are back; the next run differs.
  m.PowerCycle();
  EXPECT_TRUE(m.Variables().Exists(u"BootOrder", gEfiGlobalVariableGuid));
  EXPECT_NE(disk->Handle(), nullptr);
  EXPECT_TRUE(m.IsHandle(disk->Handle()));
  gAnswers = {2};
  EXPECT_EQ(m.Run("Menu").Status, EFI_ABORTED);
  EXPECT_EQ(gAsked.size(), 2u);
  m.ExpectNoLeaks();
}

}  // namespace
