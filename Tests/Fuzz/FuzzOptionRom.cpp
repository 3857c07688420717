// The ROM hooks' option-ROM header walk, and the CSM stand-in's scenario reader, over arbitrary
// bytes. Bytes 0 to 3 are the vendor and device id asked for, the rest is the ROM, copied to an
// allocation of exactly its size so that any read past it is caught. A ROM taken as a match must
// hold the rules the walk stands for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Kit/Kit.h"
#include "MgmtBootAgent/OptionRoms.h"
#include "Platform/Csm/CsmEmulation.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint16_t vendor = U16(data), device = U16(data + 2);
  std::vector<uint8_t> rom(data + 4, data + size);
  if (IsLegacyRomForDevice(rom.data(), rom.size(), vendor, device)) {
    if (rom.size() < 26 || U16(rom.data()) != 0xAA55) __builtin_trap();
    const size_t pcir = U16(rom.data() + 0x18);
    if (pcir + 24 > rom.size() || memcmp(rom.data() + pcir, "PCIR", 4) != 0) __builtin_trap();
    if (rom[pcir + 20] != 0 || U16(rom.data() + pcir + 4) != vendor) __builtin_trap();
    if (U16(rom.data() + pcir + 6) != device && (rom[pcir + 12] < 3 || U16(rom.data() + pcir + 8) == 0))
      __builtin_trap();
  }
  for (size_t i = 0; i + 1 < size && i < 8; ++i) ClassifyAddInRom(data[i], data[i + 1]);
  kzcsm::CsmScenario scenario;
  if (kzcsm::ParseScenario(reinterpret_cast<const CHAR8 *>(rom.data()), rom.size(), &scenario)) {
    if (scenario.Count > KZ_CSM_MAX_CHANGES) __builtin_trap();
    for (size_t i = 0; i < scenario.Count; ++i) {
      const kzcsm::Change &c = scenario.Changes[i];
      if (c.Index >= KZ_CSM_BBS_ENTRIES || strnlen(c.Text, KZ_CSM_TEXT_CHARS) == KZ_CSM_TEXT_CHARS) __builtin_trap();
    }
  }
  return 0;
}
