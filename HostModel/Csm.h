// A compatibility support module at its protocol boundary: the Legacy BIOS protocol serving a BBS
// table of real 69-byte records whose strings sit in the real-mode area below 1 MiB (the
// machine's MMIO space), CheckPciRom for chosen PCI handles, and LegacyBoot recorded instead of
// the jump to real mode.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Csm/LegacyBios.h"
#include "HostModel.h"

namespace kzhost {

// One BBS record; Bus/Device/Function from a PCI location.
BBS_TABLE BbsEntry(UINT16 priority, UINT16 deviceType, PciLocation at, UINT8 cls = 0, UINT8 subClass = 0,
                   UINT32 ibv1 = 0, UINT32 ibv2 = 0);

class CsmModel {
 public:
  explicit CsmModel(Machine &m) : m_(m) {}
  CsmModel(const CsmModel &) = delete;

  std::vector<BBS_TABLE> Table;  // what GetBbsInfo hands out; priorities are written in place
  EFI_STATUS BbsInfoStatus = EFI_SUCCESS;
  // CheckPciRom succeeds for these, and, as the OVMF stand-in, for a device whose own ROM
  // (PCI I/O RomImage/RomSize) holds a legacy image.
  std::set<EFI_HANDLE> RomHandles;
  size_t BbsInfoCalls = 0;
  std::vector<EFI_HANDLE> RomChecks;  // every CheckPciRom that succeeded

  // Every InstallPciRom: the device, a copy of the ROM it was handed (a firmware file's) or the
  // device's own, and which of the two it was.
  struct RomInstall {
    EFI_HANDLE Handle;
    Bytes Rom;
    bool DeviceRom;
  };
  std::vector<RomInstall> RomInstalls;

  struct Boot {
    Bytes Path;                      // the BBS device path as handed over
    std::vector<UINT16> Priorities;  // the table's priorities at the call
    Bytes LoadOptions;
  };
  std::vector<Boot> Boots;
  // Unset: LegacyBoot records the call and powers the machine off, as the OVMF stand-in does
  // (a real CSM does not come back on success). Set: a CSM whose boot failed and came back.
  std::optional<EFI_STATUS> LegacyBootStatus;

  // Writes the ASCII text and its NUL into the real-mode area (or at a chosen linear address)
  // and returns its segment:offset as (segment << 16) | offset.
  UINT32 PlaceString(std::string_view text, std::optional<UINT32> linear = {});
  // Points entry's manufacturer or description string at a placed text; nullopt clears it.
  void SetMfgString(size_t index, std::optional<std::string_view> text);
  void SetDescString(size_t index, std::optional<std::string_view> text);
  static void SetAddress(BBS_TABLE &e, bool description, UINT32 segOff);

  // Installs the protocol; call at every power-on.
  void Install();

  Machine &MachineOf() { return m_; }

  struct Protocol {
    EFI_LEGACY_BIOS_PROTOCOL Bios;
    CsmModel *Self;
  };

 private:
  Machine &m_;
  Protocol proto_{};
  UINT32 next_ = 0x9A000;  // extended BIOS data area region, well below the option-ROM space
};

}  // namespace kzhost
