/*
 * Both lookups clear the caller's pointer before asking the firmware and again on failure, so an
 * error status never comes with a stale interface.
 */
#include "Protocol.h"

EFI_STATUS LocateProtocolByGuid(const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  const EFI_STATUS Status = gBS->LocateProtocol(Guid, nullptr, Interface);
  if (EFI_ERROR(Status)) *Interface = nullptr;
  return Status;
}

EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  const EFI_STATUS Status = gBS->HandleProtocol(Handle, Guid, Interface);
  if (EFI_ERROR(Status)) *Interface = nullptr;
  return Status;
}
