// Which boot options the Boot Menu lists, in which order and with which prefix, and the item
// arrays handed to the dialog service.
#pragma once

#include "BootOptionLib/LoadOption.h"
#include "Kz/Dialog.h"

// One menu line; the layout of DialogOptionItem. Text is owned by the list.
struct MenuItem {
  CHAR16 *Text;
  UINT64 Value;  // Boot#### number, or OPTION_NUMBER_NONE for "Boot from file"
};
static_assert(sizeof(MenuItem) == sizeof(DialogOptionItem));
KZ_OFFSET_IS(MenuItem, Value, 8);

// The item array (room for the BootOrder entries plus one) and the null-terminated pointer
// array the menu takes; frees every text and both arrays when it goes.
class BootMenuList {
 public:
  BootMenuList() = default;
  ~BootMenuList();
  BootMenuList(const BootMenuList &) = delete;
  BootMenuList &operator=(const BootMenuList &) = delete;

  EFI_STATUS Allocate(UINTN Entries);
  // Takes ownership of Text; FALSE (and Text freed) when the arrays are full.
  BOOLEAN Append(CHAR16 *Text, UINT64 Value);
  UINTN Count() const { return Count_; }
  const MenuItem &operator[](UINTN Index) const { return Items_[Index]; }
  DialogOptionList Options() const { return reinterpret_cast<DialogOptionList>(Pointers_); }

 private:
  MenuItem *Items_ = nullptr;
  MenuItem **Pointers_ = nullptr;
  UINTN Capacity_ = 0;
  UINTN Count_ = 0;
};

BOOLEAN IsLegacyBootOption(const LoadOptionRecord *Option);
// A legacy option of BBS device type 6, or a UEFI path ending in an IPv4/IPv6 node.
BOOLEAN IsBootMenuNetworkOption(const LoadOptionRecord *Option);
// The line's prefix, or NULL when the option is not listed (legacy without compatibility support).
const CHAR16 *BootMenuPrefix(const LoadOptionRecord *Option, BOOLEAN LegacySupport);
// The per-option filters before the prefix: network mode, barred, active, hidden, admission.
BOOLEAN IsListedInBootMenu(const LoadOptionRecord *Option, BOOLEAN NetworkMenuMode);
// Prefix followed by Description in a new pool buffer (two terminators' room); NULL when out
// of memory.
CHAR16 *BuildMenuText(const CHAR16 *Prefix, const CHAR16 *Description);

// Reads each Boot#### of Order once and appends the listed ones in UEFI-first order: readable
// options whose path does not start with a BBS node first, then the others, each group in
// BootOrder order.
VOID AddBootMenuItems(BootMenuList &List, const UINT16 *Order, UINTN Count, BOOLEAN NetworkMenuMode,
                      BOOLEAN LegacySupport);
