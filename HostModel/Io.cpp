// I/O ports, CMOS banks, keyboard controller, MMIO with PCIe configuration space, and the main
// firmware volume that serves registered images by file GUID.
#include <cstring>

#include "Internal.h"
#include "Kit/Io.h"

namespace kzhost {
namespace {

// Backs port, MSR, CPUID and MMIO accesses and firmware file lookups with the state of the current
// Machine. The callbacks sit in two static protocol tables, gIo and gFv, and get no machine
// argument, so they reach it through this accessor. InstallIo and InstallMainFv publish those
// tables on handles. PCI configuration bytes live in the same Mmio store that IoRead and IoWrite
// use, and volume reads resolve a GUID through FindFvFile and hand the bytes out through Deliver.
Machine &M() { return Machine::Current(); }

// Index registers of the two CMOS banks and the keyboard controller's pending output.
struct IoLatch {
  uint8_t CmosIndex = 0, ExtIndex = 0;
};
IoLatch gLatch;

uint8_t PortRead8(uint16_t port) {
  auto &m = M();
  switch (port) {
    // The mask applies only to the bank access: after 0x8D is written to port 0x70, this reads
    // byte 0x0D, while reading port 0x70 still gives 0x8D.
    case 0x71: return m.Cmos[gLatch.CmosIndex & 0x7F];
    case 0x73: return m.ExtCmos[gLatch.ExtIndex];
    case 0x70: return gLatch.CmosIndex;
    case 0x72: return gLatch.ExtIndex;
    default: return m.Ports[port];
  }
}

void PortWrite8(uint16_t port, uint8_t v) {
  auto &m = M();
  switch (port) {
    case 0x70: gLatch.CmosIndex = v; break;  // bit 7 is NMI masking, not part of the index
    case 0x71: m.Cmos[gLatch.CmosIndex & 0x7F] = v; break;
    case 0x72: gLatch.ExtIndex = v; break;
    case 0x73: m.ExtCmos[gLatch.ExtIndex] = v; break;
    default: m.Ports[port] = v; break;
  }
}

UINT64 EFIAPI IoRead(KZ_HOST_IO_SPACE space, UINT64 addr, UINT8 width) {
  auto &m = M();
  // MSR and CPUID requests return before the width check, so their width is ignored. An MSR that
  // was never set reads as 0.
  if (space == KzHostIoMsr) {
    auto it = m.Msrs.find(uint32_t(addr));
    return it == m.Msrs.end() ? 0 : it->second;
  }
  if (space == KzHostIoCpuid) {
    // Leaf 1 loads the running microcode's revision into IA32_BIOS_SIGN_ID, as the processor does.
    if (addr == 1) m.Msrs[0x8B] = uint64_t(m.MicrocodeRevision) << 32;
    return addr == 1 ? m.CpuidSignature : 0;
  }
  if (width != 1 && width != 2 && width != 4) {
    m.Fault("I/O read of width " + std::to_string(width));
    return ~0ull;
  }
  UINT64 v = 0;
  // Assembles little-endian from single bytes: 0x34 at addr and 0x12 at addr + 1 give 0x1234. MMIO
  // bytes nobody set read as 0xFF, so an untouched dword reads 0xFFFFFFFF.
  for (int i = 0; i < width; ++i) {
    uint8_t b;
    if (space == KzHostIoPort) {
      b = PortRead8(uint16_t(addr + i));
    } else {
      auto it = m.Mmio.find(addr + i);
      b = it == m.Mmio.end() ? 0xFF : it->second;
    }
    v |= UINT64(b) << (8 * i);
  }
  return v;
}

VOID EFIAPI IoWrite(KZ_HOST_IO_SPACE space, UINT64 addr, UINT8 width, UINT64 v) {
  auto &m = M();
  if (space == KzHostIoMsr) {
    m.MsrWrites.push_back({uint32_t(addr), v});
    m.Msrs[uint32_t(addr)] = v;
    return;
  }
  if (width != 1 && width != 2 && width != 4) {
    m.Fault("I/O write of width " + std::to_string(width));
    return;
  }
  if (space == KzHostIoPort) {
    m.PortWrites.push_back({uint16_t(addr), uint32_t(v)});
    // Low byte goes first, so a 16-bit write of 0x5A10 to port 0x70 selects index 0x10 and then
    // stores 0x5A there through port 0x71. The log above keeps it as one access.
    for (int i = 0; i < width; ++i) PortWrite8(uint16_t(addr + i), uint8_t(v >> (8 * i)));
    // Runs after the bytes are stored, so the hook sees the new port and CMOS state.
    if (m.OnPortWrite) m.OnPortWrite(uint16_t(addr), width, uint32_t(v));
  } else {
    for (int i = 0; i < width; ++i) m.Mmio[addr + i] = uint8_t(v >> (8 * i));
  }
}

KZ_HOST_IO_PROTOCOL gIo = {IoRead, IoWrite};

// ---------------------------------------------------------------- firmware volume

using Fv2Protocol = const EFI_FIRMWARE_VOLUME2_PROTOCOL;

// Finds a file: registered images (their PE32 section is the image token) or extra files.
bool FindFvFile(const EFI_GUID &g, Machine::Impl::FvFile &out) {
  auto &s = M().I();
  auto it = s.FvExtra.find(GuidText(g));
  if (it != s.FvExtra.end()) {
    out = it->second;
    return true;
  }
  for (auto &[name, mod] : s.Modules) {
    if (mod.FileGuid != g || name == "firmware") continue;
    out.Type = mod.Kind == ImageKind::Application ? EFI_FV_FILETYPE_APPLICATION : EFI_FV_FILETYPE_DRIVER;
    out.Sections = {{EFI_SECTION_PE32, M().ImageFileBytes(name)}};
    return true;
  }
  return false;
}

// A null *buffer asks for a pool block charged to the current image. Otherwise *size is the
// caller's capacity: 10 bytes of data into a capacity of 4 copies 4, sets *size to 10 and returns
// the warning.
EFI_STATUS Deliver(const Bytes &data, VOID **buffer, UINTN *size) {
  if (!*buffer) {
    // Checked before anything is written, so an injected failure leaves *buffer and *size as they
    // were.
    if (PoolAllocationFails()) return EFI_OUT_OF_RESOURCES;
    *buffer = PoolAlloc(data.size(), M().CurrentImage());
    memcpy(*buffer, data.data(), data.size());
    *size = data.size();
    return EFI_SUCCESS;
  }
  UINTN n = std::min<UINTN>(*size, data.size());
  memcpy(*buffer, data.data(), n);
  // Must be taken before *size is overwritten with the full length.
  bool truncated = *size < data.size();
  *size = data.size();
  return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvGetAttributes(Fv2Protocol *, UINT64 *a) {
  if (!a) return EFI_INVALID_PARAMETER;
  *a = 0x0000000000004FFFULL & ~0x2ULL;  // readable, not writable
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvSetAttributes(Fv2Protocol *, UINT64 *) { return EFI_ACCESS_DENIED; }

EFI_STATUS EFIAPI FvReadFile(Fv2Protocol *, const EFI_GUID *name, VOID **buffer, UINTN *size, UINT8 *type,
                             UINT32 *attrs, UINT32 *auth) {
  if (!name || !size || !type || !attrs || !auth) return EFI_INVALID_PARAMETER;
  Machine::Impl::FvFile f;
  if (!FindFvFile(*name, f)) return EFI_NOT_FOUND;
  *type = f.Type;
  *attrs = 0;
  *auth = 0;
  // The whole file image: each section with its 4-byte header.
  Bytes all;
  for (auto &[t, b] : f.Sections) {
    // The length counts its own header: 10 bytes of data give 14, stored as 0E 00 00 and then the
    // type. Padding to 16 follows but is not part of the length.
    uint32_t len = uint32_t(b.size() + 4);
    all.insert(all.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), t});
    all.insert(all.end(), b.begin(), b.end());
    while (all.size() % 4) all.push_back(0);
  }
  // A null buffer pointer is a size query; a pointer to a null buffer makes Deliver allocate
  // instead.
  if (!buffer) {
    *size = all.size();
    return EFI_SUCCESS;
  }
  return Deliver(all, buffer, size);
}

EFI_STATUS EFIAPI FvReadSection(Fv2Protocol *, const EFI_GUID *name, UINT8 type, UINTN instance, VOID **buffer,
                                UINTN *size, UINT32 *auth) {
  if (!name || !buffer || !size || !auth) return EFI_INVALID_PARAMETER;
  Machine::Impl::FvFile f;
  if (!FindFvFile(*name, f)) return EFI_NOT_FOUND;
  for (auto &[t, b] : f.Sections) {
    // The short circuit counts down only on sections of the wanted type, so instance 1 is the
    // second match whatever lies between. The data goes out without the section header FvReadFile
    // adds.
    if (t != type || instance-- != 0) continue;
    *auth = 0;
    return Deliver(b, buffer, size);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvWriteFile(Fv2Protocol *, UINT32, UINT32, EFI_FV_WRITE_FILE_DATA *) { return EFI_WRITE_PROTECTED; }

EFI_STATUS EFIAPI FvGetNextFile(Fv2Protocol *, VOID *key, UINT8 *type, EFI_GUID *name, UINT32 *attrs, UINTN *size) {
  if (!key || !type || !name || !attrs || !size) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<EFI_GUID, Machine::Impl::FvFile>> files;
  auto &s = M().I();
  for (auto &[n, mod] : s.Modules) {
    // A replaced image is left out here because its FvExtra entry is appended below; otherwise the
    // GUID would be listed twice.
    if (n == "firmware" || s.FvExtra.count(GuidText(mod.FileGuid))) continue;
    Machine::Impl::FvFile f;
    FindFvFile(mod.FileGuid, f);
    files.push_back({mod.FileGuid, f});
  }
  for (auto &[g, f] : s.FvExtra) files.push_back({ParseGuid(g), f});
  // The key is an index into the list rebuilt on each call, so it must start at 0, and adding or
  // removing files during a walk shifts it.
  UINT64 &k = *static_cast<UINT64 *>(key);
  for (; k < files.size(); ++k) {
    auto &f = files[k];
    // Type 0 matches any file. The found type is written back, so a caller listing everything must
    // reset it to 0 before the next call.
    if (*type != 0 && *type != f.second.Type) continue;
    *type = f.second.Type;
    *name = f.first;
    *attrs = 0;
    *size = 0;
    for (auto &[t, b] : f.second.Sections) *size += b.size() + 4;
    ++k;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvGetInfo(Fv2Protocol *, const EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FvSetInfo(Fv2Protocol *, const EFI_GUID *, UINTN, const VOID *) { return EFI_UNSUPPORTED; }

// The sizeof(UINT64) entry is the key size callers must provide; it has to match the index type in
// FvGetNextFile.
EFI_FIRMWARE_VOLUME2_PROTOCOL gFv = {FvGetAttributes, FvSetAttributes, FvReadFile, FvReadSection, FvWriteFile,
                                     FvGetNextFile,   sizeof(UINT64),  nullptr,    FvGetInfo,     FvSetInfo};
// The installed device path interface points straight into these bytes, so they must stay in place
// while it is installed.
Bytes gFvPath;

}  // namespace

void InstallIo(Machine &m) {
  // The latch is a file global, so without this an index selected earlier would carry over.
  gLatch = {};
  EFI_HANDLE h = nullptr;
  InstallOne(&h, kHostIoGuid, &gIo);
  m.I().IoHandle = h;
}

void InstallMainFv(Machine &m) {
  // MemoryMapped(...)/Fv(guid): the shape of a flash volume's path.
  if (gFvPath.empty()) gFvPath = DevicePathFromText("Fv(5B0C2A6E-3D1F-4B8A-9E2C-7A4D1F0E6B35)");
  EFI_HANDLE h = nullptr;
  InstallOne(&h, kFv2Guid, &gFv);
  // Reuses the handle from the call above, so the volume and its path are found on one handle.
  InstallOne(&h, kDevicePathGuid, gFvPath.data());
  Internals::MainFv(m) = h;
}

void Machine::AddFvFile(const EFI_GUID &g, EFI_FV_FILETYPE type,
                        const std::vector<std::pair<EFI_SECTION_TYPE, Bytes>> &sections) {
  // Ahead of a registered image with that GUID, so a test can replace what the volume holds.
  impl_->FvExtra[GuidText(g)] = {type, {sections.begin(), sections.end()}};
}

// A registered image with the same GUID becomes visible again.
void Machine::RemoveFvFile(const EFI_GUID &g) { impl_->FvExtra.erase(GuidText(g)); }

void Machine::SetPciConfig(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, const Bytes &bytes) {
  // Each function has a 4 KiB window: bus 1, device 2, function 3, offset 0x10 lands at PcieBase +
  // 0x113010. Offsets must stay below 0x1000 to remain inside it.
  uint64_t base = PcieBase + (uint64_t(bus) << 20) + (uint64_t(dev) << 15) + (uint64_t(fn) << 12) + off;
  for (size_t i = 0; i < bytes.size(); ++i) Mmio[base + i] = bytes[i];
}

uint32_t Machine::PciConfig32(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off) const {
  uint64_t base = PcieBase + (uint64_t(bus) << 20) + (uint64_t(dev) << 15) + (uint64_t(fn) << 12) + off;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // Uses find so that reading adds no entries; a function never set up reads 0xFFFFFFFF, the
    // same as through IoRead.
    auto it = Mmio.find(base + i);
    v |= uint32_t(it == Mmio.end() ? 0xFF : it->second) << (8 * i);
  }
  return v;
}

}  // namespace kzhost
