/*
 * Implements three protocols that InstallSetupServices puts on one handle: a table of question
 * handlers, operations on the setup stores' defaults, and a save that goes through the form
 * browser. Register fills the table and Next walks it, keeping its place in shared state, so one
 * walk is under way at a time. For custom defaults, CustomSaved copies snapshot variables to kept
 * ones, and ApplyCustom later writes those over the live stores. Factory and security defaults are
 * left to ApplySetupStoreDefaults.
 */
#include "SetupServices.h"

#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "KzSetup/Forms/FormIds.h"
#include "StoreDefaults.h"
#include "Uefi/FormBrowserEx.h"

namespace {

// ---- question-handler registry

constexpr UINTN kRegistryMax = 128;

struct RegistryEntry {
  UINT64 QuestionId;
  KZ_SETUP_QUESTION_HANDLER Handler;
};
RegistryEntry gEntries[kRegistryMax];
// Entries below this index are filled. The count only grows, so a position held in gCursor stays
// valid.
UINTN gEntryCount;
// Where the walk of Next stands: the question id it serves and the entry to look at next.
UINT64 gCursorId = ~0ull;
UINTN gCursor;

// Appends without looking for duplicates: several handlers may share one id, and Next hands them
// out in the order they were registered.
EFI_STATUS EFIAPI Register(UINT64 QuestionId, KZ_SETUP_QUESTION_HANDLER Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (gEntryCount >= kRegistryMax) return EFI_OUT_OF_RESOURCES;
  gEntries[gEntryCount++] = {QuestionId, Handler};
  return EFI_SUCCESS;
}

// A result of gEntryCount means no match, which is also what a From at the end of the table
// yields.
UINTN Find(UINT64 QuestionId, UINTN From) {
  for (UINTN I = From; I < gEntryCount; ++I) {
    if (gEntries[I].QuestionId == QuestionId) return I;
  }
  return gEntryCount;
}

// A walk for another id, or one that was finished, starts from the first entry again.
EFI_STATUS EFIAPI Next(UINT64 QuestionId, KZ_SETUP_QUESTION_HANDLER *Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (gCursorId != QuestionId) {
    gCursorId = QuestionId;
    gCursor = 0;
  }
  const UINTN At = Find(QuestionId, gCursor);
  if (At == gEntryCount) {
    gCursorId = ~0ull;
    return EFI_NOT_FOUND;
  }
  *Handler = gEntries[At].Handler;
  // Looks ahead so that the status tells whether to call again; the handler is set even with
  // EFI_VOLUME_FULL, which is an error code. With id 7 at entries 2 and 5, the first call gives
  // entry 2 and sets gCursor to 3, the second gives entry 5 with EFI_SUCCESS, and a third begins
  // at entry 2 again.
  if (Find(QuestionId, At + 1) < gEntryCount) {
    gCursor = At + 1;
    return EFI_VOLUME_FULL;
  }
  gCursorId = ~0ull;
  return EFI_SUCCESS;
}

// ---- defaults

BOOLEAN ValidRequest(const KzSetupDefaultsRequest *R) {
  return R != nullptr && R->Kind == KZ_SETUP_DEFAULTS_REQUEST_KIND && R->Block != nullptr &&
         R->Block->Value == KZ_SETUP_DEFAULTS_BLOCK_VALUE;
}

EFI_STATUS EFIAPI ApplyFactory(KzSetupDefaultsRequest *R) {
  if (!ValidRequest(R)) return EFI_INVALID_PARAMETER;
  ApplySetupStoreDefaults(kKzInMain | kKzInAdvanced);
  return EFI_SUCCESS;
}

// The kept copy of a store's custom defaults: non-volatile, so "Apply Custom Defaults" works
// after any number of resets.
VOID KeptName(const CHAR16 *Store, CHAR16 *Out, UINTN OutBytes) { UnicodeSPrint(Out, OutBytes, u"%s_CUSTOM", Store); }

EFI_STATUS EFIAPI ApplyCustom(KzSetupDefaultsRequest *R) {
  if (!ValidRequest(R)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (const KzVarStore &S : kKzVarStores) {
    if (SetupStoreMadeElsewhere(S)) continue;
    CHAR16 Name[96];
    KeptName(S.Name, Name, sizeof Name);
    PoolPtr<UINT8> Kept;
    UINTN KeptSize = 0;
    // A kept copy of another size belongs to a different layout of the store and is passed over.
    if (EFI_ERROR(GetVariable2(Name, S.Guid, Kept.outVoid(), &KeptSize)) || KeptSize != S.Size) continue;
    PoolPtr<UINT8> Current;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (EFI_ERROR(GetVariable3(S.Name, S.Guid, Current.outVoid(), &Size, &Attributes)) || Size != S.Size) continue;
    // Set before the comparison, so a store that already holds its custom defaults counts as
    // applied.
    Result = EFI_SUCCESS;
    if (CompareMem(Current.get(), Kept.get(), Size) != 0)
      gRT->SetVariable(S.Name, S.Guid, Attributes, Size, Kept.get());
  }
  return Result;
}

// Keeps each store's fresh snapshot; a store without one keeps its earlier custom defaults.
EFI_STATUS EFIAPI CustomSaved(KzSetupDefaultsRequest *R) {
  if (!ValidRequest(R)) return EFI_INVALID_PARAMETER;
  for (const KzVarStore &S : kKzVarStores) {
    if (SetupStoreMadeElsewhere(S)) continue;
    CHAR16 Snapshot[96], Name[96];
    UnicodeSPrint(Snapshot, sizeof Snapshot, u"%s_CUSTOM_BS", S.Name);
    PoolPtr<UINT8> Data;
    UINTN Size = 0;
    if (EFI_ERROR(GetVariable2(Snapshot, S.Guid, Data.outVoid(), &Size)) || Size != S.Size) continue;
    KeptName(S.Name, Name, sizeof Name);
    // Without runtime access the kept copy is out of the operating system's reach.
    gRT->SetVariable(Name, S.Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Size, Data.get());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RestoreSecurity(KzSetupDefaultsRequest *R) {
  if (!ValidRequest(R)) return EFI_INVALID_PARAMETER;
  ApplySetupStoreDefaults(kKzInSecurity);
  return EFI_SUCCESS;
}

// ---- save

// The browser's pending changes of every form set it shows, submitted as its own F10 would.
BOOLEAN EFIAPI SubmitPending() {
  EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL *Browser = nullptr;
  if (EFI_ERROR(LocateProtocol(&Browser)) || Browser == nullptr) return FALSE;
  // The submit acts within the browser's current scope, so the scope is widened first.
  if (Browser->SetScope != nullptr) Browser->SetScope(KzBrowserSystemLevel);
  return !EFI_ERROR(Browser->ExecuteAction(KZ_BROWSER_ACTION_SUBMIT, 0));
}

constinit KzSetupCallbackRegistryProtocol gRegistry = {Register, nullptr, Next};
constinit KzSetupDefaultsProtocol gDefaults = {ApplyFactory, ApplyCustom, CustomSaved, RestoreSecurity};
constinit KzSetupSaveProtocol gSave = {SubmitPending, SubmitPending};

}  // namespace

// One call installs all three or, on failure, none. A null *Handle receives a new handle.
EFI_STATUS InstallSetupServices(EFI_HANDLE *Handle) {
  return gBS->InstallMultipleProtocolInterfaces(Handle, &ProtocolGuidOf<KzSetupCallbackRegistryProtocol>::Value,
                                                &gRegistry, &ProtocolGuidOf<KzSetupDefaultsProtocol>::Value, &gDefaults,
                                                &ProtocolGuidOf<KzSetupSaveProtocol>::Value, &gSave, nullptr);
}
