// Test-machine instrument: a driver that records every SetVariable call made after it loads,
// and the protocol through which the log application reads and clears the record.
#pragma once

#include "Kit/Kit.h"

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
