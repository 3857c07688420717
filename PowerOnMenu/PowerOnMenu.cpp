#include "Kit/Kit.h"
#include "Uefi/SimpleText.h"

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, u"PowerOnMenu started\r\n");
  return EFI_SUCCESS;
}
