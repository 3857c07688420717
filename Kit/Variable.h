// Allocating variable reads. On success *Value is a pool buffer owned by the caller; on any
// failure *Value is NULL and *Size 0, and nothing is left allocated.
#pragma once

#include "Kit.h"

// Size may be NULL. A variable that grows between the size probe and the read is probed again
// (a few times, then EFI_BUFFER_TOO_SMALL).
EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
// As GetVariable2, and *Attributes (may be NULL) receives the attributes on success.
EFI_STATUS GetVariable3(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size,
                        UINT32 *Attributes);
EFI_STATUS GetEfiGlobalVariable2(const CHAR16 *Name, VOID **Value, UINTN *Size);

// Reads a fixed-size record: the stored size must be exactly ExpectedSize, otherwise
// EFI_BAD_BUFFER_SIZE. Buffer and *Attributes (may be NULL) are written only on success. The
// pool copy is wiped before it is freed.
EFI_STATUS GetVariableFixed(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Buffer, UINTN ExpectedSize,
                            UINT32 *Attributes);
