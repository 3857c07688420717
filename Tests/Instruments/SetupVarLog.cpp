// Prints and clears what SetupVarSpy recorded, one "[kz] setvar" line per write.
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "SetupVarSpy.h"
#include "Uefi/SimpleText.h"

namespace {

VOID Out(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  KzVarSpyProtocol *Spy = nullptr;
  if (EFI_ERROR(LocateProtocol(&Spy)) || Spy == nullptr) {
    Out(u"[kz] setvar log unavailable\r\n");
    return EFI_NOT_FOUND;
  }
  CHAR16 Line[512];
  for (UINT32 I = 0; I < Spy->Count; ++I) {
    const KzVarSpyEntry &E = Spy->Entries[I];
    UINTN N = UnicodeSPrint(Line, sizeof Line, u"[kz] setvar %s %g attr=%x size=%u status=%lx data=", E.Name, &E.Guid,
                            E.Attributes, E.Size, static_cast<UINT64>(E.Status));
    for (UINT32 B = 0; B < E.Size && B < KZ_VAR_SPY_DATA_MAX; ++B) {
      N += UnicodeSPrint(Line + N, sizeof Line - N * sizeof(CHAR16), u"%02x", E.Data[B]);
    }
    UnicodeSPrint(Line + N, sizeof Line - N * sizeof(CHAR16), u"\r\n");
    Out(Line);
  }
  UnicodeSPrint(Line, sizeof Line, u"[kz] setvar end count=%u dropped=%u\r\n", Spy->Count, Spy->Dropped);
  Out(Line);
  Spy->Count = 0;
  Spy->Dropped = 0;
  return EFI_SUCCESS;
}
