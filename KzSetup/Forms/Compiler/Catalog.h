// String catalogs: one text file per language, "<id> <text>" per line, compiled to HII string
// packages. KzSetup's catalogs sit in KzSetup/Forms/Strings, each other module's in a folder of
// its name below it. The English catalog also resolves the prompts the form sources write as text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Utf8.h"

namespace kzforms {

struct Language {
  const char *Code;  // package language field and catalog file name
  const char *Name;  // string 1 of the package
};
extern const Language kLanguages[14];  // package order

struct Catalog {
  std::string Code;
  std::map<int, std::u16string> Strings;
  std::map<std::string, int> ByText;  // UTF-8 text -> lowest id carrying it

  bool Load(const std::string &path, std::string &error);
  const std::u16string *Find(int id) const;
};

// The fourteen catalogs of one folder (<dir>/<code>.txt) in package order, each checked to name
// its own language with string 1. Problems are appended to errors.
std::vector<Catalog> LoadCatalogs(const std::string &dir, std::vector<std::string> &errors);

// One string package: header with language name string 1, then UCS-2 and skip blocks up to
// maxId, then the end block.
std::vector<uint8_t> BuildStringPackage(const Catalog &c, int maxId);

}  // namespace kzforms
