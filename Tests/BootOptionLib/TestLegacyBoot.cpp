// Legacy boot against the CSM model: the BBS priority table handed to LegacyBoot for a chosen
// disk, CD-ROM or network entry, devices the settings forbid, the El Torito check of the disc in
// the drive, and LegacyBoot's own result.
#include "TestLoadOptionFixture.h"

#include <cstring>
#include <functional>
#include <map>

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/Legacy.h"
#include "Csm.h"
#include "PowerCut.h"

using namespace boltest;
using kzhost::BbsEntry;
using kzhost::PciLocation;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

// These locations repeat the Pci(...) numbers in the device paths SetUp adds: {0, 0x1F, 2} is
// Pci(0x1F,0x2). The BBS entries carry the location alone, so both spellings must change together
// or an entry no longer belongs to a modelled controller.
constexpr PciLocation kSataAt{0, 0x1F, 2}, kUsbAt{0, 0x14, 0}, kNicAt{0, 3, 0}, kNic2At{0, 4, 0};
enum : size_t { kDisk = 0, kCd = 1, kLow = 5, kUsbCd = 18, kUsb = 19, kNic = 22, kNic2 = 23, kTableSize = 24 };
constexpr UINT16 F = BBS_DO_NOT_BOOT_FROM, E = BBS_UNPRIORITIZED_ENTRY, I = BBS_IGNORE_ENTRY, L = BBS_LOWEST_PRIORITY;

std::u16string BootName(uint16_t n) {
  const char16_t *hex = u"0123456789ABCDEF";
  std::u16string s = u"Boot";
  for (int i = 3; i >= 0; --i) s.push_back(hex[(n >> (4 * i)) & 0xF]);
  return s;
}

// A 2048-byte-sector disc: boot record volume descriptor at 17, boot catalog at 19.
Bytes Iso(uint8_t indicator = 0x88) {
  Bytes b(24 * 2048, 0);
  uint8_t *brvd = &b[17 * 2048];
  brvd[0] = 0;
  std::memcpy(brvd + 1, "CD001", 5);
  brvd[6] = 1;
  std::memcpy(brvd + 7, "EL TORITO SPECIFICATION", 23);
  // Low byte of the little-endian catalog sector number in bytes 71 to 74; the other three stay
  // zero.
  brvd[71] = 19;
  uint8_t *cat = &b[19 * 2048];
  cat[0] = 1;
  cat[30] = 0x55;
  cat[31] = 0xAA;
  // First byte of the default entry, right after the 32-byte validation entry: 0x88 marks it
  // bootable, 0x00 does not.
  cat[32] = indicator;
  return b;
}

class LegacyBootTest : public BolTest {
 protected:
  kzhost::CsmModel csm{M};
  std::shared_ptr<kzhost::BlockDevice> cd;
  std::map<size_t, uint16_t> number;  // BBS index -> option number

  // The order matters: devices and table must exist before the refresh, and the refresh must have
  // stored its options before the order table can name the second network card by its option
  // number. The settings come last and drop whatever policy the refresh cached.
  void SetUp() override {
    BolTest::SetUp();
    M.AddPciDevice("PciRoot(0x0)/Pci(0x1F,0x2)", kSataAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x14,0x0)", kUsbAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x3,0x0)", kNicAt, Bytes(64, 0));
    M.AddPciDevice("PciRoot(0x0)/Pci(0x4,0x0)", kNic2At, Bytes(64, 0));
    auto disk = M.AddBlockDevice("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", Bytes(4096, 0));
    M.AddDiskInfo(disk, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("KZ SSD"));
    cd = M.AddBlockDevice("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", Iso(), 2048, true);
    M.AddDiskInfo(cd, kzhost::DiskInterface::Ahci, kzhost::DiskInfoDevice::AtaIdentify("KZ DVD"));

