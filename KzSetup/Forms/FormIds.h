// Identities shared by the Setup forms and the driver: form sets, variable stores, labels,
// question ids the callbacks key on, and the string slots filled at run time.
// Freestanding: read by KzSetup itself and by the build-time forms compiler.
#pragma once

#include <Uefi/UefiBase.h>

// Namespace of most stores in kKzVarStores. UEFI finds a variable by name and GUID together, so
// changing this value would cut the setup off from settings already stored under it.
inline constexpr EFI_GUID kKzVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
// Namespace of five stores: FactoryConfigFlags, MeoptionsFactoryConfigFlags, FactoryConfig,
// BuildId and KZ_MUD. A row moved between this GUID and kKzVariableGuid would name a different
// variable even with its name unchanged.
inline constexpr EFI_GUID kKzFactoryVariableGuid = {
    0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
// Used by a single store, TheftRecoveryFlags. The related TheftRecoveryUserDisable is under
// kKzVariableGuid, so the two cannot be read with one GUID.
inline constexpr EFI_GUID kKzFactoryInfoGuid = {
    0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};
// Used only by KzNetworkTransferOptDns. The other KzNetworkTransferOpt stores are under
// kKzVariableGuid, so code that handles them as a group must take the GUID from each row.
inline constexpr EFI_GUID kKzNetworkDnsGuid = {
    0x6718CECF, 0xD788, 0x11E3, {0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1}};

// ---- Form sets -------------------------------------------------------------------------------

inline constexpr EFI_GUID kKzFormSetMainGuid = {
    0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};
// Also the owner of string slots 0 and 105 in kKzStringSlots.
inline constexpr EFI_GUID kKzFormSetSecurityGuid = {
    0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};
// Also the owner of string slots 84 to 98, which cover the language prompt and the language names.
inline constexpr EFI_GUID kKzFormSetAdvancedGuid = {
    0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}};
// Has no bit among the kKzIn masks and no row in kKzStringSlots, so nothing in the tables below
// refers to this form set.
inline constexpr EFI_GUID kKzFormSetUefiDriversGuid = {
    0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}};
// A class GUID, not the identity of a form set: a FORM_SET opcode holds the form set's own GUID
// and then a list of class GUIDs, of which FormSet::Compile writes exactly one.
inline constexpr EFI_GUID kKzSetupClassGuid = {
    0x940591D7, 0xBF74, 0x4A56, {0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23}};
inline constexpr EFI_GUID kKzDriversClassGuid = {
    0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};

// Which form sets declare a store (bit mask of KzVarStore.FormSets).
inline constexpr UINT8 kKzInMain = 0x01;
// Each mask is a single bit so that rows can combine them: kKzInAdvanced | kKzInSecurity is 0x06,
// and such a store is declared in both form sets. A further form set would take 0x08, and the
// UINT8 field has room up to 0x80.
inline constexpr UINT8 kKzInSecurity = 0x02;
inline constexpr UINT8 kKzInAdvanced = 0x04;

// ---- Variable stores -------------------------------------------------------------------------

struct KzVarStore {
  // Unusual spellings such as SecurtiyMemFlags and PlatfromMiscBootOptions are part of the
  // variable's key. Respelling one would address another variable and leave the stored settings
  // behind.
  const CHAR16 *Name;     // UEFI variable name, spelled as stored
  // Also the key that form sources use: the compiler matches Bind::Store against this text, so a
  // renamed row needs the same change in each bind that names it.
  const char *AsciiName;  // the same, as the VARSTORE opcode carries it
  // Points to one of the constants above, which live as long as the program, so rows own nothing
  // and need no cleanup.
  const EFI_GUID *Guid;
  // Must not be 0, because the compiler writes store id 0 for a question that has no store.
  UINT16 Id;  // VarStoreId, the same in every form set that declares it
  // Size in bytes. The compiler reports any question whose offset plus width goes past it, so a
  // 6-byte store takes a 2-byte question at offset 4 but not at offset 5.
  UINT16 Size;
  // OR of the kKzIn bits. A question in a form set whose bit is missing here cannot bind to the
  // store; the compiler reports the store as not declared.
  UINT8 FormSets;
};

