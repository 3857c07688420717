#include "BootPicker/BootMenuItems.h"

#include "BootOptionLib/BootPolicy.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Kit/Variable.h"

namespace {

// The BBS node's device type, read from a node of at least this length.
constexpr UINTN kBbsDeviceTypeEnd = offsetof(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16);

// A stored option of usual size (description, a disk path with a file node, the trailer) fits
// the first read.
constexpr UINTN kLikelyOptionSize = 512;

VOID BootOptionName(CHAR16 (&Name)[9], UINT16 Number) {
  const CHAR16 Prefix[] = u"Boot";
  for (UINTN I = 0; I < 4; ++I) Name[I] = Prefix[I];
  for (UINTN I = 0; I < 4; ++I) {
    const UINT32 D = (Number >> (12 - 4 * I)) & 0xF;
    Name[4 + I] = static_cast<CHAR16>(D < 10 ? u'0' + D : u'A' + D - 10);
  }
  Name[8] = 0;
}

// What the menu keeps of one BootOrder entry after its single read.
struct Entry {
  UINT16 Number;
  BOOLEAN UefiFirst;  // readable and not a BBS path: the front group of the UEFI-first order
  CHAR16 *Text;       // the line, or NULL when the option is not listed
};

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

VOID AddBootMenuItems(BootMenuList &List, const UINT16 *Order, UINTN Count, BOOLEAN NetworkMenuMode,
                      BOOLEAN LegacySupport) {
  if (Order == nullptr || Count == 0) return;
  PoolPtr<Entry> Entries(static_cast<Entry *>(AllocateZeroPool(Count * sizeof(Entry))));
  if (!Entries) return;
  VariableReader Reader(kLikelyOptionSize);
  for (UINTN I = 0; I < Count; ++I) {
    Entry &E = Entries[I];
    E.Number = Order[I];
    CHAR16 Name[9];
    BootOptionName(Name, Order[I]);
    UINTN Size = 0;
    LoadOptionOwner Option;
    // An option the store cannot read (absent or failing) is not listed, as before.
    if (EFI_ERROR(Reader.Read(Name, &gEfiGlobalVariableGuid, &Size)) ||
        EFI_ERROR(ParseLoadOptionData(Name, Reader.Data(), Size, Option.get())))
      continue;
    E.UefiFirst = !IsLegacyBootOption(Option.get());
    if (IsListedInBootMenu(Option.get(), NetworkMenuMode)) {
      if (const CHAR16 *Prefix = BootMenuPrefix(Option.get(), LegacySupport))
        E.Text = BuildMenuText(Prefix, Option->Description);
    }
  }
  // Without compatibility support no legacy entry has a line, so BootOrder order is already
  // UEFI-first; with it, the UEFI group goes before the legacy and unreadable entries.
  for (int Pass = 0; Pass < (LegacySupport ? 2 : 1); ++Pass) {
    for (UINTN I = 0; I < Count; ++I) {
      Entry &E = Entries[I];
      if (E.Text == nullptr || (LegacySupport && E.UefiFirst != (Pass == 0))) continue;
      List.Append(E.Text, E.Number);
      E.Text = nullptr;
    }
  }
  for (UINTN I = 0; I < Count; ++I) FreePool(Entries[I].Text);
}
