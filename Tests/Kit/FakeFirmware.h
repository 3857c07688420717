// A small stand-in for boot and runtime services, enough for the Kit: pool with a live count and
// allocation-failure injection, a variable map, and a protocol list for LocateProtocol and
// HandleProtocol. Unfilled slots are NULL so a stray call crashes loudly.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Kit/Kit.h"

namespace fake {

struct Variable {
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
};

struct Firmware {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};

  long LivePool = 0;
  long PoolCalls = 0;
  long FailPoolAt = -1;  // AllocatePool call number (1-based) that fails; -1 never

  std::map<std::pair<std::u16string, std::string>, Variable> Variables;
  int GetVariableCalls = 0;
  // Runs before each GetVariable call with data; may change the store (a variable that grows).
  std::function<void(int Call)> BeforeRead;

  struct Installed {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    VOID *Interface;
  };
  std::vector<Installed> Protocols;

  Firmware();
  ~Firmware();

  void SetVariable(const CHAR16 *Name, const EFI_GUID &Guid, const void *Data, size_t Size, UINT32 Attr = 7);
  void Install(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
    Protocols.push_back({Handle, Guid, Interface});
  }
};

// The one installed instance (gST/gBS/gRT point into it while it lives).
Firmware &Current();

std::string GuidKey(const EFI_GUID &G);

}  // namespace fake
