// The Intel management-engine components the agent talks to: their
// protocol tables as far as the Parts fix them, the records they hand out, the HOBs and the ASF
// watchdog messages. Records owned by those components are byte-packed.
#pragma once

#include "../Uefi/UefiBase.h"
#include "../Uefi/UsbIo.h"

// The remote boot request (ASF boot-options layout).
#define ASF_BOOT_OPTIONS_PRESENT 0x16
#define ASF_FORCE_PXE 1
#define ASF_FORCE_HARD_DRIVE 2
#define ASF_FORCE_HARD_DRIVE_SAFE_MODE 3
#define ASF_FORCE_DIAGNOSTICS 4
#define ASF_FORCE_CD_DVD 5
struct KZ_PACKED RemoteBootOptions {
  UINT8 SubCommand;  // ASF_BOOT_OPTIONS_PRESENT when boot options are present
  UINT8 Version;
  UINT32 IanaId;
  UINT8 SpecialCommand;
  UINT16 SpecialCommandParam;
  UINT16 BootOptions;  // handed out unchanged by QueryData kind 2
  UINT16 OemParameters;
};
static_assert(sizeof(RemoteBootOptions) == 13);
KZ_OFFSET_IS(RemoteBootOptions, IanaId, 2);
KZ_OFFSET_IS(RemoteBootOptions, SpecialCommand, 6);
KZ_OFFSET_IS(RemoteBootOptions, SpecialCommandParam, 7);
KZ_OFFSET_IS(RemoteBootOptions, BootOptions, 9);
KZ_OFFSET_IS(RemoteBootOptions, OemParameters, 11);

struct RemoteBootOptionsProtocol {
  VOID *Reserved1;
  VOID *Reserved2;
  VOID *Reserved3;
  // On success *Record stays valid for the rest of boot.
  EFI_STATUS(EFIAPI *GetRemoteBootOptions)(RemoteBootOptionsProtocol *This, RemoteBootOptions **Record);  // 4
};
KZ_OFFSET_IS(RemoteBootOptionsProtocol, GetRemoteBootOptions, 3 * 8);
inline constexpr EFI_GUID gRemoteBootOptionsProtocolGuid = {
    0x45DE9920, 0xCD54, 0x446A, {0xA0, 0x3C, 0x22, 0xE6, 0xFB, 0xB4, 0x51, 0xE4}};
KZ_BIND_GUID(RemoteBootOptionsProtocol, gRemoteBootOptionsProtocolGuid);

// The remote console's wishes. Unlike the maker's tables these take This; each writes *State
// (preset FALSE by the caller) and its status is ignored.
typedef EFI_STATUS(EFIAPI *AMT_STATE_QUERY)(struct AmtStateProtocol *This, BOOLEAN *State);
struct AmtStateProtocol {
  VOID *Reserved1;
  VOID *Reserved2;
  AMT_STATE_QUERY GetStorageRedirection;  // 3
  VOID *Reserved4;
  AMT_STATE_QUERY GetSecureBootEnforced;  // 5: Secure Boot must stay enforced
  VOID *Reserved6;
  AMT_STATE_QUERY GetRemoteSetupEntry;   // 7
  AMT_STATE_QUERY GetPauseBeforeBoot;    // 8
  AMT_STATE_QUERY GetHotkeysSuppressed;  // 9
  AMT_STATE_QUERY GetAuxiliaryState;     // 10: passed through, no meaning to the agent
  AMT_STATE_QUERY GetKeyboardLocked;     // 11
  VOID *Reserved12;
  AMT_STATE_QUERY GetSerialConsoleRequested;  // 13
};
KZ_OFFSET_IS(AmtStateProtocol, GetStorageRedirection, 2 * 8);
KZ_OFFSET_IS(AmtStateProtocol, GetSecureBootEnforced, 4 * 8);
KZ_OFFSET_IS(AmtStateProtocol, GetRemoteSetupEntry, 6 * 8);
KZ_OFFSET_IS(AmtStateProtocol, GetKeyboardLocked, 10 * 8);
KZ_OFFSET_IS(AmtStateProtocol, GetSerialConsoleRequested, 12 * 8);
static_assert(sizeof(AmtStateProtocol) == 13 * 8);
inline constexpr EFI_GUID gAmtStateProtocolGuid = {
    0xD25DC167, 0xEB6A, 0x432D, {0x65, 0x91, 0xBF, 0x80, 0x29, 0xB0, 0x05, 0xBB}};
