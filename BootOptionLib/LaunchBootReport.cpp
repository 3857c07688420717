// Status codes of the boot path, the platform settings it reads, and variable writes that
// report their failure.
#include "BootOptionLib/LaunchBootInternal.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"

// Wraps the status code and PCD protocols so that callers need not look them up. When a protocol
// cannot be located, a report is dropped, a setting reads FALSE and a write returns the error.
// SetVariableReportingErrors sends the details of a failed write through ReportStatus, which
// stamps them with the GUID this pointer names.
const EFI_GUID *KzBootCallerId = nullptr;

namespace {

constexpr EFI_GUID kNoCaller = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Largest failure record built on the stack; a longer one goes to the pool.
constexpr UINTN kStackRecordSize = 492;

}  // namespace

namespace kzbol {

// Falls back to the all-zero GUID while the pointer is unset, so the result is never null.
const EFI_GUID *CallerId() { return KzBootCallerId ? KzBootCallerId : &kNoCaller; }

VOID ReportStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_STATUS_CODE_DATA *Data) {
  EFI_STATUS_CODE_PROTOCOL *StatusCode = nullptr;
  if (EFI_ERROR(LocateProtocol(&StatusCode))) return;
  StatusCode->ReportStatusCode(Type, Value, 0, CallerId(), const_cast<EFI_STATUS_CODE_DATA *>(Data));
}

BOOLEAN PcdBool(UINTN Token) {
  PCD_PROTOCOL *Pcd = nullptr;
  if (EFI_ERROR(LocateProtocol(&Pcd))) return FALSE;
  return Pcd->GetBool(Token);
}

// Unlike the read, a failed lookup is returned, so the caller can tell that nothing was stored.
EFI_STATUS PcdSetBool(UINTN Token, BOOLEAN Value) {
  PCD_PROTOCOL *Pcd = nullptr;
  KZ_TRY(LocateProtocol(&Pcd));
  return Pcd->SetBool(Token, Value);
}

BOOLEAN PiPcdBool(const EFI_GUID *TokenSpace, UINTN Token) {
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  if (EFI_ERROR(LocateProtocol(&Pcd))) return FALSE;
  return Pcd->GetBool(TokenSpace, Token);
}

}  // namespace kzbol

EFI_STATUS SetVariableReportingErrors(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                      const VOID *Data) {
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = gRT->SetVariable(Name, Guid, Attributes, Size, Data);
  if (!EFI_ERROR(Status)) return Status;
  // Without a data buffer the record must claim no data bytes, or the copy at the end would read
  // from null.
  if (Data == nullptr) Size = 0;

  // StrSize counts bytes including the NUL, so "Boot" gives 10.
  UINTN NameSize = StrSize(Name);
  UINTN Total = sizeof(EFI_STATUS_CODE_DATA) + sizeof(EDKII_SET_VARIABLE_STATUS) + NameSize + Size;
  // The header's size field is 16 bits; a record it cannot describe is not sent.
  if (Total - sizeof(EFI_STATUS_CODE_DATA) > 0xFFFF) return Status;
  alignas(8) UINT8 Stack[kStackRecordSize];
  PoolPtr<UINT8> Heap;
  UINT8 *Record = Stack;
  if (Total > sizeof(Stack)) {
    Heap.reset(static_cast<UINT8 *>(AllocatePool(Total)));
    // Losing the report must not hide the failure, so the write's own status is still returned.
    if (!Heap) return Status;
    Record = Heap.get();
  }
  EFI_STATUS_CODE_DATA Header;
  Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Counts only what follows the header: body, name and data.
  Header.Size = static_cast<UINT16>(Total - sizeof(EFI_STATUS_CODE_DATA));
  Header.Type = gEdkiiStatusCodeDataTypeVariableGuid;
  EDKII_SET_VARIABLE_STATUS Body;
  ZeroMem(&Body, sizeof(Body));
  Body.Guid = *Guid;
  Body.NameSize = NameSize;
  Body.DataSize = Size;
  Body.SetStatus = Status;
  Body.Attributes = Attributes;
  // The parts are packed back to back: header, body, name, data. A reader finds the data by
  // skipping NameSize bytes after the body.
  UINT8 *P = Record;
  CopyMem(P, &Header, sizeof(Header));
  P += sizeof(Header);
  CopyMem(P, &Body, sizeof(Body));
  P += sizeof(Body);
  CopyMem(P, Name, NameSize);
  P += NameSize;
  if (Size) CopyMem(P, Data, Size);
  kzbol::ReportStatus(EFI_ERROR_CODE, KZ_STATUS_SET_VARIABLE_ERROR, reinterpret_cast<EFI_STATUS_CODE_DATA *>(Record));
  return Status;
}
