// A tiny driver for the host model's tests: publishes a protocol whose interface counts calls
// in module-wide state, and stays resident.
#include "Kit/Kit.h"

namespace {

struct CounterProtocol {
  UINTN(EFIAPI *Bump)();
};

constexpr EFI_GUID kCounterGuid = {0x7E1A0C55, 0x4B2D, 0x4C3E, {0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
UINTN gCalls;
UINTN EFIAPI Bump() { return ++gCalls; }
CounterProtocol gCounter = {Bump};
EFI_HANDLE gHandle;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  static const EFI_GUID guid = kCounterGuid;
  return gBS->InstallMultipleProtocolInterfaces(&gHandle, &guid, &gCounter, nullptr);
}
