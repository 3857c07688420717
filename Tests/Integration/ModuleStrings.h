// A module's compiled string package array, added to the host model's HII database as the module
// adds it and read back language by language.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Uefi/UefiBase.h"

struct ModuleLanguage {
  std::string Tag;                                        // as the package header stores it
  UINT16 LanguageName;                                    // the header's name string id
  std::map<UINT16, std::optional<std::u16string>> Texts;  // each asked id, as HII gives it back
};

// The stored order of every module's languages: tag and own name (string 1).
extern const std::pair<const char *, const char16_t *> kModuleLanguages[14];

// Packages in array order; fails the test when the array's lengths do not add up.
std::vector<ModuleLanguage> ReadModuleStrings(const UINT8 *array, const std::vector<UINT16> &ids);

// The fourteen languages in the stored order, each naming itself with string 1 and giving back
// every id in ids, non-empty unless the id is in mayBeEmpty.
void ExpectEveryIdInEveryLanguage(const std::vector<ModuleLanguage> &langs, const std::vector<UINT16> &ids,
                                  const std::vector<UINT16> &mayBeEmpty = {});
