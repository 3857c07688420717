// The one small firmware the Kit's unit tests and the fuzz targets run against (library
// KzFakeFirmware; the fuzz tree builds it without coverage instrumentation so that only the code
// under test steers the search and counts in the coverage figures). It holds counted pool of
// exact-size blocks with allocation-failure injection, a variable map with read and write
// counting, a read hook and read faults, a handle list with the lookups the libraries make
// (HandleProtocol, LocateProtocol, LocateHandleBuffer, LocateDevicePath, ProtocolsPerHandle,
// OpenProtocolInformation, ConnectController), configuration tables, the host I/O seam with the
// extended CMOS bank, and recorded resets. Reset() before each input or test and after it, so
// that nothing one made outlives it (the leak check sees no stray block). It checks its callers
// where a real firmware would misbehave (a path that is not one, a foreign pool block); slots
// nobody needs stay NULL so a stray call crashes loudly.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "Kit/Io.h"
#include "Kit/Kit.h"
#include "Uefi/BlockIo.h"
#include "Uefi/DevicePath.h"
#include "Uefi/DiskInfo.h"
#include "Uefi/StorageSecurity.h"
#include "Uefi/SystemTable.h"
#include "Uefi/UsbIo.h"

namespace fakefw {

inline void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// A fresh machine for the next input.
void Reset();

// A fresh machine for a test's scope; afterwards none (gBS NULL), so a test that needs no
// firmware cannot lean on the one before it.
struct Firmware {
  Firmware() { Reset(); }
  ~Firmware() {
    Reset();
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;
};

// Pool blocks outstanding since Reset; AllocatePool and FreePool as the firmware's, for fakes
// that hand out pool and for targets with service tables of their own.
long LivePool();
EFI_STATUS EFIAPI AllocatePoolFake(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI FreePoolFake(VOID *Buffer);
size_t PoolCalls();            // AllocatePool calls since Reset
void FailPoolAt(size_t Call);  // that AllocatePool call (counted since Reset, from 1) fails; 0: none

// Variables. Put stores as the store would (no bytes is no variable).
void Put(const char16_t *Name, const EFI_GUID &Guid, const void *Data, size_t Size,
         UINT32 Attributes = KZ_VAR_NV_BS_RT);
inline void Put(const char16_t *Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data,
                UINT32 Attributes = KZ_VAR_NV_BS_RT) {
  Put(Name, Guid, Data.data(), Data.size(), Attributes);
}
const std::vector<uint8_t> *Var(const char16_t *Name, const EFI_GUID &Guid);  // NULL: absent
const UINT32 *VarAttributes(const char16_t *Name, const EFI_GUID &Guid);
struct VarName {
  std::u16string Name;
  EFI_GUID Guid;
};
std::vector<VarName> VarNames();                                               // every variable present
void FailRead(const char16_t *Name, const EFI_GUID &Guid, EFI_STATUS Status);  // every read
bool ReadFails(const char16_t *Name, const EFI_GUID &Guid);
size_t Reads();  // GetVariable calls since Reset
// Runs before each GetVariable, with the reads counted from 1 since it was set; it may change
// the store (a variable that grows between the size probe and the read).
void BeforeRead(std::function<void(size_t Call)> Hook);
size_t Writes();  // SetVariable calls since Reset
size_t Resets();  // ResetSystem calls since Reset

// Handles and protocols.
EFI_HANDLE NewHandle();
EFI_HANDLE Install(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);  // new handle when NULL
template <class T> EFI_HANDLE Install(EFI_HANDLE Handle, T *Interface) {
  return Install(Handle, ProtocolGuidOf<T>::Value, Interface);
}
void SetOpenInfo(EFI_HANDLE Handle, const EFI_GUID &Guid, const std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> &E);
void AddTable(const EFI_GUID &Guid, VOID *Table);
UINT8 *ExtCmos();  // the 256-byte bank behind ports 0x72/0x73
// The I/O seam's calls go to Device instead of the bank until the next Reset (NULL: the bank).
// The Kit locates the seam once per process, so the seam itself never moves.
void RouteHostIo(const KZ_HOST_IO_PROTOCOL *Device);

// Devices made from input bytes, each living until the next Reset. A device goes on Handle, or
// on a new handle when that is NULL; the handle is returned. A device path is installed as an
// exact-size copy, and only when it is a valid path (firmware hands out no others).
EFI_HANDLE AddPath(EFI_HANDLE Handle, const std::vector<uint8_t> &Path);

struct UsbDevice {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  EFI_STATUS DeviceStatus = EFI_SUCCESS, InterfaceStatus = EFI_SUCCESS, LanguagesStatus = EFI_SUCCESS;
  bool NullLanguages = false;
  std::vector<UINT16> Languages;  // the driver's table
  struct Text {
    UINT16 Language;
    UINT8 Index;
    std::vector<CHAR16> Chars;  // as the device has them; the driver adds a terminator
  };
  std::vector<Text> Strings;
};
EFI_HANDLE AddUsbDevice(EFI_HANDLE Handle, const UsbDevice &Device);

// Disk Info: Identify or Inquiry answers with the data given, or EFI_BUFFER_TOO_SMALL when the
// caller's buffer is smaller.
struct DiskInfoDevice {
  EFI_GUID Interface{};
  std::vector<uint8_t> Identify, Inquiry;
  EFI_STATUS Status = EFI_SUCCESS;
};
EFI_HANDLE AddDiskInfo(EFI_HANDLE Handle, const DiskInfoDevice &Device);

// Block I/O over an image of whole blocks, with the checks a disk driver makes.
struct BlockDevice {
  std::vector<uint8_t> Image;
  UINT32 BlockSize = 512;
  UINT32 MediaId = 0;
  bool Removable = false;
  bool MediaPresent = true;
};
EFI_HANDLE AddBlockDevice(EFI_HANDLE Handle, const BlockDevice &Device);
size_t BlockReads();  // ReadBlocks calls since Reset

// Storage Security Command: every receive answers Reply (cut to the buffer) with Status.
struct SecurityDevice {
  std::vector<uint8_t> Reply;
  EFI_STATUS Status = EFI_SUCCESS;
};
EFI_HANDLE AddSecurityDevice(EFI_HANDLE Handle, const SecurityDevice &Device);

// Size of a path through its end-entire node within Limit bytes; 0 when it is none.
size_t PathBytes(const VOID *Path, size_t Limit);

// Takes the input from the front: fixed fields first, then whatever is left. Past the end
// every read gives zeros.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : P_(Data), Left_(Size) {}
  uint8_t U8() { return Left_ ? (--Left_, *P_++) : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // Up to N bytes (fewer when the input runs out).
  std::vector<uint8_t> Take(size_t N) {
    if (N > Left_) N = Left_;
    std::vector<uint8_t> B(P_, P_ + N);
    P_ += N;
    Left_ -= N;
    return B;
  }
  // A piece whose length is the next byte (or u16 when Wide).
  std::vector<uint8_t> Piece(bool Wide = false) { return Take(Wide ? U16() : U8()); }
  std::vector<uint8_t> Rest() { return Take(Left_); }
  size_t Left() const { return Left_; }

 private:
  const uint8_t *P_;
  size_t Left_;
};

// An exact-size heap copy, so the address sanitizer sees any read past the bytes.
struct Exact {
  uint8_t *P;
  size_t Size;
  explicit Exact(const std::vector<uint8_t> &B)
      : P(static_cast<uint8_t *>(malloc(B.size() ? B.size() : 1))), Size(B.size()) {
    if (Size) memcpy(P, B.data(), Size);
  }
  ~Exact() { free(P); }
  Exact(const Exact &) = delete;
  Exact &operator=(const Exact &) = delete;
};

}  // namespace fakefw
