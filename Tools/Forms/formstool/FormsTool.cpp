// formstool: prints a compiled form set as text for given store contents.
//   formstool (--formset Main|Security|Advanced|UefiDrivers | --file FORMS.bin)
//             [--strings STRINGS.bin] [--lang en-US] [--var Name=00,01,...]... [--form ID] [--check]
// Without --file/--strings it reads the packages linked into KzSetup. Stores not given read as
// zeros. --form prints that form only. --check lists structural problems instead and fails when
// there are any; notes (one-ofs a store of zeros leaves on no option) follow and do not fail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KzSetup/Forms/FormPackages.h"
#include "Tools/Forms/formstool/FormsDecode.h"

using namespace kzformstool;

namespace {

size_t ArraySize(const UINT8 *a) { return a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<size_t>(a[3]) << 24); }

const UINT8 *Linked(const std::string &name) {
  if (name == "Main") return gKzFormsMain;
  if (name == "Security") return gKzFormsSecurity;
  if (name == "Advanced") return gKzFormsAdvanced;
  if (name == "UefiDrivers") return gKzFormsUefiDrivers;
  return nullptr;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: formstool (--formset NAME | --file FORMS.bin) [--strings STRINGS.bin] "
               "[--lang CODE] [--var Name=hex,hex,...]... [--form ID] [--check]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string formset, file, stringsFile, lang = "en-US";
  int form = -1;
  bool check = false;
  VarValues vars;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--check") {
      check = true;
      continue;
    }
    if (!(v = next())) return Usage();
    if (a == "--formset") formset = v;
    else if (a == "--file") file = v;
    else if (a == "--strings") stringsFile = v;
    else if (a == "--lang") lang = v;
    else if (a == "--form") form = std::atoi(v);
    else if (a == "--var") {
      std::string s = v;
      size_t eq = s.find('=');
      std::vector<uint8_t> bytes;
      if (eq == std::string::npos || !ParseHexBytes(s.substr(eq + 1), bytes)) {
        std::fprintf(stderr, "formstool: bad --var %s\n", v);
        return 2;
      }
      vars[s.substr(0, eq)] = bytes;
    } else return Usage();
  }

  std::vector<uint8_t> formBytes, stringBytes;
  if (!file.empty()) {
    if (!ReadFile(file, formBytes)) {
      std::fprintf(stderr, "formstool: cannot read %s\n", file.c_str());
      return 1;
    }
  } else if (const UINT8 *a = Linked(formset)) {
    formBytes.assign(a, a + ArraySize(a));
  } else {
    return Usage();
  }
  if (!stringsFile.empty()) {
    if (!ReadFile(stringsFile, stringBytes)) {
      std::fprintf(stderr, "formstool: cannot read %s\n", stringsFile.c_str());
      return 1;
    }
  } else {
    stringBytes.assign(gKzSetupStrings, gKzSetupStrings + ArraySize(gKzSetupStrings));
  }

  std::string error;
  StringSet strings;
  FormSetImage fs;
  if (!strings.Load(stringBytes.data(), stringBytes.size(), error) ||
      !fs.Parse(formBytes.data(), formBytes.size(), error)) {
    std::fprintf(stderr, "formstool: %s\n", error.c_str());
    return 1;
  }
  if (check) {
    std::vector<std::string> problems = Check(fs, strings);
    for (const std::string &p : problems) std::printf("%s\n", p.c_str());
    for (const std::string &n : Notes(fs)) std::printf("note: %s\n", n.c_str());
    return problems.empty() ? 0 : 1;
  }
  std::string text = form < 0 ? Render(fs, strings, vars, lang) : RenderForm(fs, strings, vars, form, lang);
  if (text.empty()) {
    std::fprintf(stderr, "formstool: no form %d\n", form);
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
