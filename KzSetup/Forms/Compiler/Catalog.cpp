#include "Catalog.h"

#include <fstream>
#include <sstream>

#include "KzSetup/Forms/Compiler/IfrDefs.h"

namespace kzforms {

const Language kLanguages[14] = {
    {"en-US", "English"},   {"da-DA", "Dansk"},    {"de-DE", "Deutsch"},  {"es-ES", "Español"},    {"fi-FI", "Suomi"},
    {"fr-FR", "Français"},  {"it-IT", "Italiano"}, {"ja-JA", "にほんご"}, {"nl-BE", "Nederlands"}, {"no-NO", "Norsk"},
    {"pt-PT", "Português"}, {"sv-SV", "Svenska"},  {"zh-CN", "简体中文"}, {"zh-TW", "繁体中文"},
};

// Escapes: \\ \n \t and \uXXXX; everything else after the single separating space is verbatim,
// so leading spaces of indented texts survive.
static bool Unescape(const std::string &in, std::string &out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (i + 5 > in.size()) return false;
        std::string hex = in.substr(i + 1, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        uint32_t cp = std::stoul(hex, nullptr, 16);
        std::u16string one(1, static_cast<char16_t>(cp));
        out += Ucs2ToUtf8(one);
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool Catalog::Load(const std::string &path, std::string &error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = path + ": cannot open";
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(f, line)) {
    lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string idText = line.substr(0, sp);
    std::string where = path + ":" + std::to_string(lineNo) + ": ";
    if (idText.empty() || idText.find_first_not_of("0123456789") != std::string::npos) {
      error = where + "expected a string id";
      return false;
    }
    int id = std::stoi(idText);
    std::string raw = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::string text;
    std::u16string ucs;
    if (!Unescape(raw, text)) {
      error = where + "bad escape";
      return false;
    }
    if (!Utf8ToUcs2(text, ucs)) {
      error = where + "text not UCS-2 encodable";
      return false;
    }
    if (!Strings.emplace(id, ucs).second) {
      error = where + "id defined twice";
      return false;
    }
  }
  ByText.clear();
  for (auto &[id, s] : Strings) ByText.emplace(Ucs2ToUtf8(s), id);
  return true;
}

std::vector<Catalog> LoadCatalogs(const std::string &dir, std::vector<std::string> &errors) {
  std::vector<Catalog> catalogs(14);
  for (int i = 0; i < 14; i++) {
    Catalog &c = catalogs[i];
    c.Code = kLanguages[i].Code;
    const std::string path = dir + "/" + c.Code + ".txt";
    std::string err;
    if (!c.Load(path, err)) {
      errors.push_back(err);
      continue;
    }
    const std::u16string *name = c.Find(1);
    if (!name || Ucs2ToUtf8(*name) != kLanguages[i].Name)
      errors.push_back(path + ": string 1 must be the language's own name");
  }
  return catalogs;
}

const std::u16string *Catalog::Find(int id) const {
  auto it = Strings.find(id);
  return it == Strings.end() ? nullptr : &it->second;
}

static void Put16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
static void Put32(std::vector<uint8_t> &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

std::vector<uint8_t> BuildStringPackage(const Catalog &c, int maxId) {
  std::vector<uint8_t> p(4, 0);
  uint32_t hdrSize = kzifr::kStringHdrFixed + static_cast<uint32_t>(c.Code.size()) + 1;
  Put32(p, hdrSize);
  Put32(p, hdrSize);         // string blocks follow the header directly
  p.insert(p.end(), 32, 0);  // language window
  Put16(p, 1);               // language name: string 1
  p.insert(p.end(), c.Code.begin(), c.Code.end());
  p.push_back(0);
  for (int id = 1; id <= maxId;) {
    if (const std::u16string *s = c.Find(id)) {
      p.push_back(kzifr::kSibtStringUcs2);
      for (char16_t ch : *s) Put16(p, ch);
      Put16(p, 0);
      id++;
      continue;
    }
    int run = 0;
    while (id + run <= maxId && !c.Find(id + run)) run++;
    if (run <= 0xFF) {
      p.push_back(kzifr::kSibtSkip1);
      p.push_back(static_cast<uint8_t>(run));
    } else {
      p.push_back(kzifr::kSibtSkip2);
      Put16(p, static_cast<uint16_t>(run));
    }
    id += run;
  }
  p.push_back(kzifr::kSibtEnd);
  uint32_t len = static_cast<uint32_t>(p.size());
  p[0] = len & 0xFF;
  p[1] = (len >> 8) & 0xFF;
  p[2] = (len >> 16) & 0xFF;
  p[3] = kzifr::kPackageStrings;
  return p;
}

}  // namespace kzforms
