#include "Variable.h"

#include "Memory.h"

namespace {

// The store may grow a variable between the probe and the read; give up after a few rounds.
const int kReadAttempts = 4;

}  // namespace

EFI_STATUS GetVariable3(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size, UINT32 *Attributes) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  *Value = nullptr;
  if (Size != nullptr) *Size = 0;
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;

  UINTN DataSize = 0;
  UINT32 Attr = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, &Attr, &DataSize, nullptr);
  for (int Attempt = 0; Attempt < kReadAttempts && Status == EFI_BUFFER_TOO_SMALL; ++Attempt) {
    // One spare byte so a zero-sized answer still yields a buffer.
    VOID *Buffer = AllocatePool(DataSize + 1);
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    UINTN ReadSize = DataSize;
    Status = gRT->GetVariable(Name, Guid, &Attr, &ReadSize, Buffer);
    if (!EFI_ERROR(Status)) {
      // A store that claims more than the buffer it was given is not trusted.
      if (ReadSize > DataSize) {
        SecureZeroMem(Buffer, DataSize + 1);
        FreePool(Buffer);
        return EFI_DEVICE_ERROR;
      }
      *Value = Buffer;
      if (Size != nullptr) *Size = ReadSize;
      if (Attributes != nullptr) *Attributes = Attr;
      return EFI_SUCCESS;
    }
    FreePool(Buffer);
    if (Status == EFI_BUFFER_TOO_SMALL && ReadSize <= DataSize) return EFI_DEVICE_ERROR;
    DataSize = ReadSize;
  }
  if (!EFI_ERROR(Status)) {
    // The probe succeeded with no buffer: only an empty value fits that.
    if (DataSize != 0) return EFI_DEVICE_ERROR;
    VOID *Buffer = AllocatePool(1);
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    *Value = Buffer;
    if (Attributes != nullptr) *Attributes = Attr;
    return EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  return GetVariable3(Name, Guid, Value, Size, nullptr);
}

EFI_STATUS GetEfiGlobalVariable2(const CHAR16 *Name, VOID **Value, UINTN *Size) {
  return GetVariable3(Name, &gEfiGlobalVariableGuid, Value, Size, nullptr);
}

EFI_STATUS GetVariableFixed(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Buffer, UINTN ExpectedSize,
                            UINT32 *Attributes) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  VOID *Value = nullptr;
  UINTN Size = 0;
  UINT32 Attr = 0;
  EFI_STATUS Status = GetVariable3(Name, Guid, &Value, &Size, &Attr);
  if (EFI_ERROR(Status)) return Status;
  // Records read this way can be secrets (the administrator password's salt and hash): freed
  // pool goes to the OS after boot, so the copy is wiped first.
  if (Size != ExpectedSize) {
    SecureZeroMem(Value, Size);
    FreePool(Value);
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(Buffer, Value, Size);
  SecureZeroMem(Value, Size);
  FreePool(Value);
  if (Attributes != nullptr) *Attributes = Attr;
  return EFI_SUCCESS;
}
