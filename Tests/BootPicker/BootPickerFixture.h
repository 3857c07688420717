// A host machine with the services the Boot Menu calls: a scripted dialog that records what it
// was asked to show, a file explorer, a graphics output with a mode table, a fake OS loader on
// a disk, and counters of variable reads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostModel/HostModel.h"
#include "Kz/Dialog.h"
#include "Kz/Guids.h"
#include "Kz/LoadOption.h"
#include "Kz/MenuServices.h"
#include "Kz/ModuleGuids.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"
#include "Uefi/GraphicsOutput.h"
#include "Uefi/LoadOption.h"

namespace bptest {

using kzhost::Bytes;
using loadoptionbytes::Ipv4;
using loadoptionbytes::Ipv6;
using loadoptionbytes::Node;
using loadoptionbytes::PathOf;
using loadoptionbytes::Put16;
using loadoptionbytes::Put32;
using loadoptionbytes::StoredOption;
using loadoptionbytes::U16Array;

inline const EFI_GUID kGlobal = gEfiGlobalVariableGuid;
inline const EFI_GUID kKz = gKzVariableGuid;

inline Bytes Pci(uint8_t dev) { return Node(1, 1, {0, dev}); }
inline Bytes Mac() { return Node(3, 11, Bytes(33, 0)); }
inline Bytes UsbNode() { return Node(3, 5, {1, 0}); }
inline Bytes Bbs(uint16_t type) { return Node(5, 1, {uint8_t(type), uint8_t(type >> 8), 0, 0, 'L', 0}); }

// KzOrderTable with the given options listed and enabled unless named in `disabled`.
inline Bytes OrderTable(uint8_t sourceEnabled, std::vector<uint16_t> numbers = {},
                        std::vector<uint16_t> disabled = {}) {
  Bytes b(104, 0);
  b[0] = uint8_t(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    b[2 + i] = uint8_t(i + 1);
    b[27 + 2 * i] = uint8_t(numbers[i]);
    b[28 + 2 * i] = uint8_t(numbers[i] >> 8);
    b[79 + i] = std::find(disabled.begin(), disabled.end(), numbers[i]) == disabled.end() ? 1 : 0;
  }
  b[77] = sourceEnabled;
  return b;
}

// What the dialog service was asked.
struct MenuCall {
  std::u16string Title;
  std::vector<std::u16string> Texts;
  std::vector<UINT64> Values;
  bool HeaderNull, ReservedNull, Flags;  // Flags: TRUE, TRUE, 0 ... FALSE, FALSE as the contract says
};

struct Scripted {
  std::vector<MenuCall> Menus;
  // Chooses from the shown items; nullopt cancels.
  std::function<std::optional<UINT64>(const MenuCall &)> Answer = [](const MenuCall &) { return std::nullopt; };
  std::vector<std::pair<UINT32, UINT32>> Modes;  // graphics modes; empty: no GOP
  std::vector<UINT32> FailingQueries;
  std::vector<UINT32> SetModes;
  std::function<EFI_STATUS(CHAR16 **, EFI_DEVICE_PATH_PROTOCOL **)> Explorer;
  std::vector<const KzFileFilter *> ExplorerFilters;
  size_t VariableReads = 0;                        // GetVariable calls
  std::vector<std::pair<UINTN, UINT64>> Watchdog;  // SetWatchdogTimer(timeout, code) calls
};
Scripted &S();

class BootPickerTest : public ::testing::Test {
 public:
  kzhost::Machine M;
  std::shared_ptr<kzhost::FileSystemDevice> disk;
  struct Boot {
    bool Ran = false;
    std::optional<Bytes> BootCurrent;
    Bytes LoadOptions;
    bool PackagesGone = false;
    std::optional<UINT32> ModeAtBoot;
  };
  std::vector<Boot> boots;

  void SetUp() override;
  void TearDown() override;

  kzhost::VariableStore &V() { return M.Variables(); }
  void Set(std::u16string_view name, const Bytes &data, const EFI_GUID &guid = kGlobal) {
    V().Set(name, guid, KZ_VAR_NV_BS_RT, data);
  }
  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID &guid = kGlobal) { return V().Get(name, guid); }
  // Maker settings that admit everything: both sources on, network/CD/USB boot on.
  void AdmitAll();
  // Path of the fake loader on the test disk, and the same file behind a USB node.
  Bytes LoaderPath() const;
  Bytes UsbLoaderPath() const;
  void InstallGraphics(std::vector<std::pair<UINT32, UINT32>> modes, UINT32 current = 0);
  void InstallLegacyBios();
  kzhost::RunResult RunPicker(const Bytes &loadOptions = {});
  UINT32 CurrentMode() const;
};

}  // namespace bptest
