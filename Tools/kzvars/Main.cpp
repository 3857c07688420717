// kzvars: prints this firmware's view of a variable store. Input: an OVMF variable-store image,
// an efivarfs directory (/sys/firmware/efi/efivars) or a UEFI Shell `dmpstore -s` file.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Kit/Kit.h"
#include "Tools/kzvars/Report.h"

// The Kit's image entry glue wants one; kzvars is no image.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_UNSUPPORTED; }

namespace {

// Appends the file's bytes to Out in 64 KiB blocks. An empty file succeeds and adds nothing; a
// file that cannot be opened returns false.
bool Slurp(const std::string &Path, std::vector<uint8_t> *Out) {
  FILE *F = fopen(Path.c_str(), "rb");
  if (!F) return false;
  uint8_t Buf[65536];
  size_t N;
  while ((N = fread(Buf, 1, sizeof Buf, F)) > 0) Out->insert(Out->end(), Buf, Buf + N);
  fclose(F);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bool Json = false;
  const char *Input = nullptr;
  for (int i = 1; i < argc; ++i) {
    // One path is accepted, before or after --json. A second path or an unknown dash argument
    // clears Input and sets argc to 0, which ends the loop and leads to the usage text.
    if (strcmp(argv[i], "--json") == 0) Json = true;
    else if (!Input && argv[i][0] != '-') Input = argv[i];
    else Input = nullptr, argc = 0;
  }
  if (!Input) {
    fprintf(stderr, "usage: kzvars [--json] <OVMF_VARS.fd | efivarfs directory | dmpstore -s file>\n");
    return 2;
  }
  kzvars::Store S;
  struct stat St;
  if (stat(Input, &St) != 0) {
    fprintf(stderr, "kzvars: %s: cannot open\n", Input);
    return 2;
  }
  if (S_ISDIR(St.st_mode)) {
    DIR *D = opendir(Input);
    if (!D) {
      fprintf(stderr, "kzvars: %s: cannot list\n", Input);
      return 2;
    }
    while (dirent *E = readdir(D)) {
      if (E->d_name[0] == '.') continue;
      std::vector<uint8_t> Bytes;
      // A variable that cannot be opened becomes a line under the report's problems, so the other
      // entries are still shown.
      if (!Slurp(std::string(Input) + "/" + E->d_name, &Bytes)) {
        S.Problems.push_back(std::string(E->d_name) + ": unreadable");
        continue;
      }
      kzvars::ReadEfivarfsEntry(E->d_name, Bytes.data(), Bytes.size(), &S);
    }
    closedir(D);
  } else {
    std::vector<uint8_t> Bytes;
    if (!Slurp(Input, &Bytes)) {
      fprintf(stderr, "kzvars: %s: cannot read\n", Input);
      return 2;
    }
    kzvars::Store Probe;
    // The image format is tried first. Only when it fails does the comma expression empty S, so
    // that nothing from the failed attempt mixes with the dmpstore reading.
    if (!kzvars::ReadOvmfImage(Bytes.data(), Bytes.size(), &S) &&
        (S = kzvars::Store{}, !kzvars::ReadDmpstore(Bytes.data(), Bytes.size(), &S))) {
      fprintf(stderr, "kzvars: %s: neither an OVMF variable store nor a dmpstore -s file\n", Input);
      return 2;
    }
  }
  // Problems recorded in S do not change the exit status; 2 is kept for bad usage and input that
  // cannot be opened or recognised.
  fputs(kzvars::Report(S, Json).c_str(), stdout);
  return 0;
}
