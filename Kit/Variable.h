// Allocating variable reads. On success *Value is a pool buffer owned by the caller; on any
// failure *Value is NULL and *Size 0, and nothing is left allocated.
#pragma once

#include "Kit.h"

// Size may be NULL. A variable that grows between the size probe and the read is probed again
// (a few times, then EFI_BUFFER_TOO_SMALL).
EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
// As GetVariable2, and *Attributes (may be NULL) receives the attributes on success.
EFI_STATUS GetVariable3(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size, UINT32 *Attributes);
EFI_STATUS GetEfiGlobalVariable2(const CHAR16 *Name, VOID **Value, UINTN *Size);
// As GetVariable3 without the size probe: the first read goes into a buffer of Likely bytes and
// is repeated (with the size the store reported) only after EFI_BUFFER_TOO_SMALL; the caller
// gets a pool buffer of the value's size.
EFI_STATUS GetVariableLikely(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Likely, VOID **Value, UINTN *Size,
                             UINT32 *Attributes);

// Reads one variable after another into one buffer it keeps, grown when a value does not fit:
// for walks over many variables (every Boot#### of BootOrder). The buffer is wiped before it
// is freed.
class VariableReader {
 public:
  explicit VariableReader(UINTN Likely) : Likely_(Likely != 0 ? Likely : 1) {}
  ~VariableReader();
  VariableReader(const VariableReader &) = delete;
  VariableReader &operator=(const VariableReader &) = delete;
  // On success Data() holds *Size bytes until the next Read. Any failure is passed on as the
  // store gave it (EFI_NOT_FOUND only for an absent variable).
  EFI_STATUS Read(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size, UINT32 *Attributes = nullptr);
  const UINT8 *Data() const { return Buffer_; }

 private:
  VOID Drop();
  UINT8 *Buffer_ = nullptr;
  UINTN Capacity_ = 0;
  UINTN Likely_;
};

// Reads a fixed-size record: the stored size must be exactly ExpectedSize, otherwise
// EFI_BAD_BUFFER_SIZE. Buffer and *Attributes (may be NULL) are written only on success. The
// pool copy is wiped before it is freed.
EFI_STATUS GetVariableFixed(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Buffer, UINTN ExpectedSize,
                            UINT32 *Attributes);
