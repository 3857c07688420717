// Start-up timing on the console: from the start of the application to the list handed to the
// dialog service. Stamps are raw time stamp counter values, converted after the menu returned,
// so the calibration stall never lands inside the measured path.
#include "BootPicker/BootMenuTrace.h"

#include "Uefi/SimpleText.h"

#ifdef KZ_BOOT_MENU_TRACE

namespace {

UINT64 gStart, gReady;

UINT64 ReadTsc() {
  UINT32 Lo, Hi;
  __asm__ volatile("rdtsc" : "=a"(Lo), "=d"(Hi));
  return (static_cast<UINT64>(Hi) << 32) | Lo;
}

}  // namespace

VOID BootMenuTraceStart() { gStart = ReadTsc(); }
VOID BootMenuTraceReady() { gReady = ReadTsc(); }

VOID BootMenuTraceReport() {
  if (gStart == 0 || gReady <= gStart || gST->ConOut == nullptr) return;
  const UINT64 Before = ReadTsc();
  gBS->Stall(10000);
  UINT64 PerMs = (ReadTsc() - Before) / 10;
  if (PerMs == 0) PerMs = 1;
  CHAR16 Text[64] = u"[kz] boot menu ready after us=";
  UINTN At = 0;
  while (Text[At] != 0) ++At;
  CHAR16 Digits[21];
  UINTN N = 0;
  for (UINT64 V = (gReady - gStart) * 1000 / PerMs; N == 0 || V != 0; V /= 10)
    Digits[N++] = static_cast<CHAR16>(u'0' + V % 10);
  while (N != 0) Text[At++] = Digits[--N];
  Text[At++] = u'\r';
  Text[At++] = u'\n';
  Text[At] = 0;
  gST->ConOut->OutputString(gST->ConOut, Text);
  gStart = gReady = 0;
}

#else

VOID BootMenuTraceStart() {}
VOID BootMenuTraceReady() {}
VOID BootMenuTraceReport() {}

#endif
