/*
 * The accessors come in two sets, chosen at compile time by KZ_HOST. On the host they funnel
 * through Read and Write, which tag each access with its space, address and width. In firmware
 * they are single instructions or volatile accesses, except that MMIO reads first ask WindowRead
 * and touch the raw address only when it declines. The extended-CMOS helpers at the end use only
 * the port functions, so one copy serves both builds.
 */
#include "Io.h"

#include "Protocol.h"

#if defined(KZ_HOST)

namespace {

// Located once per module; the host model installs the protocol before it loads any image.
KZ_HOST_IO_PROTOCOL *HostIo() {
  static KZ_HOST_IO_PROTOCOL *Io;
  // While the pointer is still null, each access looks again, so reads made before gBS is set do
  // not spoil later ones.
  if (Io == nullptr && gBS != nullptr) LocateProtocol(&Io);
  return Io;
}

// Without a model the result is all ones in the requested width: Width 1 shifts by 56 and leaves
// 0xFF, Width 4 shifts by 32 and leaves 0xFFFFFFFF. Width must be 1 to 8, since 0 would shift by
// the full 64 bits.
UINT64 Read(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width) {
  KZ_HOST_IO_PROTOCOL *Io = HostIo();
  // A bus with nothing behind it floats high.
  if (Io == nullptr) return ~0ULL >> (64 - 8 * Width);
  return Io->Read(Space, Address, Width);
}

VOID Write(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width, UINT64 Value) {
  KZ_HOST_IO_PROTOCOL *Io = HostIo();
  // With no model installed the write is dropped and the caller is not told.
  if (Io != nullptr) Io->Write(Space, Address, Width, Value);
}

}  // namespace

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(Read(KzHostIoPort, Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(Read(KzHostIoPort, Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return static_cast<UINT32>(Read(KzHostIoPort, Port, 4)); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Write(KzHostIoPort, Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { Write(KzHostIoPort, Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { Write(KzHostIoPort, Port, 4, Value); }
UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(Read(KzHostIoMmio, Address, 1)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(Read(KzHostIoMmio, Address, 2)); }
UINT32 MmioRead32(UINT64 Address) { return static_cast<UINT32>(Read(KzHostIoMmio, Address, 4)); }
VOID MmioWrite8(UINT64 Address, UINT8 Value) { Write(KzHostIoMmio, Address, 1, Value); }
VOID MmioWrite16(UINT64 Address, UINT16 Value) { Write(KzHostIoMmio, Address, 2, Value); }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { Write(KzHostIoMmio, Address, 4, Value); }
UINT64 ReadMsr64(UINT32 Index) { return Read(KzHostIoMsr, Index, 8); }
VOID WriteMsr64(UINT32 Index, UINT64 Value) { Write(KzHostIoMsr, Index, 8, Value); }
VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A = static_cast<UINT32>(Read(KzHostIoCpuid, Leaf, 4));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = 0;
  if (Ecx != nullptr) *Ecx = 0;
  if (Edx != nullptr) *Edx = 0;
}

#else

UINT64 ReadMsr64(UINT32 Index) {
  UINT32 Lo, Hi;
  // rdmsr returns the value split over EDX and EAX. The index must exist on the running processor,
  // which otherwise raises a general protection fault.
  __asm__ __volatile__("rdmsr" : "=a"(Lo), "=d"(Hi) : "c"(Index));
  return (static_cast<UINT64>(Hi) << 32) | Lo;
}
VOID WriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32)));
}
VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // ECX is set to 0, so leaves that have subleaves report subleaf 0. All four registers are
  // outputs because the instruction overwrites each of them, even where the caller passed a null
  // pointer.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT8 IoRead8(UINT16 Port) {
  UINT8 V;
  // The constraint allows an immediate for ports up to 255 and DX for the rest. Volatile keeps
  // repeated reads, since a device may answer differently each time.
  __asm__ __volatile__("inb %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 V;
  __asm__ __volatile__("inw %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 V;
  __asm__ __volatile__("inl %1, %0" : "=a"(V) : "Nd"(Port));
  return V;
}
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

namespace {

// Looked up until found: a platform driver may publish it after this module's first read.
BOOLEAN WindowRead(UINT64 Address, UINT8 Width, UINT64 *Value) {
  // Testing the lower bound first keeps the subtraction from wrapping. The window ends at
  // 0xFC000000, so 0xFBFFFFFF is inside and 0xFC000000 is not.
  if (Address < KZ_PCIE_WINDOW_BASE || Address - KZ_PCIE_WINDOW_BASE >= KZ_PCIE_WINDOW_SIZE || gBS == nullptr)
    return FALSE;
  KZ_PCIE_WINDOW_PROTOCOL *Window = nullptr;
  return !EFI_ERROR(LocateProtocol(&Window)) && Window != nullptr && Window->Read(Address, Width, Value);
}

}  // namespace

UINT8 MmioRead8(UINT64 Address) {
  UINT64 V;
  // V is set only when WindowRead succeeds, so it must not be read on the other branch.
  return WindowRead(Address, 1, &V) ? static_cast<UINT8>(V) : *reinterpret_cast<volatile UINT8 *>(Address);
}
UINT16 MmioRead16(UINT64 Address) {
  UINT64 V;
  return WindowRead(Address, 2, &V) ? static_cast<UINT16>(V) : *reinterpret_cast<volatile UINT16 *>(Address);
}
UINT32 MmioRead32(UINT64 Address) {
  UINT64 V;
  return WindowRead(Address, 4, &V) ? static_cast<UINT32>(V) : *reinterpret_cast<volatile UINT32 *>(Address);
}
// Writes go straight to the address even inside the window, as the window protocol has only a
// Read.
VOID MmioWrite8(UINT64 Address, UINT8 Value) { *reinterpret_cast<volatile UINT8 *>(Address) = Value; }
VOID MmioWrite16(UINT64 Address, UINT16 Value) { *reinterpret_cast<volatile UINT16 *>(Address) = Value; }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { *reinterpret_cast<volatile UINT32 *>(Address) = Value; }

#endif

UINT8 ExtCmosRead(UINT8 Index) {
  // The index must be written before the data port is touched. The two accesses belong together,
  // because a change of port 0x72 in between would redirect the second one.
  IoWrite8(0x72, Index);
  return IoRead8(0x73);
}

VOID ExtCmosWrite(UINT8 Index, UINT8 Value) {
  IoWrite8(0x72, Index);
  IoWrite8(0x73, Value);
}
