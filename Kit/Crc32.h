// CRC-32 (IEEE 802.3, as used by UEFI table headers and GPT), computed in software so it works
// without boot services.
#pragma once

#include "Kit.h"

UINT32 CalculateCrc32(const VOID *Data, UINTN DataSize);
