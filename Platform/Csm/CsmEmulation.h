// The CSM stand-in: the scenario variable it takes its state from and the scenario reader
// shared with its tests. No variable: no Legacy BIOS protocol, as on a machine without a CSM.
#pragma once

#include "Uefi/UefiBase.h"

#define KZ_CSM_EMULATION_VARIABLE u"KzCsmEmulation"
inline constexpr EFI_GUID gKzCsmEmulationVariableGuid = {
    0x6C1E0F5B, 0x2A47, 0x4D83, {0x9B, 0x15, 0xE2, 0x7A, 0x40, 0xC3, 0x8D, 0x61}};
#define KZ_CSM_SCENARIO_MAX_SIZE 2048

// Slots of the stand-in's table (the platform's BBS index ranges): 0 floppy, 1 to 16 onboard
// storage, 17 to 20 USB, 21 to 28 network and add-in boot devices.
#define KZ_CSM_BBS_ENTRIES 32
#define KZ_BBS_USB_FIRST_SLOT 17
#define KZ_BBS_USB_LAST_SLOT 20
#define KZ_BBS_ADDIN_FIRST_SLOT 21
#define KZ_BBS_ADDIN_LAST_SLOT 28
#define KZ_CSM_TEXT_CHARS 80

namespace kzcsm {

// Keys, one per line ('#' starts a comment; numbers decimal or 0x hexadecimal):
//   priority=<index>,<value>          BootPriority of an entry after the table is built
//   floppy=<index>                    a floppy entry on the LPC bridge (00:1F.0)
//   bev=<index>,<bus>,<device>,<function>   a boot-entry-vector entry on that PCI function
//   mfg=<index>,<text> / desc=<index>,<text>   replace a string ("-": no string)
//   same=<index>                      the description at the manufacturer string's address
struct Change {
  enum Kind : UINT8 { Priority, Floppy, Bev, Mfg, Desc, Same } What = Priority;
  UINT8 Index = 0;
  UINT16 Value = 0;
  UINT8 Bus = 0, Device = 0, Function = 0;
  BOOLEAN NoText = FALSE;
  CHAR8 Text[KZ_CSM_TEXT_CHARS] = {};  // NUL-terminated
};

#define KZ_CSM_MAX_CHANGES 24
struct CsmScenario {
  UINTN Count = 0;
  Change Changes[KZ_CSM_MAX_CHANGES] = {};
};

// FALSE on a line it does not understand or an index outside the table (the stand-in then
// publishes nothing and says so).
BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, CsmScenario *Out);

}  // namespace kzcsm
