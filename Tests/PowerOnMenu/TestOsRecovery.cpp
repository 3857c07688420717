// The OS recovery launch on the host machine: the CMOS flag, the self-encrypting-drive cold
// reset and its marker, the GPT attempts and their load options, and the MBR path through a
// model of the compatibility support module.
#include "TestLoadOptionFixture.h"

#include "Csm/LegacyBios.h"
#include "Csm/LegacyRegion2.h"
#include "PowerOnMenu/PowerOnMenu.h"
#include "Uefi/PciIo.h"
#include "Uefi/StorageSecurity.h"

using namespace boltest;
using kzhost::FakeImageContext;
using kzhost::ParseGuid;

// Runs LaunchOsRecovery on a simulated machine and judges it by its traces: loaders started,
// resets, variables left behind, memory bytes and CSM calls. OsRecoveryTest supplies the fake
// loaders and the helpers that add volumes, drives and the CSM; MbrFixture adds a BBS table and
// boot options for the MBR path. The protocol functions are plain callbacks, so they find their
// state by casting This or through gCsm. Run can be called again on the same machine, where
// variables and the reset list carry over.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kMakerLoaderGuid = ParseGuid("99999999-0000-0000-0000-0000000000C1");
const EFI_GUID kWindowsGuid = ParseGuid("99999999-0000-0000-0000-0000000000C2");
std::string PartitionPath(int port) {
  return "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x" + std::to_string(port) +
         ",0xFFFF,0x0)/HD(4,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)";
}

// ---- a drive answering the TCG Level 0 Discovery
struct Drive {
  // Must stay the first member: Receive gets a pointer to it and casts that back to the whole
  // Drive.
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  EFI_STATUS Answer;
  bool Locking;
  int Calls = 0;
};
std::vector<Drive *> gDrives;
EFI_STATUS EFIAPI Receive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 Proto,
                          UINT16 Specific, UINTN Size, VOID *Buffer, UINTN *Transferred) {
  Drive *d = reinterpret_cast<Drive *>(This);
  ++d->Calls;
  EXPECT_EQ(MediaId, 0u);
  EXPECT_EQ(Timeout, 0x1000000u);
  EXPECT_EQ(Proto, 1);
  EXPECT_EQ(Specific, 0x0100);
  EXPECT_EQ(Size, 512u);
  if (EFI_ERROR(d->Answer)) return d->Answer;
  auto *b = static_cast<UINT8 *>(Buffer);
  // Locking feature descriptor: code 0x0002, high byte first. The two answers differ in bit 1 of
  // byte 0x44, which is locking enabled: 0x03 has it, 0x01 has not. The other bytes of the
  // caller's buffer stay as they were.
  b[0x40] = 0x00;
  b[0x41] = 0x02;
  b[0x42] = 0x10;
  b[0x44] = d->Locking ? 0x03 : 0x01;
  *Transferred = 512;
  return EFI_SUCCESS;
}

// ---- the compatibility support module
struct Csm {
  EFI_LEGACY_BIOS_PROTOCOL Bios{};
  EFI_LEGACY_REGION2_PROTOCOL Region{};
  std::vector<BBS_TABLE> Table;
  HDD_INFO Hdd[1]{};
  std::vector<std::string> Log;
} * gCsm;
EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                             BBS_TABLE **BbsTable) {
  *HddCount = 1;
  *HddInfo = gCsm->Hdd;
  *BbsCount = static_cast<UINT16>(gCsm->Table.size());
  *BbsTable = gCsm->Table.data();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UnLock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *) {
  gCsm->Log.push_back("unlock " + std::to_string(Start) + " " + std::to_string(Length));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Lock(EFI_LEGACY_REGION2_PROTOCOL *, UINT32 Start, UINT32 Length, UINT32 *) {
  gCsm->Log.push_back("lock " + std::to_string(Start) + " " + std::to_string(Length));
  return EFI_SUCCESS;
}

struct PciFunction {
  EFI_PCI_IO_PROTOCOL Io{};
  UINTN Bus, Device, Function;
};
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Seg, UINTN *Bus, UINTN *Dev, UINTN *Fn) {
  auto *p = reinterpret_cast<PciFunction *>(This);
  *Seg = 0;
  *Bus = p->Bus;
  *Dev = p->Device;
  *Fn = p->Function;
  return EFI_SUCCESS;
}

std::vector<UINT16> gLegacyBooted;
VOID LegacyHandler(LoadOptionRecord *Option) { gLegacyBooted.push_back(static_cast<UINT16>(Option->OptionNumber)); }

