/*
 * Checks the routines that turn a boot device handle into a readable text, first each strategy by
 * itself and then the chain that tries them in order. The tests are driven by tables: a row builds
 * a device path, gets a handle for it, installs fake protocols there and compares the resulting
 * text. Fakes are filled per row, so a row's data decides which strategy can answer. The expected
 * text <null> marks rows where a strategy has nothing to say, which is what lets the chain move on
 * to the next one.
 */
#include "TestBootDeviceFixture.h"

using namespace bol2test;

// The Kit's entry glue wants a module; these tests call the library directly.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

// The rows pin an uneven rule: a leading run of blanks vanishes, while an inner or trailing run
// shrinks to one blank. So " a " becomes "a ", and the descriptions tested below may end in a
// blank.
TEST(CollapseSpaces, Table) {
  struct Case {
    std::u16string In, Out;
  } cases[] = {
      {u"", u""},         {u"   ", u""},           {u"a", u"a"},
      {u" a ", u"a "},    {u"a  b   c", u"a b c"}, {u"  USB  Flash  Disk ", u"USB Flash Disk "},
      {u"x\tY", u"x\tY"},  // only blanks collapse
  };
  for (auto &c : cases) {
    std::u16string s = c.In;
    CollapseSpaces(s.data());
    // The string is shortened in place but s keeps its old size, so the result is read again up to
    // its terminator.
    EXPECT_EQ(std::u16string(s.c_str()), c.Out) << kzhost::Narrow(c.In);
  }
  // Null must be accepted without a crash.
  CollapseSpaces(nullptr);
}

class Description : public DeviceTest {};

TEST_F(Description, ByDeviceTypeTable) {
  // None installs no Block I/O at all, which differs from Fixed. The same SATA path gives
  // "DVD/CDROM", "Hard Drive" or "Misc Device" depending on this value alone.
  enum Blk { None, Fixed, Removable };
  struct Case {
    Bytes Path;
    Blk Block;
    std::u16string Text;
  } cases[] = {
      {Dp().Root().Pci(0x1F, 2).Sata(0).End(), Removable, u"DVD/CDROM"},
      {Dp().Root().Pci(0x1F, 2).Sata(0).End(), Fixed, u"Hard Drive"},
      {Dp().Root().Pci(0x1F, 2).Sata(0).End(), None, u"Misc Device"},
      {Dp().Root().Pci(0x1F, 2).Sata(0).Lun().End(), Fixed, u"Hard Drive"},
      {Dp().Root().Pci(0x1F, 2).Node(3, 1, {0, 0, 0, 0}).End(), Removable, u"DVD/CDROM"},
      // A partition below the SATA port: the SATA node is not last, nothing else applies.
      {Dp().Root().Pci(0x1F, 2).Sata(0).Hd(1, SIGNATURE_TYPE_MBR, 1).End(), Fixed, u"Misc Device"},
      {Dp().Root().Pci(0x19, 0).Mac().Ipv4().End(), None, u"IPV4 Network"},
      {Dp().Root().Pci(0x19, 0).Mac().Node(3, 13, Bytes(56, 0)).End(), None, u"IPV6 Network"},
      {Dp().Root().Pci(0x19, 0).Mac().Node(3, 24, {'h', 't'}).End(), None, u"Http"},
      {Dp().Root().Pci(0x19, 0).Mac().End(), None, u"Misc Device"},
      {Dp().Root().Pci(0x14, 0).Usb(1).End(), Removable, u"USB Device"},
      {Dp().Root().Pci(0x14, 0).Usb(1).Usb(3).End(), Removable, u"USB Device"},
      {Dp().Root().Pci(0x10, 0).Node(3, 2, {0, 0, 0, 0}).End(), Fixed, u"SCSI Device"},
      {Dp().Root().Pci(0x1D, 0).Node(3, 23, Bytes(12, 0)).End(), Fixed, u"Misc Device"},
      {Dp().Root().Pci(0x1D, 0).Ctrl().End(), Removable, u"Removable Disk"},
      {Dp().Root().Pci(0x1D, 0).Ctrl().End(), Fixed, u"Hard Drive"},
      {Dp().Root().Pci(0x1D, 0).Ctrl().End(), None, u"Misc Device"},
      {Dp().Root().Node(2, 1, {0xD0, 0x41, 0x04, 0x06, 0, 0, 0, 0}).End(), None, u"Floppy"},
      {Dp().Root().Node(4, 3, Bytes(16, 0)).End(), None, u"Misc Device"},
  };
  for (auto &c : cases) {
    EFI_HANDLE h = Handle(c.Path);
    if (c.Block != None)
      Install(h, ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &Keep<FakeBlockIo>(c.Block == Removable)->Protocol);
    EXPECT_EQ(Take(DescribeByDeviceType(h)), c.Text) << kzhost::DevicePathToText(AsPath(c.Path));
  }
  // A handle without a device path still gets a text.
  EFI_HANDLE bare = Install(nullptr, kzhost::ParseGuid("11111111-2222-3333-4444-555555555555"), nullptr);
  EXPECT_EQ(Take(DescribeByDeviceType(bare)), u"Misc Device");
}

