// The text-mode dialog service table: plain functions, no interface argument, slot n is the
// n-th entry counted from 1.
#pragma once

#include "Platform/Common/DialogItems.h"
#include "Uefi/UefiBase.h"

namespace kzfw {

inline constexpr EFI_GUID kDialogProtocolGuid = {0xB8C7206A, 0x9ADC, 0x4D4B, {0x9B, 0x53, 0xCC, 0xAF, 0x64, 0x1A, 0x56, 0x5D}};

typedef EFI_STATUS(EFIAPI *DialogUnusedFn)();
// Flags: the first asks for a cleared screen, the second allows ESC; the 16-bit value and the
// flags after the selection are accepted and ignored.
typedef EFI_STATUS(EFIAPI *ShowOptionListFn)(const CHAR16 *Title, VOID *Reserved,
                                             kzp::DialogLineItem **HeaderLines, kzp::DialogOptionItem **Items,
                                             BOOLEAN ClearScreen, BOOLEAN Cancellable, UINT16 Reserved16,
                                             UINT64 *Selection, BOOLEAN Reserved3, BOOLEAN Reserved4);
// A non-zero Masked echoes '*' (password prompts); callers that pass 0 see their text.
typedef EFI_STATUS(EFIAPI *ShowTextInputFn)(const CHAR16 *Title, VOID *Reserved, kzp::DialogLineItem **Lines,
                                            BOOLEAN Masked, UINT16 MaxChars, UINT16 *Length, CHAR16 **Text);
typedef EFI_STATUS(EFIAPI *ShowHotkeyMenuFn)(const CHAR16 *Title, VOID *Reserved1, VOID *Reserved2,
                                             kzp::DialogOptionItem **Items, UINT16 *Hotkeys, BOOLEAN ClearScreen,
                                             BOOLEAN Cancellable, UINT16 Reserved16, UINT64 *Selection,
                                             BOOLEAN Reserved3, BOOLEAN Reserved4);

struct DialogTable {
  DialogUnusedFn Slot1, Slot2, Slot3;
  ShowOptionListFn ShowOptionList;  // 4
  ShowTextInputFn ShowTextInput;    // 5
  DialogUnusedFn Slot6, Slot7, Slot8, Slot9;
  ShowHotkeyMenuFn ShowHotkeyMenu;  // 10
  DialogUnusedFn Slot11, Slot12;
};
static_assert(__builtin_offsetof(DialogTable, ShowOptionList) == 3 * 8);
static_assert(__builtin_offsetof(DialogTable, ShowTextInput) == 4 * 8);
static_assert(__builtin_offsetof(DialogTable, ShowHotkeyMenu) == 9 * 8);

}  // namespace kzfw