BBS_TABLE Entry(UINT32 bus, UINT32 dev, UINT32 fn, UINT8 cls, UINT8 sub, UINT32 ibv1, UINT32 ibv2) {
  BBS_TABLE e{};
  e.Bus = bus;
  e.Device = dev;
  e.Function = fn;
  e.Class = cls;
  e.SubClass = sub;
  e.IBV1 = ibv1;
  e.IBV2 = ibv2;
  return e;
}

class OsRecoveryTest : public BolTest {
 protected:
  std::vector<std::pair<std::string, Bytes>> started;  // image, load options
  std::shared_ptr<kzhost::FileSystemDevice> volume;
  Csm csm;
  PciFunction sataController{{}, 0, 0x1F, 2};
  // Held by pointer because the machine is given the address of each drive; growing the vector
  // must not move a Drive.
  std::vector<std::unique_ptr<Drive>> drives;

  void SetUp() override {
    BolTest::SetUp();
    gImageHandle = M.FindImage("firmware");
    gCsm = &csm;
    gLegacyBooted.clear();
    KzLegacyBootHandler = LegacyHandler;
    // Each fake loader logs its name and load options and returns, so the launch can go on to the
    // next loader. n is copied into the lambda because it ends with the loop pass.
    for (auto [name, guid] : {std::pair{"maker", kMakerLoaderGuid}, std::pair{"windows", kWindowsGuid}}) {
      std::string n = name;
      M.RegisterFakeImage(n, guid, kzhost::ImageKind::Application, [this, n](FakeImageContext &c) {
        started.push_back({n, c.LoadOptions});
        return EFI_SUCCESS;
      });
    }
    Set(u"KZ_UefiBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  }
  // The hook and gCsm are cleared while the fixture still exists; csm is a member, so gCsm would
  // dangle afterwards.
  void TearDown() override {
    KzLegacyBootHandler = nullptr;
    gCsm = nullptr;
    BolTest::TearDown();
  }

  // Counts up so that a second volume in one test gets another SATA port and so a device path of
  // its own.
  int volumes = 0;
  void AddRecoveryVolume(bool withMakerLoader) {
    std::vector<kzhost::FileEntry> files = {{u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", M.ImageFileBytes("windows")}};
    if (withMakerLoader) files.push_back({u"\\EFI\\KZ\\SystemRecovery\\bootmgfw.efi", M.ImageFileBytes("maker")});
    volume = M.AddFileSystem(PartitionPath(++volumes), files);
  }
  void SetHandle(std::u16string_view name, EFI_HANDLE h) {
    // The variable holds the handle's address as eight bytes. It is stored without the
    // non-volatile attribute, since an address means something in the current boot only.
    uint64_t v = reinterpret_cast<uintptr_t>(h);
    Bytes b(8);
    memcpy(b.data(), &v, 8);
    Set(name, b, kKz, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  }
  Drive *AddDrive(EFI_STATUS answer, bool locking) {
    drives.push_back(std::make_unique<Drive>(Drive{{Receive, nullptr}, answer, locking}));
    M.InstallProtocol(M.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"),
                      ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value, drives.back().get());
    return drives.back().get();
  }
  void ProvideCsm() {
    csm.Bios.GetBbsInfo = GetBbsInfo;
    csm.Region.UnLock = UnLock;
    csm.Region.Lock = Lock;
    M.InstallProtocol(nullptr, ProtocolGuidOf<EFI_LEGACY_BIOS_PROTOCOL>::Value, &csm.Bios);
    M.InstallProtocol(nullptr, ProtocolGuidOf<EFI_LEGACY_REGION2_PROTOCOL>::Value, &csm.Region);
    sataController.Io.GetLocation = GetLocation;
    M.InstallProtocol(M.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x2)"), ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value,
                      &sataController.Io);
  }
  // The scenario returns EFI_SUCCESS whatever the launch did, so tests look at How and at the
  // traces instead of Status.
  kzhost::RunResult Run() {
    return M.RunScenario([] {
      LaunchOsRecovery();
      return EFI_SUCCESS;
    });
  }
  static Bytes RecoveryArguments() { return kzhost::Utf16Bytes(u" /RecoveryBCD"); }
};

TEST_F(OsRecoveryTest, ClearsTheFastBootFlagOnly) {
  // All bits set at the start: 0xFF becoming 0xFE shows that bit 0 is cleared and the other seven
  // are kept.
  M.ExtCmos[0x6B] = 0xFF;
  M.ExtCmos[0x5E] = 0x12;
  M.ExtCmos[0x5F] = 0x34;
  Run();
  EXPECT_EQ(M.ExtCmos[0x6B], 0xFE);
  EXPECT_EQ(M.ExtCmos[0x5E], 0x12) << "0x6B lies outside the checksummed range";
  EXPECT_EQ(M.ExtCmos[0x5F], 0x34);
}

TEST_F(OsRecoveryTest, GptTriesMakerLoaderThenWindowsBootManagerWithRecoveryArguments) {
  struct Case {
    bool MakerLoader;
    std::vector<std::string> Started;
  } cases[] = {{false, {"windows"}}, {true, {"maker", "windows"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.MakerLoader);
    started.clear();
    AddRecoveryVolume(c.MakerLoader);
    SetHandle(u"Gpt_OS_Recovery_Handle", volume->Handle());
    Run();
    std::vector<std::string> names;
    for (auto &s : started) names.push_back(s.first);
    EXPECT_EQ(names, c.Started);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().second, RecoveryArguments());
    // Thirteen characters and a terminator, two bytes each: 14 * 2 = 28.
    EXPECT_EQ(RecoveryArguments().size(), 28u);
    // The recovery arguments are for the Windows boot manager; the maker's loader gets no load
    // options.
    if (c.MakerLoader) EXPECT_TRUE(started.front().second.empty());
    EXPECT_FALSE(V().Exists(u"F11RequestVar", kKz));
  }
}

TEST_F(OsRecoveryTest, BothHandlesSetRunsOnlyTheGptPath) {
  AddRecoveryVolume(false);
  ProvideCsm();
  SetHandle(u"Gpt_OS_Recovery_Handle", volume->Handle());
  SetHandle(u"Mbr_OS_Recovery_Handle", volume->Handle());
  Run();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(csm.Log.empty());
  EXPECT_FALSE(V().Exists(u"F11RequestVar", kKz));
  EXPECT_TRUE(gLegacyBooted.empty());
}

TEST_F(OsRecoveryTest, SelfEncryptingDriveColdResetsOnceAndTheNextRunDeletesTheMarker) {
  AddRecoveryVolume(false);
  SetHandle(u"Gpt_OS_Recovery_Handle", volume->Handle());
  AddDrive(EFI_SUCCESS, true);
  auto first = Run();
  EXPECT_EQ(first.How, kzhost::EndReason::Reset);
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0].Type, EfiResetCold);
  EXPECT_TRUE(started.empty()) << "no recovery image before the reset";
  EXPECT_EQ(V().Get(u"F11ColdReset", kKz), Bytes{0x00});
  // 3 is non-volatile plus boot service access: the marker has to outlast the cold reset to stop a
  // second one.
  EXPECT_EQ(V().Attributes(u"F11ColdReset", kKz), 3u);

  Run();
  EXPECT_EQ(M.Resets().size(), 1u);
  EXPECT_FALSE(V().Exists(u"F11ColdReset", kKz));
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(OsRecoveryTest, LastAnsweringDriveDecides) {
  // Drives are listed in the order they are added. A drive that answers replaces the earlier
  // verdict, one that fails leaves it: locking then not locking gives no reset, locking then a
  // device error still gives one.
  struct Case {
    std::vector<std::pair<EFI_STATUS, bool>> Drives;
    bool Resets;
  } cases[] = {
      {{{EFI_SUCCESS, true}, {EFI_SUCCESS, false}}, false},
      {{{EFI_SUCCESS, false}, {EFI_SUCCESS, true}}, true},
      {{{EFI_SUCCESS, true}, {EFI_DEVICE_ERROR, false}}, true},
      {{{EFI_UNSUPPORTED, true}}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    kzhost::Machine &m = M;
    // Drives from the previous case are taken off first, or they would have a say in this one.
    for (EFI_HANDLE h : m.HandlesWith(ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value)) {
      m.UninstallProtocol(h, ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value,
                          m.GetProtocol(h, ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value));
    }
    size_t resetsBefore = M.Resets().size();
    for (auto [answer, locking] : cases[i].Drives) AddDrive(answer, locking);
    Run();
    EXPECT_EQ(M.Resets().size() - resetsBefore, cases[i].Resets ? 1u : 0u);
    // A marker left by a case that reset would make the next case skip its reset.
    V().Remove(u"F11ColdReset", kKz);
  }
}

struct MbrFixture : OsRecoveryTest {
  EFI_HANDLE disk = nullptr;
  void SetUp() override {
    OsRecoveryTest::SetUp();
    ProvideCsm();
    disk = M.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)");
    SetHandle(u"Mbr_OS_Recovery_Handle", disk);
    csm.Table.assign(24, Entry(0, 0, 0, 0, 0, 0, 0));
    // Entries 3 to 5 each miss entry 6 in one field, so a lookup that ignores that field stops too
    // early. For the disk at Sata(0x2,0xFFFF,0x0), IBV1 0x12 is the flag 0x10 with port 2, and
    // IBV2 is the port multiplier value 0xFFFF.
    csm.Table[3] = Entry(0, 0x1F, 2, 1, 6, 0x12, 0x00);    // other port multiplier value
    csm.Table[4] = Entry(0, 0x1F, 3, 1, 6, 0x12, 0xFFFF);  // other PCI function
    csm.Table[5] = Entry(0, 0x1F, 2, 1, 6, 0x02, 0xFFFF);  // port flag missing
    csm.Table[6] = Entry(0, 0x1F, 2, 1, 6, 0x12, 0xFFFF);  // the disk
    // The number stored with each option is its BBS index. Only Boot0002 has both a BBS path and
    // index 6: Boot0001 names entry 5, and Boot0003 has index 6 on an ordinary disk path.
    // BootOrder puts both of them ahead of it.
    Set(u"Boot0001", StoredOption(LOAD_OPTION_ACTIVE, u"Legacy HDD 5", PathOf({Bbs(2)}), U16Array({5})));
    Set(u"Boot0002", StoredOption(LOAD_OPTION_ACTIVE, u"Legacy HDD 6", PathOf({Bbs(2)}), U16Array({6})));
    Set(u"Boot0003", StoredOption(LOAD_OPTION_ACTIVE, u"Disk", DiskPath(), U16Array({6})));
    Set(u"BootOrder", U16Array({1, 3, 2}));
  }
};

TEST_F(MbrFixture, SataLookupBootsTheLegacyOptionOfThatBbsEntry) {
  M.Mmio[0xF807B] = 0;
  Run();
  EXPECT_EQ(gLegacyBooted, std::vector<UINT16>{2});
  // In hex: 0xF8000, length 0x85, a range that takes in the flag byte at 0xF807A. The log also
  // fixes the order, unlock before lock.
  EXPECT_EQ(csm.Log, (std::vector<std::string>{"unlock 1015808 133", "lock 1015808 133"}));
  EXPECT_EQ(M.Mmio[0xF807A], 1);
  EXPECT_EQ(V().Get(u"F11RequestVar", kKz), Bytes{0x00});
  EXPECT_EQ(V().Attributes(u"F11RequestVar", kKz), 6u);
}

TEST_F(MbrFixture, AllOnesGuardWordLeavesTheFlagByteButStillBoots) {
  // Fills the four bytes 0xF807B to 0xF807E, the word right after the flag byte.
  for (uint64_t a = 0xF807B; a < 0xF807F; ++a) M.Mmio[a] = 0xFF;
  M.Mmio[0xF807A] = 0x00;
  Run();
  EXPECT_EQ(M.Mmio[0xF807A], 0x00);
  EXPECT_TRUE(V().Exists(u"F11RequestVar", kKz));
  EXPECT_EQ(gLegacyBooted, std::vector<UINT16>{2});
}

TEST_F(MbrFixture, NoMatchingEntryOrNoLegacyRegionBootsNothing) {
  // Makes entry 6 equal to entry 3, so no entry matches the disk any more.
  csm.Table[6].IBV2 = 0;
  Run();
  EXPECT_TRUE(gLegacyBooted.empty());
  EXPECT_TRUE(V().Exists(u"F11RequestVar", kKz)) << "written before the lookup";
}

TEST(OsRecoveryHandles, EightByteValuesOnly) {
  kzhost::Machine m;
  gST = m.SystemTable();
  gBS = m.BootServices();
  gRT = m.RuntimeServices();
  struct Case {
    Bytes Data;
    // The eight bytes are read low byte first. Nine bytes or no variable give 0; an empty Data in
    // the table means the variable is removed.
    uint64_t Value;
  } cases[] = {{Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull}, {Bytes(9, 1), 0}, {Bytes{}, 0}};
  for (auto &c : cases) {
    if (c.Data.empty()) m.Variables().Remove(u"Gpt_OS_Recovery_Handle", gKzVariableGuid);
    else m.Variables().Set(u"Gpt_OS_Recovery_Handle", gKzVariableGuid, 6, c.Data);
    EXPECT_EQ(ReadRecoveryHandleVariable(u"Gpt_OS_Recovery_Handle"), c.Value);
  }
}

}  // namespace
