// The volatile flag variables the pages' conditions read, and the End-of-DXE refresh.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/Variable.h"
#include "SetupDriver.h"

namespace {

constexpr UINTN kPlatformSupportSize = 39;
constexpr UINT32 kFlagAttributes = KZ_VAR_BS_RT;

struct ByteMap {
  UINT8 To;    // PlatformSupport byte
  UINT8 From;  // feature record byte
};

// Bytes 27 (SMM answer) and 32 (End of DXE only) are filled apart from this table.
constexpr ByteMap kPlatformSupportMap[] = {
    {0, 6},   {1, 7},   {7, 8},   {8, 0},   {9, 1},   {11, 2},  {12, 3},  {14, 4},  {15, 5},  {16, 9},
    {17, 10}, {18, 11}, {19, 12}, {20, 13}, {21, 14}, {22, 15}, {23, 16}, {24, 17}, {25, 18}, {26, 19},
    {28, 20}, {29, 21}, {30, 22}, {31, 23}, {33, 25}, {34, 26}, {35, 27}, {36, 29}, {37, 30}, {38, 31},
};

EFI_STATUS GetFeatureRecord(PlatformFeatureRecord *Record) {
  if (gSetup.PlatformFeature == nullptr) {
    LocateProtocol(&gSetup.PlatformFeature);
    if (gSetup.PlatformFeature == nullptr) return EFI_NOT_FOUND;
  }
  ZeroMem(Record, sizeof(*Record));
  return gSetup.PlatformFeature->GetFeatureRecord(Record);
}

VOID WriteZeroFlag(const CHAR16 *Name, UINTN Size) {
  UINT8 Zero[16] = {};
  gRT->SetVariable(Name, &gKzVariableGuid, kFlagAttributes, Size, Zero);
}

}  // namespace

// The clear-password jumper as the platform's SMM handler reports it; 0 when it cannot be asked.
UINT8 QueryPlatformSmm(UINT8 Query) {
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  if (EFI_ERROR(LocateProtocol(&Smm)) || Smm == nullptr) return 0;
  PoolPtr<KzPlatformQueryMessage> Msg(
      static_cast<KzPlatformQueryMessage *>(AllocateZeroPool(sizeof(KzPlatformQueryMessage))));
  if (!Msg) return 0;
  CopyGuid(&Msg->Header.HeaderGuid, &gKzPlatformQuerySmmGuid);
  Msg->Header.MessageLength = KZ_PLATFORM_QUERY_DATA_SIZE;
  Msg->Query = Query;
  Msg->Answer = 0;
  UINTN Size = KZ_PLATFORM_QUERY_MESSAGE_SIZE;
  if (EFI_ERROR(Smm->Communicate(Smm, Msg.get(), &Size))) return 0;
  return Msg->Answer;
}

VOID WriteFlagVariables() {
  UINT8 Support[kPlatformSupportSize] = {};
  PlatformFeatureRecord Record;
  if (!EFI_ERROR(GetFeatureRecord(&Record))) {
    for (const ByteMap &M : kPlatformSupportMap) Support[M.To] = Record.Bytes[M.From];
    Support[27] = QueryPlatformSmm(KZ_PLATFORM_QUERY_AT_LOAD);
  }
  gRT->SetVariable(u"PlatformSupport", &gKzVariableGuid, kFlagAttributes, sizeof(Support), Support);

  WriteZeroFlag(u"SetupMiscMemFlags", 5);

  UINT8 MemFlags[4] = {};
  PoolPtr<UINT8> Hdd;
  UINTN HddSize = 0;
  if (!EFI_ERROR(GetVariable2(u"HddOptions", &gKzVariableGuid, Hdd.outVoid(), &HddSize)) && HddSize >= 1 &&
      Hdd[0] == 2) {
    MemFlags[3] = 1;
  }
  gRT->SetVariable(u"SetupMemFlags", &gKzVariableGuid, kFlagAttributes, sizeof(MemFlags), MemFlags);

  UINT8 SecurityFlags[9] = {};
  KzManufacturingModeProtocol *Mfg = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Mfg)) && Mfg != nullptr) SecurityFlags[7] = Mfg->IsManufacturingMode() ? 1 : 0;
  gRT->SetVariable(u"SecurtiyMemFlags", &gKzVariableGuid, kFlagAttributes, sizeof(SecurityFlags), SecurityFlags);

  WriteZeroFlag(u"MudAndSysIdsDisplay", 2);
  WriteZeroFlag(u"RestoreApplyDisplay", 4);
  WriteZeroFlag(u"PwDisplay", 2);
}

VOID EFIAPI RefreshPlatformSupport(EFI_EVENT Event, VOID * /*Context*/) {
  // A variable of another size was not written by this driver: leave it alone rather than
  // write 39 bytes from a shorter read.
  UINT8 Support[kPlatformSupportSize];
  if (!EFI_ERROR(GetVariableFixed(u"PlatformSupport", &gKzVariableGuid, Support, sizeof(Support), nullptr))) {
    PlatformFeatureRecord Record;
    if (!EFI_ERROR(GetFeatureRecord(&Record))) {
      Support[32] = Record.Bytes[24];
      Support[37] = Record.Bytes[30];
      gRT->SetVariable(u"PlatformSupport", &gKzVariableGuid, kFlagAttributes, sizeof(Support), Support);
    }
  }
  gBS->CloseEvent(Event);
}
