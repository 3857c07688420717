// Which options the maker's settings admit to the Boot Menu and to booting.
#include "BootOptionLib/BootPolicy.h"

#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/Variable.h"
#include "Kz/Settings.h"

// Starts zeroed, which is also the state ReleaseKzBootPolicy leaves: Loaded is FALSE and the sizes
// are 0. LoadKzBootPolicy fills it on first use, and the predicates below read it through ByteAt
// and U16At, which turn a missing table into zeros.
KzBootPolicyCache KzBootPolicy;

namespace {

// The BBS node's device type, read from a node of at least this length.
constexpr UINTN kBbsDeviceTypeEnd = offsetof(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16);

// Cached variables may be shorter than their layouts; missing bytes read as 0.
UINT8 ByteAt(const UINT8 *Data, UINTN Size, UINTN Offset) { return Data && Offset < Size ? Data[Offset] : 0; }
// Little-endian, one byte at a time: with Size 3, Offset 2 and a last byte of 0x05 the result is
// 0x0005.
UINT16 U16At(const UINT8 *Data, UINTN Size, UINTN Offset) {
  return static_cast<UINT16>(ByteAt(Data, Size, Offset) | (ByteAt(Data, Size, Offset + 1) << 8));
}

// A usable file path: walked only when it ends within the Kit's bound.
BOOLEAN UsablePath(const EFI_DEVICE_PATH_PROTOCOL *Path) { return Path != nullptr && GetDevicePathSize(Path) != 0; }

BOOLEAN PathHasMessagingNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 SubA, UINT8 SubB) {
  for (const EFI_DEVICE_PATH_PROTOCOL *N = Path; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) {
    if (DevicePathType(N) == MESSAGING_DEVICE_PATH && (DevicePathSubType(N) == SubA || DevicePathSubType(N) == SubB))
      return TRUE;
  }
  return FALSE;
}

const UINT8 *OrderTableFor(const LoadOptionRecord *Option, UINTN *Size) {
  if (kzbol::IsBbsPath(Option->FilePath)) {
    *Size = KzBootPolicy.LegacyOrderSize;
    return KzBootPolicy.LegacyOrder;
  }
  *Size = KzBootPolicy.UefiOrderSize;
  return KzBootPolicy.UefiOrder;
}

}  // namespace

// Only the last node before the end counts, so a path that goes on after its IPv4 or IPv6 node is
// not a network option here, nor is a path with no node but the end.
BOOLEAN IsNetworkBootOption(const LoadOptionRecord *Option) {
  if (Option == nullptr || !UsablePath(Option->FilePath)) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *N = Option->FilePath; !IsDevicePathEnd(N); N = NextDevicePathNode(N)) Last = N;
  return Last != nullptr && DevicePathType(Last) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Last) == MSG_IPv4_DP || DevicePathSubType(Last) == MSG_IPv6_DP);
}

BOOLEAN IsUsbBootOption(const LoadOptionRecord *Option) {
  if (Option == nullptr || !UsablePath(Option->FilePath)) return FALSE;
  if (kzbol::IsBbsPath(Option->FilePath)) {
    if (Option->OptionalData == nullptr || Option->OptionalDataSize < sizeof(UINT16)) return FALSE;
    UINT16 Code = ReadUnaligned16(Option->OptionalData);
    return Code == 18 || Code == 19 || Code == 20;
  }
  // The USB node may stand anywhere in the path, since partition or file nodes can follow it.
  return PathHasMessagingNode(Option->FilePath, MSG_USB_DP, MSG_USB_CLASS_DP);
}

// KZ_BootOptions is a few bytes; one first read takes it whole.
constexpr UINTN kLikelyBootOptionsSize = 64;

EFI_STATUS ReadNetworkBootEnabled(BOOLEAN *Enabled) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  const EFI_STATUS Status =
      GetVariableLikely(KZ_VAR_BOOT_OPTIONS, &gKzVariableGuid, kLikelyBootOptionsSize, Data.outVoid(), &Size, nullptr);
  // An absent variable goes on as network boot off; on other errors *Enabled is left unwritten.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  *Enabled = !EFI_ERROR(Status) && Size > KZ_BOOT_OPTIONS_NETWORK_BOOT && Data.get()[KZ_BOOT_OPTIONS_NETWORK_BOOT] == 1;
  return EFI_SUCCESS;
}

BOOLEAN IsNetworkBootEnabled() {
  BOOLEAN Enabled = FALSE;
  return !EFI_ERROR(ReadNetworkBootEnabled(&Enabled)) && Enabled;
}

VOID ReleaseKzBootPolicy() {
  FreePool(KzBootPolicy.LegacyOrder);
  FreePool(KzBootPolicy.UefiOrder);
  FreePool(KzBootPolicy.BootOptions);
  ZeroMem(&KzBootPolicy, sizeof(KzBootPolicy));
}

