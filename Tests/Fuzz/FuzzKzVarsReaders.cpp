// libFuzzer target: kzvars' input readers (OVMF image, dmpstore -s, one efivarfs entry) on random
// bytes, and the report over whatever they accepted.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Kit/Kit.h"
#include "Tools/kzvars/Report.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kzvars::Store Image, Dump, Entry;
  if (kzvars::ReadOvmfImage(Data, Size, &Image)) kzvars::Report(Image, true);
  if (kzvars::ReadDmpstore(Data, Size, &Dump)) kzvars::Report(Dump, false);
  // The first bytes name the efivarfs entry, the rest is its content.
  const size_t NameLength = Size ? Data[0] % 64 : 0;
  if (Size > NameLength) {
    std::string Name(reinterpret_cast<const char *>(Data + 1), NameLength);
    if (kzvars::ReadEfivarfsEntry(Name + "-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", Data + 1 + NameLength,
                                  Size - 1 - NameLength, &Entry))
      kzvars::Report(Entry, false);
  }
  return 0;
}
