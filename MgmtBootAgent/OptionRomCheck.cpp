// The option-ROM header walk of the ROM hooks, apart so that its tests and fuzz target link it alone.
#include "MgmtBootAgent/OptionRoms.h"

#include "Kit/Memory.h"

namespace {

// Offsets inside the ROM header and the PCI data structure (PCI Firmware 3.0).
constexpr UINTN kPcirOffsetField = 0x18;
constexpr UINTN kPcirDeviceListField = 8;  // revision 3: device list offset from the structure
constexpr UINTN kPcirRevisionField = 12;
constexpr UINTN kPcirCodeTypeField = 20;

}  // namespace

BOOLEAN IsLegacyRomForDevice(const UINT8 *Rom, UINTN RomSize, UINT16 VendorId, UINT16 DeviceId) {
  if (Rom == nullptr || RomSize < sizeof(PCI_EXPANSION_ROM_HEADER)) return FALSE;
  if (ReadUnaligned16(Rom) != PCI_EXPANSION_ROM_HEADER_SIGNATURE) return FALSE;
  const UINTN Pcir = ReadUnaligned16(Rom + kPcirOffsetField);
  if (Pcir > RomSize || RomSize - Pcir < sizeof(PCI_DATA_STRUCTURE)) return FALSE;
  const UINT8 *Data = Rom + Pcir;
  if (ReadUnaligned32(Data) != PCI_DATA_STRUCTURE_SIGNATURE || Data[kPcirCodeTypeField] != PCI_CODE_TYPE_PCAT_IMAGE ||
      ReadUnaligned16(Data + 4) != VendorId)
    return FALSE;
  if (ReadUnaligned16(Data + 6) == DeviceId) return TRUE;
  const UINT16 ListOffset = ReadUnaligned16(Data + kPcirDeviceListField);
  if (Data[kPcirRevisionField] < 3 || ListOffset == 0) return FALSE;
  // The list ends at its zero entry; one that runs past the ROM does not count.
  for (UINTN At = Pcir + ListOffset; At <= RomSize && RomSize - At >= sizeof(UINT16); At += sizeof(UINT16)) {
    const UINT16 Id = ReadUnaligned16(Rom + At);
    if (Id == 0) return FALSE;
    if (Id == DeviceId) return TRUE;
  }
  return FALSE;
}

AddInRomSwitch ClassifyAddInRom(UINT8 SubClass, UINT8 BaseClass) {
  if (BaseClass == PCI_CLASS_DISPLAY && (SubClass == 0x00 || SubClass == 0x02 || SubClass == 0x80)) return AddInRomSkip;
  if (BaseClass == PCI_CLASS_MASS_STORAGE || (BaseClass == 0x0E && SubClass == 0x00)) return AddInRomStorage;
  if (BaseClass == 0x00 && SubClass == 0x01) return AddInRomSkip;  // VGA-compatible, before class codes
  return AddInRomOther;
}
