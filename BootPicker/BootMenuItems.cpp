#include "BootPicker/BootMenuItems.h"

#include "BootOptionLib/BootPolicy.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/String.h"

namespace {

// The BBS node's device type, read from a node of at least this length.
constexpr UINTN kBbsDeviceTypeEnd = offsetof(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16);

}  // namespace

BootMenuList::~BootMenuList() {
  for (UINTN I = 0; I < Count_; ++I) FreePool(Items_[I].Text);
  FreePool(Items_);
  FreePool(Pointers_);
}

EFI_STATUS BootMenuList::Allocate(UINTN Entries) {
  Items_ = static_cast<MenuItem *>(AllocateZeroPool((Entries + 1) * sizeof(MenuItem)));
  Pointers_ = static_cast<MenuItem **>(AllocateZeroPool((Entries + 2) * sizeof(MenuItem *)));
  if (Items_ == nullptr || Pointers_ == nullptr) return EFI_OUT_OF_RESOURCES;
  Capacity_ = Entries + 1;
  return EFI_SUCCESS;
}

BOOLEAN BootMenuList::Append(CHAR16 *Text, UINT64 Value) {
  if (Count_ >= Capacity_) {
    FreePool(Text);
    return FALSE;
  }
  Items_[Count_] = {Text, Value};
  Pointers_[Count_] = &Items_[Count_];
  ++Count_;
  return TRUE;
}

BOOLEAN IsLegacyBootOption(const LoadOptionRecord *Option) {
  return Option->FilePath != nullptr && DevicePathType(Option->FilePath) == BBS_DEVICE_PATH &&
         DevicePathSubType(Option->FilePath) == BBS_BBS_DP;
}

BOOLEAN IsBootMenuNetworkOption(const LoadOptionRecord *Option) {
  if (IsLegacyBootOption(Option)) {
    return DevicePathNodeLength(Option->FilePath) >= kBbsDeviceTypeEnd &&
           ReadUnaligned16(reinterpret_cast<const UINT8 *>(Option->FilePath) +
                           offsetof(BBS_BBS_DEVICE_PATH, DeviceType)) == BBS_TYPE_EMBEDDED_NETWORK;
  }
  return IsNetworkBootOption(Option);
}

const CHAR16 *BootMenuPrefix(const LoadOptionRecord *Option, BOOLEAN LegacySupport) {
  const BOOLEAN Network = IsBootMenuNetworkOption(Option);
  if (!IsLegacyBootOption(Option)) return Network ? u"UEFI N/W - " : u"UEFI - ";
  if (!LegacySupport) return nullptr;
  return Network ? u"Legacy N/W - " : u"Legacy - ";
}

BOOLEAN IsListedInBootMenu(const LoadOptionRecord *Option, BOOLEAN NetworkMenuMode) {
  if (NetworkMenuMode && !IsBootMenuNetworkOption(Option)) return FALSE;
  if ((Option->Flags & KZ_OPTION_FLAG_BARRED) != 0) return FALSE;
  const BOOLEAN SyncOffered = (Option->Flags & (KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_SYNC_KEEP)) == KZ_OPTION_FLAG_SYNC;
  if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0 && !SyncOffered) return FALSE;
  if ((Option->Attributes & LOAD_OPTION_HIDDEN) != 0) return FALSE;
  return IsBootOptionAllowed(Option);
}

CHAR16 *BuildMenuText(const CHAR16 *Prefix, const CHAR16 *Description) {
  const UINTN PrefixLength = StrLen(Prefix);
  const UINTN DescriptionLength = Description != nullptr ? StrLen(Description) : 0;
  const UINTN Max = PrefixLength + DescriptionLength + 2;
  auto *Text = static_cast<CHAR16 *>(AllocateZeroPool(Max * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  StrCpyS(Text, Max, Prefix);
  if (Description != nullptr) StrCatS(Text, Max, Description);
  return Text;
}

VOID MoveUefiOptionsFirst(UINT16 *Order, UINTN Count) {
  // Rotating each UEFI entry down to the end of the UEFI group keeps both groups stable
  // without a second buffer; lists are short.
  UINTN Front = 0;
  for (UINTN I = 0; I < Count; ++I) {
    LoadOptionOwner Option;
    if (EFI_ERROR(Option.ReadBoot(Order[I])) || IsLegacyBootOption(Option.get())) continue;
    const UINT16 Number = Order[I];
    for (UINTN K = I; K > Front; --K) Order[K] = Order[K - 1];
    Order[Front++] = Number;
  }
}

VOID AddBootOptionItems(BootMenuList &List, const UINT16 *Order, UINTN Count, BOOLEAN NetworkMenuMode,
                        BOOLEAN LegacySupport) {
  for (UINTN I = 0; I < Count; ++I) {
    LoadOptionOwner Option;
    if (EFI_ERROR(Option.ReadBoot(Order[I])) || !IsListedInBootMenu(Option.get(), NetworkMenuMode)) continue;
    const CHAR16 *Prefix = BootMenuPrefix(Option.get(), LegacySupport);
    if (Prefix == nullptr) continue;
    CHAR16 *Text = BuildMenuText(Prefix, Option->Description);
    if (Text != nullptr) List.Append(Text, Order[I]);
  }
}
