// The header of a configuration string from the browser: GUID=<32 hex>&NAME=<hex units>&...
// Outside input: parsed against an explicit length, never past it.
#pragma once

#include "Kit/Kit.h"

// Longest variable name (in characters, NUL included) a store of this driver can have.
#define KZ_CONFIG_NAME_MAX 64

// Config holds Length characters (no NUL needed). On success *Guid and Name (NUL-terminated,
// NameMax characters at most) are written. EFI_INVALID_PARAMETER for a malformed header,
// EFI_BUFFER_TOO_SMALL for a well-formed name longer than NameMax - 1 characters. Outputs are
// written only on success.
EFI_STATUS ParseConfigHeader(const CHAR16 *Config, UINTN Length, EFI_GUID *Guid, CHAR16 *Name, UINTN NameMax);
