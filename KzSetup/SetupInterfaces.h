// Interfaces KzSetup and the Setup platform pieces use that have no shared declaration yet.
// Replaced by the shared headers as they land; layouts follow the published specifications.
#pragma once

#include "Kit/Kit.h"
#include "Kit/HiiLib.h"
#include "Uefi/Hii.h"
#include "Uefi/DevicePath.h"
#include "Pi/SmmCommunication.h"
#include "Uefi/EventGroups.h"

// Only located and kept; no operation of these is called here.
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
KZ_BIND_GUID(EFI_HII_FONT_PROTOCOL,
             (EFI_GUID{0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}}));
KZ_BIND_GUID(EFI_HII_IMAGE_PROTOCOL,
             (EFI_GUID{0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}}));

// ---- The maker's interfaces around Setup

inline constexpr EFI_GUID gKzVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID gKzFactoryVariableGuid = {
    0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
inline constexpr EFI_GUID gKzFactoryInfoGuid = {
    0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};
inline constexpr EFI_GUID gKzSetupStringsGuid = {
    0xA0A3FEC9, 0xFE9D, 0x4CE7, {0x8D, 0xB4, 0x9C, 0x54, 0xF3, 0xF1, 0x9E, 0x5A}};
inline constexpr EFI_GUID gKzPlatformQuerySmmGuid = {
    0xFEFB7305, 0x20A7, 0x4780, {0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E}};
inline constexpr EFI_GUID gKzFactoryDataSmmGuid = {
    0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};
inline constexpr EFI_GUID gKzSysInfoTriggerProtocolGuid = {
    0x769ECFD6, 0xAA42, 0x4DE4, {0x84, 0x1C, 0xE7, 0x74, 0xB7, 0x9D, 0x55, 0xBD}};

inline constexpr EFI_GUID gKzMainFormSetGuid = {
    0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};
inline constexpr EFI_GUID gKzSecurityFormSetGuid = {
    0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};
inline constexpr EFI_GUID gKzAdvancedFormSetGuid = {
    0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}};
inline constexpr EFI_GUID gKzUefiDriversFormSetGuid = {
    0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}};

struct KzSetupFormSetProtocol {
  EFI_HII_HANDLE(EFIAPI *FindFormSetHiiHandle)(const EFI_GUID *FormSetGuid);
  UINT16 Constants[6];
  UINT8 Reserved[6];
};
KZ_OFFSET_IS(KzSetupFormSetProtocol, Constants, 8);
KZ_OFFSET_IS(KzSetupFormSetProtocol, Reserved, 20);
KZ_BIND_GUID(KzSetupFormSetProtocol,
             (EFI_GUID{0x456D3AC5, 0xCAF0, 0x4E4A, {0xA0, 0x6C, 0x9E, 0xBE, 0x60, 0xD3, 0xC5, 0xF1}}));

struct KzSetupStringSlotProtocol {
  EFI_STATUS(EFIAPI *LookupStringSlot)(UINT32 Slot, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId);
};
KZ_BIND_GUID(KzSetupStringSlotProtocol,
             (EFI_GUID{0xBD5C43F3, 0x7BEB, 0x4764, {0x85, 0x5C, 0x22, 0xA1, 0xD7, 0x93, 0xAD, 0xEC}}));

#define KZ_PLATFORM_FEATURE_RECORD_SIZE 32
struct PlatformFeatureRecord {
  UINT8 Bytes[KZ_PLATFORM_FEATURE_RECORD_SIZE];
};
static_assert(sizeof(PlatformFeatureRecord) == 32);

struct KzPlatformFeatureProtocol {
  EFI_STATUS(EFIAPI *GetFeatureRecord)(PlatformFeatureRecord *Record);
};
KZ_BIND_GUID(KzPlatformFeatureProtocol,
             (EFI_GUID{0xA1B8CF93, 0xF8C0, 0x440F, {0xAF, 0x50, 0x52, 0xEC, 0x4C, 0xF2, 0xA4, 0x2E}}));

struct KzManufacturingModeProtocol {
  BOOLEAN(EFIAPI *IsManufacturingMode)();
};
KZ_BIND_GUID(KzManufacturingModeProtocol,
             (EFI_GUID{0x7EC26682, 0x7FBC, 0x4E1B, {0xA2, 0xFD, 0x8F, 0x91, 0x31, 0xAF, 0xE4, 0x2E}}));

// The platform query message: communicate header, then {query selector, answer}.
struct KzPlatformQueryMessage {
  EFI_SMM_COMMUNICATE_HEADER Header;
  UINT8 Query;
  UINT8 Answer;
};
KZ_OFFSET_IS(KzPlatformQueryMessage, Query, 24);
#define KZ_PLATFORM_QUERY_DATA_SIZE 2
#define KZ_PLATFORM_QUERY_JUMPER 0

// Setup application's firmware file GUID.
inline constexpr EFI_GUID gKzSetupAppFileGuid = {
    0x96D0626B, 0x71D5, 0x4001, {0xAC, 0x71, 0xE0, 0x5B, 0x10, 0x3B, 0xD4, 0x5D}};
