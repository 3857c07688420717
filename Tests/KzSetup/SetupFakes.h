// Test-side stand-ins for what KzSetup needs from the platform: an HII database and config
// routing that record what KzSetup handed them and can be made to fail, the feature record,
// manufacturing mode and the SMM query. Each is checked for sane arguments; a bad call fails the
// test.
#pragma once

#include "ConfigText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Kz/SetupServices.h"
#include "KzSetup/SetupInterfaces.h"
#include "HostModel/HostModel.h"

namespace setuptest {

using kzhost::Bytes;

struct HiiList {
  EFI_GUID Guid;
  Bytes Data;
  EFI_HANDLE Driver;
};

struct SetupWorld {
  // HII database
  std::map<uintptr_t, HiiList> Lists;
  uintptr_t NextHandle = 0x1000;
  bool FailNewPackageList = false;
  // Platform answers
  std::optional<std::array<uint8_t, 32>> Feature;  // absent: the protocol fails
  BOOLEAN Manufacturing = FALSE;
  uint8_t JumperAnswer = 0;
  size_t SmmCalls = 0;
  // Factory-data messages: (Kind, the store's new contents); the handler's answer, and how the
  // call itself ends.
  std::vector<std::pair<UINT64, Bytes>> FactoryMessages;
  EFI_STATUS FactoryAnswer = EFI_SUCCESS;
  EFI_STATUS FactoryCommunicate = EFI_SUCCESS;
  const CHAR16 *LastBlockToConfigRequest = nullptr;
  std::optional<size_t> BlockToConfigProgressAt;  // where BlockToConfig leaves Progress
  std::u16string LastResults;                     // what BlockToConfig handed out
};
SetupWorld &World();

// Install into the machine; each call adds one service (ProvideHii replaces the machine's own).
void ProvideHii(kzhost::Machine &m);
void ProvideFeature(kzhost::Machine &m);
void ProvideManufacturingMode(kzhost::Machine &m);
void ProvideSmm(kzhost::Machine &m);

// "GUID=...&NAME=...&PATH=..." for a store, followed by Tail.
std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail = u"");

}  // namespace setuptest
