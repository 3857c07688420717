// The power-on password, asked before the power-on prompt. The administrator password is
// accepted too, as the maker's machines do.
#pragma once

#include "Kit/Kit.h"

#define KZ_POWER_ON_PASSWORD_TRIES 3

// EFI_SUCCESS: no power-on password is set, or it (or the administrator password) was given.
// EFI_SECURITY_VIOLATION: every try was wrong; the caller must not boot.
EFI_STATUS CheckPowerOnPassword();
