// Start-up timing on the console, in the launcher's clock (milliseconds since reset from the
// time stamp counter). Stamps are taken raw and converted after the first menu call, so the
// calibration stall never lands inside the measured path.
#include "PowerOnMenu/PowerOnMenu.h"

#include "Uefi/SimpleText.h"

#ifdef KZ_STARTUP_MENU_TRACE

namespace {

UINT64 gStamps[STARTUP_TRACE_COUNT];
BOOLEAN gReported;

UINT64 ReadTsc() {
  UINT32 Lo, Hi;
  __asm__ volatile("rdtsc" : "=a"(Lo), "=d"(Hi));
  return (static_cast<UINT64>(Hi) << 32) | Lo;
}

struct Line {
  CHAR16 Text[96];
  UINTN At = 0;
  VOID Ascii(const char *S) {
    while (*S && At + 1 < sizeof Text / sizeof Text[0]) Text[At++] = static_cast<CHAR16>(*S++);
  }
  VOID Dec(UINT64 V) {
    char Digits[21];
    UINTN N = sizeof Digits;
    Digits[--N] = 0;
    do {
      Digits[--N] = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V != 0);
    Ascii(Digits + N);
  }
  VOID Put() {
    Ascii("\r\n");
    Text[At] = 0;
    gST->ConOut->OutputString(gST->ConOut, Text);
  }
};

}  // namespace

VOID StartupTraceStamp(StartupTracePoint Point) {
  if (gStamps[Point] == 0) gStamps[Point] = ReadTsc();
}

VOID StartupTraceReport() {
  if (gReported || gStamps[STARTUP_TRACE_START] == 0 || gStamps[STARTUP_TRACE_MENU_READY] == 0) return;
  gReported = TRUE;
  const UINT64 Before = ReadTsc();
  gBS->Stall(10000);
  UINT64 PerMs = (ReadTsc() - Before) / 10;
  if (PerMs == 0) PerMs = 1;
  const UINT64 Start = gStamps[STARTUP_TRACE_START], Ready = gStamps[STARTUP_TRACE_MENU_READY];
  Line L;
  L.Ascii("[kz] startup menu start t=");
  L.Dec(Start / PerMs);
  L.Put();
  Line R;
  R.Ascii("[kz] startup menu ready t=");
  R.Dec(Ready / PerMs);
  R.Ascii(" after us=");
  R.Dec((Ready - Start) * 1000 / PerMs);
  R.Put();
}

#else

VOID StartupTraceStamp(StartupTracePoint) {}
VOID StartupTraceReport() {}

#endif
