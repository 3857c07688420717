// The buffer variable stores the four form sets declare. The configuration access serves these
// and nothing else, each only to a form set that declares it.
#pragma once

#include "Forms/FormIds.h"
#include "Kit/Kit.h"

// The store of that name and GUID declared by form-set table row FormSetIndex, or NULL.
const KzVarStore *FindSetupVarStore(const EFI_GUID *Guid, const CHAR16 *Name, UINTN FormSetIndex);
