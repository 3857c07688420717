// Typed protocol lookups through ProtocolGuidOf<T>, small owners for pool memory and handle
// buffers, and a status propagation helper.
#pragma once

#include "Kit.h"
#include "Memory.h"

// Returns the failing status of Expr from the enclosing function.
#define KZ_TRY(Expr)                                   \
  do {                                                 \
    EFI_STATUS KzTryStatus_ = (Expr);                  \
    if (EFI_ERROR(KzTryStatus_)) return KzTryStatus_;  \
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

// Owns one pool buffer; frees it with FreePool when it goes out of scope.
template <class T> class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *P) : P_(P) {}
  ~PoolPtr() { FreePool(P_); }
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : P_(Other.release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) reset(Other.release());
    return *this;
  }

  T *get() const { return P_; }
  // Hands ownership to the caller.
  T *release() {
    T *P = P_;
    P_ = nullptr;
    return P;
  }
  void reset(T *P = nullptr) {
    if (P != P_) FreePool(P_);
    P_ = P;
  }
  // For out-parameters: frees what is held and returns the slot to fill.
  T **out() {
    reset();
    return &P_;
  }
  // For out-parameters typed VOID ** (GetVariable2 and friends).
  VOID **outVoid() {
    reset();
    return reinterpret_cast<VOID **>(&P_);
  }
  explicit operator bool() const { return P_ != nullptr; }
  template <class U = T> U *operator->() const { return P_; }
  template <class U = T> U &operator*() const { return *P_; }
  template <class U = T> U &operator[](UINTN Index) const { return P_[Index]; }

 private:
  T *P_ = nullptr;
};

// Owns the array LocateHandleBuffer returns.
class HandleBuffer {
 public:
  HandleBuffer() = default;
  ~HandleBuffer() { FreePool(Handles_); }
  HandleBuffer(const HandleBuffer &) = delete;
  HandleBuffer &operator=(const HandleBuffer &) = delete;

  // Replaces the held buffer; on failure the buffer is empty.
  EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey = nullptr) {
    Clear();
    EFI_STATUS Status = gBS->LocateHandleBuffer(SearchType, Protocol, SearchKey, &Count_, &Handles_);
    if (EFI_ERROR(Status)) {
      Handles_ = nullptr;
      Count_ = 0;
    } else if (Handles_ == nullptr) {
      Count_ = 0;
    }
    return Status;
  }
  template <class T> EFI_STATUS LocateByProtocol() { return Locate(ByProtocol, &ProtocolGuidOf<T>::Value); }

  void Clear() {
    FreePool(Handles_);
    Handles_ = nullptr;
    Count_ = 0;
  }
  UINTN Count() const { return Count_; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles_[Index]; }
  EFI_HANDLE *begin() const { return Handles_; }
  EFI_HANDLE *end() const { return Handles_ + Count_; }

 private:
  EFI_HANDLE *Handles_ = nullptr;
  UINTN Count_ = 0;
};
