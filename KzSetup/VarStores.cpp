#include "VarStores.h"

#include "Kit/Memory.h"
#include "Kit/String.h"
#include "SetupInterfaces.h"

namespace {

// Bits by form-set table row: 0 UEFI Drivers, 1 Advanced, 2 Security, 3 Main.
constexpr UINT8 kAdvanced = 1u << 1;
constexpr UINT8 kSecurity = 1u << 2;
constexpr UINT8 kMain = 1u << 3;

constexpr const EFI_GUID *kKzVar = &gKzVariableGuid;
constexpr const EFI_GUID *kKzFactory = &gKzFactoryVariableGuid;
constexpr const EFI_GUID *kKzFactoryInfo = &gKzFactoryInfoGuid;
constexpr EFI_GUID kNetDnsGuid = {0x6718CECF, 0xD788, 0x11E3, {0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1}};
constexpr const EFI_GUID *kNetDns = &kNetDnsGuid;

constexpr SetupVarStore kStores[] = {
    {u"KZ_SetupLanguage", kKzVar, 2, kAdvanced},
    {u"LegacyPortOptions", kKzVar, 6, kAdvanced},
    {u"KZ_SecurityOptions", kKzVar, 15, kAdvanced | kSecurity},
    {u"KZ_BootOptions", kKzVar, 6, kAdvanced | kMain},
    {u"KZ_AudioAlert", kKzVar, 2, kAdvanced},
    {u"KZ_LegacyBootOrder", kKzVar, 104, kAdvanced},
    {u"KZ_UefiBootOrder", kKzVar, 104, kAdvanced},
    {u"KZ_DeviceOptions", kKzVar, 5, kAdvanced},
    {u"HddOptions", kKzVar, 2, kAdvanced},
    {u"PlatformSupport", kKzVar, 39, kAdvanced | kSecurity | kMain},
    {u"SetupMiscMemFlags", kKzVar, 5, kAdvanced | kSecurity | kMain},
    {u"SecurtiyMemFlags", kKzVar, 9, kAdvanced | kSecurity | kMain},
    {u"SetupMemFlags", kKzVar, 4, kAdvanced | kSecurity | kMain},
    {u"FactoryConfigFlags", kKzFactory, 24, kAdvanced | kSecurity | kMain},
    {u"UefiCAState", kKzVar, 1, kAdvanced},
    {u"DeviceGuardState", kKzVar, 1, kAdvanced},
    {u"UefiCaAllowDisable", kKzVar, 1, kAdvanced},
    {u"BiosPowerOn", kKzVar, 11, kAdvanced},
    {u"PlatformPortOptions", kKzVar, 6, kAdvanced},
    {u"PlatfromMiscDeviceConfigurations", kKzVar, 3, kAdvanced},
    {u"PlatfromMiscBuiltInDeviceOptions", kKzVar, 12, kAdvanced},
    {u"PlatfromMiscBootOptions", kKzVar, 4, kAdvanced},
    {u"KZ_GraphicsConfiguration", kKzVar, 2, kAdvanced},
    {u"AfterPowerLoss", kKzVar, 1, kAdvanced},
    {u"ConfigChangePrompt", kKzVar, 14, kAdvanced},
    {u"CpuPwrMgmt", kKzVar, 2, kAdvanced},
    {u"S5MaxPowerSavings", kKzVar, 1, kAdvanced},
    {u"DeepS3", kKzVar, 1, kAdvanced},
    {u"DeepS3Support", kKzVar, 1, kAdvanced},
    {u"SataPowerManagement", kKzVar, 1, kAdvanced},
    {u"PciePwrMgmt", kKzVar, 1, kAdvanced},
    {u"PwrOnFromKBPort", kKzVar, 1, kAdvanced},
    {u"UniqueSleepStateBlinkRatesOptions", kKzVar, 1, kAdvanced},
    {u"PromptRaidOROM", kKzVar, 1, kAdvanced},
    {u"IntelOptaneOptions", kKzVar, 4, kAdvanced},
    {u"IntelOptaneOptionsImplemented", kKzVar, 1, kAdvanced},
    {u"IntelTechnologiesOptions", kKzVar, 12, kAdvanced | kSecurity},
    {u"TpmOptions", kKzVar, 4, kAdvanced | kSecurity},
    {u"ExpansionSlotConfig", kKzVar, 6, kAdvanced},
    {u"ExpansionSlotInfo", kKzVar, 12, kAdvanced},
    {u"SerrDisableOptions", kKzVar, 2, kAdvanced},
    {u"PowerButtonOverrideConfig", kKzVar, 1, kAdvanced},
    {u"LockLegacyResources", kKzVar, 8, kAdvanced},
    {u"SataPortConfig", kKzVar, 6, kAdvanced},
    {u"SataPortImplemented", kKzVar, 7, kAdvanced},
    {u"ExUsbPortConfig2", kKzVar, 85, kAdvanced},
    {u"ExUsbPortImplementation2", kKzVar, 30, kAdvanced},
    {u"MediaCardReaderConfig", kKzVar, 2, kAdvanced},
    {u"MediaCardReaderImplemented", kKzVar, 1, kAdvanced},
    {u"IgdPolicy2Setup", kKzVar, 17, kAdvanced},
    {u"UmaVideoMemory", kKzVar, 13, kAdvanced},
    {u"SystemAudioDevice", kKzVar, 4, kAdvanced},
    {u"SystemAudioInfo", kKzVar, 4, kAdvanced},
    {u"IncreaseIdleFanSpeed", kKzVar, 2, kAdvanced},
    {u"InternalUSBPortConfig", kKzVar, 1, kAdvanced},
    {u"InternalUSBImplement", kKzVar, 1, kAdvanced},
    {u"WirelessDevs", kKzVar, 2, kAdvanced},
    {u"WirelessDevsConfig", kKzVar, 32, kAdvanced},
    {u"MeOptions", kKzVar, 42, kAdvanced},
    {u"ChipsetAdvancedSetupoptions", kKzVar, 172, kAdvanced},
    {u"SoftwareGuardTech", kKzVar, 8, kAdvanced | kSecurity},
    {u"KZ_UsbControlOptions", kKzVar, 1, kAdvanced},
    {u"KZ_UsbTypeCController", kKzVar, 2, kAdvanced | kMain},
    {u"KZ_UsbTypeCCount", kKzVar, 1, kAdvanced | kMain},
    {u"KZ_TAGS", kKzVar, 324, kSecurity},
    {u"TpmPolicy", kKzVar, 1, kSecurity},
    {u"PwDisplay", kKzVar, 2, kSecurity},
    {u"KZ_Diskvault", kKzVar, 11, kSecurity},
    {u"TheftRecoveryFlags", kKzFactoryInfo, 33, kSecurity},
    {u"TheftRecoveryUserDisable", kKzVar, 2, kSecurity},
    {u"CasewardenInfo", kKzVar, 4, kSecurity},
    {u"MeoptionsFactoryConfigFlags", kKzFactory, 1, kSecurity},
    {u"KZ_MbrSaveRestore", kKzVar, 2, kSecurity},
    {u"KZ_GptSaveRestore", kKzVar, 2, kSecurity},
    {u"KZ_BulwarkSetup", kKzVar, 6, kSecurity | kMain},
    {u"BulwarkGbeConfig", kKzVar, 1, kSecurity | kMain},
    {u"IntrusionDetectionConfiguration", kKzVar, 2, kSecurity | kMain},
    {u"BiosDataLock", kKzVar, 1, kSecurity | kMain},
    {u"BlockSidAuthSetup", kKzVar, 2, kSecurity},
    {u"KzCpuFlags", kKzVar, 6, kMain},
    {u"FactoryConfig", kKzFactory, 500, kMain},
    {u"BuildId", kKzFactory, 112, kMain},
    {u"KZ_MUD", kKzFactory, 390, kMain},
    {u"BiosRollback", kKzVar, 1, kMain},
    {u"BiosMajorMinorVersion", kKzVar, 4, kMain},
    {u"RestoreApplyDisplay", kKzVar, 4, kMain},
    {u"MudAndSysIdsDisplay", kKzVar, 2, kMain},
    {u"KzNetUpdateBiosViaNetwork", kKzVar, 1, kMain},
    {u"KzNetBiosUpdateForceCheckOnNextReboot", kKzVar, 1, kMain},
    {u"KzNetBiosUpdateServerBaseSourceType", kKzVar, 1, kMain},
    {u"KzNetBiosUpdateServerBaseUserDefinedUrl", kKzVar, 512, kMain},
    {u"KzNetBiosUpdateFrequencyType", kKzVar, 1, kMain},
    {u"KzNetBiosUpdateAutomaticSetting", kKzVar, 1, kMain},
    {u"KzNetworkTransferOptUseProxy", kKzVar, 1, kMain},
    {u"KzNetworkTransferOptDataTransferTimeout", kKzVar, 2, kMain},
    {u"KzNetworkTransferOptForceHttpNoCache", kKzVar, 1, kMain},
    {u"KzNetworkTransferOptDnsOptions", kKzVar, 1, kMain},
    {u"KzNetworkTransferOptIpConfigMethods", kKzVar, 1, kMain},
    {u"KzNetworkTransferOptProxyServer", kKzVar, 512, kMain},
    {u"KzNetworkTransferOptDns", kNetDns, 512, kMain},
    {u"KzNetworkTransferOptStaticIp", kKzVar, 512, kMain},
    {u"KzNetworkTransferOptStaticMask", kKzVar, 512, kMain},
    {u"KzNetworkTransferOptStaticGateway", kKzVar, 512, kMain},
};

}  // namespace

const SetupVarStore *FindSetupVarStore(const EFI_GUID *Guid, const CHAR16 *Name, UINTN FormSetIndex) {
  if (Guid == nullptr || Name == nullptr || FormSetIndex >= 8) return nullptr;
  for (const SetupVarStore &S : kStores) {
    if ((S.FormSets & (1u << FormSetIndex)) != 0 && CompareGuid(S.Guid, Guid) && StrCmp(S.Name, Name) == 0) {
      return &S;
    }
  }
  return nullptr;
}
