// Test instrument: writes the password records from \KZ\ADMINREC.BIN (administrator) and
// \KZ\POWERREC.BIN (power-on) on the test disk into the store, as a saved Setup session would
// have. Only e2e disks carry this image (it is built apart from the images every machine boots);
// no firmware image reads a password from a disk.
#include "Kit/FileLib.h"
#include "Kit/Memory.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Platform/Menu/MenuPlatform.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

// EFI_NOT_FOUND when the disk has no such file.
EFI_STATUS Seed(const CHAR16 *File, const CHAR16 *Variable) {
  // One spare byte tells a file of the right size from a longer one.
  UINT8 Record[sizeof(KzAdminPasswordRecord) + 1];
  UINTN Read = sizeof Record;
  EFI_STATUS s = ReadFileFromAnyVolume(File, Record, &Read);
  if (!EFI_ERROR(s) && Read == sizeof(KzAdminPasswordRecord)) {
    s = gRT->SetVariable(Variable, &gKzMenuPlatformVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Read, Record);
  } else if (!EFI_ERROR(s)) {
    s = EFI_BAD_BUFFER_SIZE;
  }
  SecureZeroMem(Record, sizeof Record);
  return s;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const EFI_STATUS Admin = Seed(u"\\KZ\\ADMINREC.BIN", KZ_ADMIN_PASSWORD_VARIABLE);
  const EFI_STATUS PowerOn = Seed(u"\\KZ\\POWERREC.BIN", KZ_POWER_ON_PASSWORD_VARIABLE);
  TextBuf<160> t;
  t.Ascii("[kz] admin record seed status=0x").Hex(Admin);
  Line(t.Get());
  if (PowerOn != EFI_NOT_FOUND) {
    TextBuf<160> p;
    p.Ascii("[kz] power-on record seed status=0x").Hex(PowerOn);
    Line(p.Get());
  }
  return EFI_SUCCESS;
}
