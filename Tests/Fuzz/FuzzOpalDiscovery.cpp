// libFuzzer target: TCG Storage Level 0 Discovery answers as the OS recovery launch reads them
// before it starts anything: the last drive that answers decides whether a locking-enabled
// self-encrypting drive is present, and then the F11ColdReset marker whether the machine
// cold-resets first (checked against the rules written out here). No recovery location is
// published, so the launch ends after the check.
//
// Input: a flags byte (bit 0 F11ColdReset stored, 1 stored two bytes long, 2 it cannot be read,
// 3 the platform skips the reset), extended CMOS byte 0x6B, then drives (count byte, then per
// drive a byte whose bit 0 makes the receive fail, and the answer, u16 length).
#include "Tests/Support/FakeFirmware.h"

#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Pi/Pcd.h"
#include "PowerOnMenu/PowerOnMenu.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

BOOLEAN gSkip;
BOOLEAN EFIAPI GetBool(UINTN Token) { return Token == KZ_PCD_F11_SKIP_COLD_RESET && gSkip; }
PCD_PROTOCOL gPcd;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const uint8_t Cmos = In.U8();
  ExtCmos()[0x6B] = Cmos;
  bool Locking = false;
  for (int N = In.U8() % 5; N-- > 0;) {
    SecurityDevice D;
    D.Status = (In.U8() & 1) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    D.Reply = In.Piece(true);
    AddSecurityDevice(nullptr, D);
    if (D.Status != EFI_SUCCESS) continue;
    Bytes Buffer(512, 0);
    for (size_t I = 0; I < D.Reply.size() && I < 512; ++I) Buffer[I] = D.Reply[I];
    Locking = (Buffer[0x42] >> 4) == 1 && (Buffer[0x44] & 3) == 3;
  }
  const Bytes Marker = (Flags & 2) ? Bytes{0, 0} : Bytes{0};
  const UINT32 MarkerAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (Flags & 1) Put(KZ_VAR_F11_COLD_RESET, gKzVariableGuid, Marker, MarkerAttributes);
  if (Flags & 4) FailRead(KZ_VAR_F11_COLD_RESET, gKzVariableGuid, EFI_DEVICE_ERROR);
  gSkip = (Flags & 8) != 0;
  gPcd.GetBool = GetBool;
  Install(nullptr, &gPcd);

  LaunchOsRecovery();

  // Fast boot is off for the next boot whatever happens.
  Check(ExtCmos()[0x6B] == (Cmos & ~1));
  // A marker read with a one-byte buffer means the reset happened: it goes, and recovery runs.
  const bool MarkerRead = (Flags & 1) && !(Flags & 2) && !(Flags & 4);
  const bool ResetNow = Locking && !MarkerRead && !gSkip;
  Check(Resets() == (ResetNow ? 1u : 0u));
  const Bytes *After = Var(KZ_VAR_F11_COLD_RESET, gKzVariableGuid);
  if (!Locking) {
    Check(Writes() == 0);
  } else if (MarkerRead) {
    Check(After == nullptr);
  } else if (ResetNow) {
    Check(After != nullptr && After->size() == 1 && (*After)[0] == 0);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