    csm.Table.assign(kTableSize, BbsEntry(I, 0, {}));
    csm.Table[kDisk] = BbsEntry(0, BBS_HARDDISK, kSataAt, 1, 6, 0x10, 0xFFFF);
    csm.Table[kCd] = BbsEntry(1, BBS_CDROM, kSataAt, 1, 6, 0x11, 0xFFFF);
    csm.Table[kLow] = BbsEntry(L, BBS_HARDDISK, kSataAt, 1, 6, 0x12, 0xFFFF);
    csm.Table[kUsbCd] = BbsEntry(2, BBS_USB, kUsbAt, 0x0C, 3);
    csm.Table[kUsb] = BbsEntry(3, BBS_USB, kUsbAt, 0x0C, 3);
    csm.Table[kNic] = BbsEntry(4, BBS_EMBED_NETWORK, kNicAt, 2, 0);
    csm.Table[kNic2] = BbsEntry(5, BBS_EMBED_NETWORK, kNic2At, 2, 0);
    csm.SetMfgString(kDisk, "KZ SSD 512GB");
    csm.SetMfgString(kCd, "KZ DVD-RW");
    csm.SetDescString(kUsbCd, "USB CD");
    csm.SetDescString(kUsb, "USB Stick");
    csm.SetMfgString(kNic, "KZ PXE");
    csm.SetMfgString(kNic2, "KZ PXE 2");
    PowerOn();
    M.RunScenario([] {
      RefreshLegacyBootOptions();
      return EFI_SUCCESS;
    });
    auto order = Get(u"BootOrder");
    for (size_t i = 0; order && i + 1 < order->size(); i += 2) {
      const uint16_t n = Get16(*order, i);
      auto o = kzhost::ParseStoredLoadOption(*Get(BootName(n)));
      // The first two load-option bytes are the BBS index, the link from a table slot to its
      // option number.
      number[Get16(o->OptionalData, 0)] = n;
    }
    EXPECT_EQ(number.size(), 6u) << "none for the lowest-priority entry";
    // The second network card is switched off in the legacy boot order table.
    Set(u"KZ_LegacyBootOrder", OrderTable({1, {1}, {number[kNic2]}, 1, {0}}), kKz);
    Set(u"KZ_UefiBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Settings(/*cdrom*/ 1, /*usb*/ 1);
  }

  // The module's globals live in the test process and outlast a modelled power cycle, so they are
  // cleared by hand. BindKit resets gImageHandle to null, which is why the image is looked up
  // after it.
  void PowerOn(bool withCsm = true) {
    DropPolicy();
    std::memset(&KzLegacyOrder, 0, sizeof(KzLegacyOrder));
    BindKit();
    gImageHandle = M.FindImage("firmware");
    if (withCsm) csm.Install();
  }
  // Bytes 4 and 5 permit CD-ROM and USB boot. The cached policy has to go as well, or the next
  // boot would still use the old settings.
  void Settings(uint8_t cdrom, uint8_t usb) {
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, cdrom, usb}, kKz);
    DropPolicy();
  }

  // Boots the stored option of a BBS index; the status and the table LegacyBoot was given. The
  // model's CSM powers the machine off as a started legacy boot; the next boot powers it on.
  bool poweredOff = false;
  EFI_STATUS Boot(size_t index) {
    // This value remains when the legacy boot starts, because the power-off ends the scenario
    // before BootLegacyOption returns. Callers then check poweredOff, not the status. A refused
    // boot returns normally and gives the real status.
    EFI_STATUS status = EFI_ABORTED;
    const uint16_t n = number.at(index);
    const kzhost::RunResult run = M.RunScenario([&] {
      LoadOptionRecord r{};
      EXPECT_EQ(ReadBootOption(n, &r), EFI_SUCCESS);
      status = BootLegacyOption(&r);
      EXPECT_EQ(r.Status, status);
      FreeLoadOption(&r);
      return EFI_SUCCESS;
    });
    poweredOff =
        run.How == kzhost::EndReason::Reset && !M.Resets().empty() && M.Resets().back().Type == EfiResetShutdown;
    if (poweredOff) {
      DropPolicy();  // the module's cache, before its RAM goes
      M.PowerCycle();
      PowerOn();
    }
    return status;
  }
  std::vector<UINT16> Priorities() {
    std::vector<UINT16> p;
    for (auto &e : csm.Table) p.push_back(e.BootPriority);
    return p;
  }
  // A full table from the entries that are not ignored.
  static std::vector<UINT16> Table(std::map<size_t, UINT16> set) {
    // Slots not named are expected to be ignored, so a full comparison also catches a change to a
    // slot that no case mentions.
    std::vector<UINT16> p(kTableSize, I);
    for (auto [i, v] : set) p[i] = v;
    return p;
  }
};

