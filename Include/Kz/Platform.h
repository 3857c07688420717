// Platform services shared by the Setup driver and the management-engine agent: the feature
// record behind `PlatformSupport`, the manufacturing-mode query and the 2-byte platform query
// sent through SMM Communication.
#pragma once

#include "../Pi/SmmCommunication.h"
#include "../Uefi/UefiBase.h"

#define KZ_PLATFORM_FEATURE_RECORD_SIZE 32
struct PlatformFeatureRecord {
  UINT8 Bytes[KZ_PLATFORM_FEATURE_RECORD_SIZE];  // R[n]; mapped into PlatformSupport by KzSetup
};
static_assert(sizeof(PlatformFeatureRecord) == 32);

struct KzPlatformFeatureProtocol {
  // The record is used only on success.
  EFI_STATUS(EFIAPI *GetFeatureRecord)(PlatformFeatureRecord *Record);
};
inline constexpr EFI_GUID gKzPlatformFeatureProtocolGuid = {
    0xA1B8CF93, 0xF8C0, 0x440F, {0xAF, 0x50, 0x52, 0xEC, 0x4C, 0xF2, 0xA4, 0x2E}};
KZ_BIND_GUID(KzPlatformFeatureProtocol, gKzPlatformFeatureProtocolGuid);

struct KzManufacturingModeProtocol {
  // TRUE outside production mode.
  BOOLEAN(EFIAPI *IsManufacturingMode)();
};
inline constexpr EFI_GUID gKzManufacturingModeProtocolGuid = {
    0x7EC26682, 0x7FBC, 0x4E1B, {0xA2, 0xFD, 0x8F, 0x91, 0x31, 0xAF, 0xE4, 0x2E}};
KZ_BIND_GUID(KzManufacturingModeProtocol, gKzManufacturingModeProtocolGuid);

// The platform query: the communicate header with MessageLength 2, then the selector and the
// byte the handler answers in (sent as 0). Communicate size 26, not sizeof.
struct KzPlatformQueryMessage {
  EFI_SMM_COMMUNICATE_HEADER Header;
  UINT8 Query;
  UINT8 Answer;
};
KZ_OFFSET_IS(KzPlatformQueryMessage, Query, 24);
KZ_OFFSET_IS(KzPlatformQueryMessage, Answer, 25);
#define KZ_PLATFORM_QUERY_DATA_SIZE 2
#define KZ_PLATFORM_QUERY_MESSAGE_SIZE (SMM_COMMUNICATE_HEADER_SIZE + KZ_PLATFORM_QUERY_DATA_SIZE)
#define KZ_PLATFORM_QUERY_AT_LOAD 0          // the answer goes to PlatformSupport byte 27
#define KZ_PLATFORM_QUERY_PASSWORD_JUMPER 1  // is the clear-password jumper fitted
inline constexpr EFI_GUID gKzPlatformQuerySmmGuid = {
    0xFEFB7305, 0x20A7, 0x4780, {0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E}};
