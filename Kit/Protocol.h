// Typed protocol lookups through ProtocolGuidOf<T> and a status propagation helper. The pool
// and handle-buffer owners are in Memory.h.
#pragma once

#include "Kit.h"
#include "Memory.h"

// Returns the failing status of Expr from the enclosing function.
#define KZ_TRY(Expr)                                  \
  do {                                                \
    EFI_STATUS KzTryStatus_ = (Expr);                 \
    if (EFI_ERROR(KzTryStatus_)) return KzTryStatus_; \
  } while (0)

// *Interface is written in every case (NULL on failure). Success with a NULL interface is passed
// on as is: marker protocols carry none. One body for all protocol types; the templates below
// only name the GUID, so each type costs a call, not another copy.
EFI_STATUS LocateProtocolByGuid(const EFI_GUID *Guid, VOID **Interface);
EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface);

template <class T> EFI_STATUS LocateProtocol(T **Out) {
  VOID *Interface;
  const EFI_STATUS Status = LocateProtocolByGuid(&ProtocolGuidOf<T>::Value, &Interface);
  *Out = static_cast<T *>(Interface);
  return Status;
}

template <class T> EFI_STATUS HandleProtocol(EFI_HANDLE Handle, T **Out) {
  VOID *Interface;
  const EFI_STATUS Status = HandleProtocolByGuid(Handle, &ProtocolGuidOf<T>::Value, &Interface);
  *Out = static_cast<T *>(Interface);
  return Status;
}
