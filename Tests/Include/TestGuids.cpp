// Every GUID constant of Include/ against its text form. The rows marked true are the system's
// own fixed values; the rest come from the published UEFI, PI and EDK II documents or are
// this project's own choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AllHeaders.h"

namespace {

// Checks GUID constants against one table that pairs each with its written form and a flag. The
// first test prints the constant and compares it with the text, which ties the two columns
// together; the count and the uniqueness test then use just the flag and the text. Two more tests
// cover what the printed form can't show: the byte order in memory, and second names for constants
// already in the table. No test changes shared data, so their order is free, but unique texts
// prove unique constants only while the first test passes.
struct GuidRow {
  // Must have the exact form that Text() prints: 36 characters, upper-case hex digits, leading
  // zeros kept, dashes after 8, 12, 16 and 20 digits. The comparison is by character, so a
  // lower-case digit fails although the value is the same.
  const char *Text;
  // Held by value, so the row has its own copy; the source may be a plain constant or the Value
  // that ProtocolGuidOf gives for a protocol type.
  EFI_GUID Guid;
  // Plays no part in the comparison with Text; it feeds the count of fixed values, so changing it
  // on a row changes the sum that test checks.
  bool SystemFixed;
};

// A new constant needs a row here, as nothing gathers constants by itself. Row order has no
// meaning for the checks, but a failed uniqueness check names rows by zero-based index, with
// gEfiGlobalVariableGuid as row 0. A value may stand here once; a second name for it belongs in
// the alias test. A row marked true also raises the count of 92. Naming a constant that the
// headers lack stops the build rather than failing a test.
const GuidRow kRows[] = {
    {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", gEfiGlobalVariableGuid, true},
    {"DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D", ProtocolGuidOf<EFI_LEGACY_BIOS_PROTOCOL>::Value, true},
    {"70101EAF-0085-440C-B356-8EE36FEF24F0", ProtocolGuidOf<EFI_LEGACY_REGION2_PROTOCOL>::Value, true},
    {"D5937F45-40A6-4A0E-88E3-F6F2432283E6", gKzBootDescriptionProtocolGuid, true},
    {"D712FB9D-82CC-446A-82A7-0D88784F5D42", gKzNetworkBootPrepareProtocolGuid, true},
    {"BDFBC0DF-5A1E-4C5B-85E0-6AF41111753A", gKzMessageBoxProtocolGuid, true},
    {"73C12846-1516-4EF7-B003-E0693324902E", gKzPromptScopeProtocolGuid, true},
    {"1759F9A6-8B86-42FB-BCBF-EA9871BFAE49", gKzModeSelectProtocolGuid, true},
    {"EAF1359E-6C1E-4D1D-AA77-796DDC8827D9", gKzBootPathQueryProtocolGuid, true},
    {"B8C7206A-9ADC-4D4B-9B53-CCAF641A565D", gKzDialogProtocolGuid, true},
    {"FB3B9ECE-4ABA-4933-B49D-B4D67D892351", gKzVariableGuid, true},
    {"20AB3EB1-3C8F-4A4C-B87E-372426066D97", gKzFactoryVariableGuid, true},
    {"8C372886-D814-4E20-A7C9-88F1A76295FA", gKzFactoryInfoGuid, true},
    {"FAB7E9E1-39DD-4F2B-8408-E20E906CB6DE", gKzHddpVariableGuid, true},
    {"D9AAF1E5-CD14-4312-9CA4-85C30ADE43E8", gConsoleBackupVariableGuid, true},
    {"F0A30BC7-AF08-4556-99C4-001009C93A44", gSecureBootSetupGuid, true},
    {"118B3C6F-98D6-4D05-96B2-90E4CBB74034", gRestoreBootSettingsGuid, true},
    {"6718CECF-D788-11E3-A200-78E7D1AF36D1", gKzNetworkTransferOptDnsGuid, true},
    {"43B3C11F-2B67-4261-AE45-7B81D2310067", gFullBootMarkerGuid, true},
    {"1EB375B8-384D-4393-801B-A489FF92EC23", gSerialConsoleMarkerGuid, true},
    {"E54FA45C-3FE8-49C9-86C5-A86E689BC437", gKzBootMenuNotifyGuid, true},
    {"E03FCEC9-F871-4CAE-BBC3-346EE32079F0", gKzVolumeExclusionMarkerGuid, true},
    {"8108AC4E-9F11-4D59-850E-E21A522C59B2", gAutoOptionTagGuid, true},
    {"B3351379-4F3D-406E-924D-8E5B68673360", gKzPlatformTokenSpaceGuid, true},
    {"79B43D06-0C1B-4975-8719-E0F82CF1F2FF", gKzSetupAccessGrantedGuid, false},
    {"6C1290A9-C0A4-489C-B658-413DEE89E97A", gWatchdogStopTriggerGuid, false},
    {"F94A69F6-F2F8-42B3-B1E2-5C870A5BB8D5", gConsoleSetupTriggerGuid, false},
    {"DEC1D02F-E43E-4220-ADEC-D1BF527EC1A5", gConsoleModeEventGroupGuid, false},
    {"45DE9920-CD54-446A-A03C-22E6FBB451E4", gRemoteBootOptionsProtocolGuid, true},
    {"D25DC167-EB6A-432D-6591-BF8029B005BB", gAmtStateProtocolGuid, true},
    {"3C7BC880-41F8-4869-AEFC-870A3ED28299", gMeInterfaceProtocolGuid, true},
    {"6725E645-4A7F-9969-82EC-D18721DE5A57", gMePolicyProtocolGuid, true},
    {"3F12AB6B-B04D-4824-BFB6-3EE75D020B84", gMeBootPolicyBlockGuid, true},
    {"703EB2CD-5CA8-4233-9DA3-0D2D57E67334", gAmtPlatformDataHobGuid, true},
    {"992C52C8-BC01-4ECD-20BF-F957160E9EF7", gMePlatformInfoHobGuid, true},
    {"D79EC6E2-A8ED-4524-919B-C1F29888DF11", gMeFirmwareStatusHobGuid, false},
    {"2057679F-A8F0-4271-821D-D7CA90C6868B", gMebxSetupVariableGuid, false},
    {"5B4CB5FD-42F4-27A0-CCEB-D9A28E6B91FC", gUsbPortPolicyProtocolGuid, true},
    {"13CE2DB5-7821-43DB-A61C-7CA930DD1D63", gKzFileExplorerProtocolGuid, true},
    {"A930F125-C24E-4E80-AB2A-109C7F9C1953", gKzAdminAuthorizationProtocolGuid, true},
    {"009CEE77-47F5-17E7-567D-5DB9AB02F71C", gKzLanguageProtocolGuid, true},
    {"919383DE-EBAC-4924-0194-5259E00D657A", gMgmtAgentProtocolGuid, true},
    {"9D8243E8-8381-453D-ACEB-C350EE7757CA", gPowerOnMenuFileGuid, true},
    {"EB6B71C3-0659-4A8A-8AE1-DAD2F5192C62", gBootPickerFileGuid, true},
    {"D77C900D-A1C7-41C5-B989-0C3D37FCA432", gMgmtBootAgentFileGuid, true},
    {"25D826C7-2784-4437-BF5A-5F55F7A495EC", gKzSetupFileGuid, false},
    {"A0A3FEC9-FE9D-4CE7-8DB4-9C54F3F19E5A", gKzSetupStringsGuid, true},
    {"96D0626B-71D5-4001-AC71-E05B103BD45D", gKzSetupAppFileGuid, true},
    {"AF8898C9-9B92-4556-8318-E425C9DE0A65", gKzDiagnosticsFileGuid, true},
    {"C426C295-9829-441E-931E-9CE35E3F9FE6", gKzOptionRomManagementFileGuid, true},
    {"B1DAC9BD-132E-4F9F-B2CA-14FDC65BD661", gKzBiosUpdateFileGuid, true},
    {"C865FBE5-112C-AF43-9FAE-905C50EAB38D", gKzOptionRomFile0Guid, true},
    {"70727203-5519-480A-B20F-AC05D64491E6", gKzOptionRomFile1Guid, true},
    {"A1B8CF93-F8C0-440F-AF50-52EC4CF2A42E", gKzPlatformFeatureProtocolGuid, true},
    {"7EC26682-7FBC-4E1B-A2FD-8F9131AFE42E", gKzManufacturingModeProtocolGuid, true},
    {"FEFB7305-20A7-4780-8848-F8ACFEAEB72E", gKzPlatformQuerySmmGuid, true},
    {"1B1872A5-8765-4AFA-ADCB-8C9E648A2A12", gPlatformBootConfigProtocolGuid, true},
    {"C358B1F8-8A88-40B6-89BB-28ECD6EDDB24", gPlatformBootConfigTagGuid, true},
    {"D37AA5CA-8040-46CC-83AD-57988959CA6E", gBootDeviceFilterProtocolGuid, true},
    {"23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9", gKzUefiDriversFormSetGuid, true},
    {"61F90F18-922D-4F5A-BA21-5D11ED8DD1D5", gKzAdvancedFormSetGuid, true},
    {"D6E5D4DD-1537-4680-B804-676FB7E36DB5", gKzSecurityFormSetGuid, true},
    {"4D2B0B66-3C1E-4115-B810-30EF8669EB08", gKzMainFormSetGuid, true},
    {"940591D7-BF74-4A56-AFAC-F7A02BEAE023", gKzSetupFormSetClassGuid, true},
    {"E58809F8-FBC1-48E2-883A-A30FDC4B441E", gKzUefiDriversFormSetClassGuid, true},
    {"456D3AC5-CAF0-4E4A-A06C-9EBE60D3C5F1", gKzSetupFormSetProtocolGuid, true},
    {"BD5C43F3-7BEB-4764-855C-22A1D793ADEC", gKzSetupStringSlotProtocolGuid, true},
    {"769ECFD6-AA42-4DE4-841C-E774B79D55BD", gKzSysInfoTriggerProtocolGuid, true},
    {"EE63CE96-B809-41D5-AB97-FC978DA526F0", gKzSetupCallbackRegistryProtocolGuid, true},
    {"B62097BB-458D-48FE-B10E-1773B0435B52", gKzSetupDefaultsProtocolGuid, true},
    {"6CA54068-7482-4AD6-A457-542D327B4837", gKzSetupSaveProtocolGuid, true},
    {"4C55150B-5245-4F24-AE9E-9CEA0255F986", gKzSysInfoStringProtocolGuid, true},
    {"DC6FB3A7-45C9-6444-FCDE-379C56AD387B", gKzPasswordServiceProtocolGuid, true},
    {"6CFCB09A-A74D-4CC2-B580-50E5687988CF", gKzPopupDialogProtocolGuid, true},
    {"5CEE1652-7C4E-4A1D-8A77-8A77BF5F1D2E", gKzPasswordNotifyProtocolGuid, true},
    {"B4E3E727-A140-4F8E-BCD5-2D71D3DD5241", gKzAudioAlertProtocolGuid, true},
    {"3B46CDA7-0BD6-4323-A03B-BDF94A023F0A", gKzFactoryDataSmmGuid, true},
    {"86873C31-F144-411D-A088-F924A5E79EC8", gKzStartupMenuEntryF4Guid, true},
    {"5A6C75CC-8C60-4DEA-98DD-1547267072C0", gKzStartupMenuEntryF5Guid, true},
    {"0A1697A9-D934-48A9-9C4D-B5B4D6BF7E46", gKzStartupMenuEntryF6Guid, true},
    {"6EE4C1E2-B408-453D-9AFF-002EA12D9485", gKzStartupMenuEntryF7Guid, true},
    {"4C1309BB-6666-4D23-868C-2050E59DECEF", gKzStartupMenuEntryF8Guid, true},
    {"05AD34BA-6F02-4214-952E-4DA0398E2BB9", gEfiDxeServicesTableGuid, false},
    {"7739F24C-93D7-11D4-9A3A-0090273FC14D", gEfiHobListGuid, false},
    {"4C19049F-4137-4DD3-9C10-8B97A83FFDFA", gEfiMemoryTypeInformationGuid, true},
    {"11B34006-D85B-4D0A-A290-D5A571310EF7", ProtocolGuidOf<PCD_PROTOCOL>::Value, true},
    {"13A3F0F6-264A-3EF0-F2E0-DEC512342F34", ProtocolGuidOf<EFI_PCD_PROTOCOL>::Value, true},
    {"C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332", ProtocolGuidOf<EFI_SMM_COMMUNICATION_PROTOCOL>::Value, false},
    {"F6EE6DBB-D67F-4EA0-8B96-6A71B19D84AD", gEdkiiStatusCodeDataTypeVariableGuid, true},
    {"92D11080-496F-4D95-BE7E-037488382B0A", gEfiStatusCodeDataTypeStringGuid, false},
    {"335984BD-E805-409A-B8F8-D27ECE5FF7A6", gEfiStatusCodeSpecificDataGuid, false},
    {"D2B2B828-0826-48A7-B3DF-983C006024F0", ProtocolGuidOf<EFI_STATUS_CODE_PROTOCOL>::Value, true},
    {"964E5B21-6459-11D2-8E39-00A0C969723B", ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, false},
    {"CDEA2BD3-FC25-4C1C-B97C-B31186064990", ProtocolGuidOf<EFI_BOOT_LOGO_PROTOCOL>::Value, true},
    {"6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14", ProtocolGuidOf<EFI_COMPONENT_NAME2_PROTOCOL>::Value, false},
    {"E0C14753-F9BE-11D2-9A0C-0090273FC14D", gEfiPcAnsiGuid, true},
    {"DFA66065-B419-11D3-9A2D-0090273FC14D", gEfiVT100Guid, false},
    {"7BAEC70B-57E0-4C76-8E87-2F9E28088343", gEfiVT100PlusGuid, true},
    {"AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88", gEfiVTUTF8Guid, false},
    {"37499A9D-542F-4C89-A026-35DA142094E4", gEfiUartDevicePathGuid, false},
    {"D487DDB4-008B-11D9-AFDC-001083FFCA4D", gEfiSasDevicePathGuid, false},
    {"09576E91-6D3F-11D2-8E39-00A0C969723B", ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, false},
    {"5E948FE3-26D3-42B5-AF17-610287188DEC", gEfiDiskInfoIdeInterfaceGuid, true},
    {"9E498932-4ABC-45AF-A34D-0247787BE7C6", gEfiDiskInfoAhciInterfaceGuid, true},
    {"08F74BAA-EA36-41D9-9521-21A70F8780BC", gEfiDiskInfoScsiInterfaceGuid, true},
    {"3AB14680-5D3F-4A4D-BCDC-CC380018C7F7", gEfiDiskInfoNvmeInterfaceGuid, true},
    {"CB871572-C11A-47B5-B492-675EAFA77727", gEfiDiskInfoUsbInterfaceGuid, false},
    {"4B3029CC-6B98-47FB-BC96-76DCB80441F0", gEfiDiskInfoUfsInterfaceGuid, false},
    {"8DEEC992-D39C-4A5C-AB6B-986E14242B9D", gEfiDiskInfoSdMmcInterfaceGuid, false},
    {"D432A67F-14DC-484B-B3BB-3F0291849327", ProtocolGuidOf<EFI_DISK_INFO_PROTOCOL>::Value, false},
    {"CE345171-BA0B-11D2-8E4F-00A0C969723B", ProtocolGuidOf<EFI_DISK_IO_PROTOCOL>::Value, false},
    {"7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B", gEfiEventReadyToBootGuid, true},
    {"3A2A00AD-98B9-4CDF-A478-702777F1C10B", gEfiEventAfterReadyToBootGuid, false},
    {"27ABF055-B1B8-4C26-8048-748F37BAA2DF", gEfiEventExitBootServicesGuid, false},
    {"13FA7698-C831-49C7-87EA-8F43FCC25196", gEfiEventVirtualAddressChangeGuid, false},
    {"78BEE926-692F-48FD-9EDB-01422EF0D7AB", gEfiEventMemoryMapChangeGuid, false},
    {"2A571201-4966-47F6-8B86-F31E41F32F10", gEfiEventLegacyBootGuid, false},
    {"02CE967A-DD7E-4FFC-9EE7-810CF0470880", gEfiEndOfDxeEventGroupGuid, true},
    {"7081E22F-CAC6-4053-9468-675782CF88E5", gEfiEventDxeDispatchGuid, false},
    {"220E73B6-6BDB-4413-8405-B974B108619A", ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value, false},
    {"9042A9DE-23DC-4A38-96FB-7ADED080516A", ProtocolGuidOf<EFI_GRAPHICS_OUTPUT_PROTOCOL>::Value, false},
    {"6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC", gEfiHiiPackageListProtocolGuid, false},
    {"93039971-8545-4B04-B45E-32EB8326040E", gEfiHiiPlatformSetupFormsetGuid, false},
    {"F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3", gEfiHiiDriverHealthFormsetGuid, false},
    {"337F4407-5AEE-4B83-B2A7-4EADCA3088CD", gEfiHiiUserCredentialFormsetGuid, false},
    {"3BD2F4EC-E524-46E4-A9D8-510117425562", gEfiHiiStandardFormGuid, false},
    {"EF9FC172-A1B2-4693-B327-6D32FC416042", ProtocolGuidOf<EFI_HII_DATABASE_PROTOCOL>::Value, false},
    {"0FD96974-23AA-4CDC-B9CB-98D17750322A", ProtocolGuidOf<EFI_HII_STRING_PROTOCOL>::Value, false},
    {"587E72D7-CC50-4F79-8209-CA291FC1A10F", ProtocolGuidOf<EFI_HII_CONFIG_ROUTING_PROTOCOL>::Value, false},
    {"330D4706-F2A0-4E4F-A369-B66FA8D54385", ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value, true},
    {"B9D4C360-BCFB-4F9B-9298-53C136982258", ProtocolGuidOf<EFI_FORM_BROWSER2_PROTOCOL>::Value, false},
    {"0F0B1735-87A0-4193-B266-538C38AF48CE", gEfiIfrTianoGuid, false},
    {"31CA5D1A-D511-4931-B782-AE6B2B178CD7", gEfiIfrFrameworkGuid, false},
    {"56EC3091-954C-11D2-8E3F-00A0C969723B", ProtocolGuidOf<EFI_LOAD_FILE_PROTOCOL>::Value, false},
    {"4006C0C1-FCB3-403E-996D-4A6C8724E06D", ProtocolGuidOf<EFI_LOAD_FILE2_PROTOCOL>::Value, false},
    {"BC62157E-3E33-4FEC-9920-2D3B36D750DF", gEfiLoadedImageDevicePathProtocolGuid, false},
    {"5B1B31A1-9562-11D2-8E3F-00A0C969723B", ProtocolGuidOf<EFI_LOADED_IMAGE_PROTOCOL>::Value, false},
    {"4CF5B200-68B8-4CA5-9EEC-B23E3F50029A", ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, false},
    {"2F707EBB-4A1A-11D4-9A38-0090273FC14D", ProtocolGuidOf<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>::Value, true},
    {"09576E92-6D3F-11D2-8E39-00A0C969723B", gEfiFileInfoGuid, false},
    {"09576E93-6D3F-11D2-8E39-00A0C969723B", gEfiFileSystemInfoGuid, false},
    {"DB47D7D3-FE81-11D3-9A35-0090273FC14D", gEfiFileSystemVolumeLabelInfoIdGuid, false},
    {"964E5B22-6459-11D2-8E39-00A0C969723B", ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value, false},
    {"387477C1-69C7-11D2-8E39-00A0C969723B", ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>::Value, false},
    {"DD9E7534-7762-4698-8C14-F58517A625AA", ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value, false},
    {"387477C2-69C7-11D2-8E39-00A0C969723B", ProtocolGuidOf<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>::Value, false},
    {"EB9D2D31-2D88-11D3-9A16-0090273FC14D", gEfiSmbiosTableGuid, false},
    {"F2FD1544-9794-4A2C-992E-E5BBCF20E394", gEfiSmbios3TableGuid, false},
    {"03583FF6-CB36-4940-947E-B9B39F4AFAF7", ProtocolGuidOf<EFI_SMBIOS_PROTOCOL>::Value, false},
    {"C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78", ProtocolGuidOf<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>::Value, true},
    {"2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75", ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, false},
};

// Prints the fields as numbers, so the result doesn't depend on how they lie in memory. Data1
// gives 8 digits, Data2 and Data3 give 4 each; the eight bytes of Data4 follow in array order, two
// before the last dash and six after it. For gEfiGlobalVariableGuid, Data4 is AA 0D 00 E0 98 03 2B
// 8C and comes out as AA0D-00E098032B8C.
std::string Text(const EFI_GUID &g) {
  // 32 digits and 4 dashes make 36 characters, 37 with the terminator, so 40 leaves room.
  char buf[40];
  // The zero-padded widths matter: a Data1 of 0x9CEE77 must print as 009CEE77 and a byte 0x0D as
  // 0D, or the text would be shorter than the table's. Upper-case X matches the table's digits.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Neither column is derived from the other, so a mismatch can lie in either; the failure prints
// both texts, which shows the field that differs.
TEST(IncludeGuids, ConstantsMatchTheirTextForm) {
  // The std::string on the left makes this compare characters with r.Text, not pointers. EXPECT_EQ
  // doesn't stop the loop, so one run reports each row that differs.
  for (const GuidRow &r : kRows) EXPECT_EQ(Text(r.Guid), r.Text);
}

// Every fixed GUID of the system (92 distinct values) has a constant.
TEST(IncludeGuids, EverySystemGuidIsDeclared) {
  size_t fixedCount = 0;
  // The bool adds 1 for true and 0 for false.
  for (const GuidRow &r : kRows) fixedCount += r.SystemFixed;
  // The sum counts rows; that they hold 92 different values follows only together with the
  // uniqueness test. Adding, removing or re-marking a fixed row means changing this number too.
  EXPECT_EQ(fixedCount, 92u);
}

// Compares each pair once, as j starts after i: three rows would give 0-1, 0-2 and 1-2. The left
// text is wrapped in std::string because two const char pointers would be compared by address, and
// equal texts at different addresses would then pass. Near matches are legitimate: the device
// path, file info and file system info GUIDs start with 09576E91, 09576E92 and 09576E93 and are
// the same after that.
TEST(IncludeGuids, NoTwoConstantsShareAValueUnlessAliased) {
  // Aliases by design: the applications' file GUIDs double as package-list GUIDs.
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
    for (size_t j = i + 1; j < sizeof kRows / sizeof kRows[0]; ++j)
      EXPECT_NE(std::string(kRows[i].Text), kRows[j].Text) << "row " << i << " and " << j;
}

TEST(IncludeGuids, InMemoryLayoutIsLittleEndianFields) {
  // The first three fields are numbers stored low byte first: 8BE4DF61 becomes 61 DF E4 8B, 93CA
  // becomes CA 93 and 11D2 becomes D2 11. Data4 is a byte array and keeps its written order, AA 0D
  // up to 8C. The text test can't see this, as it reads the fields as numbers.
  const UINT8 expected[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                              0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
  // The 16 bytes are 4 + 2 + 2 + 8, so a match also shows that no padding lies between the fields.
  // One constant is enough, since the layout belongs to EFI_GUID and not to the value.
  EXPECT_EQ(0, std::memcmp(&gEfiGlobalVariableGuid, expected, 16));
}

// The names on the left have no row in the table, because a second row with the same text would
// fail the uniqueness test. Their values are covered through the names on the right, which do have
// rows: gStartupMenuStringsGuid must equal gPowerOnMenuFileGuid, whose row starts with 9D8243E8.
// If one of these file GUIDs changes, its second name has to follow.
TEST(IncludeGuids, AliasesAreTheModuleGuids) {
  // EXPECT_TRUE reports just that the two differ, not their values; the table row of the
  // right-hand name gives the expected one.
  EXPECT_TRUE(gStartupMenuStringsGuid == gPowerOnMenuFileGuid);
  EXPECT_TRUE(gBootPickerPackageListGuid == gBootPickerFileGuid);
  EXPECT_TRUE(gMgmtAgentStringsGuid == gMgmtBootAgentFileGuid);
}

}  // namespace
