// Helpers shared by the firmware stand-ins: pool, console lines, a millisecond clock.
#pragma once

#include "Kit/Kit.h"
#include "Platform/Common/Text.h"
#include "Platform/Firmware/Include/FwProtocols.h"

namespace kzfw {

VOID *Pool(UINTN size);
VOID PoolFree(VOID *p);
VOID Copy(VOID *dst, const VOID *src, UINTN n);

// Writes one line to the console (and so to the serial terminal), ending it with CR LF.
VOID Line(const CHAR16 *text);

// Milliseconds since the machine started: the TSC starts at 0 at reset in QEMU and is
// calibrated once against Stall.
UINT64 NowMs();
// Raw time stamp counter, and its rate as calibrated by this image (one 10 ms Stall).
UINT64 Tsc();
UINT64 TicksPerMs();

EFI_STATUS Locate(const EFI_GUID &guid, VOID **iface);
EFI_STATUS OnHandle(EFI_HANDLE h, const EFI_GUID &guid, VOID **iface);

}  // namespace kzfw