KZ_BIND_GUID(AmtStateProtocol, gAmtStateProtocolGuid);

// The management engine's host interface: plain functions, no This. The Parts fix device 0,
// host address 1, ME address 2 and the length; the argument order is that of Intel's HECI.
#define ME_HECI_DEVICE 0
#define ME_HOST_ADDRESS 1
#define ME_ASF_ADDRESS 2
#define ME_MODE_NORMAL 0
#define ME_MODE_PRESET 3                    // GetMode's output is preset to this; 0 means ready
#define ME_STATUS_IGNORED_BITS 0x00000180u  // bits 7 and 8; every other bit must be clear
struct MeInterfaceProtocol {
  VOID *Reserved1;
  VOID *Reserved2;
  EFI_STATUS(EFIAPI *SendMessage)(UINT32 Device, UINT32 *Message, UINT32 Length, UINT8 HostAddress,
                                  UINT8 MeAddress);  // 3
  VOID *Reserved4;
  VOID *Reserved5;
  VOID *Reserved6;
  VOID *Reserved7;
  EFI_STATUS(EFIAPI *GetStatus)(UINT32 *Status);  // 8
  EFI_STATUS(EFIAPI *GetMode)(UINT32 *Mode);      // 9
};
KZ_OFFSET_IS(MeInterfaceProtocol, SendMessage, 2 * 8);
KZ_OFFSET_IS(MeInterfaceProtocol, GetStatus, 7 * 8);
KZ_OFFSET_IS(MeInterfaceProtocol, GetMode, 8 * 8);
inline constexpr EFI_GUID gMeInterfaceProtocolGuid = {
    0x3C7BC880, 0x41F8, 0x4869, {0xAE, 0xFC, 0x87, 0x0A, 0x3E, 0xD2, 0x82, 0x99}};
KZ_BIND_GUID(MeInterfaceProtocol, gMeInterfaceProtocolGuid);

// Configuration blocks: each starts with this 28-byte header (a GUID HOB header, revision,
// attributes); Size counts the whole block.
struct KZ_PACKED MeConfigBlockHeader {
  UINT16 Type;
  UINT16 Size;
  UINT32 Reserved;
  EFI_GUID Guid;
  UINT8 Revision;
  UINT8 Attributes;
  UINT8 Reserved2[2];
};
static_assert(sizeof(MeConfigBlockHeader) == 28);
KZ_OFFSET_IS(MeConfigBlockHeader, Size, 2);
KZ_OFFSET_IS(MeConfigBlockHeader, Guid, 8);

// The interface pointer of MePolicyProtocol is the configuration-block table itself: this
// 36-byte header (Header.Size is the table's total size), then BlockCount blocks.
struct KZ_PACKED MePolicyProtocol {
  MeConfigBlockHeader Header;
  UINT8 Reserved[2];
  UINT16 BlockCount;
  UINT32 AvailableSize;
};
static_assert(sizeof(MePolicyProtocol) == 36);
KZ_OFFSET_IS(MePolicyProtocol, BlockCount, 30);
inline constexpr EFI_GUID gMePolicyProtocolGuid = {
    0x6725E645, 0x4A7F, 0x9969, {0x82, 0xEC, 0xD1, 0x87, 0x21, 0xDE, 0x5A, 0x57}};
KZ_BIND_GUID(MePolicyProtocol, gMePolicyProtocolGuid);

