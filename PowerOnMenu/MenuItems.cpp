// The item and hotkey lists: rows in menu order, each present only when its text can be read.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Setup.h"
#include "PowerOnMenu/StartupMenuStrings.h"

namespace {

// Builds the menu's parallel item and hotkey lists from one constant table. BuildStartupMenu walks
// kRows in order, RowText fetches each text from the source its row names, and AddMenuItem appends
// the item or drops it when there is no text. The same index in gMenu.Items and gMenu.Hotkeys must
// mean the same row, so both follow one counter. Texts are pool memory that passes to the item,
// and FreeMenuItems releases both.
enum class RowSource : UINT8 { OwnString, EntryProtocol, SetupSlot, Network };

struct MenuRow {
  UINT16 Id;
  UINT16 Scan;
  RowSource Source;
  UINT16 Ref;  // string id, entry-protocol index or slot
};

// Table order is display order. Ref is read according to Source, so changing one of them means
// changing the other.
constexpr MenuRow kRows[] = {
    {STARTUP_MENU_ID_CONTINUE, SCAN_NULL, RowSource::OwnString, STR_CONTINUE_BOOT},
    {STARTUP_MENU_ID_SYSTEM_INFORMATION, SCAN_F1, RowSource::OwnString, STR_SYSTEM_INFORMATION},
    {STARTUP_MENU_ID_DIAGNOSTICS, SCAN_F2, RowSource::OwnString, STR_DIAGNOSTICS},
    {STARTUP_MENU_ID_OPTION_ROM_MANAGEMENT, SCAN_F3, RowSource::OwnString, STR_OPTION_ROM_MANAGEMENT},
    {STARTUP_MENU_ID_F4, SCAN_F4, RowSource::EntryProtocol, 0},
    {STARTUP_MENU_ID_F5, SCAN_F5, RowSource::EntryProtocol, 1},
    {STARTUP_MENU_ID_F6, SCAN_F6, RowSource::EntryProtocol, 2},
    {STARTUP_MENU_ID_F7, SCAN_F7, RowSource::EntryProtocol, 3},
    {STARTUP_MENU_ID_F8, SCAN_F8, RowSource::EntryProtocol, 4},
    {STARTUP_MENU_ID_BOOT_MENU, SCAN_F9, RowSource::OwnString, STR_BOOT_MENU},
    {STARTUP_MENU_ID_BIOS_SETUP, SCAN_F10, RowSource::OwnString, STR_BIOS_SETUP},
    {STARTUP_MENU_ID_SYSTEM_RESTORE, SCAN_F11, RowSource::OwnString, STR_SYSTEM_RESTORE},
    {STARTUP_MENU_ID_NETWORK_BOOT, SCAN_F12, RowSource::Network, STR_NETWORK_BOOT},
    {STARTUP_MENU_ID_LANGUAGE, SCAN_NULL, RowSource::SetupSlot, KZ_SETUP_SLOT_SELECT_LANGUAGE},
    {STARTUP_MENU_ID_BIOS_UPDATE, SCAN_NULL, RowSource::OwnString, STR_BIOS_UPDATE},
};

CHAR16 *RowText(const MenuRow &Row) {
  switch (Row.Source) {
    case RowSource::OwnString: return ReadMenuString(gMenu.Strings, Row.Ref);
    case RowSource::Network: return IsNetworkBootAvailable() ? ReadMenuString(gMenu.Strings, Row.Ref) : nullptr;
    case RowSource::EntryProtocol: {
      const KzStartupMenuEntryProtocol *Entry = gMenu.Entries[Row.Ref];
      // A null entry gives no text, which is how an F4 to F8 row without a protocol drops out of
      // the menu.
      return Entry ? ReadPackageListString(Entry->PackageListGuid, Entry->StringId) : nullptr;
    }
    case RowSource::SetupSlot: return ReadSetupSlotString(Row.Ref);
  }
  return nullptr;
}

}  // namespace

EFI_STATUS AddMenuItem(StartupMenuItem **List, UINTN *Count, UINTN Limit, CHAR16 *OwnedText, UINT64 Id) {
  // The text is owned from here on, so a full list, a missing text or a failed allocation cannot
  // leak it. It is released to the item only once the item exists, and Count grows only on
  // success.
  PoolPtr<CHAR16> Text(OwnedText);
  if (List == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  if (*Count >= Limit) return EFI_OUT_OF_RESOURCES;
  if (!Text) return EFI_NOT_FOUND;
  auto *Item = static_cast<StartupMenuItem *>(AllocateZeroPool(sizeof(StartupMenuItem)));
  if (Item == nullptr) return EFI_OUT_OF_RESOURCES;
  Item->Text = Text.release();
  Item->Value = Id;
  List[(*Count)++] = Item;
  return EFI_SUCCESS;
}

VOID FreeMenuItems(StartupMenuItem **List, UINTN Slots) {
  if (List == nullptr) return;
  for (UINTN I = 0; I < Slots; ++I) {
    if (List[I] == nullptr) continue;
    FreePool(const_cast<CHAR16 *>(List[I]->Text));
    FreePool(List[I]);
    // Clearing the slot lets the list be filled or freed again without touching freed memory.
    List[I] = nullptr;
  }
}

VOID BuildStartupMenu() {
  // Items must be empty on entry: old pointers would be overwritten without being freed, and the
  // slot after the last item is not cleared here.
  UINTN Count = 0;
  gMenu.Hotkeys[0] = 0;
  for (const MenuRow &Row : kRows) {
    // An entry protocol without a package list has no text to show.
    if (Row.Source == RowSource::EntryProtocol && gMenu.Entries[Row.Ref] != nullptr &&
        gMenu.Entries[Row.Ref]->PackageListGuid == nullptr) {
      continue;
    }
    // The scan code is written before it is known whether the row stays. If F2 has no text, Count
    // remains 2 and F3 overwrites Hotkeys[2]. Count can reach STARTUP_MENU_MAX_ITEMS, so Hotkeys
    // needs one slot beyond that.
    gMenu.Hotkeys[Count] = Row.Scan;
    AddMenuItem(gMenu.Items, &Count, STARTUP_MENU_MAX_ITEMS, RowText(Row), Row.Id);
  }
  // The slot after the last item ends both lists.
  gMenu.Hotkeys[Count] = 0;
}
