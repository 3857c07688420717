// Settings that flow between the modules through variables and extended CMOS: names as stored
// (misspellings included), sizes, and the bytes more than one module reads. Persistent maker settings are NV|BS|RT, the
// volatile flag variables BS|RT. Vendor GUIDs are in Guids.h.
#pragma once

#include "../Uefi/UefiBase.h"

// Under gKzVariableGuid.
#define KZ_VAR_BOOT_OPTIONS u"KZ_BootOptions"
#define KZ_VAR_UEFI_BOOT_ORDER u"KZ_UefiBootOrder"
#define KZ_VAR_LEGACY_BOOT_ORDER u"KZ_LegacyBootOrder"
#define KZ_VAR_SECURITY_OPTIONS u"KZ_SecurityOptions"
#define KZ_VAR_DEVICE_OPTIONS u"KZ_DeviceOptions"
#define KZ_VAR_ME_OPTIONS u"MeOptions"
#define KZ_VAR_TAGS u"KZ_TAGS"
#define KZ_VAR_AUDIO_ALERT u"KZ_AudioAlert"
#define KZ_VAR_HDD_OPTIONS u"HddOptions"
#define KZ_VAR_TPM_OPTIONS u"TpmOptions"
#define KZ_VAR_SMC_IN_PROGRESS u"SmcInProgress"
#define KZ_VAR_IS_TEXT_MODE_UEFI_DRIVER u"KZ_IsTextModeUefiDriver"
#define KZ_VAR_BIOS_INSTALL_DATE u"BiosInstallDate"
#define KZ_VAR_CPU_FLAGS u"KzCpuFlags"
#define KZ_VAR_GPT_OS_RECOVERY_HANDLE u"Gpt_OS_Recovery_Handle"
#define KZ_VAR_MBR_OS_RECOVERY_HANDLE u"Mbr_OS_Recovery_Handle"
#define KZ_VAR_F11_COLD_RESET u"F11ColdReset"
#define KZ_VAR_F11_REQUEST u"F11RequestVar"
// The volatile flag variables KzSetup creates at load (BS|RT).
#define KZ_VAR_PLATFORM_SUPPORT u"PlatformSupport"
#define KZ_VAR_SETUP_MISC_MEM_FLAGS u"SetupMiscMemFlags"
#define KZ_VAR_SETUP_MEM_FLAGS u"SetupMemFlags"
#define KZ_VAR_SECURITY_MEM_FLAGS u"SecurtiyMemFlags"
#define KZ_VAR_MUD_AND_SYS_IDS_DISPLAY u"MudAndSysIdsDisplay"
#define KZ_VAR_RESTORE_APPLY_DISPLAY u"RestoreApplyDisplay"
#define KZ_VAR_PW_DISPLAY u"PwDisplay"
// Under gKzFactoryVariableGuid and gKzFactoryInfoGuid.
#define KZ_VAR_FACTORY_CONFIG u"FactoryConfig"
#define KZ_VAR_FACTORY_CONFIG_FLAGS u"FactoryConfigFlags"
#define KZ_VAR_BUILD_ID u"BuildId"
#define KZ_VAR_MUD u"KZ_MUD"
#define KZ_VAR_BORN_ON_DATE u"BornOnDate"
// Under gConsoleBackupVariableGuid, gSecureBootSetupGuid and gRestoreBootSettingsGuid.
#define KZ_VAR_CON_IN_BACKUP u"ConInBackup"
#define KZ_VAR_CON_IN_MODIFY u"ConInModify"
#define KZ_VAR_SECURE_BOOT_ENABLE u"SecureBootEnable"
#define KZ_VAR_RESTORE_BOOT_SETTINGS u"RestoreBootSettings"
// Under gKzHddpVariableGuid.
#define KZ_VAR_HDDP u"HDDP"

// KZ_BootOptions, 6 bytes.
#define KZ_BOOT_OPTIONS_SIZE 6
#define KZ_BOOT_OPTIONS_NETWORK_BOOT 0  // 1 = enabled
#define KZ_BOOT_OPTIONS_FAST_BOOT 2     // 1 = enabled
#define KZ_BOOT_OPTIONS_CDROM_BOOT 4    // non-zero = enabled
#define KZ_BOOT_OPTIONS_USB_STORAGE_BOOT 5

