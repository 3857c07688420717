// Prints and clears what SetupVarSpy recorded, one "[kz] setvar" line per write.
#include "Kit/Protocol.h"
#include "SetupVarSpy.h"

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  KzVarSpyProtocol *Spy = nullptr;
  if (EFI_ERROR(LocateProtocol(&Spy)) || Spy == nullptr) {
    gST->ConOut->OutputString(gST->ConOut, u"[kz] setvar log unavailable\r\n");
    return EFI_NOT_FOUND;
  }
  PrintVarSpyLog(Spy);
  return EFI_SUCCESS;
}
