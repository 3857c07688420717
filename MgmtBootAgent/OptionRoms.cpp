// The boot manager's two option-ROM hooks: legacy ROMs from the firmware's own files for the
// devices they are made for, and the legacy ROMs of add-in cards as the caller's switches and
// the option-ROM launch policy allow.
#include "MgmtBootAgent/OptionRoms.h"

#include "Csm/LegacyBios.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "MgmtBootAgent/Agent.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/LoadedImage.h"

namespace {

struct OptionRomFile {
  BOOLEAN Enabled;
  const EFI_GUID *File;
};
constexpr EFI_GUID kOptionRomFile0 = {0xC865FBE5, 0x112C, 0xAF43, {0x9F, 0xAE, 0x90, 0x5C, 0x50, 0xEA, 0xB3, 0x8D}};
constexpr EFI_GUID kOptionRomFile1 = {0x70727203, 0x5519, 0x480A, {0xB2, 0x0F, 0xAC, 0x05, 0xD6, 0x44, 0x91, 0xE6}};
// Entries only ever go from enabled to disabled, for the rest of the boot.
OptionRomFile gOptionRomFiles[2] = {{TRUE, &kOptionRomFile0}, {FALSE, &kOptionRomFile1}};

// The raw section of a firmware file: first in the volume the agent came from, then in any.
// The caller owns *Data.
BOOLEAN ReadRawSection(const EFI_GUID *File, VOID **Data, UINTN *Size) {
  auto ReadFrom = [&](EFI_HANDLE Volume) -> BOOLEAN {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    if (Volume == nullptr || EFI_ERROR(HandleProtocol(Volume, &Fv)) || Fv == nullptr) return FALSE;
    VOID *Buffer = nullptr;
    UINTN BufferSize = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(Fv->ReadSection(Fv, File, EFI_SECTION_RAW, 0, &Buffer, &BufferSize, &Authentication))) return FALSE;
    *Data = Buffer;
    *Size = BufferSize;
    return TRUE;
  };
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (!EFI_ERROR(HandleProtocol(gImageHandle, &Self)) && Self != nullptr && ReadFrom(Self->DeviceHandle)) return TRUE;
  HandleBuffer Volumes;
  Volumes.Locate(ByProtocol, &ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value);
  for (UINTN I = 0; I < Volumes.Count(); ++I)
    if (ReadFrom(Volumes[I])) return TRUE;
  return FALSE;
}

// The CSM copies as many bytes as the first image's header claims, the call carrying no size:
// a section shorter than that claim is not handed over. The header was checked inside RomSize.
BOOLEAN ImageFitsSection(const UINT8 *Rom, UINTN RomSize) {
  const UINTN Length = UINTN(ReadUnaligned16(Rom + ReadUnaligned16(Rom + 0x18) + 0x10)) * 512;
  return Length != 0 && Length <= RomSize;
}

UINT16 ConfigWord(EFI_PCI_IO_PROTOCOL *Pci, UINT32 Offset) {
  UINT16 Value = 0xFFFF;
  Pci->Pci.Read(Pci, EfiPciIoWidthUint16, Offset, 1, &Value);
  return Value;
}

}  // namespace

EFI_STATUS EFIAPI InstallFirmwareFileRoms(BOOLEAN Enable) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  KZ_TRY(LocateProtocol(&LegacyBios));
  if (!Enable) {
    for (OptionRomFile &F : gOptionRomFiles) F.Enabled = FALSE;
  }
  HandleBuffer Devices;
  Devices.Locate(ByProtocol, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value);
  for (UINTN I = 0; I < Devices.Count(); ++I) {
    EFI_PCI_IO_PROTOCOL *Pci = nullptr;
    if (EFI_ERROR(HandleProtocol(Devices[I], &Pci)) || Pci == nullptr) continue;
    const UINT16 Vendor = ConfigWord(Pci, PCI_VENDOR_ID_OFFSET), Device = ConfigWord(Pci, PCI_DEVICE_ID_OFFSET);
    for (const OptionRomFile &F : gOptionRomFiles) {
      if (!F.Enabled) continue;
      PoolPtr<UINT8> Rom;
      UINTN RomSize = 0;
      if (!ReadRawSection(F.File, Rom.outVoid(), &RomSize)) continue;
      if (!IsLegacyRomForDevice(Rom.get(), RomSize, Vendor, Device) || !ImageFitsSection(Rom.get(), RomSize)) continue;
      VOID *Image = Rom.get();
      UINTN Flags = 0;
      // The CSM copies the image into its shadow area; the section goes after the call.
      LegacyBios->InstallPciRom(LegacyBios, Devices[I], &Image, &Flags, nullptr, nullptr, nullptr, nullptr);
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallAddInLegacyRoms(BOOLEAN StorageRoms, BOOLEAN OtherRoms) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  KZ_TRY(LocateProtocol(&LegacyBios));
  PoolPtr<UINT8> DeviceOptions;
  UINTN DeviceOptionsSize = 0;
  const EFI_STATUS Read =
      GetVariable2(KZ_VAR_DEVICE_OPTIONS, &gKzVariableGuid, DeviceOptions.outVoid(), &DeviceOptionsSize);
  // Only an absent variable means "no Ethernet exclusion"; a store that cannot answer installs nothing.
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  const BOOLEAN PolicyRead = !EFI_ERROR(Read) && DeviceOptionsSize > KZ_DEVICE_OPTIONS_OPTION_ROM_POLICY;
  HandleBuffer Devices;
  Devices.Locate(ByProtocol, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value);
  for (UINTN I = 0; I < Devices.Count(); ++I) {
    EFI_PCI_IO_PROTOCOL *Pci = nullptr;
    if (EFI_ERROR(HandleProtocol(Devices[I], &Pci)) || Pci == nullptr || Pci->RomImage == nullptr || Pci->RomSize == 0)
      continue;
    UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
    if (EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function)) || Bus == 0)
      continue;  // add-in cards only
    UINT8 ClassCode[3] = {};
    if (EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode))) continue;
    const UINT8 SubClass = ClassCode[1], BaseClass = ClassCode[2];
    const AddInRomSwitch Switch = ClassifyAddInRom(SubClass, BaseClass);
    if (Switch == AddInRomSkip || (Switch == AddInRomStorage && !StorageRoms) ||
        (Switch == AddInRomOther && !OtherRoms))
      continue;
    if (BaseClass == PCI_CLASS_NETWORK && SubClass == 0x00 && PolicyRead &&
        DeviceOptions[KZ_DEVICE_OPTIONS_OPTION_ROM_POLICY] != 0)
      continue;
    ConfigWord(Pci, PCI_VENDOR_ID_OFFSET);
    ConfigWord(Pci, PCI_DEVICE_ID_OFFSET);
    Pci->Attributes(Pci, EfiPciIoAttributeOperationEnable,
                    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr);
    VOID *Image = nullptr;
    UINTN ImageSize = 0, Flags = 0;
    // A ROM the CSM does not take as a legacy ROM is not handed to it.
    if (EFI_ERROR(LegacyBios->CheckPciRom(LegacyBios, Devices[I], &Image, &ImageSize, &Flags))) continue;
    LegacyBios->InstallPciRom(LegacyBios, Devices[I], &Image, &Flags, nullptr, nullptr, nullptr, nullptr);
  }
  return EFI_SUCCESS;
}