// The chosen device gets 0 and the other permitted ones count up in boot order. With the CD-ROM
// chosen: disk 1, USB stick 2, network card 3. Forbidden devices take no number, so with CD-ROM
// boot off the stick moves up to 1.
TEST_F(LegacyBootTest, ChosenDeviceFirstThenTheBootOrderForbiddenDevicesNotBootable) {
  struct Case {
    const char *Name;
    size_t Chosen;
    uint8_t CdRom, Usb;
    std::vector<UINT16> Expected;
  } cases[] = {
      // The USB drive at 18 holds no El Torito disc; the second NIC is off in KZ_LegacyBootOrder;
      // the lowest-priority disk keeps its value.
      {"hard disk, CD-ROM boot off", kDisk, 0, 1,
       Table({{kDisk, 0}, {kCd, F}, {kLow, L}, {kUsbCd, F}, {kUsb, 1}, {kNic, 2}, {kNic2, F}})},
      {"CD-ROM with a bootable disc", kCd, 1, 1,
       Table({{kDisk, 1}, {kCd, 0}, {kLow, L}, {kUsbCd, F}, {kUsb, 2}, {kNic, 3}, {kNic2, F}})},
      {"network, USB storage boot off", kNic, 1, 0,
       Table({{kDisk, 1}, {kCd, 2}, {kLow, L}, {kUsbCd, F}, {kUsb, F}, {kNic, 0}, {kNic2, F}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Settings(c.CdRom, c.Usb);
    csm.Boots.clear();
    Boot(c.Chosen);
    EXPECT_TRUE(poweredOff) << "the legacy boot started";
    ASSERT_EQ(csm.Boots.size(), 1u);
    EXPECT_EQ(csm.Boots[0].Priorities, c.Expected);
    EXPECT_EQ(csm.Boots[0].LoadOptions, (Bytes{uint8_t(c.Chosen), 0})) << "the BBS index as load options";
    auto stored = kzhost::ParseStoredLoadOption(*Get(BootName(number[c.Chosen])));
    EXPECT_EQ(csm.Boots[0].Path, stored->FilePath) << "the option's BBS path handed over";
  }
}

TEST_F(LegacyBootTest, ForbiddenChosenDeviceBootsNothing) {
  struct Case {
    const char *Name;
    size_t Chosen;
    std::function<void()> Arrange;
  } cases[] = {
      {"CD-ROM boot off", kCd, [&] { Settings(0, 1); }},
      {"disc without a bootable default entry", kCd, [&] { cd->Image = Iso(0x00); }},
      {"empty drive", kCd, [&] { cd->MediaPresent = false; }},
      {"disabled in the legacy boot order", kNic2, [] {}},
      {"device type changed", kNic, [&] { csm.Table[kNic].DeviceType = BBS_BEV_DEVICE; }},
      {"index beyond a shrunk table", kNic, [&] { csm.Table.resize(kNic); }},
  };
  // Cases change a type or the table's size, and a refused boot leaves its new priorities behind,
  // so each round starts from this copy.
  const auto table = csm.Table;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Settings(1, 1);
    cd->Image = Iso();
    cd->MediaPresent = true;
    csm.Table = table;
    // Runs after the restores, so that they do not undo the case. For example, resize(kNic) leaves
    // slots 0 to 21 and puts the option's index 22 just outside.
    c.Arrange();
    EXPECT_EQ(Boot(c.Chosen), EFI_NOT_FOUND);
    EXPECT_TRUE(csm.Boots.empty());
    if (c.Chosen == kCd) EXPECT_EQ(csm.Table[kCd].BootPriority, F) << "the table keeps the reset";
  }
}

// The disk is booted, not the CD-ROM, so the boot starts whatever the disc holds. The verdict
// shows in the CD-ROM's priority: 1 as the next device in order, or the do-not-boot value. The
// patched images differ from Iso() in one byte each, which ties a failure to one check; 0x80 in
// byte 74, for instance, makes the catalog sector 0x80000013.
TEST_F(LegacyBootTest, MalformedDiscsReadAsNotBootable) {
  auto at = [](Bytes b, size_t offset, uint8_t v) {
    b[offset] = v;
    return b;
  };
  struct Case {
    const char *Name;
    Bytes Image;
    bool Bootable;
  } cases[] = {
      {"bootable", Iso(), true},
      {"no volume descriptor signature", at(Iso(), 17 * 2048 + 1, 'X'), false},
      {"not an El Torito boot record", at(Iso(), 17 * 2048 + 7, 'X'), false},
      {"catalog without validation header", at(Iso(), 19 * 2048, 0), false},
      {"catalog key bytes wrong", at(Iso(), 19 * 2048 + 31, 0), false},
      {"catalog beyond the medium", at(Iso(), 17 * 2048 + 74, 0x80), false},
      {"medium ends before the descriptor", Bytes(8 * 2048, 0), false},
      {"blank medium", Bytes(24 * 2048, 0), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    cd->Image = c.Image;
    csm.Boots.clear();
    Boot(kDisk);
    ASSERT_EQ(csm.Boots.size(), 1u);
    EXPECT_EQ(csm.Boots[0].Priorities[kCd], c.Bootable ? 1 : F);
  }
}

// SetUp stored the CD-ROM's option while the drive was still removable, so the option exists and
// the refusal comes from the boot itself.
TEST_F(LegacyBootTest, OnlyARemovableDriveIsChecked) {
  // The same drive as fixed media: chosen, dropped, no other handle matches.
  cd->Removable = false;
  cd->Install(M);
  EXPECT_EQ(Boot(kCd), EFI_NOT_FOUND);
}

TEST_F(LegacyBootTest, MaintainedOptionsOfOneGroupFollowEachOther) {
  // Disk and second USB stick in group 5 (flag bits 11 to 26), both maintained.
  for (size_t index : {kDisk, kUsb}) {
    auto b = *Get(BootName(number[index]));
    const uint32_t flags = KZ_OPTION_FLAG_SYNC | (5u << 11);
    // The flags are the first four of the trailer's eight bytes, lowest byte first. 5 << 11 is
    // 0x2800, so 0x28 goes into the second byte. Or-ing keeps the flags the refresh stored.
    for (int k = 0; k < 4; ++k) b[b.size() - 8 + k] |= uint8_t(flags >> (8 * k));
    Set(BootName(number[index]), b);
  }
  // Sharing the group lifts the stick above the CD-ROM: it gets 1 and the CD-ROM 2, where boot
  // order alone would give 1 to the CD-ROM.
  Boot(kDisk);
  ASSERT_EQ(csm.Boots.size(), 1u);
  EXPECT_EQ(csm.Boots[0].Priorities,
            Table({{kDisk, 0}, {kCd, 2}, {kLow, L}, {kUsbCd, F}, {kUsb, 1}, {kNic, 3}, {kNic2, F}}));
}

TEST_F(LegacyBootTest, WithoutTheProtocolOrTheTable) {
  // The options stay in the variable store through the power cycle, so reading one still works and
  // the status comes from the missing protocol.
  M.PowerCycle();
  PowerOn(/*withCsm*/ false);
  EXPECT_EQ(Boot(kDisk), EFI_UNSUPPORTED);
  M.PowerCycle();
  PowerOn();
  csm.BbsInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Boot(kDisk), EFI_DEVICE_ERROR);
  EXPECT_TRUE(csm.Boots.empty());
}

TEST_F(LegacyBootTest, TheBootRoutineHandsLegacyOptionsToTheModuleHandler) {
  // With a failure status the model returns instead of powering off, so the scenario goes on to
  // read the record.
  csm.LegacyBootStatus = EFI_LOAD_ERROR;
  const uint16_t n = number[kNic];
  EFI_STATUS status = EFI_SUCCESS;
  M.RunScenario([&] {
    InstallLegacyHandlers();
    LoadOptionRecord r{};
    EXPECT_EQ(ReadBootOption(n, &r), EFI_SUCCESS);
    BootLoadOption(&r);
    status = r.Status;
    FreeLoadOption(&r);
    // The handlers are process-wide; left set, they would reach into later tests.
    KzLegacyBootHandler = nullptr;
    KzLegacyRefreshHandler = nullptr;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(status, EFI_LOAD_ERROR) << "LegacyBoot's failure reaches the record";
  ASSERT_EQ(csm.Boots.size(), 1u);
  EXPECT_EQ(csm.Boots[0].Priorities[kNic], 0);
}

}  // namespace
