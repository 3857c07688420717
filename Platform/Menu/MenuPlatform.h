// The Menu platform's own interfaces: the password store the authorization, Setup and power-on
// sides share, and the variables it keeps.
#pragma once

#include "Uefi/UefiBase.h"

// NV|BS, never RT: the operating system has no business reading the hash.
#define KZ_ADMIN_PASSWORD_VARIABLE u"KzAdminPassword"
#define KZ_POWER_ON_PASSWORD_VARIABLE u"KzPowerOnPassword"
#define KZ_LANGUAGE_VARIABLE u"KzLanguage"
inline constexpr EFI_GUID gKzMenuPlatformVariableGuid = {
    0x3F5D1C2A, 0x8E47, 0x4B90, {0xA1, 0x6C, 0x52, 0xD9, 0x0E, 0x7B, 0x34, 0xC8}};

#define KZ_ADMIN_PASSWORD_RECORD_VERSION 1
#define KZ_ADMIN_PASSWORD_ITERATIONS 10000
#define KZ_ADMIN_PASSWORD_SALT_SIZE 16
#define KZ_ADMIN_PASSWORD_HASH_SIZE 32
#define KZ_ADMIN_PASSWORD_MAX_CHARS 32

// PBKDF2-HMAC-SHA-256 over the UTF-16LE text (no terminator). Both passwords are stored as one.
struct KzAdminPasswordRecord {
  UINT32 Version;
  UINT32 Iterations;
  UINT8 Salt[KZ_ADMIN_PASSWORD_SALT_SIZE];
  UINT8 Hash[KZ_ADMIN_PASSWORD_HASH_SIZE];
};
static_assert(sizeof(KzAdminPasswordRecord) == 56);

// What KzPasswordServiceProtocol's record read hands out: the key and the name, never the hash.
struct KZ_PACKED KzPasswordServiceRecord {
  UINT64 Key;
  CHAR16 Name[16];
  UINT8 Reserved[188 - 8 - 32];
};
static_assert(sizeof(KzPasswordServiceRecord) == 188);
#define KZ_PASSWORD_KEY_ADMIN 0x4B5A505700000001ull
#define KZ_PASSWORD_KEY_POWER_ON 0x4B5A505700000002ull

struct KzAdminPasswordStoreProtocol {
  BOOLEAN(EFIAPI *IsAdminPasswordSet)();
  // OldText must match when a password is set; NewText NULL or empty clears it.
  EFI_STATUS(EFIAPI *SetAdminPassword)(const CHAR16 *OldText, const CHAR16 *NewText);
  BOOLEAN(EFIAPI *VerifyAdminPassword)(const CHAR16 *Text);
};
inline constexpr EFI_GUID gKzAdminPasswordStoreProtocolGuid = {
    0x9C2E6A41, 0x5B3D, 0x4F18, {0x8D, 0x27, 0xE4, 0x61, 0xA9, 0x0C, 0x5F, 0x93}};
KZ_BIND_GUID(KzAdminPasswordStoreProtocol, gKzAdminPasswordStoreProtocolGuid);

// File GUID of the services driver in the virtual firmware volume.
inline constexpr EFI_GUID gKzMenuServicesFileGuid = {
    0x6A1F0B7E, 0x2C94, 0x4D53, {0xB8, 0x0E, 0x71, 0x3A, 0xC6, 0x95, 0xD2, 0x4F}};
