// The management-engine emulation: the scenario variable it takes its state from, and the
// scenario reader shared with its tests.
#pragma once

#include "Uefi/UefiBase.h"

// No variable: no management engine. Text, one "key=value" per line (see MeScenario below).
#define KZ_ME_EMULATION_VARIABLE u"KzMeEmulation"
inline constexpr EFI_GUID gKzMeEmulationVariableGuid = {
    0x4D2E1B7C, 0x59A3, 0x4F08, {0x8E, 0x61, 0x3B, 0xC7, 0x02, 0xD9, 0x5A, 0x14}};
#define KZ_ME_SCENARIO_MAX_SIZE 1024

// Parts the scenario can leave out ("absent=amt,remote,...").
#define KZ_ME_ABSENT_AMT 0x01       // AmtStateProtocol
#define KZ_ME_ABSENT_REMOTE 0x02    // RemoteBootOptionsProtocol
#define KZ_ME_ABSENT_POLICY 0x04    // MePolicyProtocol
#define KZ_ME_ABSENT_MEI 0x08       // MeInterfaceProtocol
#define KZ_ME_ABSENT_PLATFORM 0x10  // the AmtPlatformData HOB
#define KZ_ME_ABSENT_INFO 0x20      // the MePlatformInfo HOB
#define KZ_ME_ABSENT_FWSTS 0x40     // the firmware status HOB
#define KZ_ME_ABSENT_MEBX 0x80      // the MeBiosExtensionSetup variable

namespace kzme {

// Keys: amt=<positions answering TRUE, 1 to 13>, remote=<hex bytes of the ASF record>,
// policy=<flag word>, platform=<flags>,<OS timeout>,<firmware timeout>, info=<platform info
// word>, fwsts=<firmware status word>, mode=<GetMode>, status=<GetStatus>, mebx=<hex bytes>,
// mfg=<0|1> (KzManufacturingModeProtocol answering that), absent=<names>. The remote request
// by field: subcommand= (0x16: a request), special= (ASF special command), bootbits= (16-bit
// boot-option bits), and 0|1 for the state protocol's redirect= (3), enforce= (5, Secure Boot
// stays on), setup= (7), pause= (8), kblock= (11) and sol= (13). Numbers are decimal
// or 0x hexadecimal; '#' starts a comment.
struct MeScenario {
  UINT32 Absent = 0;
  UINT16 AmtTrue = 0;  // bit n: position n answers TRUE
  UINT8 Remote[13] = {};
  UINT32 PolicyFlags = 0x10;
  UINT32 PlatformFlags = 0x7;
  UINT16 OsTimeout = 0, FirmwareTimeout = 0;
  UINT32 PlatformInfo = 0;
  UINT32 FirmwareStatus = 0;
  UINT32 Mode = 0, Status = 0;
  UINT8 Mebx[26] = {};
  UINTN MebxSize = 26;
  INT8 Manufacturing = -1;  // -1: not published
};

// FALSE on a line it does not understand (the emulation then publishes nothing).
BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, MeScenario *Out);

}  // namespace kzme
