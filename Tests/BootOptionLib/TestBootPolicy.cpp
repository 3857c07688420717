// Predicates on load options and the maker's admission policy, including damaged tables read
// from exactly-sized variables.
#include "TestLoadOptionFixture.h"

using namespace boltest;

// The test program is the module: the Kit's entry glue needs an entry to name.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

// Writes the maker's variables and builds option records in memory. The policy is cached by the
// library, so a test that changes a variable has to force a reload before the change counts.
class BootPolicyTest : public BolTest {
 protected:
  // Standard maker settings: UEFI entries 4 (enabled) and 5 (disabled), legacy entry 7 disabled.
  void StandardPolicy(uint8_t cdrom = 1, uint8_t usb = 1, uint8_t uefiSource = 1, uint8_t legacySource = 1) {
    // The third field lists option numbers and the last their enabled flags, matched by position:
    // 4 pairs with 1 and 5 with 0. The single value between them switches the whole UEFI source on
    // or off.
    Set(u"KZ_UefiBootOrder", OrderTable({2, {1, 2}, {4, 5}, uefiSource, {1, 0}}), kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({1, {1}, {7}, legacySource, {0}}), kKz);
    // Byte 0 allows network boot, byte 4 CD boot and byte 5 USB boot.
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, cdrom, usb}, kKz);
  }
  // The device class is a field that starts at bit 3 of the flags, so removable is 8 and fixed is
  // 16. A record with neither has class 0.
  static constexpr uint32_t kRemovable = 1u << 3;
  static constexpr uint32_t kFixed = 2u << 3;
};