// Makes both spellings from one token, so the wide and narrow names cannot drift apart; the empty
// u"" literal joined in front turns the first into UTF-16 text. Mind the order: the macro takes
// size before id, while the struct has Id before Size. TpmOptions, written with 4, 15, is 4 bytes
// long and has id 15.
#define KZ_STORE(n, g, size, id, in) \
  { u"" #n, #n, &g, id, size, in }
// One row per variable, read both by the driver and by the forms compiler, which writes the
// VARSTORE opcodes in this order. No id occurs twice, and a new row must keep it so, since
// questions refer to their store by id alone. A name can have at most 104 characters: the opcode
// needs 22 bytes plus the name and its final zero, and an opcode length stops at 127.
inline constexpr KzVarStore kKzVarStores[] = {
    KZ_STORE(KZ_SetupLanguage, kKzVariableGuid, 2, 16, kKzInAdvanced),
    KZ_STORE(LegacyPortOptions, kKzVariableGuid, 6, 1, kKzInAdvanced),
    KZ_STORE(KZ_SecurityOptions, kKzVariableGuid, 15, 4, kKzInAdvanced | kKzInSecurity),
    KZ_STORE(KZ_BootOptions, kKzVariableGuid, 6, 6, kKzInAdvanced | kKzInMain),
    KZ_STORE(KZ_AudioAlert, kKzVariableGuid, 2, 30, kKzInAdvanced),
    KZ_STORE(KZ_LegacyBootOrder, kKzVariableGuid, 104, 8, kKzInAdvanced),
    KZ_STORE(KZ_UefiBootOrder, kKzVariableGuid, 104, 9, kKzInAdvanced),
    KZ_STORE(KZ_DeviceOptions, kKzVariableGuid, 5, 5, kKzInAdvanced),
    KZ_STORE(HddOptions, kKzVariableGuid, 2, 2, kKzInAdvanced),
    KZ_STORE(PlatformSupport, kKzVariableGuid, 39, 10, kKzInAdvanced | kKzInSecurity | kKzInMain),
    KZ_STORE(SetupMiscMemFlags, kKzVariableGuid, 5, 14, kKzInAdvanced | kKzInSecurity | kKzInMain),
    KZ_STORE(SecurtiyMemFlags, kKzVariableGuid, 9, 24, kKzInAdvanced | kKzInSecurity | kKzInMain),
    KZ_STORE(SetupMemFlags, kKzVariableGuid, 4, 26, kKzInAdvanced | kKzInSecurity | kKzInMain),
    KZ_STORE(FactoryConfigFlags, kKzFactoryVariableGuid, 24, 11, kKzInAdvanced | kKzInSecurity | kKzInMain),
    KZ_STORE(UefiCAState, kKzVariableGuid, 1, 34, kKzInAdvanced),
    KZ_STORE(DeviceGuardState, kKzVariableGuid, 1, 42, kKzInAdvanced),
    KZ_STORE(UefiCaAllowDisable, kKzVariableGuid, 1, 50, kKzInAdvanced),
    KZ_STORE(BiosPowerOn, kKzVariableGuid, 11, 20, kKzInAdvanced),
    KZ_STORE(PlatformPortOptions, kKzVariableGuid, 6, 32769, kKzInAdvanced),
    KZ_STORE(PlatfromMiscDeviceConfigurations, kKzVariableGuid, 3, 32771, kKzInAdvanced),
    KZ_STORE(PlatfromMiscBuiltInDeviceOptions, kKzVariableGuid, 12, 32772, kKzInAdvanced),
    KZ_STORE(PlatfromMiscBootOptions, kKzVariableGuid, 4, 32774, kKzInAdvanced),
    KZ_STORE(KZ_GraphicsConfiguration, kKzVariableGuid, 2, 17, kKzInAdvanced),
    KZ_STORE(AfterPowerLoss, kKzVariableGuid, 1, 32828, kKzInAdvanced),
    KZ_STORE(ConfigChangePrompt, kKzVariableGuid, 14, 32839, kKzInAdvanced),
    KZ_STORE(CpuPwrMgmt, kKzVariableGuid, 2, 32778, kKzInAdvanced),
    KZ_STORE(S5MaxPowerSavings, kKzVariableGuid, 1, 32785, kKzInAdvanced),
    KZ_STORE(DeepS3, kKzVariableGuid, 1, 32787, kKzInAdvanced),
    KZ_STORE(DeepS3Support, kKzVariableGuid, 1, 32788, kKzInAdvanced),
    KZ_STORE(SataPowerManagement, kKzVariableGuid, 1, 32833, kKzInAdvanced),
    KZ_STORE(PciePwrMgmt, kKzVariableGuid, 1, 32786, kKzInAdvanced),
    KZ_STORE(PwrOnFromKBPort, kKzVariableGuid, 1, 32834, kKzInAdvanced),
    KZ_STORE(UniqueSleepStateBlinkRatesOptions, kKzVariableGuid, 1, 32823, kKzInAdvanced),
    KZ_STORE(PromptRaidOROM, kKzVariableGuid, 1, 32849, kKzInAdvanced),
    KZ_STORE(IntelOptaneOptions, kKzVariableGuid, 4, 32887, kKzInAdvanced),
    KZ_STORE(IntelOptaneOptionsImplemented, kKzVariableGuid, 1, 32888, kKzInAdvanced),
    KZ_STORE(IntelTechnologiesOptions, kKzVariableGuid, 12, 32768, kKzInAdvanced | kKzInSecurity),
    KZ_STORE(TpmOptions, kKzVariableGuid, 4, 15, kKzInAdvanced | kKzInSecurity),
    KZ_STORE(ExpansionSlotConfig, kKzVariableGuid, 6, 32782, kKzInAdvanced),
    KZ_STORE(ExpansionSlotInfo, kKzVariableGuid, 12, 32783, kKzInAdvanced),
    KZ_STORE(SerrDisableOptions, kKzVariableGuid, 2, 32818, kKzInAdvanced),
    KZ_STORE(PowerButtonOverrideConfig, kKzVariableGuid, 1, 32842, kKzInAdvanced),
    KZ_STORE(LockLegacyResources, kKzVariableGuid, 8, 32850, kKzInAdvanced),
    KZ_STORE(SataPortConfig, kKzVariableGuid, 6, 32830, kKzInAdvanced),
    KZ_STORE(SataPortImplemented, kKzVariableGuid, 7, 32843, kKzInAdvanced),
    KZ_STORE(ExUsbPortConfig2, kKzVariableGuid, 85, 32826, kKzInAdvanced),
    KZ_STORE(ExUsbPortImplementation2, kKzVariableGuid, 30, 32827, kKzInAdvanced),
    KZ_STORE(MediaCardReaderConfig, kKzVariableGuid, 2, 32841, kKzInAdvanced),
    KZ_STORE(MediaCardReaderImplemented, kKzVariableGuid, 1, 32844, kKzInAdvanced),
    KZ_STORE(IgdPolicy2Setup, kKzVariableGuid, 17, 32853, kKzInAdvanced),
    KZ_STORE(UmaVideoMemory, kKzVariableGuid, 13, 32776, kKzInAdvanced),
    KZ_STORE(SystemAudioDevice, kKzVariableGuid, 4, 32836, kKzInAdvanced),
    KZ_STORE(SystemAudioInfo, kKzVariableGuid, 4, 32837, kKzInAdvanced),
    KZ_STORE(IncreaseIdleFanSpeed, kKzVariableGuid, 2, 32825, kKzInAdvanced),
    KZ_STORE(InternalUSBPortConfig, kKzVariableGuid, 1, 32854, kKzInAdvanced),
    KZ_STORE(InternalUSBImplement, kKzVariableGuid, 1, 32855, kKzInAdvanced),
    KZ_STORE(WirelessDevs, kKzVariableGuid, 2, 32775, kKzInAdvanced),
    KZ_STORE(WirelessDevsConfig, kKzVariableGuid, 32, 34569, kKzInAdvanced),
    KZ_STORE(MeOptions, kKzVariableGuid, 42, 32770, kKzInAdvanced),
    KZ_STORE(ChipsetAdvancedSetupoptions, kKzVariableGuid, 172, 32851, kKzInAdvanced),
    KZ_STORE(SoftwareGuardTech, kKzVariableGuid, 8, 32846, kKzInAdvanced | kKzInSecurity),
    KZ_STORE(KZ_UsbControlOptions, kKzVariableGuid, 1, 29, kKzInAdvanced),
    KZ_STORE(KZ_UsbTypeCController, kKzVariableGuid, 2, 43, kKzInAdvanced | kKzInMain),
    KZ_STORE(KZ_UsbTypeCCount, kKzVariableGuid, 1, 44, kKzInAdvanced | kKzInMain),
    KZ_STORE(KZ_TAGS, kKzVariableGuid, 324, 12, kKzInSecurity | kKzInMain),
    KZ_STORE(TpmPolicy, kKzVariableGuid, 1, 36, kKzInSecurity),
    KZ_STORE(PwDisplay, kKzVariableGuid, 2, 45, kKzInSecurity),
    KZ_STORE(KZ_Diskvault, kKzVariableGuid, 11, 25, kKzInSecurity),
    KZ_STORE(TheftRecoveryFlags, kKzFactoryInfoGuid, 33, 22, kKzInSecurity),
    KZ_STORE(TheftRecoveryUserDisable, kKzVariableGuid, 2, 23, kKzInSecurity),
    KZ_STORE(CasewardenInfo, kKzVariableGuid, 4, 32829, kKzInSecurity),
    KZ_STORE(MeoptionsFactoryConfigFlags, kKzFactoryVariableGuid, 1, 32880, kKzInSecurity),
    KZ_STORE(KZ_MbrSaveRestore, kKzVariableGuid, 2, 27, kKzInSecurity),
    KZ_STORE(KZ_GptSaveRestore, kKzVariableGuid, 2, 41, kKzInSecurity),
    KZ_STORE(KZ_BulwarkSetup, kKzVariableGuid, 6, 28, kKzInSecurity | kKzInMain),
    KZ_STORE(BulwarkGbeConfig, kKzVariableGuid, 1, 35, kKzInSecurity | kKzInMain),
    KZ_STORE(IntrusionDetectionConfiguration, kKzVariableGuid, 2, 38, kKzInSecurity | kKzInMain),
    KZ_STORE(BiosDataLock, kKzVariableGuid, 1, 40, kKzInSecurity | kKzInMain),
    KZ_STORE(BlockSidAuthSetup, kKzVariableGuid, 2, 49, kKzInSecurity),
    KZ_STORE(KzCpuFlags, kKzVariableGuid, 6, 13, kKzInMain),
    KZ_STORE(FactoryConfig, kKzFactoryVariableGuid, 500, 18, kKzInMain),
    KZ_STORE(BuildId, kKzFactoryVariableGuid, 112, 19, kKzInMain),
    KZ_STORE(KZ_MUD, kKzFactoryVariableGuid, 390, 7, kKzInMain),
    KZ_STORE(BiosRollback, kKzVariableGuid, 1, 37, kKzInMain),
    KZ_STORE(BiosMajorMinorVersion, kKzVariableGuid, 4, 39, kKzInMain),
    KZ_STORE(RestoreApplyDisplay, kKzVariableGuid, 4, 46, kKzInMain),
    KZ_STORE(MudAndSysIdsDisplay, kKzVariableGuid, 2, 47, kKzInMain),
    KZ_STORE(KzNetUpdateBiosViaNetwork, kKzVariableGuid, 1, 28672, kKzInMain),
    KZ_STORE(KzNetBiosUpdateForceCheckOnNextReboot, kKzVariableGuid, 1, 28673, kKzInMain),
    KZ_STORE(KzNetBiosUpdateServerBaseSourceType, kKzVariableGuid, 1, 28674, kKzInMain),
    KZ_STORE(KzNetBiosUpdateServerBaseUserDefinedUrl, kKzVariableGuid, 512, 28675, kKzInMain),
    KZ_STORE(KzNetBiosUpdateFrequencyType, kKzVariableGuid, 1, 28676, kKzInMain),
    KZ_STORE(KzNetBiosUpdateAutomaticSetting, kKzVariableGuid, 1, 28677, kKzInMain),
    KZ_STORE(KzNetworkTransferOptUseProxy, kKzVariableGuid, 1, 28928, kKzInMain),
    KZ_STORE(KzNetworkTransferOptDataTransferTimeout, kKzVariableGuid, 2, 28929, kKzInMain),
    KZ_STORE(KzNetworkTransferOptForceHttpNoCache, kKzVariableGuid, 1, 28930, kKzInMain),
    KZ_STORE(KzNetworkTransferOptDnsOptions, kKzVariableGuid, 1, 28931, kKzInMain),
    KZ_STORE(KzNetworkTransferOptIpConfigMethods, kKzVariableGuid, 1, 28932, kKzInMain),
    KZ_STORE(KzNetworkTransferOptProxyServer, kKzVariableGuid, 512, 28933, kKzInMain),
    KZ_STORE(KzNetworkTransferOptDns, kKzNetworkDnsGuid, 512, 28934, kKzInMain),
    KZ_STORE(KzNetworkTransferOptStaticIp, kKzVariableGuid, 512, 28935, kKzInMain),
    KZ_STORE(KzNetworkTransferOptStaticMask, kKzVariableGuid, 512, 28936, kKzInMain),
    KZ_STORE(KzNetworkTransferOptStaticGateway, kKzVariableGuid, 512, 28937, kKzInMain),
};
#undef KZ_STORE
// Worked out from the table, so it follows when rows are added or removed.
inline constexpr UINTN kKzVarStoreCount = sizeof(kKzVarStores) / sizeof(kKzVarStores[0]);

// ---- Insertion labels (start labels; each region ends with kKzLabelEnd unless noted) ---------

inline constexpr UINT16 kKzLabelEnd = 0xFFFF;
// Label numbers count within one form set only: 1 is also kKzLabelSecureEraseStart, in Security.
// Code that looks for a label must therefore name the form set as well as the number.
inline constexpr UINT16 kKzLabelAdvancedEntries = 1;   // Advanced, "Advanced"
// Shares its page with kKzLabelLegacyBootOrder. Both regions end with the same 0xFFFF label, so
// only the start numbers tell them apart and these must stay different.
inline constexpr UINT16 kKzLabelUefiBootOrder = 4;     // Advanced, "Boot Options"
inline constexpr UINT16 kKzLabelLegacyBootOrder = 3;   // Advanced, "Boot Options"
inline constexpr UINT16 kKzLabelBuiltInDevices = 63;   // Advanced, "Built-In Device Options"
inline constexpr UINT16 kKzLabelGraphics = 10;         // Advanced, "Graphics Configuration"
// Same number as kKzLabelGraphics, which causes no clash because that one is in the Advanced form
// set.
inline constexpr UINT16 kKzLabelDriveLockDrives = 10;  // Security, form 8 "Select a Drive"
inline constexpr UINT16 kKzLabelSecureEraseStart = 1;  // Security, form 10 "Select a Drive",
// Code that fills this region has to look for 2 as its end; a search for kKzLabelEnd, as used for
// the other regions, would not match this closing label.
inline constexpr UINT16 kKzLabelSecureEraseEnd = 2;    //   closed by label 2, not 0xFFFF

// ---- Question ids the driver's callbacks key on ----------------------------------------------

inline constexpr UINT16 kKzQidSystemDiagnostics = 4097;
// These numbers are a contract between the form sources and the driver: a question given another
// id in the form would no longer match the case meant for it. The browser calls back only for
// questions with the callback flag 0x04. FormSet::Action sets it by default, but CheckBox, OneOf,
// Numeric, String and Password default to 0 and must be given it.
inline constexpr UINT16 kKzQidUpdateBiosLocalMedia = 4098;
inline constexpr UINT16 kKzQidSaveCustomDefaultsYes = 4099;
inline constexpr UINT16 kKzQidApplyCustomDefaultsYes = 4100;
inline constexpr UINT16 kKzQidApplyFactoryDefaultsYes = 4101;
inline constexpr UINT16 kKzQidIgnoreChangesYes = 4102;
inline constexpr UINT16 kKzQidSaveChangesAndExit = 4103;
// The seven kKzQidMud ids run without a gap from 4104 to 4110, with kKzQidBackupToUsb directly
// after them, so another id for this group cannot be put at its end without renumbering.
inline constexpr UINT16 kKzQidMudFeatureByte = 4104;
inline constexpr UINT16 kKzQidMudBuildId = 4105;
inline constexpr UINT16 kKzQidMudSerialNumber = 4106;
inline constexpr UINT16 kKzQidMudSkuNumber = 4107;
inline constexpr UINT16 kKzQidMudProductFamily = 4108;
inline constexpr UINT16 kKzQidMudBoardCtNumber = 4109;
inline constexpr UINT16 kKzQidMudProductName = 4110;
inline constexpr UINT16 kKzQidBackupToUsb = 4111;
inline constexpr UINT16 kKzQidRestoreFromUsb = 4112;
// The ids fall into blocks that are easier to see in hex: 4097 to 4112 is 0x1001 to 0x1010, this
// one is 0x2000 and 12289 is 0x3001. The compiler checks for repeated ids within one form set.
inline constexpr UINT16 kKzQidAssetTrackingNumber = 8192;
inline constexpr UINT16 kKzQidOwnershipTag = 8197;
inline constexpr UINT16 kKzQidChangePowerOnPassword = 8212;
inline constexpr UINT16 kKzQidChangeAdminPassword = 8213;
inline constexpr UINT16 kKzQidTpmDevice = 8214;
inline constexpr UINT16 kKzQidTpmState = 8215;
inline constexpr UINT16 kKzQidClearTpm = 8216;
inline constexpr UINT16 kKzQidRestoreSecurityDefaults = 8220;
// Separate from 8220 just above, so a callback must handle the two ids as two different questions.
inline constexpr UINT16 kKzQidRestoreSecurityDefaultsYes = 8221;
inline constexpr UINT16 kKzQidBiosDataRecoveryPolicy = 8227;
inline constexpr UINT16 kKzQidNetworkControllerRestore = 8228;
inline constexpr UINT16 kKzQidBiosSettingsProtection = 8229;
inline constexpr UINT16 kKzQidCreateAdminPassword = 8231;
inline constexpr UINT16 kKzQidCreatePowerOnPassword = 8232;
inline constexpr UINT16 kKzQidOptionRomLaunchPolicy = 12289;
inline constexpr UINT16 kKzQidFastBoot = 12290;
inline constexpr UINT16 kKzQidTxt = 12305;
inline constexpr UINT16 kKzQidSgx = 12306;
inline constexpr UINT16 kKzQidMinimumBiosVersion = 12311;
inline constexpr UINT16 kKzQidUnlockMeYes = 12312;
// From here on the ids are above 32767. They fit UINT16 but would turn negative in a signed 16-bit
// variable.
inline constexpr UINT16 kKzQidCasewarden = 33035;
inline constexpr UINT16 kKzQidOptionRomManagement = 61441;

// ---- Strings ---------------------------------------------------------------------------------

inline constexpr UINT16 kKzStringCount = 972;    // one id space, 1 to 972
// HII sets string id 1 aside for the name of the package's language, so no prompt may use it.
inline constexpr UINT16 kKzStrLanguageName = 1;  // each package's own language name
// Empty() returns this id, and each node starts with it as prompt, help and second text. Any text
// given to this string would therefore appear wherever a form source left one of those unset, and
// on every blank line.
inline constexpr UINT16 kKzStrEmpty = 191;       // blank lines and empty prompts
// Filled through slot 84, directly before the slots of the language names.
inline constexpr UINT16 kKzStrSelectLanguage = 485;
// First of 14 consecutive ids, so the name for package i, counted from 0, is 486 + i, and the last
// is 486 + 13 = 499. Their slots run in step from 85 to 98, each being the id minus 401.
inline constexpr UINT16 kKzStrLanguageNames = 486;  // 486 to 499, package order

// Text fields that run-time code fills in: {slot, form set (null: none), string id}.
struct KzStringSlot {
  // Equal to the row's index in kKzStringSlots, from 0 to 109, so a row put in the middle would
  // shift every later one out of step.
  UINT32 Slot;
  // Null in one row only, slot 23, so code that reads this field must test it before using the
  // GUID.
  const EFI_GUID *FormSet;
  // Lies within the single id space, so it must be from 1 to kKzStringCount.
  UINT16 StringId;
};

// Short form for the many rows that belong to the Main form set; rows for other form sets, or for
// none, are written out in full.
#define KZ_M(s, id) \
  { s, &kKzFormSetMainGuid, id }
// Slots are in order but string ids are not, so an id cannot be worked out from a slot in general.
// Slots 52 to 67 take the odd ids 697 to 727 and slots 68 to 83 the even ids 696 to 726. The two
// halves of a pair are thus 16 slots apart: slot 52 is string 697 and slot 68 is string 696.
inline constexpr KzStringSlot kKzStringSlots[] = {
    {0, &kKzFormSetSecurityGuid, 920},
    KZ_M(1, 646),
    KZ_M(2, 693),
    KZ_M(3, 621),
    KZ_M(4, 647),
    KZ_M(5, 633),
    KZ_M(6, 631),
    KZ_M(7, 635),
    KZ_M(8, 648),
    KZ_M(9, 629),
    KZ_M(10, 649),
    KZ_M(11, 650),
    KZ_M(12, 651),
    KZ_M(13, 652),
    KZ_M(14, 645),
    KZ_M(15, 729),
    KZ_M(16, 730),
    KZ_M(17, 731),
    KZ_M(18, 732),
    KZ_M(19, 733),
    KZ_M(20, 623),
    KZ_M(21, 625),
    KZ_M(22, 627),
    {23, nullptr, 191},
    KZ_M(24, 653),
    KZ_M(25, 654),
    KZ_M(26, 655),
    KZ_M(27, 637),
    KZ_M(28, 657),
    KZ_M(29, 659),
    KZ_M(30, 660),
    KZ_M(31, 661),
    KZ_M(32, 662),
    KZ_M(33, 663),
    KZ_M(34, 754),
    KZ_M(35, 756),
    KZ_M(36, 751),
    KZ_M(37, 639),
    KZ_M(38, 691),
    KZ_M(39, 687),
    KZ_M(40, 689),
    KZ_M(41, 740),
    KZ_M(42, 741),
    KZ_M(43, 640),
    KZ_M(44, 641),
    KZ_M(45, 643),
    KZ_M(46, 644),
    KZ_M(47, 746),
    KZ_M(48, 747),
    KZ_M(49, 743),
    KZ_M(50, 744),
    KZ_M(51, 749),
    KZ_M(52, 697),
    KZ_M(53, 699),
    KZ_M(54, 701),
    KZ_M(55, 703),
    KZ_M(56, 705),
    KZ_M(57, 707),
    KZ_M(58, 709),
    KZ_M(59, 711),
    KZ_M(60, 713),
    KZ_M(61, 715),
    KZ_M(62, 717),
    KZ_M(63, 719),
    KZ_M(64, 721),
    KZ_M(65, 723),
    KZ_M(66, 725),
    KZ_M(67, 727),
    KZ_M(68, 696),
    KZ_M(69, 698),
    KZ_M(70, 700),
    KZ_M(71, 702),
    KZ_M(72, 704),
    KZ_M(73, 706),
    KZ_M(74, 708),
    KZ_M(75, 710),
    KZ_M(76, 712),
    KZ_M(77, 714),
    KZ_M(78, 716),
    KZ_M(79, 718),
    KZ_M(80, 720),
    KZ_M(81, 722),
    KZ_M(82, 724),
    KZ_M(83, 726),
    {84, &kKzFormSetAdvancedGuid, 485},
    {85, &kKzFormSetAdvancedGuid, 486},
    {86, &kKzFormSetAdvancedGuid, 487},
    {87, &kKzFormSetAdvancedGuid, 488},
    {88, &kKzFormSetAdvancedGuid, 489},
    {89, &kKzFormSetAdvancedGuid, 490},
    {90, &kKzFormSetAdvancedGuid, 491},
    {91, &kKzFormSetAdvancedGuid, 492},
    {92, &kKzFormSetAdvancedGuid, 493},
    {93, &kKzFormSetAdvancedGuid, 494},
    {94, &kKzFormSetAdvancedGuid, 495},
    {95, &kKzFormSetAdvancedGuid, 496},
    {96, &kKzFormSetAdvancedGuid, 497},
    {97, &kKzFormSetAdvancedGuid, 498},
    {98, &kKzFormSetAdvancedGuid, 499},
    KZ_M(99, 612),
    KZ_M(100, 613),
    KZ_M(101, 614),
    KZ_M(102, 615),
    KZ_M(103, 616),
    KZ_M(104, 617),
    {105, &kKzFormSetSecurityGuid, 869},
    KZ_M(106, 941),
    KZ_M(107, 776),
    KZ_M(108, 670),
    KZ_M(109, 672),
};
#undef KZ_M
inline constexpr UINTN kKzStringSlotCount = sizeof(kKzStringSlots) / sizeof(kKzStringSlots[0]);
// Stops the build when a row is added or dropped without changing this number; 110 rows are slots
// 0 to 109. It checks the count alone, so a repeated slot number or a wrong string id would still
// compile.
static_assert(kKzStringSlotCount == 110);
