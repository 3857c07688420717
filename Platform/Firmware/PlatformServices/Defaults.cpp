// First boot: the maker's Setup defaults for the boot settings and the two order tables, as
// Setup's "load defaults" would leave them, so a fresh machine lists its boot options; then the
// rest of Setup's stores as a flash image carries them.
#include "PlatformDrivers.h"

#include "Csm/LegacyBios.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/LoadOption.h"
#include "Kz/Settings.h"
#include "Platform/Common/Text.h"
#include "Platform/Setup/StoreDefaults.h"

namespace kzfw {
namespace {

constexpr UINT32 kNvBsRt = 7;

BOOLEAN Missing(const CHAR16 *name) {
  UINTN size = 0;
  return gRT->GetVariable(name, &gKzVariableGuid, nullptr, &size, nullptr) == EFI_NOT_FOUND;
}

// Whether Boot#### is a legacy option. EFI_NOT_FOUND: no such option (or too short to tell);
// any other failure: the store could not say.
EFI_STATUS ReadKind(UINT16 number, BOOLEAN *legacy) {
  kzp::TextBuf<16> name;
  name.Ascii("Boot").Hex(number, 4);
  PoolPtr<UINT8> data;
  UINTN size = 0;
  KZ_TRY(GetEfiGlobalVariable2(name.Get(), data.outVoid(), &size));
  if (size < 8) return EFI_NOT_FOUND;
  UINTN at = 6;
  while (at + 1 < size && (data[at] | data[at + 1])) at += 2;
  at += 2;
  if (at + 4 > size) return EFI_NOT_FOUND;
  *legacy = data[at] == BBS_DEVICE_PATH && data[at + 1] == BBS_BBS_DP;
  return EFI_SUCCESS;
}

// Every existing option of that kind, in BootOrder order, enabled. Fails when an option could
// not be read: a table made without it would stay so, as it is made only once.
EFI_STATUS BuildOrderTable(BOOLEAN wantLegacy, UINT8 sourceEnabled, const UINT16 *order, UINTN count,
                           KzOrderTable *table) {
  *table = {};
  for (UINTN i = 0; i < count && table->Count < KZ_ORDER_TABLE_ENTRIES; ++i) {
    BOOLEAN legacy = FALSE;
    const EFI_STATUS s = ReadKind(order[i], &legacy);
    if (s == EFI_NOT_FOUND) continue;
    KZ_TRY(s);
    if (legacy != wantLegacy) continue;
    const UINTN entry = table->Count++;
    table->Order[entry] = static_cast<UINT8>(entry + 1);
    KzOrderTableSetOptionNumber(*table, entry, order[i]);
    table->EntryEnabled[entry] = 1;
  }
  table->SourceEnabled = sourceEnabled;
  return EFI_SUCCESS;
}

// Each missing table lists every existing option of its kind. An order or option the store
// cannot read leaves both tables for a later start.
VOID WriteBootTables() {
  const BOOLEAN uefiMissing = Missing(KZ_VAR_UEFI_BOOT_ORDER), legacyMissing = Missing(KZ_VAR_LEGACY_BOOT_ORDER);
  if (!uefiMissing && !legacyMissing) return;
  PoolPtr<UINT16> order;
  UINTN size = 0;
  const EFI_STATUS read = GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size);
  if (EFI_ERROR(read) && read != EFI_NOT_FOUND) return;
  const UINTN count = order ? size / sizeof(UINT16) : 0;
  KzOrderTable uefi, legacy;
  if (EFI_ERROR(BuildOrderTable(FALSE, 1, order.get(), count, &uefi))) return;
  EFI_LEGACY_BIOS_PROTOCOL *legacyBios = nullptr;
  const UINT8 source = EFI_ERROR(LocateProtocol(&legacyBios)) ? 0 : 1;
  if (EFI_ERROR(BuildOrderTable(TRUE, source, order.get(), count, &legacy))) return;
  if (uefiMissing) gRT->SetVariable(KZ_VAR_UEFI_BOOT_ORDER, &gKzVariableGuid, kNvBsRt, sizeof uefi, &uefi);
  if (legacyMissing) gRT->SetVariable(KZ_VAR_LEGACY_BOOT_ORDER, &gKzVariableGuid, kNvBsRt, sizeof legacy, &legacy);
}

}  // namespace

VOID WriteFirstBootDefaults() {
  if (Missing(KZ_VAR_BOOT_OPTIONS)) {
    UINT8 options[KZ_BOOT_OPTIONS_SIZE] = {};
    options[KZ_BOOT_OPTIONS_NETWORK_BOOT] = 1;
    options[KZ_BOOT_OPTIONS_CDROM_BOOT] = 1;
    options[KZ_BOOT_OPTIONS_USB_STORAGE_BOOT] = 1;
    gRT->SetVariable(KZ_VAR_BOOT_OPTIONS, &gKzVariableGuid, kNvBsRt, sizeof options, options);
  }
  WriteBootTables();
  // Every other Setup store from the pages' own defaults; the factory stores are the SMM
  // handler's to make.
  CreateMissingSetupStores();
}

}  // namespace kzfw
