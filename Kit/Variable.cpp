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

// Freed pool goes to the OS after boot: what was read is wiped first.
VOID VariableReader::Drop() {
  if (Buffer_ != nullptr) SecureZeroMem(Buffer_, Capacity_ + 1);
  FreePool(Buffer_);
  Buffer_ = nullptr;
  Capacity_ = 0;
}

VariableReader::~VariableReader() { Drop(); }

EFI_STATUS VariableReader::Read(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size, UINT32 *Attributes) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  *Size = 0;
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Want = Capacity_ != 0 ? Capacity_ : Likely_;
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  for (int Attempt = 0; Attempt < kReadAttempts && Status == EFI_BUFFER_TOO_SMALL; ++Attempt) {
    if (Want > Capacity_) {
      Drop();
      // One spare byte so a zero-sized answer still has a buffer.
      Buffer_ = static_cast<UINT8 *>(AllocatePool(Want + 1));
      if (Buffer_ == nullptr) return EFI_OUT_OF_RESOURCES;
      Capacity_ = Want;
    }
    UINTN ReadSize = Capacity_;
    UINT32 Attr = 0;
    Status = gRT->GetVariable(Name, Guid, &Attr, &ReadSize, Buffer_);
    if (!EFI_ERROR(Status)) {
      // A store that claims more than the buffer it was given is not trusted.
      if (ReadSize > Capacity_) return EFI_DEVICE_ERROR;
      *Size = ReadSize;
      if (Attributes != nullptr) *Attributes = Attr;
      return EFI_SUCCESS;
    }
    if (Status == EFI_BUFFER_TOO_SMALL && ReadSize <= Capacity_) return EFI_DEVICE_ERROR;
    Want = ReadSize;
  }
  return Status;
}

EFI_STATUS GetVariableLikely(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Likely, VOID **Value, UINTN *Size,
                             UINT32 *Attributes) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  *Value = nullptr;
  if (Size != nullptr) *Size = 0;
  VariableReader Reader(Likely);
  UINTN Read = 0;
  UINT32 Attr = 0;
  const EFI_STATUS Status = Reader.Read(Name, Guid, &Read, &Attr);
  if (EFI_ERROR(Status)) return Status;
  // An exact copy, so that a read past the value is a read past the buffer (and ASan sees it).
  VOID *Copy = AllocatePool(Read + 1);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Copy, Reader.Data(), Read);
  *Value = Copy;
  if (Size != nullptr) *Size = Read;
  if (Attributes != nullptr) *Attributes = Attr;
  return EFI_SUCCESS;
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
