/*
 * Thin wrappers over boot services, plus a millisecond clock that divides the time stamp counter
 * by a rate measured on first use.
 */
#include "FwSupport.h"

#include "Uefi/SimpleText.h"

namespace kzfw {
namespace {

UINT64 gTicksPerMs;

}  // namespace

UINT64 Tsc() {
  UINT32 lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (UINT64(hi) << 32) | lo;
}

VOID *Pool(UINTN size) {
  VOID *p = nullptr;
  // A zero size still requests one byte, so null means only failure.
  if (gBS->AllocatePool(EfiBootServicesData, size ? size : 1, &p) != EFI_SUCCESS) return nullptr;
  return p;
}

VOID PoolFree(VOID *p) {
  if (p) gBS->FreePool(p);
}

// Copies upwards, so overlapping ranges survive only when dst is below src.
VOID Copy(VOID *dst, const VOID *src, UINTN n) {
  auto *d = static_cast<UINT8 *>(dst);
  auto *s = static_cast<const UINT8 *>(src);
  while (n--) *d++ = *s++;
}

VOID Line(const CHAR16 *text) {
  if (!gST->ConOut) return;
  gST->ConOut->OutputString(gST->ConOut, text);
  gST->ConOut->OutputString(gST->ConOut, u"\r\n");
}

UINT64 TicksPerMs() {
  if (!gTicksPerMs) {
    UINT64 a = Tsc();
    gBS->Stall(10000);
    UINT64 d = Tsc() - a;
    // Ten milliseconds of ticks: 30,000,000 gives 3,000,000 per millisecond. The minimum of 1
    // keeps NowMs from dividing by zero.
    gTicksPerMs = d / 10 ? d / 10 : 1;
  }
  return gTicksPerMs;
}

UINT64 NowMs() { return Tsc() / TicksPerMs(); }

EFI_STATUS Locate(const EFI_GUID &guid, VOID **iface) { return gBS->LocateProtocol(&guid, nullptr, iface); }

EFI_STATUS OnHandle(EFI_HANDLE h, const EFI_GUID &guid, VOID **iface) { return gBS->HandleProtocol(h, &guid, iface); }

}  // namespace kzfw
