// KzSetup's string set published into the host model's HII database: every language package
// must parse under the published block rules and give back exactly the catalog's texts.
#include "HostModel.h"
#include "Kz/ModuleGuids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

const char *const kLanguages[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT",
                                  "ja-JA", "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW"};

std::u16string Utf8ToUtf16(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    out.push_back(static_cast<char16_t>(cp));
  }
  return out;
}

// The catalog format: "<id> <text>" per line, '#' comments, escapes \\ \n \t \uXXXX.
std::map<int, std::u16string> ReadCatalog(const std::string &lang) {
  std::ifstream f(std::string(KZ_CATALOG_DIR) + "/" + lang + ".txt");
  std::map<int, std::u16string> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    int id = std::stoi(line.substr(0, sp));
    std::string raw = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::u16string text;
    for (size_t i = 0; i < raw.size();) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char e = raw[i + 1];
        if (e == 'n') {
          text += u'\n';
          i += 2;
          continue;
        }
        if (e == 't') {
          text += u'\t';
          i += 2;
          continue;
        }
        if (e == '\\') {
          text += u'\\';
          i += 2;
          continue;
        }
        if (e == 'u') {
          text += static_cast<char16_t>(std::stoi(raw.substr(i + 2, 4), nullptr, 16));
          i += 6;
          continue;
        }
      }
      size_t j = raw.find('\\', i + 1);
      text += Utf8ToUtf16(raw.substr(i, j == std::string::npos ? std::string::npos : j - i));
      i = j == std::string::npos ? raw.size() : j;
    }
    out[id] = text;
  }
  return out;
}

TEST(SetupStringsInModel, EveryLanguageGivesBackItsCatalog) {
  kzhost::Machine m;
  m.KeepsPublished("KzSetup");
  auto r = m.Run("KzSetup");
  ASSERT_EQ(r.Status, EFI_SUCCESS);

  // The strings-only list is the handle whose English string 1 is "English" and that has all
  // fourteen packages; every form-set list carries the same set.
  auto handles = m.HiiHandles();
  ASSERT_FALSE(handles.empty());
  for (EFI_HANDLE h : handles) {
    for (const char *lang : kLanguages) {
      SCOPED_TRACE(lang);
      auto catalog = ReadCatalog(lang);
      ASSERT_FALSE(catalog.empty());
      for (auto &[id, text] : catalog) {
        auto got = m.HiiString(h, static_cast<UINT16>(id), lang);
        ASSERT_TRUE(got.has_value()) << "id " << id;
        EXPECT_EQ(*got, text) << "id " << id;
      }
    }
  }
}

}  // namespace
