// Variable defaults for the Setup pages, as a flash image would carry them: every buffer store a
// form set declares and the variable store lacks is created from the form set's standard defaults.
#pragma once

#include "Kit/Kit.h"
#include "Uefi/Hii.h"

// Creates the missing stores of the form set behind Handle; returns how many were written.
// The volatile flag stores are left alone: their owners write them with their own attributes.
UINTN ProvisionMissingStores(EFI_HII_DATABASE_PROTOCOL *Db, EFI_HII_HANDLE Handle);
