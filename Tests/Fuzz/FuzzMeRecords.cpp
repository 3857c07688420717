// The agent's HOB walk and policy-table walk, and the emulation's scenario reader, over
// arbitrary bytes: each must stay inside the buffer it was given.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Kit/Kit.h"
#include "MgmtBootAgent/MeRecords.h"
#include "Platform/Me/MeEmulation.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the input's bytes, so any overread leaves the allocation.
  std::vector<uint8_t> copy(data, data + size);
  const UINT8 *found = nullptr;
  UINTN foundSize = 0;
  const AmtPlatformData *platform = nullptr;
  UINT32 word = 0;
  if (FindGuidHobIn(copy.data(), copy.size(), &gAmtPlatformDataHobGuid, &found, &foundSize)) {
    if (found < copy.data() || found + foundSize > copy.data() + copy.size()) __builtin_trap();
    ReadPlatformData(found, foundSize, &platform);
    ReadPlatformInfoWord(found, foundSize, &word);
    ReadFirmwareStatusWord(found, foundSize, &word);
  }
  // The table carries its own total size: give it one no larger than the input.
  if (size >= 4) {
    UINT16 total = 0;
    memcpy(&total, copy.data() + 2, 2);
    if (total <= size) {
      MeBootPolicyBlock *block = nullptr;
      if (FindPolicyBlockIn(copy.data(), &block) &&
          reinterpret_cast<UINT8 *>(block) + sizeof(MeBootPolicyBlock) > copy.data() + total)
        __builtin_trap();
    }
  }
  kzme::MeScenario scenario;
  kzme::ParseScenario(reinterpret_cast<const CHAR8 *>(copy.data()), copy.size(), &scenario);
  return 0;
}
