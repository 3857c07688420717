// The buffer variable stores the four form sets declare. The configuration access serves these
// and nothing else, each only to a form set that declares it.
#pragma once

#include "Kit/Kit.h"

struct SetupVarStore {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINT16 Size;
  UINT8 FormSets;  // bit n: declared by form-set table row n
};

// The store of that name and GUID declared by form-set row FormSetIndex, or NULL.
const SetupVarStore *FindSetupVarStore(const EFI_GUID *Guid, const CHAR16 *Name, UINTN FormSetIndex);
