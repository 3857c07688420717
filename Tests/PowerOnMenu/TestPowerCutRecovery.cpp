// Power cuts during the OS recovery launch: the options it stores for the two recovery loaders,
// BootCurrent around each, and the self-encrypting drive's cold-reset marker. After each cut
// the boot options keep their invariants and the next F11 still reaches the recovery loader,
// after at most the one cold reset a locking drive asks for.
#include "TestLoadOptionFixture.h"

#include <functional>

#include "BootOptionLib/BootPolicy.h"
#include "PowerCut.h"
#include "PowerOnMenu/PowerOnMenu.h"
#include "Uefi/StorageSecurity.h"

using namespace boltest;
using kzhost::FakeImageContext;
using kzhost::ParseGuid;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kMakerLoaderGuid = ParseGuid("99999999-0000-0000-0000-0000000000C1");
const EFI_GUID kWindowsGuid = ParseGuid("99999999-0000-0000-0000-0000000000C2");
const char *kPartition =
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(4,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)";

// A drive whose TCG Level 0 Discovery reports locking enabled.
EFI_STATUS EFIAPI LockingDrive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, UINT32, UINT64, UINT8, UINT16, UINTN Size,
                               VOID *Buffer, UINTN *Transferred) {
  auto *b = static_cast<UINT8 *>(Buffer);
  std::memset(b, 0, Size);
  b[0x41] = 0x02;
  b[0x42] = 0x10;
  b[0x44] = 0x03;
  *Transferred = Size;
  return EFI_SUCCESS;
}
EFI_STORAGE_SECURITY_COMMAND_PROTOCOL gDrive{LockingDrive, nullptr};

struct Row {
  const char *Name;
  bool LockingDrive;
  bool MarkerSet;  // the cold reset of a first press already happened
  size_t Writes;   // at least, in the whole run
};
void PrintTo(const Row &r, std::ostream *os) { *os << r.Name; }

class RecoveryPowerCut : public BolTest, public ::testing::WithParamInterface<Row> {
 protected:
  std::shared_ptr<kzhost::FileSystemDevice> volume;
  std::vector<std::string> started;

  void SetUp() override {
    BolTest::SetUp();
    M.KeepsReachable("test", &KzBootPolicy, sizeof KzBootPolicy, "the library's policy cache, module state");
    for (auto [name, guid] : {std::pair{"maker", kMakerLoaderGuid}, std::pair{"windows", kWindowsGuid}}) {
      std::string n = name;
      M.RegisterFakeImage(n, guid, kzhost::ImageKind::Application, [this, n](FakeImageContext &) {
        started.push_back(n);
        return EFI_SUCCESS;
      });
    }
    volume = M.AddFileSystem(kPartition, {{u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", M.ImageFileBytes("windows")},
                                          {u"\\EFI\\KZ\\SystemRecovery\\bootmgfw.efi", M.ImageFileBytes("maker")}});
    Set(u"Boot0000", StoredOption(LOAD_OPTION_ACTIVE, u"Disk", DiskPath()));
    Set(u"Boot0001", StoredOption(LOAD_OPTION_ACTIVE, u"Network", NetPath()));
    Set(u"BootOrder", U16Array({0, 1}));
    Set(u"KZ_UefiBootOrder", OrderTable({2, {1, 2}, {0, 1}, 1, {1, 0}}), kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  }

  // Each boot: the library's state is fresh, the recovery finder publishes the partition's
  // handle of this boot, and the drive is there when the row has one.
  void PowerOn(kzhost::Machine &m) {
    std::memset(&KzBootPolicy, 0, sizeof(KzBootPolicy));
    BindKit();
    gImageHandle = m.FindImage("firmware");
    uint64_t h = reinterpret_cast<uintptr_t>(volume->Handle());
    Bytes b(8);
    std::memcpy(b.data(), &h, 8);
    Set(u"Gpt_OS_Recovery_Handle", b, kKz, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    if (GetParam().LockingDrive)
      m.InstallProtocol(m.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"),
                        ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value, &gDrive);
  }
  kzhost::RunResult PressF11(kzhost::Machine &m) {
    return m.RunScenario([] {
      LaunchOsRecovery();
      return EFI_SUCCESS;
    });
  }
};

TEST_P(RecoveryPowerCut, NextPressStillRecovers) {
  if (GetParam().MarkerSet)
    Set(u"F11ColdReset", Bytes{0}, kKz, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  size_t coldResets = 0;
  kzhost::PowerCutScenario s;
  s.PowerOn = [this](kzhost::Machine &m) { PowerOn(m); };
  s.Operation = [this](kzhost::Machine &m) {
    started.clear();
    return PressF11(m);
  };
  s.NextBoot = [&](kzhost::Machine &m) {
    LoadOptionArray().ReadBootOptions();
    started.clear();
    coldResets = 0;
    while (PressF11(m).How == kzhost::EndReason::Reset && coldResets++ < 2) {
      m.PowerCycle();
      PowerOn(m);
    }
  };
  s.Check = [&](kzhost::Machine &m, const kzhost::PowerCutRun &run) {
    kzhost::CheckBootOptionInvariants(m, run);
    EXPECT_LE(coldResets, 1u);
    EXPECT_EQ(started.empty() ? "" : started.back(), "windows") << "the next F11 did not recover";
    EXPECT_FALSE(Get(u"F11ColdReset", kKz).has_value()) << "the marker outlives a recovery";
  };
  EXPECT_GE(kzhost::SweepPowerCuts(M, s), GetParam().Writes);
}

const Row kRows[] = {
    // Each loader: its Boot####, BootCurrent, BootCurrent deleted.
    {"Gpt", false, false, 6},
    // The marker, then the cold reset.
    {"GptFirstPressWithLockingDrive", true, false, 1},
    // The marker deleted, then both loaders.
    {"GptSecondPressWithLockingDrive", true, true, 7},
};
INSTANTIATE_TEST_SUITE_P(OsRecovery, RecoveryPowerCut, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.Name); });

}  // namespace
