// Records the variable writes of everything that runs after it (the Setup application, the
// form browser, KzSetup's configuration access), so tests can count them.
#include "SetupVarSpy.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"

namespace {

// This object itself is published as the protocol, so when a reader sets Count back to 0, Record
// starts again at the first entry.
KzVarSpyProtocol gSpy;
decltype(EFI_RUNTIME_SERVICES::SetVariable) gOriginalSetVariable;
decltype(EFI_RUNTIME_SERVICES::ResetSystem) gOriginalResetSystem;

VOID Record(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data,
            EFI_STATUS Status) {
  // A full record keeps its oldest entries and just counts the later calls.
  if (gSpy.Count == KZ_VAR_SPY_ENTRIES) {
    ++gSpy.Dropped;
    return;
  }
  KzVarSpyEntry &E = gSpy.Entries[gSpy.Count++];
  // Entries are reused after a print has cleared the record. Zeroing removes the previous write's
  // bytes and terminates the name.
  ZeroMem(&E, sizeof E);
  for (UINTN I = 0; Name != nullptr && Name[I] != 0 && I + 1 < KZ_VAR_SPY_NAME_MAX; ++I) E.Name[I] = Name[I];
  if (Guid != nullptr) CopyMem(&E.Guid, Guid, sizeof E.Guid);
  E.Attributes = Attributes;
  // Size is what the caller asked for, not what is kept: a 100-byte write is recorded as 100 with
  // its first 64 bytes.
  E.Size = static_cast<UINT32>(Size);
  E.Status = Status;
  if (Data != nullptr) CopyMem(E.Data, Data, Size < KZ_VAR_SPY_DATA_MAX ? Size : KZ_VAR_SPY_DATA_MAX);
}

EFI_STATUS EFIAPI SpySetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                 const VOID *Data) {
  // The real service goes first, so that its status can be recorded; failed writes are recorded
  // too.
  EFI_STATUS Status = gOriginalSetVariable(Name, Guid, Attributes, Size, Data);
  Record(Name, Guid, Attributes, Size, Data, Status);
  return Status;
}

VOID EFIAPI SpyResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN Size, const VOID *Data) {
  // Must come before the reset, which does not return.
  PrintVarSpyLog(&gSpy);
  gOriginalResetSystem(Type, Status, Size, Data);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  gSpy.Entries = static_cast<KzVarSpyEntry *>(AllocateZeroPool(KZ_VAR_SPY_ENTRIES * sizeof(KzVarSpyEntry)));
  if (gSpy.Entries == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolGuidOf<KzVarSpyProtocol>::Value, &gSpy, nullptr);
  if (EFI_ERROR(Status)) {
    FreePool(gSpy.Entries);
    return Status;
  }
  // Boot services only: the table goes back before anything could call it at run time.
  gOriginalSetVariable = gRT->SetVariable;
  gRT->SetVariable = SpySetVariable;
  gOriginalResetSystem = gRT->ResetSystem;
  gRT->ResetSystem = SpyResetSystem;
  // The header checksum is defined over the table with this field zero, and the two replaced
  // pointers have made the old value stale.
  gRT->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &gRT->Hdr.CRC32);
  return EFI_SUCCESS;
}
