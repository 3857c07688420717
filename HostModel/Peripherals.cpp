// Graphics Output, PCI I/O, USB I/O, Disk Info and Storage Security Command devices. Each keeps
// its state in the device object so tests can script it and read back what callers did.
#include <algorithm>
#include <cstring>

#include "Internal.h"

namespace kzhost {
namespace {

// Firmware protocol calls carry no machine pointer, so the callbacks here reach the machine under
// test through Machine::Current().
Machine &M() { return Machine::Current(); }

// Protocol instance -> implementation, so a stale or foreign This is caught.
template <typename P, typename I> struct Registry {
  // Holds raw pointers and owns nothing. Install adds the entry and the destructor of Impl removes
  // it, so an entry lasts exactly as long as the protocol struct it is keyed by.
  std::map<const P *, I *> Map;
  // Looks the address up without dereferencing it, so a dangling or null This is reported as a
  // fault instead of being read. Callers must still handle the null result, which they turn into
  // EFI_INVALID_PARAMETER.
  I *Find(const P *p, const char *call) {
    auto it = Map.find(p);
    if (it != Map.end()) return it->second;
    M().Fault(std::string(call) + " with a This that is no live instance");
    return nullptr;
  }
};

// Fixed-width text field: short text is padded with spaces, long text is cut, and no terminator is
// written. "AB" with len 4 gives 'A', 'B', ' ', ' '. The buffer must already hold at + len bytes.
void PutText(Bytes &b, size_t at, std::string_view text, size_t len) {
  for (size_t i = 0; i < len; ++i) b[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

}  // namespace

// Chooses where a device's protocol goes. A device with a live host shares the host's handle and
// path, so the host must have its handle by then. Otherwise a new handle is created by installing
// the device path on a null one. That protocol points straight into path_, so path_ must not be
// resized while it is installed.
EFI_HANDLE Device::PlaceHandle() {
  if (auto h = host_.lock()) {
    path_ = h->Path();
    return h->Handle();
  }
  EFI_HANDLE h = nullptr;
  InstallOne(&h, kDevicePathGuid, path_.data());
  return h;
}

// ================================================================ Graphics Output

struct GraphicsDevice::Impl {
  // The address of P is what callers hold as This and what the registry is keyed by, so Impl lives
  // on the heap and is not moved.
  EFI_GRAPHICS_OUTPUT_PROTOCOL P{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  // Plain back pointer: the device owns Impl through a shared_ptr, and an owning pointer here
  // would form a cycle.
  GraphicsDevice *Dev = nullptr;
  ~Impl();
};

namespace {

Registry<EFI_GRAPHICS_OUTPUT_PROTOCOL, GraphicsDevice::Impl> gGop;

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(const GraphicsMode &g) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i{};
  i.Version = 0;
  i.HorizontalResolution = g.Width;
  i.VerticalResolution = g.Height;
  i.PixelFormat = g.Format;
  // The masks for red, green, blue and reserved match the 0x00RRGGBB layout that PackPixel writes.
  // For the other formats PixelInformation stays zero.
  if (g.Format == PixelBitMask) i.PixelInformation = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // A mode may have padding at the end of each scan line. Zero means none, so an 800 pixel wide
  // mode without an explicit value gets a pitch of 800.
  i.PixelsPerScanLine = g.PixelsPerScanLine ? g.PixelsPerScanLine : g.Width;
  return i;
}

// Makes mode n current for both SetMode and Install. The caller must have checked that n is below
// Modes.size(), as the index is not tested here.
void EnterMode(GraphicsDevice &d, UINT32 n) {
  auto &i = *d.impl;
  i.Info = InfoOf(d.Modes[n]);
  // Sized by pitch, not by visible width, and cleared to zero as the mode starts. 800x600 without
  // padding gives 480000 pixels, reported below as 1920000 bytes.
  d.Frame.assign(size_t(i.Info.PixelsPerScanLine) * i.Info.VerticalResolution, 0);
  i.Mode.MaxMode = UINT32(d.Modes.size());
  i.Mode.Mode = n;
  i.Mode.Info = &i.Info;
  i.Mode.SizeOfInfo = sizeof i.Info;
  // Has to follow the assign above, which may move the pixel storage. A frame buffer address read
  // before a mode change can therefore be stale afterwards.
  i.Mode.FrameBufferBase = reinterpret_cast<uintptr_t>(d.Frame.data());
  i.Mode.FrameBufferSize = d.Frame.size() * 4;
}

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 n, UINTN *size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  auto *i = gGop.Find(self, "GraphicsOutput.QueryMode");
  if (!i || !size || !info) return EFI_INVALID_PARAMETER;
  // Counted before the range check, so a caller that probes past the last mode shows up in the
  // count too.
  ++i->Dev->Queries;
  if (n >= i->Dev->Modes.size()) return EFI_INVALID_PARAMETER;
  // The caller owns the copy and must free it.
  auto *out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(PoolAlloc(sizeof **info, M().CurrentImage()));
  *out = InfoOf(i->Dev->Modes[n]);
  *info = out;
  *size = sizeof **info;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 n) {
  auto *i = gGop.Find(self, "GraphicsOutput.SetMode");
  if (!i) return EFI_INVALID_PARAMETER;
  // A bad mode number is refused before anything changes, so the current mode and the frame
  // contents survive a failed call.
  if (n >= i->Dev->Modes.size()) return EFI_UNSUPPORTED;
  EnterMode(*i->Dev, n);
  // Only accepted SetMode calls are recorded. The start mode does not appear, since Install goes
  // to EnterMode directly.
  i->Dev->ModeChanges.push_back(n);
  M().Note("video-mode", std::to_string(n));
  return EFI_SUCCESS;
}

// Red 0x11, green 0x22 and blue 0x33 become 0x00112233. The reserved byte is dropped, so it reads
// back as 0.
uint32_t PackPixel(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p) {
  return uint32_t(p.Red) << 16 | uint32_t(p.Green) << 8 | p.Blue;
}
// Inverse of PackPixel. The pixel struct is ordered blue, green, red, reserved, which is why the
// lowest byte comes first: 0x00112233 gives {0x33, 0x22, 0x11, 0}.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL UnpackPixel(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0}; }

// Copies rectangles between the caller's buffer and Frame. Only the video side is checked against
// the mode. The size of the caller's buffer is not known here, so the caller must make it large
// enough for the rectangle and delta.
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buf,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h,
                         UINTN delta) {
  auto *i = gGop.Find(self, "GraphicsOutput.Blt");
  if (!i || !buf || op >= EfiGraphicsOutputBltOperationMax || w == 0 || h == 0) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  ++d.Blts;
  UINTN W = i->Info.HorizontalResolution, H = i->Info.VerticalResolution, pitch = i->Info.PixelsPerScanLine;
  // delta is the length of a buffer row in bytes. Zero means rows are packed tightly, so w = 10
  // gives 40 bytes. That fits only a buffer exactly as wide as the rectangle.
  if (!delta) delta = w * sizeof *buf;
  // Compares by subtraction so a huge w or h cannot wrap a sum past the limit; x <= W is tested
  // first to keep W - x from wrapping. With W = 800, x = 790 and w = 20, the test 20 <= 10 fails.
  auto fits = [&](UINTN x, UINTN y) { return x <= W && y <= H && w <= W - x && h <= H - y; };
  auto at = [&](UINTN x, UINTN y) -> uint32_t & { return d.Frame[y * pitch + x]; };
  // Rows are stepped in bytes and columns in pixels, because delta need not be a multiple of the
  // pixel size times w.
  auto bufAt = [&](UINTN x, UINTN y) -> EFI_GRAPHICS_OUTPUT_BLT_PIXEL & {
    return *reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(reinterpret_cast<uint8_t *>(buf) + y * delta +
                                                              x * sizeof *buf);
  };
  switch (op) {
    // Fill reads only the first pixel of the buffer and ignores the source coordinates and delta.
    case EfiBltVideoFill:
      if (!fits(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < h; ++y)
        for (UINTN x = 0; x < w; ++x) at(dx + x, dy + y) = PackPixel(*buf);
      break;
    case EfiBltVideoToBltBuffer:
      if (!fits(sx, sy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < h; ++y)
        for (UINTN x = 0; x < w; ++x) bufAt(dx + x, dy + y) = UnpackPixel(at(sx + x, sy + y));
      break;
    case EfiBltBufferToVideo:
      if (!fits(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < h; ++y)
        for (UINTN x = 0; x < w; ++x) at(dx + x, dy + y) = PackPixel(bufAt(sx + x, sy + y));
      break;
    case EfiBltVideoToVideo: {
      if (!fits(sx, sy) || !fits(dx, dy)) return EFI_INVALID_PARAMETER;
      // Source and destination may overlap. Copying through a temporary keeps a pixel from being
      // overwritten before it has been read, whichever way the rectangle moves.
      std::vector<uint32_t> tmp(w * h);
      for (UINTN y = 0; y < h; ++y)
        for (UINTN x = 0; x < w; ++x) tmp[y * w + x] = at(sx + x, sy + y);
      for (UINTN y = 0; y < h; ++y)
        for (UINTN x = 0; x < w; ++x) at(dx + x, dy + y) = tmp[y * w + x];
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

GraphicsDevice::Impl::~Impl() { gGop.Map.erase(&P); }

// Before Install there is no mode yet, so the requested start mode is returned. Install itself
// replaces an out-of-range StartMode with mode 0.
UINT32 GraphicsDevice::CurrentMode() const { return impl ? impl->Mode.Mode : StartMode; }

// Returns a packed 0x00RRGGBB value. Positions outside the visible area, padding columns included,
// read as 0, as does a device that is not installed.
uint32_t GraphicsDevice::Pixel(UINT32 x, UINT32 y) const {
  if (!impl || x >= impl->Info.HorizontalResolution || y >= impl->Info.VerticalResolution) return 0;
  return Frame[size_t(y) * impl->Info.PixelsPerScanLine + x];
}

void GraphicsDevice::Install(Machine &) {
  // A repeated Install keeps the same Impl, so the protocol address and its registry entry stay
  // valid. Only the mode is entered anew, which also clears the frame.
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Dev = this;
    impl->P = {GopQueryMode, GopSetMode, GopBlt, &impl->Mode};
    gGop.Map[&impl->P] = impl.get();
  }
  // The mode is entered before the protocol is installed, so Mode and the frame buffer are already
  // filled in when a caller can find it. Modes must hold at least one entry.
  EnterMode(*this, StartMode < Modes.size() ? StartMode : 0);
  handle_ = PlaceHandle();
  InstallOne(&handle_, ProtocolGuidOf<EFI_GRAPHICS_OUTPUT_PROTOCOL>::Value, &impl->P);
}

std::shared_ptr<GraphicsDevice> Machine::AddGraphics(std::string_view devicePath, std::vector<GraphicsMode> modes,
                                                     UINT32 startMode) {
  if (modes.empty()) KZHOST_FAULT() << "AddGraphics needs at least one mode";
  // Keeps the device usable after the fault is reported, since EnterMode would otherwise index an
  // empty list.
  if (modes.empty()) modes.push_back({800, 600});
  auto d = std::make_shared<GraphicsDevice>();
  d->path_ = DevicePathFromText(devicePath);
  d->Modes = std::move(modes);
  d->StartMode = startMode;
  AddDevice(d);
  return d;
}

// ================================================================ PCI I/O

struct PciDevice::Impl {
  EFI_PCI_IO_PROTOCOL P{};
  PciDevice *Dev = nullptr;
  // Mappings handed out by Map and not yet given back through Unmap; OpenMappings reports its
  // size, so a test can find leaks.
  std::set<void *> Mappings;
  // Owns one small allocation per Map call, whose address serves as the mapping value. They are
  // kept after Unmap so that an address is not reused, and a stale mapping cannot be mistaken for
  // a later one.
  std::vector<std::unique_ptr<int>> Tokens;
  ~Impl();
};

namespace {

Registry<EFI_PCI_IO_PROTOCOL, PciDevice::Impl> gPci;

// Standard PCIe layout: 1 MiB per bus, 32 KiB per device, 4 KiB per function. Bus 1, device 2,
// function 3, offset 4 lies 0x113004 above PcieBase. The segment plays no part in the address.
uint64_t EcamAddress(const PciLocation &at, UINT32 off) {
  return Machine::PcieBase + (uint64_t(at.Bus) << 20) + (uint64_t(at.Device) << 15) + (uint64_t(at.Function) << 12) +
         off;
}

// Configuration bytes live in the machine's Mmio map at their ECAM addresses, not in the device
// object. A byte with no entry reads as 0xFF, as reads from absent PCI hardware do.
uint8_t CfgRead(const PciDevice &d, UINT32 off) {
  auto it = M().Mmio.find(EcamAddress(d.At, off));
  return it == M().Mmio.end() ? 0xFF : it->second;
}

// Identification, revision, class and header type are hard-wired in hardware.
bool ReadOnlyByte(UINT32 off) { return off < 0x04 || (off >= 0x08 && off < 0x0C) || off == 0x0E; }

// Writes to read-only bytes are dropped silently, as on hardware, so the caller still gets
// success.
void CfgWrite(PciDevice &d, UINT32 off, uint8_t v) {
  if (!ReadOnlyByte(off)) M().Mmio[EcamAddress(d.At, off)] = v;
}

// The command register follows the I/O, memory and bus-master attributes.
void SyncCommand(PciDevice &d) {
  // Clears the three enable bits and rebuilds them from Enabled, leaving the other bits of the low
  // command byte alone. A byte of 0x00 with memory and bus master enabled becomes 0x06.
  uint8_t cmd = CfgRead(d, PCI_COMMAND_OFFSET) & ~0x07;
  if (d.Enabled & EFI_PCI_IO_ATTRIBUTE_IO) cmd |= 0x01;
  if (d.Enabled & EFI_PCI_IO_ATTRIBUTE_MEMORY) cmd |= 0x02;
  if (d.Enabled & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) cmd |= 0x04;
  CfgWrite(d, PCI_COMMAND_OFFSET, cmd);
}

// Shared body of the configuration reads and writes. The whole range is checked before the first
// byte moves, so a refused access changes nothing and is not logged.
EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 off, UINTN count,
                        VOID *buffer, bool write) {
  auto *i = gPci.Find(self, write ? "PciIo.Pci.Write" : "PciIo.Pci.Read");
  if (!i || width >= EfiPciIoWidthMaximum || !buffer) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  // The low two bits of the width pick the unit: 1, 2, 4 or 8 bytes. The rest picks the kind, so
  // value 5 is a FIFO access (5 / 4 = 1) in 2-byte units (1 << 1).
  UINT32 unit = 1u << (width & 3);
  int kind = width / 4;  // 0 plain, 1 FIFO (address fixed), 2 fill (buffer fixed)
  // A FIFO access stays on one register, so only one unit must fit whatever the count is.
  uint64_t span = kind == 1 ? unit : uint64_t(count) * unit;
  // The offset must be aligned to the unit. In a 256-byte space, four 2-byte units at 0xFC would
  // end at 260 and are refused.
  if (off % unit || off + span > d.ConfigSize) return EFI_UNSUPPORTED;
  auto *b = static_cast<uint8_t *>(buffer);
  Bytes logged;
  for (UINTN n = 0; n < count; ++n) {
    UINT32 a = kind == 1 ? off : off + UINT32(n) * unit;
    uint8_t *p = kind == 2 ? b : b + n * unit;
    for (UINT32 k = 0; k < unit; ++k) {
      if (write) {
        CfgWrite(d, a + k, p[k]);
        // Logs what the caller sent, including bytes that CfgWrite drops as read-only. For a fill
        // access the repeated value is logged once per unit.
        logged.push_back(p[k]);
      } else {
        p[k] = CfgRead(d, a + k);
      }
    }
  }
  if (write) d.ConfigWrites.push_back({off, logged});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciCfgRead(EFI_PCI_IO_PROTOCOL *s, EFI_PCI_IO_PROTOCOL_WIDTH w, UINT32 o, UINTN c, VOID *b) {
  return ConfigAccess(s, w, o, c, b, false);
}
EFI_STATUS EFIAPI PciCfgWrite(EFI_PCI_IO_PROTOCOL *s, EFI_PCI_IO_PROTOCOL_WIDTH w, UINT32 o, UINTN c, VOID *b) {
  return ConfigAccess(s, w, o, c, b, true);
}

// BAR space is not modelled: counted so a test sees a module reach for it.
EFI_STATUS EFIAPI PciPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                          UINT64 *) {
  CountUnsupported("PciIo.Poll");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciBarAccess(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  CountUnsupported("PciIo.Mem/Io");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciCopyMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  CountUnsupported("PciIo.CopyMem");
  return EFI_UNSUPPORTED;
}

// Records a mapping and returns the host address as the device address. *bytes is left as it is,
// meaning the whole range was mapped.
EFI_STATUS EFIAPI PciMap(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_OPERATION op, VOID *host, UINTN *bytes,
                         EFI_PHYSICAL_ADDRESS *dev, VOID **mapping) {
  auto *i = gPci.Find(self, "PciIo.Map");
  if (!i || op >= EfiPciIoOperationMaximum || !host || !bytes || !dev || !mapping) return EFI_INVALID_PARAMETER;
  i->Tokens.push_back(std::make_unique<int>(0));
  *mapping = i->Tokens.back().get();
  i->Mappings.insert(*mapping);
  *dev = reinterpret_cast<uintptr_t>(host);  // identity: no IOMMU
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciUnmap(EFI_PCI_IO_PROTOCOL *self, VOID *mapping) {
  auto *i = gPci.Find(self, "PciIo.Unmap");
  if (!i) return EFI_INVALID_PARAMETER;
  // The erase doubles as the check: a second Unmap of the same mapping, or an unknown value,
  // removes nothing and is reported as a fault.
  if (!i->Mappings.erase(mapping)) {
    M().Fault("PciIo.Unmap of a mapping that is not live");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Takes pages from the machine's own boot services, so they are accounted for like other page
// allocations. The attributes argument is ignored, and *host is written only on success.
EFI_STATUS EFIAPI PciAllocateBuffer(EFI_PCI_IO_PROTOCOL *self, EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mt, UINTN pages,
                                    VOID **host, UINT64) {
  if (!gPci.Find(self, "PciIo.AllocateBuffer") || !host) return EFI_INVALID_PARAMETER;
  if (type != AllocateAnyPages || (mt != EfiBootServicesData && mt != EfiRuntimeServicesData))
    return EFI_INVALID_PARAMETER;
  EFI_PHYSICAL_ADDRESS a = 0;
  EFI_STATUS st = M().BootServices()->AllocatePages(AllocateAnyPages, mt, pages, &a);
  if (!EFI_ERROR(st)) *host = reinterpret_cast<void *>(uintptr_t(a));
  return st;
}

EFI_STATUS EFIAPI PciFreeBuffer(EFI_PCI_IO_PROTOCOL *self, UINTN pages, VOID *host) {
  if (!gPci.Find(self, "PciIo.FreeBuffer") || !host) return EFI_INVALID_PARAMETER;
  return M().BootServices()->FreePages(reinterpret_cast<uintptr_t>(host), pages);
}

EFI_STATUS EFIAPI PciFlush(EFI_PCI_IO_PROTOCOL *self) {
  return gPci.Find(self, "PciIo.Flush") ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PciGetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *seg, UINTN *bus, UINTN *dev, UINTN *fn) {
  auto *i = gPci.Find(self, "PciIo.GetLocation");
  if (!i || !seg || !bus || !dev || !fn) return EFI_INVALID_PARAMETER;
  *seg = i->Dev->At.Segment;
  *bus = i->Dev->At.Bus;
  *dev = i->Dev->At.Device;
  *fn = i->Dev->At.Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION op, UINT64 attrs,
                                UINT64 *result) {
  auto *i = gPci.Find(self, "PciIo.Attributes");
  if (!i || op >= EfiPciIoAttributeOperationMaximum) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  // Logged before the request is judged, so refused operations appear in AttributeCalls as well.
  d.AttributeCalls.push_back({op, attrs});
  switch (op) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (!result) return EFI_INVALID_PARAMETER;
      *result = op == EfiPciIoAttributeOperationGet ? d.Enabled : d.Supports;
      return EFI_SUCCESS;
    default: break;
  }
  // One unsupported bit refuses the whole request, for Disable too, and leaves Enabled and the
  // command register unchanged.
  if (attrs & ~d.Supports) return EFI_UNSUPPORTED;
  if (op == EfiPciIoAttributeOperationSet) d.Enabled = attrs;
  if (op == EfiPciIoAttributeOperationEnable) d.Enabled |= attrs;
  if (op == EfiPciIoAttributeOperationDisable) d.Enabled &= ~attrs;
  // Keeps the command register in step, so code that reads configuration space sees the same state
  // as code that asks for the attributes.
  SyncCommand(d);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciGetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  CountUnsupported("PciIo.GetBarAttributes");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PciSetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  CountUnsupported("PciIo.SetBarAttributes");
  return EFI_UNSUPPORTED;
}

}  // namespace

PciDevice::Impl::~Impl() { gPci.Map.erase(&P); }

size_t PciDevice::OpenMappings() const { return impl ? impl->Mappings.size() : 0; }

void PciDevice::Install(Machine &) {
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Dev = this;
    gPci.Map[&impl->P] = impl.get();
  }
  // Mappings from before a repeated Install no longer count as live. Their tokens stay allocated,
  // so a late Unmap of one is still recognised as stale.
  impl->Mappings.clear();
  auto &p = impl->P;
  p.PollMem = p.PollIo = PciPoll;
  p.Mem = {PciBarAccess, PciBarAccess};
  p.Io = {PciBarAccess, PciBarAccess};
  p.Pci = {PciCfgRead, PciCfgWrite};
  p.CopyMem = PciCopyMem;
  p.Map = PciMap;
  p.Unmap = PciUnmap;
  p.AllocateBuffer = PciAllocateBuffer;
  p.FreeBuffer = PciFreeBuffer;
  p.Flush = PciFlush;
  p.GetLocation = PciGetLocation;
  p.Attributes = PciAttributes;
  p.GetBarAttributes = PciGetBarAttributes;
  p.SetBarAttributes = PciSetBarAttributes;
  p.RomSize = Rom.size();
  // Points into Rom itself, so Rom must not be resized while the protocol is installed.
  p.RomImage = Rom.empty() ? nullptr : Rom.data();
  handle_ = PlaceHandle();
  InstallOne(&handle_, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &p);
}

std::shared_ptr<PciDevice> Machine::AddPciDevice(std::string_view devicePath, PciLocation at, const Bytes &config,
                                                 const Bytes &rom) {
  auto d = std::make_shared<PciDevice>();
  d->Rom = rom;
  d->path_ = DevicePathFromText(devicePath);
  d->At = at;
  // More than 256 bytes of initial content means the device has PCIe extended configuration space,
  // which raises the limit checked in ConfigAccess.
  if (config.size() > 256) d->ConfigSize = 4096;
  SetPciConfig(at.Bus, at.Device, at.Function, 0, config);
  AddDevice(d);
  return d;
}

// ================================================================ USB I/O

struct UsbDevice::Impl {
  EFI_USB_IO_PROTOCOL P{};
  UsbDevice *Dev = nullptr;
  std::vector<UINT16> Langs;  // the table handed out; stable until the next power-on
  ~Impl();
};

namespace {

Registry<EFI_USB_IO_PROTOCOL, UsbDevice::Impl> gUsb;

// Runs a control transfer through the test's OnControl handler. The handler works on a private
// byte vector, so it may resize it freely without touching the caller's memory.
EFI_STATUS EFIAPI UsbControl(EFI_USB_IO_PROTOCOL *self, EFI_USB_DEVICE_REQUEST *req, EFI_USB_DATA_DIRECTION dir, UINT32,
                             VOID *data, UINTN len, UINT32 *status) {
  auto *i = gUsb.Find(self, "UsbIo.UsbControlTransfer");
  if (!i || !req || !status || dir > EfiUsbNoData || (dir != EfiUsbNoData && len && !data))
    return EFI_INVALID_PARAMETER;
  *status = 0;
  if (!i->Dev->OnControl) {
    CountUnsupported("UsbIo.UsbControlTransfer");
    return EFI_UNSUPPORTED;
  }
  Bytes b;
  if (dir == EfiUsbDataOut) b.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + len);
  // For IN transfers the handler receives len zero bytes to fill in or replace.
  if (dir == EfiUsbDataIn) b.resize(len);
  EFI_STATUS st = i->Dev->OnControl(*req, dir, b, status);
  // Copies the shorter of the two lengths. If 64 bytes were asked for and the handler leaves 18,
  // then 18 are written and the rest of the buffer is untouched. A failed transfer writes no data.
  if (dir == EfiUsbDataIn && !EFI_ERROR(st)) memcpy(data, b.data(), std::min<size_t>(len, b.size()));
  return st;
}

EFI_STATUS EFIAPI UsbBulk(EFI_USB_IO_PROTOCOL *self, UINT8 ep, VOID *data, UINTN *len, UINTN, UINT32 *status) {
  auto *i = gUsb.Find(self, "UsbIo.UsbBulkTransfer");
  if (!i || !data || !len || !status) return EFI_INVALID_PARAMETER;
  bool known = false;
  // The low two bits of Attributes give the transfer type, and 2 is bulk. The address must match
  // in full, direction bit included, so 0x81 and 0x01 are different endpoints.
  for (auto &e : i->Dev->Endpoints) known |= e.EndpointAddress == ep && (e.Attributes & 3) == 2;
  if (!known) return EFI_INVALID_PARAMETER;  // not a bulk endpoint of this interface
  *status = 0;
  if (!i->Dev->OnBulk) {
    CountUnsupported("UsbIo.UsbBulkTransfer");
    return EFI_UNSUPPORTED;
  }
  Bytes b;
  // Bit 7 of the endpoint address marks IN. Such a transfer starts with a zeroed buffer of the
  // requested size, while OUT hands the handler a copy of the caller's data.
  if (ep & 0x80) b.resize(*len);
  else b.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + *len);
  EFI_STATUS st = i->Dev->OnBulk(ep, b, status);
  // *len reports the bytes received, for successful IN transfers only: 512 requested and 13
  // supplied gives 13. For OUT, and on failure, it keeps the caller's value.
  if ((ep & 0x80) && !EFI_ERROR(st)) {
    *len = std::min<size_t>(*len, b.size());
    memcpy(data, b.data(), *len);
  }
  return st;
}

// Interrupt and isochronous transfers are not modelled. These four count the attempt and refuse
// it, without looking at their arguments.
EFI_STATUS EFIAPI UsbAsyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                    EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  CountUnsupported("UsbIo.UsbAsyncInterruptTransfer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  CountUnsupported("UsbIo.UsbSyncInterruptTransfer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbIso(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) {
  CountUnsupported("UsbIo.UsbIsochronousTransfer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIso(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  CountUnsupported("UsbIo.UsbAsyncIsochronousTransfer");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbDeviceDesc(EFI_USB_IO_PROTOCOL *self, EFI_USB_DEVICE_DESCRIPTOR *d) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetDeviceDescriptor");
  if (!i || !d) return EFI_INVALID_PARAMETER;
  *d = i->Dev->DeviceDescriptor;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbConfigDesc(EFI_USB_IO_PROTOCOL *self, EFI_USB_CONFIG_DESCRIPTOR *d) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetConfigDescriptor");
  if (!i || !d) return EFI_INVALID_PARAMETER;
  *d = i->Dev->ConfigDescriptor;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbInterfaceDesc(EFI_USB_IO_PROTOCOL *self, EFI_USB_INTERFACE_DESCRIPTOR *d) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetInterfaceDescriptor");
  if (!i || !d) return EFI_INVALID_PARAMETER;
  *d = i->Dev->InterfaceDescriptor;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbEndpointDesc(EFI_USB_IO_PROTOCOL *self, UINT8 index, EFI_USB_ENDPOINT_DESCRIPTOR *d) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetEndpointDescriptor");
  // An index above 15 is an invalid argument, whereas a valid index past the last endpoint gives
  // EFI_NOT_FOUND, which callers can use to end an enumeration.
  if (!i || !d || index > 15) return EFI_INVALID_PARAMETER;
  if (index >= i->Dev->Endpoints.size()) return EFI_NOT_FOUND;
  *d = i->Dev->Endpoints[index];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbString(EFI_USB_IO_PROTOCOL *self, UINT16 lang, UINT8 id, CHAR16 **out) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetStringDescriptor");
  if (!i || !out) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  // A language the device does not list: the device stalls, the driver answers not found.
  if (std::find(d.Languages.begin(), d.Languages.end(), lang) == d.Languages.end()) return EFI_NOT_FOUND;
  auto it = d.Strings.find({lang, id});
  // String index 0 is reserved in USB for the language table, so it is refused even if a test has
  // put an entry there.
  if (id == 0 || it == d.Strings.end()) return EFI_NOT_FOUND;
  // Room for the terminator is added, so a string of 4 characters takes 10 bytes. The caller owns
  // this pool copy and must free it.
  auto *s = static_cast<CHAR16 *>(PoolAlloc((it->second.size() + 1) * 2, M().CurrentImage()));
  memcpy(s, it->second.data(), it->second.size() * 2);
  s[it->second.size()] = 0;
  *out = s;
  return EFI_SUCCESS;
}

// Unlike the strings, the table stays owned by the device: callers get a pointer into Langs and
// must not free it. The size is in bytes, so two languages give 4.
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL *self, UINT16 **table, UINT16 *size) {
  auto *i = gUsb.Find(self, "UsbIo.UsbGetSupportedLanguages");
  if (!i || !table || !size) return EFI_INVALID_PARAMETER;
  i->Langs = i->Dev->Languages;
  *table = i->Langs.data();
  *size = UINT16(i->Langs.size() * 2);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *self) {
  auto *i = gUsb.Find(self, "UsbIo.UsbPortReset");
  if (!i) return EFI_INVALID_PARAMETER;
  // A reset only bumps the counter and returns the scripted status. Descriptors and endpoints stay
  // as they are.
  ++i->Dev->PortResets;
  return i->Dev->PortResetStatus;
}

}  // namespace

UsbDevice::Impl::~Impl() { gUsb.Map.erase(&P); }

void UsbDevice::Install(Machine &) {
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Dev = this;
    impl->P = {UsbControl,  UsbBulk,       UsbAsyncInterrupt, UsbSyncInterrupt, UsbIso,
               UsbAsyncIso, UsbDeviceDesc, UsbConfigDesc,     UsbInterfaceDesc, UsbEndpointDesc,
               UsbString,   UsbLanguages,  UsbPortReset};
    gUsb.Map[&impl->P] = impl.get();
  }
  handle_ = PlaceHandle();
  InstallOne(&handle_, ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, &impl->P);
}

std::shared_ptr<UsbDevice> Machine::AddUsbDevice(std::string_view devicePath, const EFI_USB_DEVICE_DESCRIPTOR &dev,
                                                 const EFI_USB_INTERFACE_DESCRIPTOR &iface) {
  auto d = std::make_shared<UsbDevice>();
  d->path_ = DevicePathFromText(devicePath);
  d->DeviceDescriptor = dev;
  // Length and type are forced to what the USB standard demands, whatever the caller filled in.
  // The same is done for the interface descriptor below.
  d->DeviceDescriptor.Length = sizeof dev;
  d->DeviceDescriptor.DescriptorType = 1;
  if (!d->DeviceDescriptor.NumConfigurations) d->DeviceDescriptor.NumConfigurations = 1;
  d->InterfaceDescriptor = iface;
  d->InterfaceDescriptor.Length = sizeof iface;
  d->InterfaceDescriptor.DescriptorType = 4;
  // A minimal configuration: the total length of 18 covers the configuration and interface
  // descriptors at 9 bytes each, with one interface, configuration value 1, bus power and 50 units
  // of 2 mA, which is 100 mA.
  d->ConfigDescriptor = {9, 2, UINT16(9 + 9), 1, 1, 0, 0x80, 50};
  AddDevice(d);
  return d;
}

// ================================================================ Disk Info

struct DiskInfoDevice::Impl {
  EFI_DISK_INFO_PROTOCOL P{};
  DiskInfoDevice *Dev = nullptr;
  ~Impl();
};

namespace {

Registry<EFI_DISK_INFO_PROTOCOL, DiskInfoDevice::Impl> gDiskInfo;

EFI_GUID InterfaceGuid(DiskInterface k) {
  switch (k) {
    case DiskInterface::Ide: return gEfiDiskInfoIdeInterfaceGuid;
    case DiskInterface::Ahci: return gEfiDiskInfoAhciInterfaceGuid;
    case DiskInterface::Nvme: return gEfiDiskInfoNvmeInterfaceGuid;
    case DiskInterface::Usb: return gEfiDiskInfoUsbInterfaceGuid;
    case DiskInterface::Scsi: return gEfiDiskInfoScsiInterfaceGuid;
  }
  return {};
}

bool IsAta(DiskInterface k) { return k == DiskInterface::Ide || k == DiskInterface::Ahci; }

// Common size handshake for the data calls. The size is compared before the buffer is checked, so
// a null buffer with size 0 works as a query: for 512 bytes of data it sets *size to 512 and
// returns EFI_BUFFER_TOO_SMALL. Empty data means the disk has none, and *size is left alone.
EFI_STATUS Give(const Bytes &data, VOID *buf, UINT32 *size) {
  if (data.empty()) return EFI_NOT_FOUND;
  if (*size < data.size()) {
    *size = UINT32(data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buf) return EFI_INVALID_PARAMETER;
  memcpy(buf, data.data(), data.size());
  *size = UINT32(data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiInquiry(EFI_DISK_INFO_PROTOCOL *self, VOID *buf, UINT32 *size) {
  auto *i = gDiskInfo.Find(self, "DiskInfo.Inquiry");
  if (!i || !size) return EFI_INVALID_PARAMETER;
  ++i->Dev->Calls;
  // ATA disks have no inquiry data (ATAPI ones do); NVMe never.
  if (i->Dev->Kind == DiskInterface::Nvme) return EFI_NOT_FOUND;
  return Give(i->Dev->Inquiry, buf, size);
}

// Only ATA and NVMe disks answer. Other kinds get EFI_NOT_FOUND even if Identify has been filled
// in.
EFI_STATUS EFIAPI DiIdentify(EFI_DISK_INFO_PROTOCOL *self, VOID *buf, UINT32 *size) {
  auto *i = gDiskInfo.Find(self, "DiskInfo.Identify");
  if (!i || !size) return EFI_INVALID_PARAMETER;
  ++i->Dev->Calls;
  if (!IsAta(i->Dev->Kind) && i->Dev->Kind != DiskInterface::Nvme) return EFI_NOT_FOUND;
  return Give(i->Dev->Identify, buf, size);
}

// No sense data is modelled, so valid calls are counted and answered with EFI_NOT_FOUND, leaving
// both outputs untouched.
EFI_STATUS EFIAPI DiSense(EFI_DISK_INFO_PROTOCOL *self, VOID *, UINT32 *size, UINT8 *number) {
  auto *i = gDiskInfo.Find(self, "DiskInfo.SenseData");
  if (!i || !size || !number) return EFI_INVALID_PARAMETER;
  ++i->Dev->Calls;
  return EFI_NOT_FOUND;
}

// Channel and device number make sense only for ATA disks; for the other kinds the outputs are not
// written.
EFI_STATUS EFIAPI DiWhichIde(EFI_DISK_INFO_PROTOCOL *self, UINT32 *channel, UINT32 *device) {
  auto *i = gDiskInfo.Find(self, "DiskInfo.WhichIde");
  if (!i || !channel || !device) return EFI_INVALID_PARAMETER;
  ++i->Dev->Calls;
  if (!IsAta(i->Dev->Kind)) return EFI_UNSUPPORTED;
  *channel = i->Dev->Channel;
  *device = i->Dev->DeviceNumber;
  return EFI_SUCCESS;
}

}  // namespace

DiskInfoDevice::Impl::~Impl() { gDiskInfo.Map.erase(&P); }

void DiskInfoDevice::Install(Machine &) {
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Dev = this;
    gDiskInfo.Map[&impl->P] = impl.get();
  }
  // Rebuilt on every Install because the interface GUID depends on Kind, which may have changed.
  // The address of P stays the same, so the registry entry still holds.
  impl->P = {InterfaceGuid(Kind), DiInquiry, DiIdentify, DiSense, DiWhichIde};
  handle_ = PlaceHandle();
  InstallOne(&handle_, ProtocolGuidOf<EFI_DISK_INFO_PROTOCOL>::Value, &impl->P);
}

// Builds identify data with only the first byte, serial and model filled in; the rest is zero.
Bytes DiskInfoDevice::AtaIdentify(std::string_view model, std::string_view serial) {
  Bytes b(ATA_IDENTIFY_SIZE, 0);
  b[0] = 0x40;  // fixed ATA device
  // Scratch space for one field before swapping, so a field may be at most 40 bytes long. Its
  // length must also be even, since the loop handles two characters at a time.
  Bytes text(40);
  // ATA strings: two characters per word, the first in the high byte.
  auto swapped = [&](size_t at, std::string_view s, size_t len) {
    // Padding comes before swapping, so the spaces are swapped along with the text: "ABC" in a
    // 4-byte field is stored as 'B', 'A', ' ', 'C'.
    PutText(text, 0, s, len);
    for (size_t k = 0; k < len; k += 2) {
      b[at + k] = text[k + 1];
      b[at + k + 1] = text[k];
    }
  };
  swapped(20, serial, 20);
  swapped(ATA_IDENTIFY_MODEL_OFFSET, model, ATA_IDENTIFY_MODEL_LENGTH);
  return b;
}

// NVMe strings are plain ASCII in reading order, so unlike the ATA ones they are not swapped. The
// serial fills bytes 4 to 23 and the model bytes 24 to 63.
Bytes DiskInfoDevice::NvmeIdentify(std::string_view model, std::string_view serial) {
  Bytes b(4096, 0);
  PutText(b, 4, serial, 20);
  PutText(b, 24, model, 40);
  return b;
}

Bytes DiskInfoDevice::ScsiInquiry(std::string_view vendor, std::string_view product, uint8_t type) {
  Bytes b(SCSI_INQUIRY_SIZE, 0);
  b[0] = type;
  b[2] = 0x05;
  // SCSI's additional length counts the bytes that follow this one. Bytes 0 to 4 are left out,
  // hence the 5.
  b[4] = SCSI_INQUIRY_SIZE - 5;
  PutText(b, SCSI_INQUIRY_VENDOR_OFFSET, vendor, 8);
  PutText(b, SCSI_INQUIRY_PRODUCT_OFFSET, product, 16);
  PutText(b, 32, "1.00", 4);
  return b;
}

std::shared_ptr<DiskInfoDevice> Machine::AddDiskInfo(const DeviceRef &disk, DiskInterface kind, const Bytes &data) {
  if (!disk) KZHOST_FAULT() << "AddDiskInfo needs the disk it describes";
  auto d = std::make_shared<DiskInfoDevice>();
  // Setting the host makes PlaceHandle put Disk Info on the disk's own handle, where callers look
  // for it beside the disk's other protocols.
  d->host_ = disk;
  d->Kind = kind;
  // The data goes to the call that serves this kind of disk, so the other call finds an empty
  // vector and answers EFI_NOT_FOUND.
  if (kind == DiskInterface::Usb || kind == DiskInterface::Scsi) d->Inquiry = data;
  else d->Identify = data;
  AddDevice(d);
  return d;
}

// ================================================================ Storage Security Command

struct StorageSecurityDevice::Impl {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL P{};
  StorageSecurityDevice *Dev = nullptr;
  ~Impl();
};

namespace {

Registry<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL, StorageSecurityDevice::Impl> gSsc;

// The media of the disk it sits on decides media checks; without one the id is 1.
EFI_STATUS CheckMedia(StorageSecurityDevice &d, UINT32 mediaId) {
  const EFI_BLOCK_IO_MEDIA *m = MediaOf(d.HostDevice());
  // Missing media is reported ahead of a wrong id, so the caller is not told the media changed
  // when there is none.
  if (m && !m->MediaPresent) return EFI_NO_MEDIA;
  if (mediaId != (m ? m->MediaId : 1u)) return EFI_MEDIA_CHANGED;
  return EFI_SUCCESS;
}

// Stands in when the test sets no Responder. Sends, and receives for other protocols or specific
// data, are refused as unsupported.
EFI_STATUS DefaultResponder(const SecurityCommand &c, Bytes &reply) {
  // Security protocol information: the supported list holds only protocol 0.
  if (!c.Send && c.ProtocolId == 0 && c.SpecificData == 0) {
    // Six reserved bytes, then a big-endian list length of 1, then the one listed protocol, 0.
    reply = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SscReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *self, UINT32 media, UINT64 timeout, UINT8 proto,
                             UINT16 specific, UINTN size, VOID *buf, UINTN *transferred) {
  auto *i = gSsc.Find(self, "StorageSecurity.ReceiveData");
  if (!i || !transferred || (size && !buf)) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  // EFI_SUCCESS is zero, so any other status returns here. Commands refused by the media check
  // reach neither the responder nor the log.
  if (EFI_STATUS st = CheckMedia(d, media)) return st;
  SecurityCommand c{false, media, timeout, proto, specific, {}, size};
  Bytes reply;
  EFI_STATUS st = d.Responder ? d.Responder(c, reply) : DefaultResponder(c, reply);
  // Set after the responder has run and before its status is checked, so the log keeps the full
  // reply even if the command failed or the caller's buffer was too short.
  c.Payload = reply;
  d.Log.push_back(c);
  if (EFI_ERROR(st)) return st;
  size_t n = std::min<size_t>(size, reply.size());
  if (n) memcpy(buf, reply.data(), n);
  *transferred = n;
  // A short buffer still gets what fits: size 4 with a 9-byte reply copies 4 bytes, sets
  // *transferred to 4 and returns the warning. Otherwise the responder's own status is passed on,
  // so a warning from it is not lost.
  return reply.size() > size ? EFI_WARN_BUFFER_TOO_SMALL : st;
}

// The payload is copied into the command first, so the responder and the log do not depend on the
// caller's buffer staying alive.
EFI_STATUS EFIAPI SscSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *self, UINT32 media, UINT64 timeout, UINT8 proto,
                          UINT16 specific, UINTN size, VOID *buf) {
  auto *i = gSsc.Find(self, "StorageSecurity.SendData");
  if (!i || (size && !buf)) return EFI_INVALID_PARAMETER;
  auto &d = *i->Dev;
  if (EFI_STATUS st = CheckMedia(d, media)) return st;
  SecurityCommand c{true,  media,    timeout,
                    proto, specific, Bytes(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size),
                    size};
  // The responder signature requires a reply, but a send has nowhere to return one, so it is
  // discarded.
  Bytes reply;
  EFI_STATUS st = d.Responder ? d.Responder(c, reply) : DefaultResponder(c, reply);
  d.Log.push_back(c);
  return st;
}

}  // namespace

StorageSecurityDevice::Impl::~Impl() { gSsc.Map.erase(&P); }

void StorageSecurityDevice::Install(Machine &) {
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Dev = this;
    impl->P = {SscReceive, SscSend};
    gSsc.Map[&impl->P] = impl.get();
  }
  handle_ = PlaceHandle();
  InstallOne(&handle_, ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value, &impl->P);
}

std::shared_ptr<StorageSecurityDevice> Machine::AddStorageSecurity(const DeviceRef &disk, SecurityResponder r) {
  if (!disk) KZHOST_FAULT() << "AddStorageSecurity needs the disk it commands";
  auto d = std::make_shared<StorageSecurityDevice>();
  // As with Disk Info, the protocol lands on the disk's handle. The host also supplies the media
  // that CheckMedia consults.
  d->host_ = disk;
  d->Responder = std::move(r);
  AddDevice(d);
  return d;
}

}  // namespace kzhost
