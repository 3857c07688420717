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

// *Out is written in every case (NULL on failure). Success with a NULL interface is passed on
// as is: marker protocols carry none.
template <class T> EFI_STATUS LocateProtocol(T **Out) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&ProtocolGuidOf<T>::Value, nullptr, &Interface);
  *Out = EFI_ERROR(Status) ? nullptr : static_cast<T *>(Interface);
  return Status;
}

template <class T> EFI_STATUS HandleProtocol(EFI_HANDLE Handle, T **Out) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &ProtocolGuidOf<T>::Value, &Interface);
  *Out = EFI_ERROR(Status) ? nullptr : static_cast<T *>(Interface);
  return Status;
}