// The boot policy block, found by its GUID among the table's blocks. The agent sets and clears
// only bits 3 and 11.
#define ME_BOOT_POLICY_CIRA_REQUESTED 0x00000008u
#define ME_BOOT_POLICY_WATCHDOG_ALLOWED 0x00000010u
#define ME_BOOT_POLICY_MEBX_REQUESTED 0x00000800u
#define ME_BOOT_POLICY_CIRA_NOT_OFFERED 0x00001000u
struct KZ_PACKED MeBootPolicyBlock {
  MeConfigBlockHeader Header;
  UINT32 Flags;
};
KZ_OFFSET_IS(MeBootPolicyBlock, Flags, 28);
inline constexpr EFI_GUID gMeBootPolicyBlockGuid = {
    0x3F12AB6B, 0xB04D, 0x4824, {0xBF, 0xB6, 0x3E, 0xE7, 0x5D, 0x02, 0x0B, 0x84}};

// HOB data (24 bytes into the GUID HOB). Timeouts are sent unchanged; 0 starts no watchdog.
#define AMT_PLATFORM_HOTKEYS_ALLOWED 0x00000001u
#define AMT_PLATFORM_WATCHDOG_MASK 0x00000006u  // both bits must be set
struct KZ_PACKED AmtPlatformData {
  UINT8 Header[28];
  UINT32 Flags;
  UINT16 OsWatchdogTimeout;
  UINT16 FirmwareWatchdogTimeout;
};
static_assert(sizeof(AmtPlatformData) == 36);
KZ_OFFSET_IS(AmtPlatformData, Flags, 28);
KZ_OFFSET_IS(AmtPlatformData, OsWatchdogTimeout, 32);
KZ_OFFSET_IS(AmtPlatformData, FirmwareWatchdogTimeout, 34);
inline constexpr EFI_GUID gAmtPlatformDataHobGuid = {
    0x703EB2CD, 0x5CA8, 0x4233, {0x9D, 0xA3, 0x0D, 0x2D, 0x57, 0xE6, 0x73, 0x34}};

// HOB data; bits 8 to 11 of Info are the management-engine type nibble (3 = not ready).
#define ME_PLATFORM_INFO_TYPE_SHIFT 8
#define ME_PLATFORM_INFO_TYPE_MASK 0x00000F00u
#define ME_TYPE_NOT_READY 3
struct KZ_PACKED MePlatformInfo {
  UINT8 Header[28];
  UINT32 Info;
};
KZ_OFFSET_IS(MePlatformInfo, Info, 28);
// Walked beside the platform-data HOB by the agent.
inline constexpr EFI_GUID gMePlatformInfoHobGuid = {
    0x992C52C8, 0xBC01, 0x4ECD, {0x20, 0xBF, 0xF9, 0x57, 0x16, 0x0E, 0x9E, 0xF7}};
// Our own value; the first 32 bits of its data are the firmware status word.
inline constexpr EFI_GUID gMeFirmwareStatusHobGuid = {
    0xD79EC6E2, 0xA8ED, 0x4524, {0x91, 0x9B, 0xC1, 0xF2, 0x98, 0x88, 0xDF, 0x11}};

// The firmware status word, at 0xF80B0040 (bus 0, device 22, function 0, offset 0x40) unless
// that device is hidden (device id 0xFFFF at 0xF80B0002).
#define ME_FWSTS_ADDRESS 0xF80B0040ull
#define ME_FWSTS_DEVICE_ID_ADDRESS 0xF80B0002ull
#define ME_FWSTS_CURRENT_STATE(w) ((w)&0xFu)
#define ME_FWSTS_MANUFACTURING 0x00000010u
#define ME_FWSTS_ERROR_CODE(w) (((w) >> 12) & 0xFu)
#define ME_FWSTS_OPERATING_MODE(w) (((w) >> 16) & 0xFu)
#define ME_OPERATING_MODE_SOFT_TEMP_DISABLE 3
#define ME_OPERATING_MODE_SECOVER_JUMPER 4
#define ME_OPERATING_MODE_SECOVER_MESSAGE 5

