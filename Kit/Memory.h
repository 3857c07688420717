// Boot-services pool and memory helpers. Every allocation is EfiBootServicesData pool.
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
