// The administrator check of the power-on prompt's hotkeys: the same KZ_SecurityOptions bytes
// and the same password prompt that guard the Startup Menu's entries, so a key at the prompt is
// no way round them.
#pragma once

#include "Kit/Kit.h"

// EFI_SUCCESS: the key may start its application (no check needed, or the password was given).
// F9, F11 and F12 ask for the administrator password when KZ_SecurityOptions byte 12, 13 or 14
// is set; without the authorization service such a key is refused.
EFI_STATUS AuthorizePowerOnHotkey(UINT16 ScanCode);
