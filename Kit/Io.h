// Port, MMIO and extended-CMOS access behind one seam. In firmware these are the real
// instructions; on the host they go to the host model through KZ_HOST_IO_PROTOCOL, so tests see
// and shape every access.
#pragma once

#include "Kit.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
UINT16 IoRead16(UINT16 Port);
VOID IoWrite16(UINT16 Port, UINT16 Value);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite32(UINT16 Port, UINT32 Value);
UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
VOID MmioWrite8(UINT64 Address, UINT8 Value);
VOID MmioWrite16(UINT64 Address, UINT16 Value);
VOID MmioWrite32(UINT64 Address, UINT32 Value);

// Extended CMOS bank: index port 0x72, data port 0x73.
UINT8 ExtCmosRead(UINT8 Index);
VOID ExtCmosWrite(UINT8 Index, UINT8 Value);

// Model-specific registers and CPUID. On the host, MSRs are 8-byte reads and writes of their
// space and CPUID a 4-byte read of its leaf that answers EAX (the others read as 0).
UINT64 ReadMsr64(UINT32 Index);
VOID WriteMsr64(UINT32 Index, UINT64 Value);
VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// Host world only: the model installs this once; the Kit locates it on first use.
enum KZ_HOST_IO_SPACE : UINT32 { KzHostIoPort = 0, KzHostIoMmio = 1, KzHostIoMsr = 2, KzHostIoCpuid = 3 };
struct KZ_HOST_IO_PROTOCOL {
  // Width is 1, 2 or 4 bytes; 8 for MSRs.
  UINT64(EFIAPI *Read)(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width);
  VOID(EFIAPI *Write)(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width, UINT64 Value);
};
KZ_BIND_GUID(KZ_HOST_IO_PROTOCOL,
             (EFI_GUID{0x6B1C2E4A, 0x0F3D, 0x4E52, {0x9A, 0x61, 0x2C, 0x77, 0x1E, 0x4D, 0x90, 0xB3}}));

// Firmware world: a platform whose PCI Express configuration space does not sit at 0xF8000000
// (OVMF on q35 maps it elsewhere, so the window reads as zeros) may answer reads of that window
// through this protocol; FALSE falls back to the raw read. The emulations publish it.
#define KZ_PCIE_WINDOW_BASE 0xF8000000ull
#define KZ_PCIE_WINDOW_SIZE 0x04000000ull
struct KZ_PCIE_WINDOW_PROTOCOL {
  BOOLEAN(EFIAPI *Read)(UINT64 Address, UINT8 Width, UINT64 *Value);
};
KZ_BIND_GUID(KZ_PCIE_WINDOW_PROTOCOL,
             (EFI_GUID{0x8C41D0F3, 0x2B7E, 0x4A95, {0xB6, 0x1D, 0x53, 0xE0, 0x9A, 0x27, 0xC4, 0x6B}}));