// Only the node just before the final end node decides. An IPv4 node followed by a file or an
// end-of-instance node no longer counts, while one that closes the second instance does.
TEST_F(BootPolicyTest, NetworkOptionIsJudgedByItsLastNode) {
  struct Case {
    const char *Name;
    Bytes Path;
    BOOLEAN Want;
  } cases[] = {
      {"MAC then IPv4", NetPath(), TRUE},
      {"IPv6", PathOf({PciRoot(), Pci(3, 0), Mac(), Ipv6()}), TRUE},
      {"IPv4 then a file", PathOf({Mac(), Ipv4(), FileNode(u"x")}), FALSE},
      {"MAC only", PathOf({Mac()}), FALSE},
      {"end-of-instance counts as a node", PathOf({Mac(), Ipv4(), EndInstance()}), FALSE},
      {"IPv4 last of the second instance", PathOf({Pci(1, 0), EndInstance(), Ipv4()}), TRUE},
      {"end node alone", EndNode(), FALSE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    LoadOptionRecord r = Record(1, c.Path);
    EXPECT_EQ(IsNetworkBootOption(&r), c.Want);
    FreeLoadOption(&r);
  }
  LoadOptionRecord r = Record(1, NetPath());
  // Freed before it is cleared, since the record is the only owner of the path and FreeLoadOption
  // can no longer reach it afterwards.
  FreePool(r.FilePath);
  r.FilePath = nullptr;
  EXPECT_FALSE(IsNetworkBootOption(&r));
  EXPECT_FALSE(IsNetworkBootOption(nullptr));
  FreeLoadOption(&r);
}

// Two separate rules: a legacy option goes by the first 16-bit word of its optional data, where 18
// to 20 mean USB, and other options go by a USB or USB class node in the path. The legacy row with
// a USB node and code 2 shows that the path does not override the code. One byte of data is too
// short for a code and gives false.
TEST_F(BootPolicyTest, UsbOptionByPathOrLegacyDeviceCode) {
  struct Case {
    const char *Name;
    Bytes Path;
    Bytes Optional;
    BOOLEAN Want;
  } cases[] = {
      {"legacy code 18", PathOf({Bbs(5)}), U16Array({18, 0}), TRUE},
      {"legacy code 19", PathOf({Bbs(5)}), U16Array({19}), TRUE},
      {"legacy code 20", PathOf({Bbs(5)}), U16Array({20}), TRUE},
      {"legacy code 17", PathOf({Bbs(5)}), U16Array({17}), FALSE},
      {"legacy, one byte of data", PathOf({Bbs(5)}), Bytes{18}, FALSE},
      {"legacy, no data", PathOf({Bbs(5)}), {}, FALSE},
      {"legacy path naming USB is not enough", PathOf({Bbs(5), Usb(1)}), U16Array({2}), FALSE},
      {"USB node", PathOf({PciRoot(), Pci(0x14, 0), Usb(2), HardDrive(1, 1)}), {}, TRUE},
      {"USB class node", PathOf({UsbClass()}), {}, TRUE},
      {"SATA disk", DiskPath(), {}, FALSE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    LoadOptionRecord r = Record(1, c.Path, u"D", c.Optional);
    EXPECT_EQ(IsUsbBootOption(&r), c.Want);
    FreeLoadOption(&r);
  }
}

TEST_F(BootPolicyTest, NetworkBootEnabledReadsByteZero) {
  EXPECT_FALSE(IsNetworkBootEnabled());
  Set(u"KZ_BootOptions", Bytes{1}, kKz);
  EXPECT_TRUE(IsNetworkBootEnabled());
  // The byte must be exactly 1, so 2 does not count as enabled, and neither does a missing
  // variable.
  Set(u"KZ_BootOptions", Bytes{2, 0, 0, 0, 0, 0}, kKz);
  EXPECT_FALSE(IsNetworkBootEnabled());
}

// A load needs all three variables. A failure leaves the cache unloaded, so the next plain call
// tries again, whereas after a success plain calls return the cached policy.
TEST_F(BootPolicyTest, PolicyLoadsOnceAndRetriesAfterFailure) {
  Set(u"KZ_UefiBootOrder", OrderTable({1, {1}, {4}, 1, {0}}), kKz);
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  EXPECT_FALSE(LoadKzBootPolicy());  // no legacy table
  EXPECT_FALSE(KzBootPolicy.Loaded);
  Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
  ASSERT_TRUE(LoadKzBootPolicy());

  LoadOptionRecord r = Record(4, DiskPath());
  EXPECT_TRUE(IsDisabledInKzOrder(&r));
  // The cache is never re-read on its own, only on request.
  Set(u"KZ_UefiBootOrder", OrderTable({1, {1}, {4}, 1, {1}}), kKz);
  // With one variable gone a real load would fail, so the TRUE that follows can only come from the
  // cache, and option 4 keeps its old disabled verdict.
  V().Remove(u"KZ_BootOptions", kKz);
  EXPECT_TRUE(LoadKzBootPolicy());
  EXPECT_TRUE(IsDisabledInKzOrder(&r));
  EXPECT_FALSE(LoadKzBootPolicy(TRUE));  // KZ_BootOptions is gone now
  // A forced reload that fails also drops the old policy: the earlier verdict on option 4 is not
  // kept as a fallback.
  EXPECT_FALSE(IsDisabledInKzOrder(&r));
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  EXPECT_TRUE(LoadKzBootPolicy(TRUE));
  EXPECT_FALSE(IsDisabledInKzOrder(&r));
  FreeLoadOption(&r);
}

// Attribute 0x101 is an active option in the application category, which passes with its source
// switched off but not when its own entry is disabled. The rows with CD and USB settings of 0 and
// 1 show that each device type is judged by its own setting alone.
TEST_F(BootPolicyTest, AdmissionRules) {
  Bytes usbDisk = PathOf({PciRoot(), Pci(0x14, 0), Usb(2), HardDrive(1, 1)});
  Bytes cd = PathOf({PciRoot(), Pci(0x1F, 2), Sata(1)});
  struct Case {
    const char *Name;
    UINTN Number;
    Bytes Path;
    uint32_t Flags;
    UINT32 Attributes;
    Bytes Optional;
    uint8_t Cdrom, Usb, UefiSource, LegacySource;
    BOOLEAN Want;
  } cases[] = {
      {"fixed disk, not listed", 9, DiskPath(), kFixed, 1, {}, 1, 1, 1, 1, TRUE},
      {"listed and enabled", 4, DiskPath(), kFixed, 1, {}, 1, 1, 1, 1, TRUE},
      {"listed and disabled", 5, DiskPath(), kFixed, 1, {}, 1, 1, 1, 1, FALSE},
      {"disabled even as an application", 5, DiskPath(), 0, 0x101, {}, 1, 1, 1, 1, FALSE},
      {"UEFI source off", 9, DiskPath(), kFixed, 1, {}, 1, 1, 0, 1, FALSE},
      {"UEFI source off, application", 9, DiskPath(), kFixed, 0x101, {}, 1, 1, 0, 1, TRUE},
      {"USB fixed disk with USB boot off", 9, usbDisk, kFixed, 1, {}, 1, 0, 1, 1, FALSE},
      {"USB fixed disk with USB boot on", 9, usbDisk, kFixed, 1, {}, 0, 1, 1, 1, TRUE},
      {"removable CD with CD boot off", 9, cd, kRemovable, 1, {}, 0, 1, 1, 1, FALSE},
      {"removable CD with CD boot on", 9, cd, kRemovable, 1, {}, 1, 0, 1, 1, TRUE},
      {"removable network option", 9, NetPath(), kRemovable, 1, {}, 0, 0, 1, 1, TRUE},
      {"removable legacy embedded network", 9, PathOf({Bbs(6)}), kRemovable, 1, {}, 0, 0, 1, 1, TRUE},
      {"removable legacy floppy", 9, PathOf({Bbs(1)}), kRemovable, 1, {}, 0, 0, 1, 1, FALSE},
      {"legacy USB", 9, PathOf({Bbs(5)}), 0, 1, U16Array({19}), 1, 0, 1, 1, FALSE},
      {"legacy source off", 9, PathOf({Bbs(2)}), 0, 1, {}, 1, 1, 1, 0, FALSE},
      {"legacy entry disabled", 7, PathOf({Bbs(2)}), 0, 1, {}, 1, 1, 1, 1, FALSE},
      {"legacy option 4 is not the UEFI entry", 4, PathOf({Bbs(2)}), 0, 1, {}, 1, 1, 1, 1, TRUE},
      {"barred", 9, DiskPath(), kFixed | KZ_OPTION_FLAG_BARRED, 1, {}, 1, 1, 1, 1, FALSE},
      {"class 0 is admitted", 9, DiskPath(), 0, 1, {}, 0, 0, 1, 1, TRUE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    StandardPolicy(c.Cdrom, c.Usb, c.UefiSource, c.LegacySource);
    // Each row rewrites the variables, and without the forced reload every row after the first
    // would be judged by the first row's policy.
    ASSERT_TRUE(LoadKzBootPolicy(TRUE));
    LoadOptionRecord r = Record(c.Number, c.Path, u"D", c.Optional, c.Attributes, LoadOptionTypeBoot, c.Flags);
    EXPECT_EQ(IsBootOptionAllowed(&r), c.Want);
    FreeLoadOption(&r);
  }
  // The barred bit counts only with the signature.
  StandardPolicy();
  ASSERT_TRUE(LoadKzBootPolicy(TRUE));
  LoadOptionRecord r = Record(9, DiskPath(), u"D", {}, 1, LoadOptionTypeBoot, KZ_OPTION_FLAG_BARRED);
  // With the signature cleared the barred flag is ignored. What is left is an unlisted UEFI option
  // of class 0, which is admitted.
  r.Signature = 0;
  EXPECT_TRUE(IsBootOptionAllowed(&r));
  FreeLoadOption(&r);
}

// The ordinary option is refused although no table disables it, so the refusal comes from the
// missing policy and not from an entry.
TEST_F(BootPolicyTest, WithoutMakerVariablesOnlyApplicationsPass) {
  LoadOptionRecord boot = Record(1, DiskPath(), u"D", {}, 1, LoadOptionTypeBoot, 2u << 3);
  LoadOptionRecord app = Record(2, DiskPath(), u"Setup", {}, 0x101);
  LoadOptionRecord usbApp = Record(3, PathOf({UsbClass()}), u"Tool", {}, 0x101);
  EXPECT_FALSE(IsBootOptionAllowed(&boot));
  EXPECT_TRUE(IsBootOptionAllowed(&app));
  EXPECT_FALSE(IsBootOptionAllowed(&usbApp));  // USB needs the setting even for applications
  EXPECT_FALSE(IsDisabledInKzOrder(&boot));
  FreeLoadOption(&boot);
  FreeLoadOption(&app);
  FreeLoadOption(&usbApp);
}

// Short or lying tables are outside input: missing bytes read as 0, Count stops at 25.
TEST_F(BootPolicyTest, DamagedTablesStayWithinTheirBytes) {
  // The count claims 65535 entries while the table holds 25. Option 4 replaces 0x118 in the last
  // slot, index 24, and is disabled there, so finding it proves that the walk reaches the final
  // entry, and the unlisted 0x200 proves that it stops after it.
  OrderTableFields last{0xFFFF, {}, {}, 1, {}};
  for (int i = 0; i < 25; ++i) last.Numbers.push_back(0x100 + i), last.Enabled.push_back(1);
  last.Numbers[24] = 4;
  last.Enabled[24] = 0;
  struct Case {
    const char *Name;
    Bytes Uefi;
    Bytes Options;
    UINTN Number;
    BOOLEAN WantDisabled, WantAllowed;
  } cases[] = {
      {"count beyond 25, entry 24 disabled", OrderTable(last), Bytes{1, 0, 0, 0, 1, 1}, 4, TRUE, FALSE},
      {"count beyond 25, not listed", OrderTable(last), Bytes{1, 0, 0, 0, 1, 1}, 0x200, FALSE, TRUE},
      {"table of three bytes", Bytes{25, 0, 1}, Bytes{1, 0, 0, 0, 1, 1}, 0, FALSE, FALSE},
      {"table cut before EntryEnabled",
       [] {
         Bytes b = OrderTable({1, {1}, {4}, 1, {1}});
         // The cut falls just before the enabled flags, so the stored 1 for option 4 is lost. It
         // reads as 0, and the option becomes disabled rather than enabled.
         b.resize(78);
         return b;
       }(),
       Bytes{1, 0, 0, 0, 1, 1}, 4, TRUE, FALSE},
      {"settings of one byte, USB option", OrderTable({0, {}, {}, 1, {}}), Bytes{1}, 9, FALSE, FALSE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Set(u"KZ_UefiBootOrder", c.Uefi, kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_BootOptions", c.Options, kKz);
    ASSERT_TRUE(LoadKzBootPolicy(TRUE));
    // The one-byte settings row needs a USB option to show its effect: byte 5 is missing, reads as
    // 0 and turns USB boot off. A fixed disk would pass there and prove nothing.
    Bytes path = c.Options.size() == 1 ? PathOf({UsbClass()}) : DiskPath();
    LoadOptionRecord r = Record(c.Number, path, u"D", {}, 1, LoadOptionTypeBoot, 2u << 3);
    EXPECT_EQ(IsDisabledInKzOrder(&r), c.WantDisabled);
    EXPECT_EQ(IsBootOptionAllowed(&r), c.WantAllowed);
    FreeLoadOption(&r);
  }
}

}  // namespace
