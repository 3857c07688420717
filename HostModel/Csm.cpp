/*
 * Presents a CsmModel to firmware code through a table of C callbacks. Install fills the table and
 * registers it, and each callback that needs state goes back through Of to the model behind the
 * protocol pointer. GetBbsInfo lends out the live Table, so priorities the caller writes there are
 * what LegacyBoot later snapshots. ROM checks, ROM installs and boots are appended to the model's
 * lists for a test to read afterwards. The remaining services answer FALSE or EFI_UNSUPPORTED.
 */
#include "Csm.h"

#include <cstring>

namespace kzhost {

namespace {

// The cast holds because Bios is the first member of Protocol, so both pointers have the same
// address. Putting a member ahead of Bios would break this, and Self must be set before a callback
// runs.
CsmModel &Of(EFI_LEGACY_BIOS_PROTOCOL *This) { return *reinterpret_cast<CsmModel::Protocol *>(This)->Self; }

BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *) { return FALSE; }
BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL *, UINT16, UINT16, EFI_IA32_REGISTER_SET *, VOID *, UINTN) {
  return FALSE;
}
EFI_PCI_IO_PROTOCOL *PciIoOf(CsmModel &c, EFI_HANDLE Handle) {
  return static_cast<EFI_PCI_IO_PROTOCOL *>(
      c.MachineOf().GetProtocol(Handle, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value));
}

// The first legacy (code type 0) image of a ROM, every header inside Size (as the OVMF stand-in).
bool HasLegacyImage(const UINT8 *Rom, size_t Size) {
  // The 26 bytes cover the signature and the two-byte PCIR pointer at 0x18 and 0x19, so both are
  // inside Size before they are read.
  for (size_t at = 0; Rom && at + 26 <= Size;) {
    if ((Rom[at] | (Rom[at + 1] << 8)) != 0xAA55) return false;
    const size_t pcir = at + (Rom[at + 0x18] | (Rom[at + 0x19] << 8));
    if (pcir + 24 > Size || std::memcmp(Rom + pcir, "PCIR", 4) != 0) return false;
    if (Rom[pcir + 20] == 0) return true;
    // The length field counts 512-byte units: bytes 0x80 0x00 give 128 * 512 = 65536.
    const size_t length = size_t(Rom[pcir + 16] | (Rom[pcir + 17] << 8)) * 512;
    // Bit 7 marks the last image. A zero length has to stop the walk too, as at would no longer
    // advance.
    if ((Rom[pcir + 21] & 0x80) || length == 0) return false;
    at += length;
  }
  return false;
}

EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE Handle, VOID **Rom, UINTN *RomSize,
                              UINTN *Flags) {
  CsmModel &c = Of(This);
  EFI_PCI_IO_PROTOCOL *pci = PciIoOf(c, Handle);
  const bool own = pci && HasLegacyImage(static_cast<const UINT8 *>(pci->RomImage), pci->RomSize);
  // A handle listed in RomHandles passes even without a ROM of its own; the caller then gets a
  // null Rom and a size of 0.
  if (c.RomHandles.count(Handle) == 0 && !own) return EFI_UNSUPPORTED;
  c.RomChecks.push_back(Handle);
  if (Rom) *Rom = own ? pci->RomImage : nullptr;
  if (RomSize) *RomSize = own ? pci->RomSize : 0;
  if (Flags) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}
