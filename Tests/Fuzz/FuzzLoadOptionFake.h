// In-process stand-in for the few boot and runtime services the load-option and policy code
// call: the shared pool (FuzzPool.h) and a small variable store.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Kit/Kit.h"
#include "Tests/Fuzz/FuzzPool.h"

// Points the global service tables at in-process fakes, so code that reaches variables and pool
// through gBS, gRT and gST can run inside a fuzz target. One map holds the variables for Put and
// for the get and set fakes. Install fills the tables and empties that map, so it must run before
// Put.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace fuzzfake {

inline std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> gVars;

// The explicit length keeps zero bytes inside the GUID from cutting the key short.
inline std::string GuidKey(const EFI_GUID *g) { return std::string(reinterpret_cast<const char *>(g), 16); }

inline EFI_STATUS EFIAPI LocateProtocolFake(const EFI_GUID *, VOID *, VOID **Interface) {
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}
inline EFI_STATUS EFIAPI GetVariableFake(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                         VOID *Data) {
  auto it = gVars.find({std::u16string(Name), GuidKey(Guid)});
  if (it == gVars.end()) return EFI_NOT_FOUND;
  // A 10-byte variable read with *Size 4 sets *Size to 10 and copies nothing, so the caller can
  // allocate and retry.
  if (*Size < it->second.size()) {
    *Size = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = it->second.size();
  if (!it->second.empty()) memcpy(Data, it->second.data(), it->second.size());
  // Attributes are not stored, so this fixed value is reported whatever SetVariable was given.
  if (Attributes) *Attributes = KZ_VAR_NV_BS_RT;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI SetVariableFake(const CHAR16 *Name, const EFI_GUID *Guid, UINT32, UINTN Size,
                                         const VOID *Data) {
  auto key = std::make_pair(std::u16string(Name), GuidKey(Guid));
  // Size zero deletes, and succeeds even when the variable does not exist.
  if (Size == 0) {
    gVars.erase(key);
    return EFI_SUCCESS;
  }
  auto *p = static_cast<const uint8_t *>(Data);
  gVars[key] = std::vector<uint8_t>(p, p + Size);
  return EFI_SUCCESS;
}

inline EFI_BOOT_SERVICES gBs;
inline EFI_RUNTIME_SERVICES gRs;
inline EFI_SYSTEM_TABLE gSt;

inline void Install() {
  gBs.AllocatePool = AllocatePoolFake;
  gBs.FreePool = FreePoolFake;
  gBs.LocateProtocol = LocateProtocolFake;
  gRs.GetVariable = GetVariableFake;
  gRs.SetVariable = SetVariableFake;
  gSt.BootServices = &gBs;
  gSt.RuntimeServices = &gRs;
  gST = &gSt;
  gBS = &gBs;
  gRT = &gRs;
  gVars.clear();
}

// Stores a variable whose bytes are copied into a buffer of exactly their size.
inline void Put(const char16_t *Name, const EFI_GUID &Guid, const uint8_t *Data, size_t Size) {
  gVars[{std::u16string(Name), GuidKey(&Guid)}] = std::vector<uint8_t>(Data, Data + Size);
}

}  // namespace fuzzfake