// All or nothing: if one of the three variables cannot be read, even because it is absent, the
// cache stays empty and the next call tries again. Reload frees the old buffers first, so pointers
// taken from the cache before are dead afterwards, even when the new read fails.
BOOLEAN LoadKzBootPolicy(BOOLEAN Reload) {
  if (Reload) ReleaseKzBootPolicy();
  if (KzBootPolicy.Loaded) return TRUE;
  PoolPtr<UINT8> Legacy, Uefi, Options;
  UINTN LegacySize = 0, UefiSize = 0, OptionsSize = 0;
  // One read each: the tables have their usual sizes, a larger one is read again.
  if (EFI_ERROR(GetVariableLikely(KZ_VAR_LEGACY_BOOT_ORDER, &gKzVariableGuid, sizeof(KzOrderTable), Legacy.outVoid(),
                                  &LegacySize, nullptr)) ||
      EFI_ERROR(GetVariableLikely(KZ_VAR_UEFI_BOOT_ORDER, &gKzVariableGuid, sizeof(KzOrderTable), Uefi.outVoid(),
                                  &UefiSize, nullptr)) ||
      EFI_ERROR(GetVariableLikely(KZ_VAR_BOOT_OPTIONS, &gKzVariableGuid, kLikelyBootOptionsSize, Options.outVoid(),
                                  &OptionsSize, nullptr))) {
    return FALSE;
  }
  // Ownership moves to the cache only now that all three reads succeeded; on the failure return
  // above, the local owners still hold whatever was read.
  KzBootPolicy.LegacyOrder = Legacy.release();
  KzBootPolicy.LegacyOrderSize = LegacySize;
  KzBootPolicy.UefiOrder = Uefi.release();
  KzBootPolicy.UefiOrderSize = UefiSize;
  KzBootPolicy.BootOptions = Options.release();
  KzBootPolicy.BootOptionsSize = OptionsSize;
  KzBootPolicy.Loaded = TRUE;
  return TRUE;
}

BOOLEAN IsDisabledInKzOrder(const LoadOptionRecord *Option) {
  if (Option == nullptr || !LoadKzBootPolicy()) return FALSE;
  UINTN Size = 0;
  const UINT8 *Table = OrderTableFor(Option, &Size);
  UINTN Count = U16At(Table, Size, offsetof(KzOrderTable, Count));
  // The count comes from stored data, so it is capped to keep the index inside the OptionNumber
  // array and out of the fields beyond it.
  if (Count > KZ_ORDER_TABLE_ENTRIES) Count = KZ_ORDER_TABLE_ENTRIES;
  for (UINTN I = 0; I < Count; ++I) {
    const UINTN At = offsetof(KzOrderTable, OptionNumber) + 2 * I;
    if (At + 2 > Size) break;  // entries past a short table do not exist
    // The first matching entry decides. If the table ends before that entry's EntryEnabled byte,
    // the byte reads as 0 and the option counts as disabled.
    if (U16At(Table, Size, At) == Option->OptionNumber)
      return ByteAt(Table, Size, offsetof(KzOrderTable, EntryEnabled) + I) == 0;
  }
  return FALSE;
}

// Gates run in order: the source switch of the option's table, its own entry in that table, the
// setting for its device class, and last the barred flag. Application options skip the source
// switch, so they alone can get past it when the policy did not load.
BOOLEAN IsBootOptionAllowed(const LoadOptionRecord *Option) {
  if (Option == nullptr) return FALSE;
  const BOOLEAN Loaded = LoadKzBootPolicy();
  const BOOLEAN Legacy = kzbol::IsBbsPath(Option->FilePath);
  if ((Option->Attributes & LOAD_OPTION_CATEGORY_APP) == 0) {
    if (!Loaded) return FALSE;
    UINTN Size = 0;
    const UINT8 *Table = OrderTableFor(Option, &Size);
    if (ByteAt(Table, Size, offsetof(KzOrderTable, SourceEnabled)) == 0) return FALSE;
  }
  if (IsDisabledInKzOrder(Option)) return FALSE;

  const UINT8 *Settings = KzBootPolicy.BootOptions;
  const UINTN SettingsSize = KzBootPolicy.BootOptionsSize;
  BOOLEAN Allowed;
  // USB is asked before the class, so a removable USB device follows the USB setting and not the
  // CD-ROM one. Without a loaded policy it is refused.
  if (IsUsbBootOption(Option)) {
    Allowed = Loaded && ByteAt(Settings, SettingsSize, KZ_BOOT_OPTIONS_USB_STORAGE_BOOT) != 0;
  } else if (KzOptionClass(Option->Flags) != KZ_OPTION_CLASS_REMOVABLE) {
    Allowed = TRUE;
  } else {
    BOOLEAN EmbeddedNetwork = FALSE;
    // The node must be long enough to contain DeviceType before that field is read; a shorter one
    // counts as not embedded network.
    if (Legacy && DevicePathNodeLength(Option->FilePath) >= kBbsDeviceTypeEnd) {
      EmbeddedNetwork = ReadUnaligned16(reinterpret_cast<const UINT8 *>(Option->FilePath) +
                                        offsetof(BBS_BBS_DEVICE_PATH, DeviceType)) == BBS_TYPE_EMBEDDED_NETWORK;
    }
    if (EmbeddedNetwork || IsNetworkBootOption(Option)) {
      // Network options of the removable class are exempt from the CD-ROM setting; the
      // network-boot setting is not consulted here.
      Allowed = TRUE;
    } else {
      Allowed = Loaded && ByteAt(Settings, SettingsSize, KZ_BOOT_OPTIONS_CDROM_BOOT) != 0;
    }
  }
  // The barred flag counts only together with the signature, and it can only withdraw a
  // permission, never grant one.
  if (Allowed && Option->Signature == KZ_OPTION_SIGNATURE && (Option->Flags & KZ_OPTION_FLAG_BARRED) != 0)
    Allowed = FALSE;
  return Allowed;
}