// KZ_SecurityOptions, 15 bytes.
#define KZ_SECURITY_OPTIONS_SIZE 15
#define KZ_SECURITY_MIN_PASSWORD_LENGTH 0  // u16
#define KZ_SECURITY_REQUIRE_SYMBOL 2
#define KZ_SECURITY_REQUIRE_NUMBER 3
#define KZ_SECURITY_REQUIRE_UPPER_CASE 4
#define KZ_SECURITY_REQUIRE_LOWER_CASE 5
#define KZ_SECURITY_ALLOW_SPACES 6
#define KZ_SECURITY_SYSTEM_MANAGEMENT_COMMAND 10
#define KZ_SECURITY_HONOUR_PASSWORD_JUMPER 11
#define KZ_SECURITY_ADMIN_PASSWORD_ON_F9 12
#define KZ_SECURITY_ADMIN_PASSWORD_ON_F11 13
#define KZ_SECURITY_ADMIN_PASSWORD_ON_F12 14

// KZ_DeviceOptions, 5 bytes: byte 3 is the option-ROM launch policy.
#define KZ_DEVICE_OPTIONS_SIZE 5
#define KZ_DEVICE_OPTIONS_OPTION_ROM_POLICY 3
#define KZ_OPTION_ROM_POLICY_ALL_LEGACY 0
#define KZ_OPTION_ROM_POLICY_ALL_UEFI 1
#define KZ_OPTION_ROM_POLICY_UEFI_EXCEPT_VIDEO 2

// MeOptions, 42 bytes: byte 1 is the SOL terminal emulation (0 ANSI, else VT100+).
#define KZ_ME_OPTIONS_SIZE 42
#define KZ_ME_OPTIONS_SOL_TERMINAL 1

// Sizes of the flag variables.
#define KZ_PLATFORM_SUPPORT_SIZE 39
#define KZ_SETUP_MISC_MEM_FLAGS_SIZE 5
#define KZ_SETUP_MEM_FLAGS_SIZE 4
#define KZ_SECURITY_MEM_FLAGS_SIZE 9
#define KZ_CPU_FLAGS_SIZE 6
#define KZ_TAGS_SIZE 324
#define KZ_FACTORY_CONFIG_SIZE 500
#define KZ_FACTORY_CONFIG_FLAGS_SIZE 24
#define KZ_BUILD_ID_SIZE 112
#define KZ_MUD_SIZE 390

// Extended CMOS bank: index port 0x72, data port 0x73. Writes to 0x10..0x5D update the 16-bit
// sum of those bytes, high byte at 0x5E, low byte at 0x5F.
#define KZ_EXT_CMOS_INDEX_PORT 0x72
#define KZ_EXT_CMOS_DATA_PORT 0x73
#define KZ_EXT_CMOS_CHECKSUM_FIRST 0x10
#define KZ_EXT_CMOS_CHECKSUM_LAST 0x5D
#define KZ_EXT_CMOS_CHECKSUM_HIGH 0x5E
#define KZ_EXT_CMOS_CHECKSUM_LOW 0x5F
#define KZ_EXT_CMOS_FAST_BOOT 0x6B  // bit 0: fast boot enabled
#define KZ_EXT_CMOS_FAST_BOOT_BIT 0x01
#define KZ_EXT_CMOS_BOOT_REQUEST_AUX0 0x6C
#define KZ_EXT_CMOS_BOOT_REQUEST 0x6D  // one-shot boot request
#define KZ_EXT_CMOS_BOOT_REQUEST_AUX1 0x6E
#define KZ_BOOT_REQUEST_OPTION_ROM_MANAGEMENT 0x0D

// PCD tokens (EDK II PCD protocol, default token space).
#define KZ_PCD_ADJUST_MEMORY_TYPE_INFO 19
#define KZ_PCD_BITLOCKER_MODE_SWITCH 263
#define KZ_PCD_BITLOCKER_USB_CONNECTED 265
#define KZ_PCD_F11_SKIP_COLD_RESET 0x10A
#define KZ_PCD_KEYBOARD_LOCKED 0x118
#define KZ_PCD_USB_REDIRECTION_PORT 0x119
#define KZ_PCD_FAST_BOOT 274
// PI PCD protocol, gKzPlatformTokenSpaceGuid.
#define KZ_PI_PCD_RESET_ON_MEMORY_TYPE_CHANGE 2
