// Module-wide state of the Startup Menu and the pieces that act on it.
#pragma once

#include "Kit/Kit.h"
#include "Kit/VideoMode.h"
#include "Kz/Dialog.h"
#include "Kz/MenuServices.h"
#include "Kz/StartupMenu.h"
#include "Uefi/Hii.h"
#include "Uefi/SimpleText.h"

#define STARTUP_MENU_ENTRY_PROTOCOLS 5  // F4 to F8

struct StartupMenuState {
  KzStartupMenuEntryProtocol *Entries[STARTUP_MENU_ENTRY_PROTOCOLS];
  KzAdminAuthorizationProtocol *Admin;
  KzDialogProtocol *Dialog;
  EFI_HII_HANDLE Strings;
  // The load options an id was taken from; acted on once.
  const VOID *PendingOptions;
  UINT32 PendingOptionsSize;
  BOOLEAN HasPendingId;
  UINT16 PendingId;
  StartupMenuItem **Items;  // STARTUP_MENU_LIST_SLOTS pointers
  UINT16 *Hotkeys;          // STARTUP_MENU_LIST_SLOTS scan codes
  UINT64 Selection;
};
extern StartupMenuState gMenu;

// ---- strings (MenuStrings.cpp); every result is a pool copy the caller owns
CHAR16 *ReadMenuString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id);
// Drops the PlatformLang the lookups share, so the next one reads it again (after a language
// change, and before the application ends).
VOID ForgetMenuLanguage();
CHAR16 *ReadPackageListString(const EFI_GUID *PackageListGuid, EFI_STRING_ID Id);
CHAR16 *ReadSetupSlotString(UINT32 Slot);

// ---- items (MenuItems.cpp)
// Adds one item at *Count; on failure the slot is left empty and *Count unchanged.
EFI_STATUS AddMenuItem(StartupMenuItem **List, UINTN *Count, UINTN Limit, CHAR16 *OwnedText, UINT64 Id);
VOID FreeMenuItems(StartupMenuItem **List, UINTN Slots);
VOID BuildStartupMenu();

// ---- actions
struct DispatchResult {
  BOOLEAN EndMenu;
  BOOLEAN Rebuild;
};
DispatchResult DispatchMenuId(UINT16 Id, BOOLEAN FromLoadOptions);
BOOLEAN RunLanguageSelection();
BOOLEAN IsNetworkBootAvailable();

// ---- start-up timing (StartupTrace.cpp): only the test-only PowerOnMenuTimed prints it
enum StartupTracePoint { STARTUP_TRACE_START, STARTUP_TRACE_MENU_READY, STARTUP_TRACE_COUNT };
VOID StartupTraceStamp(StartupTracePoint Point);  // the first stamp of each point counts
VOID StartupTraceReport();                        // once, after the first menu call returns

// ---- OS recovery (OsRecovery.cpp)
UINT64 ReadRecoveryHandleVariable(const CHAR16 *Name);
VOID LaunchOsRecovery();
