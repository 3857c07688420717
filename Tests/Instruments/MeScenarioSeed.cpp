// Test instrument: writes the management-engine emulation's scenario variable from
// \KZ\MESCEN.TXT on the test disk. A driver, so the launcher starts it (in volume order) before
// the emulation reads the variable. Only e2e disks carry this image; the emulation itself
// never reads a disk.
#include "Kit/FileLib.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Platform/Me/MeEmulation.h"

using namespace kzfw;
using kzp::TextBuf;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CHAR8 Text[KZ_ME_SCENARIO_MAX_SIZE + 1];
  UINTN Read = sizeof Text;
  EFI_STATUS s = ReadFileFromAnyVolume(u"\\KZ\\MESCEN.TXT", Text, &Read);
  if (EFI_ERROR(s)) {
    // Nothing to seed; the line below reports why.
  } else if (Read > KZ_ME_SCENARIO_MAX_SIZE) {
    s = EFI_BAD_BUFFER_SIZE;
  } else if (Read == 0) {
    s = EFI_NOT_FOUND;
  } else {
    s = gRT->SetVariable(KZ_ME_EMULATION_VARIABLE, &gKzMeEmulationVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Read, Text);
  }
  TextBuf<160> t;
  t.Ascii("[kz] me scenario seed bytes=").Dec(Read).Ascii(" status=0x").Hex(s);
  Line(t.Get());
  return EFI_SUCCESS;
}
