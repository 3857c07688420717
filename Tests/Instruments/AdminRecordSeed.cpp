// Test instrument: writes the administrator password record from \KZ\ADMINREC.BIN on the test
// disk into the store, as Setup would have after a password was set. Only e2e disks carry this
// image (it is built apart from the images every machine boots); no firmware image reads a
// password from a disk.
#include "Kit/FileLib.h"
#include "Kit/Memory.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Platform/Menu/MenuPlatform.h"

using namespace kzfw;
using kzp::TextBuf;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // One spare byte tells a file of the right size from a longer one.
  UINT8 Record[sizeof(KzAdminPasswordRecord) + 1];
  UINTN Read = sizeof Record;
  EFI_STATUS s = ReadFileFromAnyVolume(u"\\KZ\\ADMINREC.BIN", Record, &Read);
  if (!EFI_ERROR(s) && Read == sizeof(KzAdminPasswordRecord)) {
    s = gRT->SetVariable(KZ_ADMIN_PASSWORD_VARIABLE, &gKzMenuPlatformVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Read, Record);
  } else if (!EFI_ERROR(s)) {
    s = EFI_BAD_BUFFER_SIZE;
  }
  SecureZeroMem(Record, sizeof Record);
  TextBuf<160> t;
  t.Ascii("[kz] admin record seed status=0x").Hex(s);
  Line(t.Get());
  return EFI_SUCCESS;
}
