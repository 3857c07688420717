// Simulated devices (file systems, graphics, PCI, USB, disk info, storage security, console
// toggles), ConnectController over registered drivers, extra firmware-volume files, and the
// module registry across machines.
#include <gtest/gtest.h>

#include <cstring>

#include "HostModel.h"
#include "Kz/ModuleGuids.h"
#include "Uefi/BlockIo.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleFileSystem.h"

using namespace kzhost;

namespace {

// Finds an interface by the GUID tied to its type, so the cast can't disagree with the GUID asked
// for.
template <typename T> T *Proto(Machine &m, EFI_HANDLE h) {
  return static_cast<T *>(m.GetProtocol(h, ProtocolGuidOf<T>::Value));
}
template <typename T> T *Proto(Machine &m, const DeviceRef &d) { return Proto<T>(m, d->Handle()); }
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Sfs(Machine &m, const DeviceRef &d) {
  return Proto<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(m, d);
}

// Faults the test expects, each containing one of the texts, and no others.
void ExpectFaults(Machine &m, std::vector<std::string> texts) {
  // Order matters, as fault i must contain text i. The size is asserted first so that the loop
  // can't index past either list; a failed assert leaves this helper but not the calling test.
  auto f = m.TakeFaults();
  ASSERT_EQ(f.size(), texts.size()) << (f.empty() ? std::string("no faults") : f[0]);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_NE(f[i].find(texts[i]), std::string::npos) << f[i];
}

// A second machine in the same process must not see the first one's file systems.
TEST(HostDevices, FileSystemsOfAnEarlierMachineAreForgotten) {
  // The same path and file each round: handles surviving from an earlier machine would upset the
  // open counts of 2 and 0 below.
  for (int round = 0; round < 3; ++round) {
    Machine m;
    auto fs = m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", {{u"\\A.TXT", {1, 2, 3}}});
    EFI_FILE_PROTOCOL *root = nullptr, *f = nullptr;
    ASSERT_EQ(Sfs(m, fs)->OpenVolume(Sfs(m, fs), &root), EFI_SUCCESS);
    // Stored as A.TXT and opened as a.txt, so name lookup ignores case.
    ASSERT_EQ(root->Open(root, &f, u"a.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    EXPECT_EQ(OpenFileCount(*fs), 2u);
    uint8_t buf[8];
    UINTN n = sizeof buf;
    EXPECT_EQ(f->Read(f, &n, buf), EFI_SUCCESS);
    // The size goes in as the room available (8) and comes back as the bytes read (3).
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
    // A null buffer asks just for the size, type and attributes, which is enough to show that the
    // file exists with the right type.
    EXPECT_EQ(fv->ReadFile(fv, &c.Guid, nullptr, &size, &type, &attrs, &auth), EFI_SUCCESS) << GuidText(c.Guid);
    EXPECT_EQ(type, c.Type) << GuidText(c.Guid);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- writable file system

EFI_FILE_PROTOCOL *Root(Machine &m, const DeviceRef &d) {
  EFI_FILE_PROTOCOL *r = nullptr;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in a
  // function that returns one. On failure the caller gets null.
  EXPECT_EQ(Sfs(m, d)->OpenVolume(Sfs(m, d), &r), EFI_SUCCESS);
  return r;
}
constexpr UINT64 kRw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// UEFI accepts three open modes: read, read with write, and read with write and create. These
// constants are the last two.
constexpr UINT64 kRwc = kRw | EFI_FILE_MODE_CREATE;

// Returns the record cut to the size the driver reports. The 512 bytes leave 432 for the name
// after the 80-byte fixed part, ample for the names used here.
Bytes InfoOf(EFI_FILE_PROTOCOL *f) {
  Bytes b(512);
  UINTN n = b.size();
  EXPECT_EQ(f->GetInfo(f, &gEfiFileInfoGuid, &n, b.data()), EFI_SUCCESS);
  b.resize(n);
  return b;
}

TEST(HostFileSystem, CreateWriteRenameResizeDelete) {
  Machine m;
  auto fs = m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", {{u"\\EFI\\OLD.TXT", {9}}});
  // Volumes refuse writes unless this is set, as the next test shows.
  fs->Writable = true;
  EFI_FILE_PROTOCOL *root = Root(m, fs), *dir = nullptr, *f = nullptr;
  ASSERT_EQ(root->Open(root, &dir, u"\\Logs", kRwc, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(dir->Open(dir, &f, u"Boot.log", kRwc, 0), EFI_SUCCESS);
  EXPECT_EQ(fs->Files.count(u"\\Logs\\Boot.log"), 1u) << "created with the caller's case";
  uint8_t data[] = {1, 2, 3, 4};
  UINTN n = 4;
  EXPECT_EQ(f->Write(f, &n, data), EFI_SUCCESS);
  // The file holds 4 bytes, so writing at 6 leaves offsets 4 and 5 to be filled and makes the file
  // 7 bytes long.
  EXPECT_EQ(f->SetPosition(f, 6), EFI_SUCCESS);
  // Write takes its count by pointer and may change it, so it is set anew for each call.
  n = 1;
  EXPECT_EQ(f->Write(f, &n, data), EFI_SUCCESS);
  EXPECT_EQ(fs->Files[u"\\Logs\\Boot.log"], (Bytes{1, 2, 3, 4, 0, 0, 1})) << "a gap past the end reads as zeros";
  EXPECT_EQ(f->Flush(f), EFI_SUCCESS);
  EXPECT_EQ(fs->WriteCalls, 2u);
  EXPECT_EQ(fs->Flushes, 1u);

  // SetInfo: a new name in the same folder and a shorter size.
  Bytes info = InfoOf(f);
  auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
  fi->FileSize = 2;
  // Cuts the old name off at the end of the fixed part, so the new name can be appended in its
  // place.
  info.resize(SIZE_OF_EFI_FILE_INFO);
  Bytes name = Utf16Bytes(u"Last.log");
  info.insert(info.end(), name.begin(), name.end());
  // Cast afresh from data(), since the insert may have moved the vector's memory and left fi
  // dangling.
  reinterpret_cast<EFI_FILE_INFO *>(info.data())->Size = info.size();
  EXPECT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, info.size(), info.data()), EFI_SUCCESS);
  EXPECT_EQ(fs->Files.count(u"\\Logs\\Boot.log"), 0u);
  EXPECT_EQ(fs->Files[u"\\Logs\\Last.log"], (Bytes{1, 2}));
  // One byte less than the fixed part can't be a file record, and is refused by size before the
  // contents matter.
  EXPECT_EQ(f->SetInfo(f, &gEfiFileInfoGuid, SIZE_OF_EFI_FILE_INFO - 1, info.data()), EFI_BAD_BUFFER_SIZE);

  // A folder with something in it stays; the delete closes the handle either way.
  EXPECT_EQ(dir->Delete(dir), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(f->Delete(f), EFI_SUCCESS);
  EXPECT_EQ(fs->Files.count(u"\\Logs\\Last.log"), 0u);
  // Holds one entry, so the folder delete that failed above left no record. Names are logged in
  // upper case without the leading backslash.
  EXPECT_EQ(fs->Deleted, std::vector<std::u16string>{u"LOGS\\LAST.LOG"});
  // The refused delete closed the old handle, so the folder needs a new one.
  ASSERT_EQ(root->Open(root, &dir, u"LOGS", kRw, 0), EFI_SUCCESS) << "the empty folder is still there";
  EXPECT_EQ(dir->Delete(dir), EFI_SUCCESS);
  EXPECT_EQ(root->Open(root, &dir, u"LOGS", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(root->Open(root, &f, u"\\NoSuch\\x.txt", kRwc, 0), EFI_NOT_FOUND) << "parent must exist";
  root->Close(root);
  // Just the root was closed by hand; the successful and refused deletes released the other
  // handles.
  EXPECT_EQ(OpenFileCount(*fs), 0u);
}

TEST(HostFileSystem, WritesAreRefusedWhereTheyMustBe) {
  Machine m;
  auto ro = m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", {{u"\\A.TXT", {1}}});
  auto rw =
      m.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", {{u"\\A.TXT", {1}}, {u"\\LOCKED.TXT", {2}}});
  rw->Writable = true;
  // Keys here have no leading backslash, unlike the keys of Files.
  rw->Attributes[u"LOCKED.TXT"] = EFI_FILE_READ_ONLY;
  EFI_FILE_PROTOCOL *r = Root(m, ro), *w = Root(m, rw), *f = nullptr;
  // A volume that can't be written answers EFI_WRITE_PROTECTED, while a read-only file on a
  // writable volume answers EFI_ACCESS_DENIED.
  EXPECT_EQ(r->Open(r, &f, u"A.TXT", kRw, 0), EFI_WRITE_PROTECTED);
  EXPECT_EQ(r->Open(r, &f, u"B.TXT", kRwc, 0), EFI_WRITE_PROTECTED);
  EXPECT_EQ(w->Open(w, &f, u"LOCKED.TXT", kRw, 0), EFI_ACCESS_DENIED);
  // Volume and file both allow writing here, so the refusals that follow come from the handle's
  // read mode alone.
  ASSERT_EQ(w->Open(w, &f, u"A.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  UINTN n = 1;
  uint8_t b = 7;
  EXPECT_EQ(f->Write(f, &n, &b), EFI_ACCESS_DENIED);
  EXPECT_EQ(f->Flush(f), EFI_ACCESS_DENIED);
  // The handle is closed even though the file stays, which is why no Close follows.
  EXPECT_EQ(f->Delete(f), EFI_WARN_DELETE_FAILURE) << "opened read-only";
  EXPECT_EQ(rw->Files[u"\\A.TXT"], Bytes{1});
  // A refused write is an ordinary answer, not a fault; the misuse below is what gets recorded.
  ExpectFaults(m, {});

  // Misuse: an open mode that is no valid combination, and a handle used after Close.
  EXPECT_EQ(w->Open(w, &f, u"A.TXT", EFI_FILE_MODE_WRITE, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ(w->Open(w, &f, u"A.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  auto read = f->Read;  // the handle's memory goes with Close
  f->Close(f);
  n = 1;
  EXPECT_EQ(read(f, &n, &b), EFI_INVALID_PARAMETER);
  ExpectFaults(m, {"open mode", "File.Read on a file handle that is not open"});
  r->Close(r);
  w->Close(w);
}

// ---------------------------------------------------------------- graphics

TEST(HostGraphics, ModesQueriesSetModeAndBlt) {
  Machine m;
  // The last argument is the index of the start mode, here 1024x768.
  auto g = m.AddGraphics("PciRoot(0x0)/Pci(0x2,0x0)", {{800, 600}, {1024, 768}, {64, 32}}, 1);
  auto *gop = Proto<EFI_GRAPHICS_OUTPUT_PROTOCOL>(m, g);
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 3u);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof *info);
  EXPECT_EQ(info->VerticalResolution, 600u);
  EXPECT_EQ(m.LeakedPool("test").size(), 1u) << "the caller owns the answer";
  m.BootServices()->FreePool(info);
  // Index 3 is one past the last of three modes. A query calls that an invalid parameter, a mode
  // change calls it unsupported.
  EXPECT_EQ(gop->QueryMode(gop, 3, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 3), EFI_UNSUPPORTED);
  ASSERT_EQ(gop->SetMode(gop, 2), EFI_SUCCESS);
  EXPECT_EQ(g->ModeChanges, std::vector<UINT32>{2});
  // Four bytes a pixel: 64 * 32 * 4 = 8192.
  EXPECT_EQ(gop->Mode->FrameBufferSize, 64u * 32 * 4);

  // Pixels are stored blue, green, red, reserved, so the third byte makes this red, and Pixel
  // reports it as 0xFF0000.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red{0, 0, 0xFF, 0}, px[4]{};
  // Fills 4 by 2 pixels from (10,5), that is x 10 to 13 and y 5 to 6. (13,6) is thus the last red
  // pixel and (14,6) the first one outside.
  EXPECT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 10, 5, 4, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(g->Pixel(13, 6), 0xFF0000u);
  EXPECT_EQ(g->Pixel(14, 6), 0u);
  // Copies x 12 to 15 of row 6 into px: entries 0 and 1 fall inside the red block, entry 2 is x 14
  // and stays black.
  EXPECT_EQ(gop->Blt(gop, px, EfiBltVideoToBltBuffer, 12, 6, 0, 0, 4, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(px[1].Red, 0xFF);
  EXPECT_EQ(px[2].Red, 0);
  // 60 + 5 = 65, one more than the mode's width of 64.
  EXPECT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 60, 0, 5, 1, 0), EFI_INVALID_PARAMETER) << "off the right edge";
  EXPECT_EQ(gop->Blt(gop, nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);

  // Every power-on starts in the start mode again; the record of changes stays.
  m.PowerCycle();
  // Looked up again, since the pointer from before the power cycle may no longer be valid.
  gop = Proto<EFI_GRAPHICS_OUTPUT_PROTOCOL>(m, g);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  // Going back to the start mode is not logged as a change; the one entry is the SetMode call
  // above.
  EXPECT_EQ(g->ModeChanges.size(), 1u);
  m.ExpectNoLeaks();
}

// ---------------------------------------------------------------- PCI

TEST(HostPci, ConfigSpaceAttributesLocationAndMappings) {
  Machine m;
  Bytes cfg(64, 0);
  cfg[0] = 0x86, cfg[1] = 0x80, cfg[2] = 0x34, cfg[3] = 0x12;  // vendor 8086, device 1234
  cfg[0x0B] = PCI_CLASS_MASS_STORAGE;
  auto d = m.AddPciDevice("PciRoot(0x0)/Pci(0x17,0x0)", {0, 0x17, 0}, cfg);
  auto *pci = Proto<EFI_PCI_IO_PROTOCOL>(m, d);
  ASSERT_NE(pci, nullptr);
  UINT32 id = 0;
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 1, &id), EFI_SUCCESS);
  // Configuration space is little-endian, so bytes 86 80 34 12 read as 0x12348086.
  EXPECT_EQ(id, 0x12348086u);
  EXPECT_EQ(m.PciConfig32(0, 0x17, 0, 0), 0x12348086u) << "one register file with memory-mapped access";
  UINT16 w = 0xFFFF;
  // The write reports success but changes nothing. It is still logged, hence the one entry in
  // ConfigWrites below.
  EXPECT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint16, 0, 1, &w), EFI_SUCCESS);
  EXPECT_EQ(m.PciConfig32(0, 0x17, 0, 0), 0x12348086u) << "identification is read-only";
  UINT8 bytes[4] = {};
  // Reads offset 1 four times, so the last byte is 0x80 like the first. A plain 8-bit read would
  // have moved on to offset 4, which holds 0.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthFifoUint8, 1, 4, bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes[3], 0x80) << "FIFO reads one address";
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 254, 1, &id), EFI_UNSUPPORTED) << "unaligned";
  // Two 32-bit reads from 252 would end at 260, beyond the 256 bytes of configuration space,
  // though 252 itself is aligned.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 252, 2, &id), EFI_UNSUPPORTED) << "past the end";
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthMaximum, 0, 1, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(d->ConfigWrites.size(), 1u);

  UINT64 r = 0;
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable,
                            EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  // The low three bits are I/O, memory and bus master, so enabling the last two gives 2 + 4 = 6.
  EXPECT_EQ(m.PciConfig32(0, 0x17, 0, PCI_COMMAND_OFFSET) & 7, 6u) << "command register follows";
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, &r), EFI_SUCCESS);
  EXPECT_EQ(r, UINT64(EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER));
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  // This operation reports through the result pointer, so null is refused; Enable above takes null
  // because it returns nothing.
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationSupported, 0, nullptr), EFI_INVALID_PARAMETER);
  UINTN seg, bus, dev, fn;
  ASSERT_EQ(pci->GetLocation(pci, &seg, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(dev, 0x17u);
  // The location comes back in four outputs, and leaving out a single one, here the bus, fails the
  // call.
  EXPECT_EQ(pci->GetLocation(pci, &seg, nullptr, &dev, &fn), EFI_INVALID_PARAMETER);

  uint8_t host[16];
  UINTN len = sizeof host;
  EFI_PHYSICAL_ADDRESS da = 0;
  void *map = nullptr;
  ASSERT_EQ(pci->Map(pci, EfiPciIoOperationBusMasterRead, host, &len, &da, &map), EFI_SUCCESS);
  EXPECT_EQ(d->OpenMappings(), 1u);
  EXPECT_EQ(pci->Unmap(pci, map), EFI_SUCCESS);
  // The mapping ended with the first Unmap. A second one returns an error and is also recorded as
  // a fault.
  EXPECT_EQ(pci->Unmap(pci, map), EFI_INVALID_PARAMETER);
  ExpectFaults(m, {"Unmap of a mapping that is not live"});
}

// ---------------------------------------------------------------- USB

TEST(HostUsb, DescriptorsStringsLanguagesAndPortReset) {
  Machine m;
  // Length is left at zero here; the device fills it in, as the check on got.Length shows.
  EFI_USB_DEVICE_DESCRIPTOR dd{};
  dd.IdVendor = 0x0781;
  dd.IdProduct = 0x5567;
  dd.StrProduct = 2;
  EFI_USB_INTERFACE_DESCRIPTOR id{};
  id.InterfaceClass = USB_MASS_STORE_CLASS;
  auto u = m.AddUsbDevice("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)", dd, id);
  // The list and the texts are separate: German is listed, but the string set next is found under
  // US English alone.
  u->Languages = {0x0407, USB_LANG_ID_ENGLISH_US};
  u->SetString(2, u"Cruzer Blade");
  auto *usb = Proto<EFI_USB_IO_PROTOCOL>(m, u);
  ASSERT_NE(usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR got{};
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &got), EFI_SUCCESS);
  EXPECT_EQ(got.IdVendor, 0x0781);
  EXPECT_EQ(got.Length, sizeof got);
  EFI_USB_INTERFACE_DESCRIPTOR gi{};
  ASSERT_EQ(usb->UsbGetInterfaceDescriptor(usb, &gi), EFI_SUCCESS);
  EXPECT_EQ(gi.InterfaceClass, USB_MASS_STORE_CLASS);
  UINT16 *langs = nullptr, bytes = 0;
  ASSERT_EQ(usb->UsbGetSupportedLanguages(usb, &langs, &bytes), EFI_SUCCESS);
  // The length is in bytes: two language ids of two bytes each.
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(langs[1], USB_LANG_ID_ENGLISH_US);

  // A string is found only if its language is listed and has text for that index. Index 0 means no
  // string in USB descriptors, and index 3 was not set.
  struct Case {
    UINT16 Lang;
    UINT8 Index;
    EFI_STATUS Want;
  } cases[] = {
      {USB_LANG_ID_ENGLISH_US, 2, EFI_SUCCESS},
      {0x0407, 2, EFI_NOT_FOUND},  // listed, but no German text
      {0x040C, 2, EFI_NOT_FOUND},  // not a listed language
      {USB_LANG_ID_ENGLISH_US, 0, EFI_NOT_FOUND},
      {USB_LANG_ID_ENGLISH_US, 3, EFI_NOT_FOUND},
  };
  for (auto &c : cases) {
    CHAR16 *s = nullptr;
    EXPECT_EQ(usb->UsbGetStringDescriptor(usb, c.Lang, c.Index, &s), c.Want) << c.Lang << "/" << int(c.Index);
    if (s) {
      EXPECT_EQ(std::u16string(s), u"Cruzer Blade");
      // The caller owns the returned string, and the leak check at the end would report one that
      // was kept. The language table above is the driver's and is not freed.
      m.BootServices()->FreePool(s);
    }
  }
  EFI_USB_ENDPOINT_DESCRIPTOR ep{};
  // Index 0 is in range but this device has no endpoints, so nothing is found; 16 lies outside the
  // valid 0 to 15 and is a bad parameter.
  EXPECT_EQ(usb->UsbGetEndpointDescriptor(usb, 0, &ep), EFI_NOT_FOUND);
  EXPECT_EQ(usb->UsbGetEndpointDescriptor(usb, 16, &ep), EFI_INVALID_PARAMETER);
  EXPECT_EQ(usb->UsbPortReset(usb), EFI_SUCCESS);
  u->PortResetStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(usb->UsbPortReset(usb), EFI_DEVICE_ERROR);
  // The failed reset counts as well.
  EXPECT_EQ(u->PortResets, 2u);

  // A copy of the table is no live instance.
  EFI_USB_IO_PROTOCOL bogus = *usb;
  // Every function pointer in the copy works, so the refusal shows that This is compared with the
  // registered instance.
  EXPECT_EQ(bogus.UsbPortReset(&bogus), EFI_INVALID_PARAMETER);
  ExpectFaults(m, {"UsbIo.UsbPortReset with a This that is no live instance"});
  m.ExpectNoLeaks();
}

// ---------------------------------------------------------------- Disk Info and Storage Security

TEST(HostDiskInfo, EachInterfaceAnswersWithItsOwnData) {
  // The interface decides which call answers: Identify for IDE, AHCI and NVMe, Inquiry for USB and
  // SCSI, with EFI_NOT_FOUND from the other. WhichIde answers for IDE and AHCI alone.
  struct Case {
    DiskInterface Kind;
    EFI_GUID Guid;
    Bytes Data;
    EFI_STATUS Identify, Inquiry, WhichIde;
  } cases[] = {
      {DiskInterface::Ide, gEfiDiskInfoIdeInterfaceGuid, DiskInfoDevice::AtaIdentify("KZ IDE"), EFI_SUCCESS,
       EFI_NOT_FOUND, EFI_SUCCESS},
      {DiskInterface::Ahci, gEfiDiskInfoAhciInterfaceGuid, DiskInfoDevice::AtaIdentify("KZ SSD 512GB"), EFI_SUCCESS,
       EFI_NOT_FOUND, EFI_SUCCESS},
      {DiskInterface::Nvme, gEfiDiskInfoNvmeInterfaceGuid, DiskInfoDevice::NvmeIdentify("KZ NVMe"), EFI_SUCCESS,
       EFI_NOT_FOUND, EFI_UNSUPPORTED},
      {DiskInterface::Usb, gEfiDiskInfoUsbInterfaceGuid, DiskInfoDevice::ScsiInquiry("SanDisk", "Cruzer"),
       EFI_NOT_FOUND, EFI_SUCCESS, EFI_UNSUPPORTED},
      {DiskInterface::Scsi, gEfiDiskInfoScsiInterfaceGuid, DiskInfoDevice::ScsiInquiry("KZ", "Array"), EFI_NOT_FOUND,
       EFI_SUCCESS, EFI_UNSUPPORTED},
  };
  for (auto &c : cases) {
    Machine m;
    auto disk = m.AddBlockDevice("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)", Bytes(4096, 0));
    auto di = m.AddDiskInfo(disk, c.Kind, c.Data);
    EXPECT_EQ(di->Handle(), disk->Handle()) << "on the disk's own handle";
    auto *p = Proto<EFI_DISK_INFO_PROTOCOL>(m, disk);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Interface, c.Guid);
    Bytes buf(4096);
    UINT32 n = UINT32(buf.size());
    EXPECT_EQ(p->Identify(p, buf.data(), &n), c.Identify) << GuidText(c.Guid);
    if (c.Identify == EFI_SUCCESS) EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.Data);
    // Set back to the full buffer, since Identify may have changed it.
    n = UINT32(buf.size());
    EXPECT_EQ(p->Inquiry(p, buf.data(), &n), c.Inquiry) << GuidText(c.Guid);
    UINT32 ch, dv;
    EXPECT_EQ(p->WhichIde(p, &ch, &dv), c.WhichIde) << GuidText(c.Guid);
    // Too small for each kind's data. The call that works for this interface is used, and it must
    // hand back the full size needed.
    n = 8;
    EXPECT_EQ(c.Identify == EFI_SUCCESS ? p->Identify(p, buf.data(), &n) : p->Inquiry(p, buf.data(), &n),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, c.Data.size());
  }
  // The ATA model text sits byte-swapped in its words.
  Bytes id = DiskInfoDevice::AtaIdentify("AB");
  EXPECT_EQ(id[ATA_IDENTIFY_MODEL_OFFSET], 'B');
  EXPECT_EQ(id[ATA_IDENTIFY_MODEL_OFFSET + 1], 'A');
}

TEST(HostStorageSecurity, ScriptedResponderMediaChecksAndTruncation) {
  Machine m;
  auto disk = m.AddBlockDevice("PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", Bytes(4096, 0));
  auto ss = m.AddStorageSecurity(disk);
  auto *p = Proto<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(m, disk);
  ASSERT_NE(p, nullptr);
  // Each command carries the id of the medium it is meant for, so it is read from the disk's own
  // block interface.
  UINT32 media = Proto<EFI_BLOCK_IO_PROTOCOL>(m, disk)->Media->MediaId;
  uint8_t buf[16] = {};
  UINTN got = 0;
  ASSERT_EQ(p->ReceiveData(p, media, 0, 0, 0, sizeof buf, buf, &got), EFI_SUCCESS);
  // The list of supported protocols is an 8-byte header, whose last two bytes are a big-endian
  // count, followed by one byte for each protocol: 8 + 1 = 9.
  EXPECT_EQ(got, 9u);
  EXPECT_EQ(buf[7], 1) << "one supported protocol";
  // Protocol 1 has no answer until a responder is installed below.
  EXPECT_EQ(p->ReceiveData(p, media, 0, 1, 0, sizeof buf, buf, &got), EFI_UNSUPPORTED);

  // Stands in for the device: a send succeeds only with the single byte 0xAA, and a receive always
  // replies with 32 bytes, more than buf can hold.
  ss->Responder = [](const SecurityCommand &c, Bytes &reply) {
    if (c.Send) return c.Payload == Bytes{0xAA} ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    reply = Bytes(32, 0x5C);
    return EFI_SUCCESS;
  };
  uint8_t cmd = 0xAA;
  EXPECT_EQ(p->SendData(p, media, 100, 1, 0x0100, 1, &cmd), EFI_SUCCESS);
  // The 32-byte reply is cut to the 16 bytes of buf, and the warning status tells the caller so.
  // The log keeps the whole reply.
  EXPECT_EQ(p->ReceiveData(p, media, 100, 1, 0x0100, sizeof buf, buf, &got), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(got, sizeof buf);
  // Two receives before the responder was set, then the send at index 2 and the truncated receive
  // at index 3. The unsupported request is logged too, because it reached the device.
  ASSERT_EQ(ss->Log.size(), 4u);
  EXPECT_TRUE(ss->Log[2].Send);
  EXPECT_EQ(ss->Log[2].SpecificData, 0x0100);
  EXPECT_EQ(ss->Log[3].Payload.size(), 32u);

  // An id that is not the current medium's is refused before the responder is asked.
  EXPECT_EQ(p->ReceiveData(p, media + 1, 0, 1, 0, sizeof buf, buf, &got), EFI_MEDIA_CHANGED);
  EXPECT_EQ(p->ReceiveData(p, media, 0, 1, 0, sizeof buf, buf, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->SendData(p, media, 0, 1, 0, 4, nullptr), EFI_INVALID_PARAMETER);
  disk->MediaPresent = false;
  // The test cycles the power after taking the medium out, then fetches the interface again before
  // using it.
  m.PowerCycle();
  p = Proto<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(m, disk);
  EXPECT_EQ(p->ReceiveData(p, media, 0, 1, 0, sizeof buf, buf, &got), EFI_NO_MEDIA);
  EXPECT_EQ(ss->Log.size(), 4u) << "refused calls never reach the device";
}

// ---------------------------------------------------------------- console toggles

TEST(HostConsole, ToggleStateIsSetRecordedAndReportedWithKeys) {
  Machine m;
  auto *in = Proto<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(m, m.SystemTable()->ConsoleInHandle);
  ASSERT_NE(in, nullptr);
  UINT8 state = EFI_TOGGLE_STATE_VALID | 0x02;  // Num Lock
  EXPECT_EQ(in->SetState(in, &state), EFI_SUCCESS);
  m.Console().PushKey(SCAN_NULL, u'a');
  EFI_KEY_DATA kd{};
  ASSERT_EQ(in->ReadKeyStrokeEx(in, &kd), EFI_SUCCESS);
  // The key was pushed after SetState, and it carries the toggle state set there.
  EXPECT_EQ(kd.KeyState.KeyToggleState, state);
  UINT8 bad = 0x04;  // Caps Lock, without the valid bit
  EXPECT_EQ(in->SetState(in, &bad), EFI_UNSUPPORTED);
  EXPECT_EQ(in->SetState(in, nullptr), EFI_INVALID_PARAMETER);
  // Holds the accepted state only; neither the value without the valid bit nor the null pointer
  // left an entry.
  EXPECT_EQ(m.Console().ToggleChanges, std::vector<UINT8>{state});
  ExpectFaults(m, {"EFI_TOGGLE_STATE_VALID"});
}

// ---------------------------------------------------------------- ConnectController

TEST(HostConnect, DriversCreateChildrenRecursivelyUntilDisconnectOrPowerOff) {
  Machine m;
  auto *bs = m.BootServices();
  auto disk = m.AddBlockDevice("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)", Bytes(4096, 0));
  int partitionStarts = 0, fsStarts = 0;
  // Shared with the "fat" driver below, which stores each file system it creates here so the test
  // can compare handles.
  std::shared_ptr<FileSystemDevice> fs;
  // A partition driver on disks, and a file-system driver on partitions.
  m.RegisterDriver("partition", [&](EFI_HANDLE c, const EFI_DEVICE_PATH_PROTOCOL *) {
    // Accepts the disk's handle alone, so the partitions it creates are not partitioned again.
    if (c != disk->Handle()) return EFI_UNSUPPORTED;
    ++partitionStarts;
    // The new handle's path is the disk's plus one hard-drive node, and ChildrenOf lists it under
    // the disk.
    m.NewHandleWithPath(DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(disk->Path().data())) +
                        "/HD(1,GPT,00000000-0000-0000-0000-000000000001,0x800,0x1000)");
    return EFI_SUCCESS;
  });
  m.RegisterDriver("fat", [&](EFI_HANDLE c, const EFI_DEVICE_PATH_PROTOCOL *) {
    auto *dp = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        m.GetProtocol(c, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value));
    // The file system created below also has "HD(" in its path. Refusing handles that already
    // carry a file system keeps a recursive connect from stacking another one on top of it.
    if (!dp || DevicePathToText(dp).find("HD(") == std::string::npos ||
        m.GetProtocol(c, ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value))
      return EFI_UNSUPPORTED;
    ++fsStarts;
    // The extra vendor node gives the file system a path of its own below the partition, so it
    // becomes a child and not part of the same handle.
    fs = m.AddFileSystem(DevicePathToText(dp) + "/VenHw(11111111-2222-3333-4444-555555555555)", {{u"\\F", {1}}});
    return EFI_SUCCESS;
  });
  EFI_HANDLE unrelated = m.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x0)");
  // Both drivers turn this handle down, and a connect that starts nothing reports EFI_NOT_FOUND.
  EXPECT_EQ(bs->ConnectController(unrelated, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(nullptr, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);

  ASSERT_EQ(bs->ConnectController(disk->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  auto parts = m.ChildrenOf(disk->Handle());
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_EQ(m.ChildrenOf(parts[0]).size(), 1u) << "recursive: the partition got its file system";
  EXPECT_EQ(m.ChildrenOf(parts[0])[0], fs->Handle());
  // Nothing new starts this time, yet the call succeeds because the disk already has its driver.
  EXPECT_EQ(bs->ConnectController(disk->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(partitionStarts, 1) << "a started driver is not started again";
  EXPECT_EQ(fsStarts, 1);
  EXPECT_GE(m.Connects().size(), 3u);

  // Kept now, because the disconnect removes this handle and the test must still ask about it
  // afterwards.
  EFI_HANDLE fsHandle = fs->Handle();
  EXPECT_EQ(bs->DisconnectController(disk->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(m.IsHandle(parts[0]));
  EXPECT_FALSE(m.IsHandle(fsHandle));
  EXPECT_TRUE(m.IsHandle(disk->Handle()));
  // With the recursive flag off, the partition driver runs again on the disk, but the new
  // partition is not offered to the file-system driver.
  ASSERT_EQ(bs->ConnectController(disk->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(partitionStarts, 2);
  EXPECT_EQ(fsStarts, 1) << "not recursive";

  // A power cycle forgets what the drivers built; the drivers stay registered.
  m.PowerCycle();
  EXPECT_TRUE(m.HandlesWith(ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value).empty());
  EXPECT_EQ(bs->ConnectController(disk->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(fsStarts, 2);
  // One, not two: the file system built before the power cycle did not come back beside the new
  // one.
  EXPECT_EQ(m.HandlesWith(ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value).size(), 1u);
}

// ---------------------------------------------------------------- firmware-volume files

TEST(HostFirmwareVolume, ExtraFilesRawSectionsAndABootApplication) {
  Machine m;
  auto *fv = Proto<EFI_FIRMWARE_VOLUME2_PROTOCOL>(m, m.MainFvHandle());
  const EFI_GUID rom = ParseGuid("C865FBE5-112C-AF43-9FAE-905C50EAB38D");
  // Two sections of the same type in one file, told apart by instance number, which counts from 0.
  m.AddFvFile(rom, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, {0x55, 0xAA}}, {EFI_SECTION_RAW, {1, 2, 3}}});
  struct Case {
    UINTN Instance;
    EFI_STATUS Want;
    Bytes Data;
  } cases[] = {{0, EFI_SUCCESS, {0x55, 0xAA}}, {1, EFI_SUCCESS, {1, 2, 3}}, {2, EFI_NOT_FOUND, {}}};
  for (auto &c : cases) {
    VOID *buf = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    // A null buffer on entry makes the service allocate one, which the caller must free. Instance
    // 2 is past the last section, and its buffer stays null.
    EXPECT_EQ(fv->ReadSection(fv, &rom, EFI_SECTION_RAW, c.Instance, &buf, &size, &auth), c.Want);
    if (buf) {
      EXPECT_EQ(Bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size), c.Data);
      m.BootServices()->FreePool(buf);
    }
  }

  // A boot application by file GUID: loads from the main volume like a registered module.
  const EFI_GUID app = ParseGuid("AF8898C9-9B92-4556-8318-E425C9DE0A65");
  // Wraps the image of HostTestApp in a PE32 section, the section type that holds an executable in
  // a volume.
  m.AddFvFile(app, EFI_FV_FILETYPE_APPLICATION, {{EFI_SECTION_PE32, m.ImageFileBytes("HostTestApp")}});
  auto *fvPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      m.GetProtocol(m.MainFvHandle(), ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value));
  // The volume's own path followed by a node with the file's GUID is what lets LoadImage find the
  // file without a source buffer.
  Bytes path = AppendPath(Bytes(reinterpret_cast<const uint8_t *>(fvPath),
                                reinterpret_cast<const uint8_t *>(fvPath) + DevicePathSize(fvPath)),
                          FvFileNode(app));
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(m.BootServices()->LoadImage(TRUE, m.FindImage("firmware"),
                                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0, &h),
            EFI_SUCCESS);
  // The name follows the image's contents, although it was loaded under a different file GUID.
  EXPECT_EQ(m.ImageName(h), "HostTestApp");

  // Listed once each; removed files are gone.
  UINT64 key = 0;
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM;
  EFI_GUID name{};
  EFI_FV_FILE_ATTRIBUTES attrs;
  UINTN size;
  int seen = 0;
  // The key carries the position between calls and has to start at zero. The type is a filter
  // going in, so just freeform files are visited, and the type of the file found coming out.
  while (fv->GetNextFile(fv, &key, &type, &name, &attrs, &size) == EFI_SUCCESS) {
    seen += name == rom;
    // Puts the filter back for the next call, as the service wrote to it.
    type = EFI_FV_FILETYPE_FREEFORM;
  }
  EXPECT_EQ(seen, 1);
  m.RemoveFvFile(rom);
  VOID *buf = nullptr;
  UINT32 auth;
  EXPECT_EQ(fv->ReadSection(fv, &rom, EFI_SECTION_RAW, 0, &buf, &size, &auth), EFI_NOT_FOUND);
  // The image was loaded but not started, so it is unloaded by hand before the leak check.
  m.BootServices()->UnloadImage(h);
  m.ExpectNoLeaks();
}

}  // namespace
