// The maker's dialog service, `KzDialogProtocol`: the item records every list and
// dialog takes, and the service's table. The table holds plain functions called without an
// interface pointer; position n of the Parts is the n-th entry. Only positions 4, 5 and 10 are
// used; the others keep their places.
#pragma once

#include "../Uefi/UefiBase.h"

// One selectable line or button. The Boot Menu's MenuItem, the Startup Menu's StartupMenuItem
// and the Setup message buttons have this layout.
struct DialogOptionItem {
  const CHAR16 *Text;
  UINT64 Value;
};
static_assert(sizeof(DialogOptionItem) == 16);
KZ_OFFSET_IS(DialogOptionItem, Value, 8);

// One line of text above the options: packed, the text address unaligned at offset 5.
#define DIALOG_LINE_ORDINARY 0
#define DIALOG_LINE_HINT 1
struct KZ_PACKED DialogLineItem {
  UINT8 Kind;
  UINT8 Reserved[4];  // zero
  const CHAR16 *Text;
};
static_assert(sizeof(DialogLineItem) == 13);
KZ_OFFSET_IS(DialogLineItem, Reserved, 1);
KZ_OFFSET_IS(DialogLineItem, Text, 5);

// Lists of either kind are arrays of item addresses ended by a null address.
typedef const DialogLineItem *const *DialogLineList;
typedef const DialogOptionItem *const *DialogOptionList;

// EFI_SUCCESS: an item was chosen and its Value stored in *Selection; any other status: nothing
// chosen. The flags are the service's; callers pass TRUE, TRUE and FALSE, FALSE for menus.
typedef EFI_STATUS(EFIAPI *KZ_DIALOG_SHOW_OPTION_LIST)(const CHAR16 *Title, VOID *Reserved, DialogLineList HeaderLines,
                                                       DialogOptionList Options, BOOLEAN Flag1, BOOLEAN Flag2,
                                                       UINT16 Reserved16, UINT64 *Selection, BOOLEAN Flag3,
                                                       BOOLEAN Flag4);
// EFI_SUCCESS with the typed text in a new pool buffer the caller owns; *Length 0 or a null
// *Text when nothing was typed. The two reserved values are passed as 0.
typedef EFI_STATUS(EFIAPI *KZ_DIALOG_SHOW_TEXT_INPUT)(const CHAR16 *Title, UINTN Reserved1, DialogLineList Lines,
                                                      UINTN Reserved2, UINT16 MaxChars, UINT16 *Length, CHAR16 **Text);
// As ShowOptionList, with one UINT16 scan code per option (0 for none); EFI_ABORTED asks the
// caller to call again with the same arguments.
typedef EFI_STATUS(EFIAPI *KZ_DIALOG_SHOW_HOTKEY_MENU)(const CHAR16 *Title, VOID *Reserved1, VOID *Reserved2,
                                                       DialogOptionList Options, const UINT16 *Hotkeys, BOOLEAN Flag1,
                                                       BOOLEAN Flag2, UINT16 Reserved16, UINT64 *Selection,
                                                       BOOLEAN Flag3, BOOLEAN Flag4);

struct KzDialogProtocol {
  VOID *Reserved1;
  VOID *Reserved2;
  VOID *Reserved3;
  KZ_DIALOG_SHOW_OPTION_LIST ShowOptionList;  // 4
  KZ_DIALOG_SHOW_TEXT_INPUT ShowTextInput;    // 5
  VOID *Reserved6;
  VOID *Reserved7;
  VOID *Reserved8;
  VOID *Reserved9;
  KZ_DIALOG_SHOW_HOTKEY_MENU ShowHotkeyMenu;  // 10
};
KZ_OFFSET_IS(KzDialogProtocol, ShowOptionList, 3 * 8);
KZ_OFFSET_IS(KzDialogProtocol, ShowTextInput, 4 * 8);
KZ_OFFSET_IS(KzDialogProtocol, ShowHotkeyMenu, 9 * 8);
static_assert(sizeof(KzDialogProtocol) == 10 * 8);

inline constexpr EFI_GUID gKzDialogProtocolGuid = {
    0xB8C7206A, 0x9ADC, 0x4D4B, {0x9B, 0x53, 0xCC, 0xAF, 0x64, 0x1A, 0x56, 0x5D}};
KZ_BIND_GUID(KzDialogProtocol, gKzDialogProtocolGuid);