TEST_F(Description, UsbStringsTable) {
  struct Case {
    // A null entry leaves its index without a string, while u"" stores an empty one. Both must end
    // in no text when nothing else is present.
    const char16_t *Manufacturer, *Product, *Serial;
    std::u16string Text;
  } cases[] = {
      {u"  USB ", u"Flash  Disk", nullptr, u"USB Flash Disk "},
      {u"Kingston", u"DataTraveler", u"0019E06B", u"Kingston DataTraveler 0019E06B"},
      {nullptr, u"Stick", nullptr, u"Stick "},
      {nullptr, nullptr, nullptr, u"<null>"},
      {u"", u"", u"", u"<null>"},
  };
  // A new port per row gives each device its own path, so a partition's path leads to the device
  // of its own row.
  uint8_t port = 1;
  for (auto &c : cases) {
    Dp usb = Dp().Root().Pci(0x14, 0).Usb(port++);
    auto *io = Keep<FakeUsbIo>();
    // The indexes are set even when a row has no string for them, so a missing string shows up at
    // lookup, not as a zero index.
    io->Device.StrManufacturer = 1;
    io->Device.StrProduct = 2;
    io->Device.StrSerialNumber = 3;
    if (c.Manufacturer) io->Strings[{0x0409, 1}] = c.Manufacturer;
    if (c.Product) io->Strings[{0x0409, 2}] = c.Product;
    if (c.Serial) io->Strings[{0x0409, 3}] = c.Serial;
    Install(Handle(usb.End()), ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &io->Protocol);
    // The described handle is a partition below the device.
    EFI_HANDLE part = Handle(Dp(usb).Hd(1, SIGNATURE_TYPE_MBR, 7).End());
    EXPECT_EQ(Take(DescribeUsbDevice(part)), c.Text);
  }
  EXPECT_EQ(Take(DescribeUsbDevice(Handle(Dp().Root().Pci(0x1F, 2).Sata(0).End()))), u"<null>");
}

// Builds identify data with the model at byte 54, 40 characters padded with blanks, longer names
// being cut. The two bytes of each 16-bit word are swapped, so "Disk" is stored as "iDks". The
// reader has to swap them back.
Bytes AtaIdentify(const std::string &model) {
  Bytes id(512, 0);
  std::string padded = model;
  padded.resize(40, ' ');
  for (size_t i = 0; i < 40; i += 2) {
    id[54 + i] = uint8_t(padded[i + 1]);
    id[54 + i + 1] = uint8_t(padded[i]);
  }
  return id;
}

// Puts the vendor at byte 8 and the product at byte 16, leaving zeros elsewhere. A vendor over 8
// bytes would be overwritten by the product, and a product over 80 bytes would run past the
// buffer. Zero fill ends a short field, hence "AB XY" without the trailing blank that the padded
// SEAGATE row keeps.
Bytes ScsiInquiry(const Bytes &vendor, const Bytes &product) {
  Bytes q(96, 0);
  std::copy(vendor.begin(), vendor.end(), q.begin() + 8);
  std::copy(product.begin(), product.end(), q.begin() + 16);
  return q;
}