// `MeBiosExtensionSetup` (26 bytes, read only).
#define MEBX_SETUP_SIZE 26
#define MEBX_SETUP_SOL_BYTE 10   // bit 0: serial-over-LAN console may be active
#define MEBX_SETUP_CIRA_BYTE 13  // 1: offer CIRA in the prompt
#define MEBX_SETUP_VARIABLE_NAME u"MeBiosExtensionSetup"
// Our own value.
inline constexpr EFI_GUID gMebxSetupVariableGuid = {
    0x2057679F, 0xA8F0, 0x4271, {0x82, 0x1D, 0xD7, 0xCA, 0x90, 0xC6, 0x86, 0x8B}};

// ASF management-control watchdog messages.
#define ASF_MESSAGE_COMMAND_MANAGEMENT_CONTROL 0x02
#define ASF_MESSAGE_START_WATCHDOG 0x13
#define ASF_MESSAGE_STOP_WATCHDOG 0x14
#define ASF_MESSAGE_VERSION 0x10
#define ASF_WATCHDOG_SOURCE_FIRMWARE 0x00
#define ASF_WATCHDOG_SOURCE_OS 0x48
#define ASF_WATCHDOG_DATA2_FIRMWARE 2
#define ASF_WATCHDOG_DATA2_OS 4
struct KZ_PACKED AsfStopWatchdogMessage {
  UINT8 Command;     // 0x02
  UINT8 ByteCount;   // 0x02
  UINT8 SubCommand;  // 0x14
  UINT8 Version;     // 0x10
};
static_assert(sizeof(AsfStopWatchdogMessage) == 4);
struct KZ_PACKED AsfStartWatchdogMessage {
  UINT8 Command;     // 0x02
  UINT8 ByteCount;   // 0x12
  UINT8 SubCommand;  // 0x13
  UINT8 Version;     // 0x10
  UINT16 Timeout;
  UINT8 EventSensorType;  // 0x23
  UINT8 EventType;        // 0x6F
  UINT8 EventOffset;      // 0x00
  UINT8 EventSourceType;  // ASF_WATCHDOG_SOURCE_*
  UINT8 EventSeverity;    // 0x10
  UINT8 SensorDevice;     // 0xFF
  UINT8 SensorNumber;     // 0xFF
  UINT8 Entity;           // 0x00
  UINT8 EntityInstance;   // 0x00
  UINT8 EventData[5];     // 0x40, ASF_WATCHDOG_DATA2_*, then three bytes left to the implementer
};
static_assert(sizeof(AsfStartWatchdogMessage) == 20);
KZ_OFFSET_IS(AsfStartWatchdogMessage, Timeout, 4);
KZ_OFFSET_IS(AsfStartWatchdogMessage, EventSourceType, 9);
KZ_OFFSET_IS(AsfStartWatchdogMessage, EventData, 15);

// The platform's USB port policy. The callback answers TRUE to admit a device; Device and
// Context are only tested for null, Interface may be null.
typedef BOOLEAN(EFIAPI *KZ_USB_ADMISSION_CHECK)(VOID *Device, EFI_USB_INTERFACE_DESCRIPTOR *Interface, VOID *Context,
                                                UINT8 Port);
struct UsbPortPolicyProtocol {
  VOID *Reserved1;
  VOID *Reserved2;
  EFI_STATUS(EFIAPI *RegisterAdmissionCheck)(KZ_USB_ADMISSION_CHECK Check);  // 3
};
KZ_OFFSET_IS(UsbPortPolicyProtocol, RegisterAdmissionCheck, 2 * 8);
inline constexpr EFI_GUID gUsbPortPolicyProtocolGuid = {
    0x5B4CB5FD, 0x42F4, 0x27A0, {0xCC, 0xEB, 0xD9, 0xA2, 0x8E, 0x6B, 0x91, 0xFC}};
KZ_BIND_GUID(UsbPortPolicyProtocol, gUsbPortPolicyProtocolGuid);
