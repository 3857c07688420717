// HII helpers: publish a module's package list, read strings and the languages of a list.
#pragma once

#include "Kit.h"
#include "Uefi/Hii.h"

// Builds one package list from the NULL-terminated list of package arrays that follows
// DeviceHandle (each array starts with its UINT32 total length, the length itself included, as
// string-package compilers emit it) and hands it to the HII database. NULL on failure.
EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID HiiRemovePackages(EFI_HII_HANDLE HiiHandle);

// Readers: the out-parameter is written on success only. EFI_NOT_FOUND means the database
// has no such thing; any other failure (no HII service, out of pool) is passed on as it came.

// The first handle in the HII database whose package list carries PackageListGuid.
EFI_STATUS HiiFindPackageList(const EFI_GUID *PackageListGuid, EFI_HII_HANDLE *Handle);
// The same in a database the caller already holds (none: EFI_NOT_FOUND).
EFI_STATUS HiiFindPackageListIn(EFI_HII_DATABASE_PROTOCOL *Database, const EFI_GUID *PackageListGuid,
                                EFI_HII_HANDLE *Handle);

// The string in Language, or (Language NULL) in the list's language that best matches
// PlatformLang, falling back to the list's first language. *String is a pool copy the caller
// owns.
EFI_STATUS HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language, CHAR16 **String);
// As HiiGetString with Language NULL, for a PlatformLang tag the caller read once for many
// strings (HiiReadPlatformLanguage; NULL: none, the list's first language).
EFI_STATUS HiiGetStringForPlatform(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *PlatformLang,
                                   CHAR16 **String);
// PlatformLang as a terminated pool copy, used only up to the variable's own size.
EFI_STATUS HiiReadPlatformLanguage(CHAR8 **Tag);
// The list's languages as stored (";"-separated ASCII); *Languages is a pool copy the caller owns.
EFI_STATUS HiiGetSupportedLanguages(EFI_HII_HANDLE HiiHandle, CHAR8 **Languages);

// Best match of Language in the ";"-separated Supported list: exact (case-insensitive) first,
// then ever shorter "-" prefixes of Language. Pool copy of the matching entry, or NULL.
CHAR8 *HiiBestLanguage(const CHAR8 *Supported, const CHAR8 *Language);

// Sets the string in every language of the list except the "x-UEFI" ones; EFI_SUCCESS when
// at least one language took it.
EFI_STATUS HiiSetStringEveryLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *Text);
