/*
 * Backs the UEFI service tables with plain host memory, so Kit code can run in tests without
 * firmware. Constructing a Firmware points the global tables at its own and makes it the current
 * one; the fake services reach its pool counters, protocols and variables through Current(). One
 * instance must therefore be alive during any service call, and lifetimes must not overlap,
 * because the destructor clears the globals whichever instance set them.
 */
#include "FakeFirmware.h"

#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

Firmware *gCurrent;

// Sits directly in front of the memory handed out; FreePoolFake steps back by one header to find
// it.
struct PoolHeader {
  size_t Size;
  UINT64 Magic;
};
const UINT64 kPoolMagic = 0x4C4F4F50454B4146ULL;

EFI_STATUS EFIAPI AllocatePoolFake(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Firmware &F = Current();
  ++F.PoolCalls;
  if (Buffer == nullptr || Type != EfiBootServicesData) return EFI_INVALID_PARAMETER;
  // Calls are counted from 1, rejected ones included: FailPoolAt = 3 fails the third call, and 0
  // fails none.
  if (F.PoolCalls == F.FailPoolAt) return EFI_OUT_OF_RESOURCES;
  auto *H = static_cast<PoolHeader *>(std::malloc(sizeof(PoolHeader) + Size));
  H->Size = Size;
  H->Magic = kPoolMagic;
  // Garbage, so code that relies on fresh pool being zero shows up.
  std::memset(H + 1, 0xA5, Size);
  // Falls again in FreePoolFake, so what remains at the end of a test is the number of blocks not
  // freed.
  ++F.LivePool;
  *Buffer = H + 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePoolFake(VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto *H = static_cast<PoolHeader *>(Buffer) - 1;
  if (H->Magic != kPoolMagic) std::abort();  // not ours, or freed twice
  H->Magic = 0;
  --Current().LivePool;
  std::free(H);
  return EFI_SUCCESS;
}

// The first entry with the GUID wins, whatever its handle; HandleProtocolFake needs both to match.
EFI_STATUS EFIAPI LocateProtocolFake(const EFI_GUID *Guid, VOID *, VOID **Interface) {
  for (auto &P : Current().Protocols) {
    if (P.Guid == *Guid) {
      *Interface = P.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HandleProtocolFake(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  for (auto &P : Current().Protocols) {
    if (P.Handle == Handle && P.Guid == *Guid) {
      *Interface = P.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVariableFake(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attr, UINTN *Size, VOID *Data) {
  Firmware &F = Current();
  if (Name == nullptr || Guid == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  int Call = ++F.GetVariableCalls;
  // Runs before the lookup, so a test can change the variable between a caller's size probe and
  // its second read.
  if (F.BeforeRead) F.BeforeRead(Call);
  auto It = F.Variables.find({std::u16string(Name), GuidKey(*Guid)});
  if (It == F.Variables.end()) return EFI_NOT_FOUND;
  const Variable &V = It->second;
  // Checked before Data, so a probe with size 0 and no buffer learns the needed size.
  if (*Size < V.Data.size()) {
    *Size = V.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *Size = V.Data.size();
  if (Attr != nullptr) *Attr = V.Attributes;
  return EFI_SUCCESS;
}

}  // namespace

std::string GuidKey(const EFI_GUID &G) { return std::string(reinterpret_cast<const char *>(&G), sizeof(G)); }

Firmware &Current() {
  if (gCurrent == nullptr) std::abort();
  return *gCurrent;
}

Firmware::Firmware() {
  Bs.AllocatePool = AllocatePoolFake;
  Bs.FreePool = FreePoolFake;
  Bs.LocateProtocol = LocateProtocolFake;
  Bs.HandleProtocol = HandleProtocolFake;
  Rt.GetVariable = GetVariableFake;
  St.BootServices = &Bs;
  St.RuntimeServices = &Rt;
  gCurrent = this;
  gST = &St;
  gBS = &Bs;
  gRT = &Rt;
  gImageHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
}

Firmware::~Firmware() {
  gCurrent = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

// Replaces an existing value. Size 0 stores an empty variable here, whereas the real service would
// delete it.
void Firmware::SetVariable(const CHAR16 *Name, const EFI_GUID &Guid, const void *Data, size_t Size, UINT32 Attr) {
  Variable V;
  V.Data.assign(static_cast<const UINT8 *>(Data), static_cast<const UINT8 *>(Data) + Size);
  V.Attributes = Attr;
  Variables[{std::u16string(Name), GuidKey(Guid)}] = V;
}

}  // namespace fake

// The Kit's entry glue wants a module; tests and fuzzers have none.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
