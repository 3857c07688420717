// Boot-services pool and memory helpers, and the owners of pool buffers and handle buffers.
// Every allocation is EfiBootServicesData pool.
#pragma once

#include "Kit.h"

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Buffer);
// Returns a new buffer holding the first min(OldSize, NewSize) bytes of Old and frees Old;
// on failure Old is left untouched and NULL is returned.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *Old);
VOID FreePool(VOID *Buffer);  // NULL is allowed

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);  // overlap-safe
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// Zeroes a buffer in a way the optimiser cannot drop (for secrets).
VOID SecureZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B);
VOID CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);

// Unaligned little-endian access to byte-packed outside data.
UINT16 ReadUnaligned16(const VOID *P);
UINT32 ReadUnaligned32(const VOID *P);
UINT64 ReadUnaligned64(const VOID *P);
VOID WriteUnaligned16(VOID *P, UINT16 V);
VOID WriteUnaligned32(VOID *P, UINT32 V);
VOID WriteUnaligned64(VOID *P, UINT64 V);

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
  // For in/out parameters that may free the buffer held and store another (or NULL) instead.
  T **inOut() { return &P_; }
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
