// The Startup Menu: one list of pre-boot entries drawn by the dialog service; the chosen id is
// dispatched and the menu comes back until an entry ends it.
#include "PowerOnMenu/PowerOnMenu.h"

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootPolicy.h"
#include "BootOptionLib/Legacy.h"
#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/ModuleGuids.h"
#include "PowerOnMenu/StartupMenuStrings.h"
#include "Uefi/BootLogo.h"
#include "Uefi/LoadedImage.h"

// Runs one session of a pre-boot menu: ModuleMain gathers the services and buffers into gMenu, and
// RunMenu then builds the list, obtains an id and hands it to DispatchMenuId until a result ends
// the menu. The first id can come from the image's load options instead of the user, and then no
// dialog is shown for that pass. The helpers share gMenu, so its strings, dialog and two list
// buffers must be set before RunMenu starts.
StartupMenuState gMenu;

namespace {

constexpr CHAR16 kFallbackTitle[] = u"Startup Menu";

const EFI_GUID *const kEntryGuids[STARTUP_MENU_ENTRY_PROTOCOLS] = {
    &gKzStartupMenuEntryF4Guid, &gKzStartupMenuEntryF5Guid, &gKzStartupMenuEntryF6Guid, &gKzStartupMenuEntryF7Guid,
    &gKzStartupMenuEntryF8Guid};

VOID LocateEntryProtocols() {
  for (UINTN I = 0; I < STARTUP_MENU_ENTRY_PROTOCOLS; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(kEntryGuids[I], nullptr, &Interface))) Interface = nullptr;
    // A null entry records that this protocol is not installed, and the slot keeps its index.
    gMenu.Entries[I] = static_cast<KzStartupMenuEntryProtocol *>(Interface);
  }
}

VOID InvalidateBootLogo() {
  EFI_BOOT_LOGO_PROTOCOL *Logo = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Logo)) && Logo != nullptr) Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
}

// Load options of two bytes or more carry an id to act on before the menu is first shown.
VOID TakePendingId(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Self)) || Self == nullptr) return;
  if (Self->LoadOptions == nullptr || Self->LoadOptionsSize < sizeof(UINT16)) return;
  // This points into the image's own load options and is no copy, so it must not be freed.
  gMenu.PendingOptions = Self->LoadOptions;
  gMenu.PendingOptionsSize = Self->LoadOptionsSize;
  gMenu.PendingId = ReadUnaligned16(Self->LoadOptions);
  gMenu.HasPendingId = TRUE;
}

UINT16 AskForId(const CHAR16 *Title) {
  EFI_STATUS Status;
  StartupTraceStamp(STARTUP_TRACE_MENU_READY);
  // Only EFI_ABORTED shows the menu again; another error falls through with Selection as it
  // stands.
  do {
    Status = gMenu.Dialog->ShowHotkeyMenu(Title, nullptr, nullptr, gMenu.Items, gMenu.Hotkeys, TRUE, TRUE, 0,
                                          &gMenu.Selection, FALSE, FALSE);
  } while (Status == EFI_ABORTED);
  StartupTraceReport();
  return static_cast<UINT16>(gMenu.Selection);
}

VOID RunMenu() {
  BuildStartupMenu();
  PoolPtr<CHAR16> Title;
  for (;;) {
    UINT16 Id;
    BOOLEAN FromLoadOptions = gMenu.HasPendingId;
    if (FromLoadOptions) {
      Id = gMenu.PendingId;
    } else {
      // The title is kept across passes; a failed read leaves it null, so the next pass tries
      // again.
      if (!Title) {
        Title.reset(ReadMenuString(gMenu.Strings, STR_MENU_TITLE));
      }
      Id = AskForId(Title ? Title.get() : kFallbackTitle);
    }
    DispatchResult Result = DispatchMenuId(Id, FromLoadOptions);
    // Cleared only after the dispatch, which can still read the options through gMenu; the next
    // pass then asks the user.
    gMenu.HasPendingId = FALSE;
    gMenu.PendingOptions = nullptr;
    gMenu.PendingOptionsSize = 0;
    if (!Result.EndMenu && !Result.Rebuild) continue;
    // The two arrays belong to ModuleMain and are used again by a rebuild; only their items go
    // here.
    FreeMenuItems(gMenu.Items, STARTUP_MENU_MAX_ITEMS);
    Title.reset();
    if (Result.EndMenu) return;
    ForgetMenuLanguage();  // a rebuild after a language choice shows the new language
    BuildStartupMenu();
  }
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  StartupTraceStamp(STARTUP_TRACE_START);
  KzBootCallerId = &gPowerOnMenuFileGuid;
  InstallLegacyHandlers();
  // Truncated to UINT16 this is 0xFFFF, the id AskForId returns if the first dialog call leaves
  // Selection untouched.
  gMenu.Selection = ~0ull;
  LocateEntryProtocols();
  InvalidateBootLogo();
  // A zero timeout turns the watchdog off, so the machine is not reset while the menu waits for a
  // key.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gMenu.Strings = HiiAddPackages(&gStartupMenuStringsGuid, nullptr, StartupMenuStrings, nullptr);
  TakePendingId(ImageHandle);

  LocateProtocol(&gMenu.Admin);
  if (gMenu.Admin != nullptr) LocateProtocol(&gMenu.Dialog);
  PoolPtr<StartupMenuItem *> Items(
      static_cast<StartupMenuItem **>(AllocateZeroPool(STARTUP_MENU_LIST_SLOTS * sizeof(StartupMenuItem *))));
  PoolPtr<UINT16> Hotkeys(static_cast<UINT16 *>(AllocateZeroPool(STARTUP_MENU_LIST_SLOTS * sizeof(UINT16))));
  if (gMenu.Admin != nullptr && gMenu.Dialog != nullptr && Items && Hotkeys) {
    gMenu.Items = Items.get();
    gMenu.Hotkeys = Hotkeys.get();
    RunMenu();
    gMenu.Items = nullptr;
    gMenu.Hotkeys = nullptr;
  }
  ForgetMenuLanguage();
  if (gMenu.Strings != nullptr) HiiRemovePackages(gMenu.Strings);
  gMenu.Strings = nullptr;
  // A recovery loader that returned filled the policy cache for this run only.
  ReleaseKzBootPolicy();
  return EFI_SUCCESS;
}