// A ROM handed in is copied at the call (its caller may free it right after, as a CSM has
// shadowed it by then); its length is what its first header says.
EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE Handle, VOID **Image, UINTN *Flags, UINT8 *,
                                UINT8 *, VOID **, UINT32 *) {
  CsmModel &c = Of(This);
  EFI_PCI_IO_PROTOCOL *pci = PciIoOf(c, Handle);
  if (pci == nullptr) return EFI_UNSUPPORTED;
  const auto *rom = static_cast<const UINT8 *>(Image && *Image ? *Image : pci->RomImage);
  // The pointer decides, not the argument used: passing the device's own RomImage explicitly still
  // counts as the device ROM and takes its size from RomSize.
  const bool own = rom == pci->RomImage;
  size_t size = own ? pci->RomSize : 0;
  if (!own && rom && (rom[0] | (rom[1] << 8)) == 0xAA55) {
    const size_t pcir = rom[0x18] | (rom[0x19] << 8);
    size = size_t(rom[pcir + 16] | (rom[pcir + 17] << 8)) * 512;
  }
  // Recorded before the image is checked, so refused installs appear in RomInstalls as well. A
  // handed-in ROM without the 0xAA55 signature is recorded with no bytes.
  c.RomInstalls.push_back({Handle, rom ? Bytes(rom, rom + size) : Bytes{}, own});
  if (!HasLegacyImage(rom, size)) return EFI_UNSUPPORTED;
  if (Flags) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *Path, UINT32 Size, VOID *Options) {
  CsmModel &c = Of(This);
  CsmModel::Boot b;
  if (Path) {
    auto *p = reinterpret_cast<const UINT8 *>(Path);
    size_t n = 0;
    while (true) {  // the whole path, up to and including its end node
      size_t len = p[n + 2] | (p[n + 3] << 8);
      bool end = p[n] == 0x7F && p[n + 1] == 0xFF;
      // Tested before n moves, so a node with an impossible length is left out of the copy and
      // cannot stall the loop. A normal end node, 7F FF 04 00, adds its 4 bytes and then ends it.
      if (len < 4) break;
      n += len;
      if (end) break;
    }
    b.Path.assign(p, p + n);
  }
  // Copied now because the caller changes the priorities in place and may change them again after
  // this boot.
  for (const auto &e : c.Table) b.Priorities.push_back(e.BootPriority);
  if (Options && Size) b.LoadOptions.assign(static_cast<UINT8 *>(Options), static_cast<UINT8 *>(Options) + Size);
  c.Boots.push_back(b);
  if (c.LegacyBootStatus) return *c.LegacyBootStatus;
  c.MachineOf().RuntimeServices()->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR;  // outside a scenario the reset is only recorded
}
EFI_STATUS EFIAPI UpdateLeds(EFI_LEGACY_BIOS_PROTOCOL *, UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                             BBS_TABLE **BbsTable) {
  CsmModel &c = Of(This);
  ++c.BbsInfoCalls;
  if (c.BbsInfoStatus != EFI_SUCCESS) return c.BbsInfoStatus;
  // Static so that the pointer handed out stays valid after the return, although the count is
  // zero. The BBS pointer refers to Table's own storage, so adding entries to Table can invalidate
  // it.
  static HDD_INFO hdd[1];
  *HddCount = 0;
  *HddInfo = hdd;
  *BbsCount = static_cast<UINT16>(c.Table.size());
  *BbsTable = c.Table.empty() ? nullptr : c.Table.data();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ShadowAll(EFI_LEGACY_BIOS_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *, BBS_TABLE **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, UINTN, UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, VOID *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI BootUnconventional(EFI_LEGACY_BIOS_PROTOCOL *, UDC_ATTRIBUTES, UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

BBS_TABLE BbsEntry(UINT16 priority, UINT16 deviceType, PciLocation at, UINT8 cls, UINT8 subClass, UINT32 ibv1,
                   UINT32 ibv2) {
  BBS_TABLE e;
  // Fields not set below stay zero, which includes the string addresses; zero is also what
  // SetAddress receives to clear a string.
  std::memset(&e, 0, sizeof e);
  e.BootPriority = priority;
  e.DeviceType = deviceType;
  e.Bus = at.Bus;
  e.Device = at.Device;
  e.Function = at.Function;
  e.Class = cls;
  e.SubClass = subClass;
  e.StatusFlags = BBS_STATUS_ENABLED;
  e.IBV1 = ibv1;
  e.IBV2 = ibv2;
  return e;
}

UINT32 CsmModel::PlaceString(std::string_view text, std::optional<UINT32> linear) {
  UINT32 at = linear.value_or(next_);
  // Reserves the text plus its NUL rounded up to 16 bytes, so the next string starts on a
  // paragraph: 3 characters take 16 bytes, 16 characters take 32. A chosen linear address leaves
  // next_ alone.
  if (!linear) next_ += static_cast<UINT32>(text.size() + 1 + 15) & ~15u;
  // The loop runs one step past the text to write the NUL. As an example of the returned form,
  // linear 0x9A013 becomes 0x9A010003, segment 0x9A01 and offset 3.
  for (size_t i = 0; i <= text.size(); ++i) m_.Mmio[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
  // Paragraph-aligned segment, the rest in the offset (as a CSM hands them out).
  return ((at >> 4) << 16) | (at & 0xF);
}

void CsmModel::SetAddress(BBS_TABLE &e, bool description, UINT32 segOff) {
  if (description) {
    e.DescStringSegment = static_cast<UINT16>(segOff >> 16);
    e.DescStringOffset = static_cast<UINT16>(segOff);
  } else {
    e.MfgStringSegment = static_cast<UINT16>(segOff >> 16);
    e.MfgStringOffset = static_cast<UINT16>(segOff);
  }
}

void CsmModel::SetMfgString(size_t index, std::optional<std::string_view> text) {
  // Table.at throws for an index outside the table. Each call with a text places a new copy and
  // does not reuse the earlier one.
  SetAddress(Table.at(index), false, text ? PlaceString(*text) : 0);
}
void CsmModel::SetDescString(size_t index, std::optional<std::string_view> text) {
  SetAddress(Table.at(index), true, text ? PlaceString(*text) : 0);
}

void CsmModel::Install() {
  // The registered interface lies inside this object, so the model has to outlive its use by the
  // machine.
  proto_.Self = this;
  auto &b = proto_.Bios;
  b.Int86 = Int86;
  b.FarCall86 = FarCall86;
  b.CheckPciRom = CheckPciRom;
  b.InstallPciRom = InstallPciRom;
  b.LegacyBoot = LegacyBoot;
  b.UpdateKeyboardLedStatus = UpdateLeds;
  b.GetBbsInfo = GetBbsInfo;
  b.ShadowAllLegacyOproms = ShadowAll;
  b.PrepareToBootEfi = PrepareToBootEfi;
  b.GetLegacyRegion = GetLegacyRegion;
  b.CopyLegacyRegion = CopyLegacyRegion;
  b.BootUnconventionalDevice = BootUnconventional;
  m_.InstallProtocol(nullptr, ProtocolGuidOf<EFI_LEGACY_BIOS_PROTOCOL>::Value, &proto_.Bios);
}

}  // namespace kzhost
