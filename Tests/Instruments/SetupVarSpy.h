// Test-machine instrument: a driver that records every SetVariable call made after it loads,
// and the protocol through which the log application reads and clears the record. A reset
// prints the record first, so a test sees the writes of a run that ends in one.
#pragma once

#include "Kit/Kit.h"
#include "Kit/Print.h"
#include "Uefi/SimpleText.h"

#define KZ_VAR_SPY_NAME_MAX 48
#define KZ_VAR_SPY_DATA_MAX 64
#define KZ_VAR_SPY_ENTRIES 256

struct KzVarSpyEntry {
  CHAR16 Name[KZ_VAR_SPY_NAME_MAX];  // cut to fit
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 Size;
  EFI_STATUS Status;
  UINT8 Data[KZ_VAR_SPY_DATA_MAX];  // the first bytes written
};

struct KzVarSpyProtocol {
  UINT32 Count;    // entries held
  UINT32 Dropped;  // calls not held for want of room
  KzVarSpyEntry *Entries;
};
KZ_BIND_GUID(KzVarSpyProtocol,
             (EFI_GUID{0x3E0A51C4, 0x6F2B, 0x4D87, {0x9B, 0x15, 0xC8, 0x2D, 0x47, 0xA9, 0x60, 0x1E}}));

// Prints and clears the record, one "[kz] setvar" line per write, then the end line.
inline VOID PrintVarSpyLog(KzVarSpyProtocol *Spy) {
  auto Out = [](const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); };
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
}
