// The language list: Setup's fourteen language names; a new choice rebuilds the menu.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/ModuleGuids.h"
#include "Kz/Setup.h"
#include "PowerOnMenu/StartupMenuStrings.h"

namespace {

// Shows the language names in a dialog and switches to the chosen one. RunLanguageSelection fills
// two zeroed pointer lists, header lines and items, each with one slot more than it may hold so
// that a null pointer ends it. Every text belongs to its list entry, and HeaderLines and ItemList
// free entries and texts on every way out. The result is TRUE only when the language really
// changed.
constexpr UINTN kHeaderSlots = STARTUP_MENU_MAX_HEADER_LINES + 1;
constexpr UINTN kLanguageSlots = 15;
constexpr UINTN kLanguageCount = 14;

// Header lines are zero-filled records whose text the list owns.
EFI_STATUS AddHeaderLine(StartupMenuHeaderLine **Lines, UINTN *Count, CHAR16 *OwnedText) {
  // Ownership is taken before the checks, so each early return frees the text and the caller never
  // has to.
  PoolPtr<CHAR16> Text(OwnedText);
  if (*Count >= STARTUP_MENU_MAX_HEADER_LINES) return EFI_OUT_OF_RESOURCES;
  if (!Text) return EFI_NOT_FOUND;
  auto *Line = static_cast<StartupMenuHeaderLine *>(AllocateZeroPool(sizeof(StartupMenuHeaderLine)));
  if (Line == nullptr) return EFI_OUT_OF_RESOURCES;
  const CHAR16 *Raw = Text.release();
  // The pointer is copied bytewise because the field's offset need not be aligned for a pointer;
  // the destructor below reads it back the same way.
  CopyMem(reinterpret_cast<UINT8 *>(Line) + offsetof(StartupMenuHeaderLine, Text), &Raw, sizeof Raw);
  Lines[(*Count)++] = Line;
  return EFI_SUCCESS;
}

struct HeaderLines {
  PoolPtr<StartupMenuHeaderLine *> List;
  ~HeaderLines() {
    if (!List) return;
    for (UINTN I = 0; I < kHeaderSlots; ++I) {
      StartupMenuHeaderLine *Line = List[I];
      if (Line == nullptr) continue;
      const CHAR16 *Text;
      CopyMem(&Text, reinterpret_cast<UINT8 *>(Line) + offsetof(StartupMenuHeaderLine, Text), sizeof Text);
      FreePool(const_cast<CHAR16 *>(Text));
      FreePool(Line);
    }
  }
};

struct ItemList {
  PoolPtr<StartupMenuItem *> List;
  // The body runs before List is destroyed, so the array is still there while its items are freed.
  ~ItemList() { FreeMenuItems(List.get(), kLanguageSlots); }
};

}  // namespace

BOOLEAN RunLanguageSelection() {
  KzDialogProtocol *Dialog = nullptr;
  if (EFI_ERROR(LocateProtocol(&Dialog)) || Dialog == nullptr) return FALSE;
  HeaderLines Headers;
  Headers.List.reset(static_cast<StartupMenuHeaderLine **>(AllocateZeroPool(kHeaderSlots * sizeof(VOID *))));
  ItemList Items;
  Items.List.reset(static_cast<StartupMenuItem **>(AllocateZeroPool(kLanguageSlots * sizeof(VOID *))));
  KzLanguageProtocol *Language = nullptr;
  if (!Headers.List || !Items.List || EFI_ERROR(LocateProtocol(&Language)) || Language == nullptr) return FALSE;

  UINTN Lines = 0;
  // The results are ignored on purpose: a string that cannot be read only leaves its line out.
  AddHeaderLine(Headers.List.get(), &Lines, ReadPackageListString(&gStartupMenuStringsGuid, STR_KEYBOARD_NOTE));
  AddHeaderLine(Headers.List.get(), &Lines, ReadPackageListString(&gStartupMenuStringsGuid, STR_EMPTY_LINE));
  UINTN Count = 0;
  for (UINTN I = 0; I < kLanguageCount; ++I) {
    // The value is the language index, not the row. If name 3 cannot be read, the fourth row
    // carries value 4 and the later choices still mean the right language.
    AddMenuItem(Items.List.get(), &Count, kLanguageCount,
                ReadSetupSlotString(static_cast<UINT32>(KZ_SETUP_SLOT_LANGUAGE_NAME_0 + I)), I);
  }
  PoolPtr<CHAR16> Title(ReadSetupSlotString(KZ_SETUP_SLOT_SELECT_LANGUAGE));

  UINT64 Selection = 0;
  EFI_STATUS Status = Dialog->ShowOptionList(Title.get(), nullptr, reinterpret_cast<DialogLineList>(Headers.List.get()),
                                             Items.List.get(), TRUE, TRUE, 0, &Selection, FALSE, FALSE);
  if (Status != EFI_SUCCESS) return FALSE;
  UINT8 Chosen = static_cast<UINT8>(Selection);
  // Choosing the current language changes nothing, so the menu need not be rebuilt.
  if (static_cast<UINT8>(Language->GetLanguage()) == Chosen) return FALSE;
  return Language->SetLanguage(Chosen, TRUE) == EFI_SUCCESS;
}
