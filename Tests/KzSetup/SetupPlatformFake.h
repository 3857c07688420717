// The services KzSetup calls that the host model does not supply (it has the HII database and
// configuration routing): the feature record, the manufacturing-mode answer, the SMM platform
// query, the form browser's pending copies and the Setup callback registry, answering what a test
// sets. Each checks its arguments; a bad call fails the test.
#pragma once

#include "ConfigText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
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

// The form browser's side of get/set browser data over its pending copies, by store name. A body
// is "OFFSET=0&WIDTH=<size>&VALUE=<digits>"; a store without a copy answers EFI_NOT_FOUND.
struct BrowserCopies {
  std::map<std::u16string, Bytes> Pending;
  size_t Writes = 0;  // set-browser-data calls on a copy, well-formed or not
};
BrowserCopies &Browser();
void ProvideBrowser(kzhost::Machine &m);

// `KzSetupCallbackRegistryProtocol`: handlers in registration order; several for one question
// come one per call, EFI_VOLUME_FULL while more follow.
struct CallbackRegistry {
  std::vector<std::pair<UINT64, KZ_SETUP_QUESTION_HANDLER>> Registered;
  std::map<UINT64, size_t> Cursor;
  KZ_SETUP_QUESTION_HANDLER First(UINT64 id) const;  // NULL when none
};
CallbackRegistry &Registry();
void ProvideRegistry(kzhost::Machine &m);

// "GUID=...&NAME=...&PATH=..." for a store, followed by Tail.
std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail = u"");

}  // namespace setuptest
