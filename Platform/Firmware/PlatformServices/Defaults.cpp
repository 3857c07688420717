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

// TRUE when Boot#### reads and its path starts with a BBS node.
BOOLEAN ReadKind(UINT16 number, BOOLEAN *legacy) {
  kzp::TextBuf<16> name;
  name.Ascii("Boot").Hex(number, 4);
  PoolPtr<UINT8> data;
  UINTN size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(name.Get(), data.outVoid(), &size)) || size < 8) return FALSE;
  UINTN at = 6;
  while (at + 1 < size && (data[at] | data[at + 1])) at += 2;
  at += 2;
  if (at + 4 > size) return FALSE;
  *legacy = data[at] == BBS_DEVICE_PATH && data[at + 1] == BBS_BBS_DP;
  return TRUE;
}

// Every existing option of that kind, in BootOrder order, enabled.
VOID WriteOrderTable(const CHAR16 *name, BOOLEAN wantLegacy, UINT8 sourceEnabled, const UINT16 *order, UINTN count) {
  KzOrderTable table{};
  for (UINTN i = 0; i < count && table.Count < KZ_ORDER_TABLE_ENTRIES; ++i) {
    BOOLEAN legacy = FALSE;
    if (!ReadKind(order[i], &legacy) || legacy != wantLegacy) continue;
    const UINTN entry = table.Count++;
    table.Order[entry] = static_cast<UINT8>(entry + 1);
    KzOrderTableSetOptionNumber(table, entry, order[i]);
    table.EntryEnabled[entry] = 1;
  }
  table.SourceEnabled = sourceEnabled;
  gRT->SetVariable(name, &gKzVariableGuid, kNvBsRt, sizeof table, &table);
}

// Each missing table lists every existing option of its kind.
VOID WriteBootTables() {
  const BOOLEAN uefiMissing = Missing(KZ_VAR_UEFI_BOOT_ORDER), legacyMissing = Missing(KZ_VAR_LEGACY_BOOT_ORDER);
  if (!uefiMissing && !legacyMissing) return;
  PoolPtr<UINT16> order;
  UINTN size = 0;
  GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size);
  const UINTN count = order ? size / sizeof(UINT16) : 0;
  if (uefiMissing) WriteOrderTable(KZ_VAR_UEFI_BOOT_ORDER, FALSE, 1, order.get(), count);
  if (legacyMissing) {
    EFI_LEGACY_BIOS_PROTOCOL *legacyBios = nullptr;
    const UINT8 source = EFI_ERROR(LocateProtocol(&legacyBios)) ? 0 : 1;
    WriteOrderTable(KZ_VAR_LEGACY_BOOT_ORDER, TRUE, source, order.get(), count);
  }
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