Bytes Ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST_F(Description, AtaAndScsiTable) {
  struct Case {
    // The interface GUID decides which data is used: AHCI and IDE read Identify, SCSI reads
    // Inquiry. The NVMe row fills both, so reading either by mistake would give a text instead of
    // none.
    EFI_GUID Interface;
    Bytes Identify, Inquiry;
    std::u16string Text;
  } cases[] = {
      {gEfiDiskInfoAhciInterfaceGuid, AtaIdentify("HL-DT-ST DVDRAM  GUD0N"), {}, u"HL-DT-ST DVDRAM GUD0N "},
      {gEfiDiskInfoIdeInterfaceGuid, AtaIdentify("  Samsung SSD 860"), {}, u"Samsung SSD 860 "},
      // High bytes above 0x7F widen without sign extension.
      {gEfiDiskInfoAhciInterfaceGuid, AtaIdentify("Disk\xE9"), {}, u"Disk\u00E9 "},
      {gEfiDiskInfoAhciInterfaceGuid, {}, {}, u"<null>"},
      {gEfiDiskInfoScsiInterfaceGuid,
       {},
       ScsiInquiry(Ascii("SEAGATE "), Ascii("ST9146803SS     ")),
       u"SEAGATE ST9146803SS "},
      {gEfiDiskInfoScsiInterfaceGuid, {}, ScsiInquiry(Ascii("AB"), Ascii("XY")), u"AB XY"},
      {gEfiDiskInfoScsiInterfaceGuid, {}, {}, u"<null>"},
      {gEfiDiskInfoNvmeInterfaceGuid, AtaIdentify("Nope"), ScsiInquiry(Ascii("NO"), Ascii("NO")), u"<null>"},
  };
  for (auto &c : cases) {
    auto *di = Keep<FakeDiskInfo>(c.Interface);
    di->Identify = c.Identify;
    di->Inquiry = c.Inquiry;
    EFI_HANDLE h = Install(Handle(Dp().Root().Pci(0x1F, 2).Sata(0).End()),
                           ProtocolGuidOf<EFI_DISK_INFO_PROTOCOL>::Value, &di->Protocol);
    EXPECT_EQ(Take(DescribeAtaOrScsiDisk(h)), c.Text) << kzhost::Narrow(c.Text);
  }
  EXPECT_EQ(Take(DescribeAtaOrScsiDisk(Handle(Dp().Root().End()))), u"<null>");
}

struct FakeComponentName {
  // Must stay the first member, because the callback casts the protocol pointer back to the whole
  // struct.
  EFI_COMPONENT_NAME2_PROTOCOL Protocol{};
  std::u16string Name;
  std::string Asked;
  EFI_HANDLE Controller = nullptr, Child = nullptr;
  char Languages[8] = "en;fr";
  FakeComponentName() {
    // Points into this object, so a copied or moved fake would still refer to the old one's
    // buffer.
    Protocol.SupportedLanguages = Languages;
    // A lambda used as a plain function pointer can't capture, so it reaches its state through
    // This. It hands out a pointer into Name, not a copy.
    Protocol.GetControllerName = [](EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE c, EFI_HANDLE child,
                                    const CHAR8 *lang, CHAR16 **out) EFIAPI -> EFI_STATUS {
      auto *self = reinterpret_cast<FakeComponentName *>(This);
      // Recorded before the check, so the test can see the requested language even when the call
      // is refused.
      self->Asked = lang;
      // Answers only for the exact controller and child pair and for "en" alone; passing on the
      // whole list "en;fr" would be refused.
      if (c != self->Controller || child != self->Child || self->Asked != "en") return EFI_UNSUPPORTED;
      *out = self->Name.data();
      return EFI_SUCCESS;
    };
  }
};

