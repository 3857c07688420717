/*
 * Pool calls go through gBS and report failure as null, while the memory primitives are plain byte
 * loops that the zeroing and GUID helpers build on. The unaligned accessors assemble values from
 * single bytes, so neither alignment nor the processor's byte order matters.
 */
#include "Memory.h"

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (gBS == nullptr || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Buffer) {
  VOID *Copy = AllocatePool(Size);
  // With Size 0 the source is not read, so Buffer may then be null.
  if (Copy != nullptr && Size != 0) CopyMem(Copy, Buffer, Size);
  return Copy;
}

VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *Old) {
  VOID *New = AllocatePool(NewSize);
  if (New == nullptr) return nullptr;
  // Growing from 8 to 12 bytes copies 8 and zeroes the last 4; shrinking from 12 to 8 copies 8 and
  // zeroes nothing.
  UINTN Keep = OldSize < NewSize ? OldSize : NewSize;
  if (Old != nullptr && Keep != 0) CopyMem(New, Old, Keep);
  if (NewSize > Keep) ZeroMem(static_cast<UINT8 *>(New) + Keep, NewSize - Keep);
  FreePool(Old);
  return New;
}

// Out of line: every owner's destructor and every early return frees through here, and the
// link-time optimiser would otherwise copy the null check and the table call into each of them.
__attribute__((noinline)) VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = static_cast<UINT8 *>(Destination);
  const UINT8 *S = static_cast<const UINT8 *>(Source);
  if (D == S || Length == 0) return Destination;
  // Copying forward works unless the destination starts inside the source. With S at 100, D at 104
  // and Length 8, a forward copy would overwrite bytes 104 to 107 before reading them, so that
  // case runs from the end.
  if (D < S || D >= S + Length) {
    while (Length--) *D++ = *S++;
  } else {
    D += Length;
    S += Length;
    while (Length--) *--D = *--S;
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *D = static_cast<UINT8 *>(Buffer);
  while (Length--) *D++ = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID SecureZeroMem(VOID *Buffer, UINTN Length) {
  // The stores are volatile because plain ones to a buffer about to be freed may be removed as
  // dead.
  volatile UINT8 *D = static_cast<volatile UINT8 *>(Buffer);
  while (Length--) *D++ = 0;
}

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = static_cast<const UINT8 *>(A);
  const UINT8 *Y = static_cast<const UINT8 *>(B);
  for (; Length != 0; --Length, ++X, ++Y) {
    // Bytes compare as unsigned, so 0x80 against 0x7F gives 1. A Length of 0 counts as equal.
    if (*X != *Y) return static_cast<INTN>(*X) - static_cast<INTN>(*Y);
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

VOID CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source) { CopyMem(Destination, Source, sizeof(EFI_GUID)); }

UINT16 ReadUnaligned16(const VOID *P) {
  const UINT8 *B = static_cast<const UINT8 *>(P);
  return static_cast<UINT16>(B[0] | (B[1] << 8));
}

UINT32 ReadUnaligned32(const VOID *P) {
  const UINT8 *B = static_cast<const UINT8 *>(P);
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Bytes 44 33 22 11 give 0x11223344.
  return static_cast<UINT32>(B[0]) | (static_cast<UINT32>(B[1]) << 8) | (static_cast<UINT32>(B[2]) << 16) |
         (static_cast<UINT32>(B[3]) << 24);
}

UINT64 ReadUnaligned64(const VOID *P) {
  const UINT8 *B = static_cast<const UINT8 *>(P);
  return static_cast<UINT64>(ReadUnaligned32(B)) | (static_cast<UINT64>(ReadUnaligned32(B + 4)) << 32);
}

VOID WriteUnaligned16(VOID *P, UINT16 V) {
  UINT8 *B = static_cast<UINT8 *>(P);
  B[0] = static_cast<UINT8>(V);
  B[1] = static_cast<UINT8>(V >> 8);
}

VOID WriteUnaligned32(VOID *P, UINT32 V) {
  UINT8 *B = static_cast<UINT8 *>(P);
  for (int I = 0; I < 4; ++I) B[I] = static_cast<UINT8>(V >> (8 * I));
}

VOID WriteUnaligned64(VOID *P, UINT64 V) {
  // The low half goes first, matching ReadUnaligned64.
  WriteUnaligned32(P, static_cast<UINT32>(V));
  WriteUnaligned32(static_cast<UINT8 *>(P) + 4, static_cast<UINT32>(V >> 32));
}
