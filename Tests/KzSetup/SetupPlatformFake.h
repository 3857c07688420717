// The platform services KzSetup calls beside the firmware's own (the host model supplies those,
// HII database and configuration routing included): the feature record, the manufacturing-mode
// answer and the SMM platform query, answering what a test sets. Each checks its arguments; a
// bad call fails the test.
#pragma once

#include "ConfigText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostModel/HostModel.h"
#include "Kz/SetupServices.h"
#include "KzSetup/SetupInterfaces.h"

namespace setuptest {

using kzhost::Bytes;

struct PlatformAnswers {
  std::optional<std::array<uint8_t, 32>> Feature;  // absent: the protocol fails
  BOOLEAN Manufacturing = FALSE;
  uint8_t JumperAnswer = 0;
  uint8_t ExpectedQuery = 0;  // the selector the SMM query must carry
  size_t SmmCalls = 0;
  // Factory-data messages: (Kind, the store's new contents); the handler's answer, and how the
  // call itself ends.
  std::vector<std::pair<UINT64, Bytes>> FactoryMessages;
  EFI_STATUS FactoryAnswer = EFI_SUCCESS;
  EFI_STATUS FactoryCommunicate = EFI_SUCCESS;
};
PlatformAnswers &Platform();

// Each call installs one service into the machine.
void ProvideFeature(kzhost::Machine &m);
void ProvideManufacturingMode(kzhost::Machine &m);
void ProvideSmm(kzhost::Machine &m);

// "GUID=...&NAME=...&PATH=..." for a store, followed by Tail.
std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail = u"");

}  // namespace setuptest
