// Test application: sets bytes of KZ_SecurityOptions from \KZ\MENUSET.BIN (pairs of byte index
// and value) found on any volume, so a test machine can ask for passwords the way Setup would
// have configured it. Only test disks carry the file.
#include "Kit/FileLib.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Uefi/SimpleText.h"

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kMaxPairs = 16;

VOID Report(EFI_STATUS Status) {
  CHAR16 Line[] = u"[kz] menu test settings status=0x0000000000000000\r\n";
  constexpr UINTN kDigits = sizeof(u"[kz] menu test settings status=0x") / sizeof(CHAR16) - 1;
  for (UINTN I = 0; I < 16; ++I) Line[kDigits + I] = u"0123456789ABCDEF"[(Status >> (60 - 4 * I)) & 0xF];
  gST->ConOut->OutputString(gST->ConOut, Line);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  UINT8 Pairs[kMaxPairs * 2];
  UINTN Read = sizeof Pairs;
  const EFI_STATUS Status = ReadFileFromAnyVolume(u"\\KZ\\MENUSET.BIN", Pairs, &Read);
  if (EFI_ERROR(Status) || Read < 2) {
    Report(EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    return EFI_SUCCESS;
  }
  UINT8 Options[KZ_SECURITY_OPTIONS_SIZE] = {};
  UINTN Size = sizeof Options;
  UINT32 Attributes = kNvBsRt;
  if (EFI_ERROR(gRT->GetVariable(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, &Attributes, &Size, Options))) {
    ZeroMem(Options, sizeof Options);
    Attributes = kNvBsRt;
  }
  for (UINTN I = 0; I + 1 < Read; I += 2) {
    if (Pairs[I] < sizeof Options) Options[Pairs[I]] = Pairs[I + 1];
  }
  Report(gRT->SetVariable(KZ_VAR_SECURITY_OPTIONS, &gKzVariableGuid, Attributes, sizeof Options, Options));
  return EFI_SUCCESS;
}