// The controller name arrives as serial, dash, model, and the expected text puts the model first
// without its padding. The first row expects 19 characters of the serial. A name without a dash
// gives no text.
TEST_F(Description, NvmeControllerNameTable) {
  std::u16string serial = u"S4EWNX0R123456789012";  // 20 characters
  std::u16string model = u"Samsung SSD 970 EVO Plus 1TB";
  // Pads the 28-character model with 12 blanks, so the first row proves that padding before "-1"
  // is dropped.
  model.resize(40, u' ');
  struct Case {
    std::u16string Name;
    std::u16string Text;
  } cases[] = {
      {serial + u"-" + model + u"-1", u"Samsung SSD 970 EVO Plus 1TB-S4EWNX0R12345678901"},
      {u"SHORT   -Model  ", u"Model-SHORT   -Model"},
      {u"NoDashAnywhere", u"<null>"},
  };
  for (auto &c : cases) {
    Bytes controllerPath = Dp().Root().Pci(0x1D, 0).End();
    EFI_HANDLE controller = Handle(controllerPath);
    // Only the address matters, as a non-null interface to install and open.
    static int pciIo;
    Install(controller, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &pciIo);
    auto *names = Keep<FakeComponentName>();
    EFI_HANDLE driver = Install(nullptr, ProtocolGuidOf<EFI_COMPONENT_NAME2_PROTOCOL>::Value, &names->Protocol);
    VOID *iface = nullptr;
    // Opening BY_DRIVER records this driver as the one managing the controller, which ties the
    // controller to the handle that carries the component name.
    ASSERT_EQ(gBS->OpenProtocol(controller, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &iface, driver, controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    auto *di = Keep<FakeDiskInfo>(gEfiDiskInfoNvmeInterfaceGuid);
    EFI_HANDLE ns = Install(Handle(Dp().Root().Pci(0x1D, 0).Node(3, 23, Bytes(12, 0)).End()),
                            ProtocolGuidOf<EFI_DISK_INFO_PROTOCOL>::Value, &di->Protocol);
    // The fake compares against these handles, so they must be set before the description is
    // requested.
    names->Controller = controller;
    names->Child = ns;
    names->Name = c.Name;
    EXPECT_EQ(Take(DescribeNvmeDisk(ns)), c.Text);
    EXPECT_EQ(names->Asked, "en");
    // Close comes before uninstall, since an interface still held by a driver can't simply be
    // removed. Every row reuses the same controller path, so nothing of this row's PCI I/O should
    // remain for the next.
    gBS->CloseProtocol(controller, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, driver, controller);
    gBS->UninstallProtocolInterface(controller, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &pciIo);
  }
}

TEST_F(Description, ChainTakesTheFirstTextInOrder) {
  // The rows below depend on this order, so a mismatch stops the test here.
  ASSERT_EQ(KzBootDescriptionChain[0], &DescribeUsbDevice);
  ASSERT_EQ(KzBootDescriptionChain[1], &DescribeAtaOrScsiDisk);
  ASSERT_EQ(KzBootDescriptionChain[2], &DescribeNvmeDisk);
  ASSERT_EQ(KzBootDescriptionChain[3], &DescribeByPlatformProtocol);
  ASSERT_EQ(KzBootDescriptionChain[4], &DescribeByDeviceType);

  // The installed interface is the text itself, not a struct pointing to it.
  static const char16_t kPlatform[] = u"Internal Recovery Drive";
  struct Case {
    // Each row takes away the earliest remaining source, so the next one in the chain has to
    // answer. With all three off, the USB node in the path still gives "USB Device".
    bool Usb, Ata, Platform;
    std::u16string Text;
  } cases[] = {
      {true, true, true, u"SanDisk Cruzer "},
      {false, true, true, u"WDC WD10EZEX "},
      {false, false, true, u"Internal Recovery Drive"},
      {false, false, false, u"USB Device"},
  };
  uint8_t port = 1;
  for (auto &c : cases) {
    Dp usb = Dp().Root().Pci(0x14, 0).Usb(port++);
    auto *io = Keep<FakeUsbIo>();
    io->Device.StrManufacturer = 1;
    io->Device.StrProduct = 2;
    // USB I/O is installed in every row; without strings the USB strategy yields nothing and the
    // chain goes on.
    if (c.Usb) {
      io->Strings[{0x0409, 1}] = u"SanDisk";
      io->Strings[{0x0409, 2}] = u"Cruzer";
    }
    EFI_HANDLE h = Install(Handle(usb.End()), ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &io->Protocol);
    if (c.Ata) {
      auto *di = Keep<FakeDiskInfo>(gEfiDiskInfoAhciInterfaceGuid);
      di->Identify = AtaIdentify("WDC WD10EZEX");
      Install(h, ProtocolGuidOf<EFI_DISK_INFO_PROTOCOL>::Value, &di->Protocol);
    }
    if (c.Platform) Install(h, kKzBootDescriptionProtocolGuid, const_cast<char16_t *>(kPlatform));
    EXPECT_EQ(Take(DescribeBootDevice(h)), c.Text);
  }
}

}  // namespace
