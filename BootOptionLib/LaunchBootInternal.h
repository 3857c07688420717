// Private helpers of the boot routine.
#pragma once

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/LaunchBootServices.h"

namespace kzbol {

// Reports through the PI status code protocol; quietly nothing when it is absent.
VOID ReportStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_STATUS_CODE_DATA *Data = nullptr);
const EFI_GUID *CallerId();

// Platform settings; an absent PCD service reads FALSE.
BOOLEAN PcdBool(UINTN Token);
EFI_STATUS PcdSetBool(UINTN Token, BOOLEAN Value);
BOOLEAN PiPcdBool(const EFI_GUID *TokenSpace, UINTN Token);

inline constexpr UINTN kPcdAdjustMemoryTypeInfo = 19;
inline constexpr UINTN kPcdBitLockerModeSwitch = 263;
inline constexpr UINTN kPcdBitLockerUsbConnected = 265;
inline constexpr UINTN kPiPcdResetOnMemoryTypeChange = 2;

}  // namespace kzbol
