// Setup's platform services for the emulated machine: the feature record, the manufacturing-mode
// answer and an SMM Communication stand-in whose handlers run here instead of in SMM, and which
// like them owns the factory stores.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "Kz/Platform.h"
#include "Kz/SetupServices.h"
#include "SetupServices.h"
#include "SysInfoServices.h"

namespace {

// q35 under QEMU: desktop (no batteries), no management engine or TPM, a Super I/O with COM1,
// optical-drive boot supported, no panel, no embedded LAN controller of the maker's kind.
constexpr UINT8 kFeatureRecord[KZ_PLATFORM_FEATURE_RECORD_SIZE] = {
    0, 0, 0, 0, 0, 0,  // R0..R5: read by other modules only
    0, 0,              // R6, R7: batteries
    0,                 // R8: management engine
    0,                 // R9: Super I/O rather than an embedded controller
    0,                 // R10: RAID-capable storage
    1, 0, 0, 0,        // R11..R14: serial ports A..D
    0, 0,              // R15, R16: parallel ports A, B
    0, 0,              // R17, R18: TPM
    0,                 // R19: second integrated NIC
    0, 0, 0, 0,        // R20..R23: R23 embedded LAN
    0,                 // R24: USB storage boot shown
    0, 0, 0,           // R25..R27: intrusion prevention and detection
    0,                 // R28
    0, 1, 0,           // R29..R31: R30 optical-drive boot, R31 panel
};

constexpr UINT8 kClearPasswordJumper = 0;  // not fitted
constexpr BOOLEAN kManufacturingMode = FALSE;

EFI_STATUS EFIAPI GetFeatureRecord(PlatformFeatureRecord *Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Record->Bytes, kFeatureRecord, sizeof(kFeatureRecord));
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsManufacturingMode() { return kManufacturingMode; }

constexpr UINTN kFactoryConfigSize = 500;
constexpr UINTN kBuildIdSize = 112;

// The factory data of the emulated machine: blank, as a board leaves the line before the
// factory writes its identity. Only this handler writes them; the Setup pages never create
// them, and FactoryConfigFlags is never written from the pages at all.
struct FactoryStore {
  const CHAR16 *Name;
  UINTN Size;
};
constexpr FactoryStore kFactoryStores[] = {
    {u"FactoryConfig", kFactoryConfigSize}, {u"BuildId", kBuildIdSize}, {u"KZ_MUD", 390}, {u"FactoryConfigFlags", 24},
    {u"MeoptionsFactoryConfigFlags", 1},
};
constexpr UINTN kFactoryStoreMax = kFactoryConfigSize;

// Absent is EFI_NOT_FOUND only: a store that cannot be read for another reason is left as it is.
VOID CreateMissingFactoryStores() {
  static const UINT8 kBlank[kFactoryStoreMax] = {};
  for (const FactoryStore &S : kFactoryStores) {
    UINTN Probe = 0;
    if (gRT->GetVariable(S.Name, &gKzFactoryVariableGuid, nullptr, &Probe, nullptr) != EFI_NOT_FOUND) continue;
    gRT->SetVariable(S.Name, &gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, S.Size, kBlank);
  }
}

EFI_STATUS HandleFactoryData(KzFactoryDataMessage *Msg) {
  const VOID *Data = reinterpret_cast<const VOID *>(static_cast<UINTN>(Msg->Data));
  switch (Msg->Kind) {
    case KZ_FACTORY_DATA_CHECK_FEATURE_BYTE:  // the emulated machine accepts every string
      Msg->Status = Data != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
      break;
    case KZ_FACTORY_DATA_STORE_FACTORY_CONFIG:
    case KZ_FACTORY_DATA_STORE_BUILD_ID:
      if (Data == nullptr) {
        Msg->Status = EFI_INVALID_PARAMETER;
        break;
      }
      if (Msg->Kind == KZ_FACTORY_DATA_STORE_FACTORY_CONFIG) {
        Msg->Status =
            gRT->SetVariable(u"FactoryConfig", &gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, kFactoryConfigSize, Data);
      } else {
        Msg->Status = gRT->SetVariable(u"BuildId", &gKzFactoryVariableGuid, KZ_VAR_NV_BS_RT, kBuildIdSize, Data);
      }
      break;
    default: Msg->Status = EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL * /*This*/, VOID *CommBuffer, UINTN *CommSize) {
  if (CommBuffer == nullptr) return EFI_INVALID_PARAMETER;
  if (CommSize != nullptr && *CommSize < sizeof(EFI_SMM_COMMUNICATE_HEADER)) return EFI_BAD_BUFFER_SIZE;
  auto *Header = static_cast<EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);
  UINTN Size = sizeof(EFI_SMM_COMMUNICATE_HEADER) + Header->MessageLength;
  if (Header->MessageLength > 0x10000 || (CommSize != nullptr && *CommSize < Size)) return EFI_BAD_BUFFER_SIZE;

  if (CompareGuid(&Header->HeaderGuid, &gKzPlatformQuerySmmGuid)) {
    if (Header->MessageLength < KZ_PLATFORM_QUERY_DATA_SIZE) return EFI_BAD_BUFFER_SIZE;
    auto *Msg = static_cast<KzPlatformQueryMessage *>(CommBuffer);
    // Both selectors in use ask about the clear-password jumper.
    Msg->Answer = (Msg->Query == 0 || Msg->Query == 1) ? kClearPasswordJumper : 0;
    return EFI_SUCCESS;
  }
  if (CompareGuid(&Header->HeaderGuid, &gKzFactoryDataSmmGuid)) {
    if (Header->MessageLength < sizeof(KzFactoryDataMessage) - sizeof(EFI_SMM_COMMUNICATE_HEADER)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return HandleFactoryData(static_cast<KzFactoryDataMessage *>(CommBuffer));
  }
  return EFI_NOT_FOUND;
}

constinit KzPlatformFeatureProtocol gFeature = {GetFeatureRecord};
constinit KzManufacturingModeProtocol gMfgMode = {IsManufacturingMode};
constinit EFI_SMM_COMMUNICATION_PROTOCOL gSmmCommunication = {Communicate};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolGuidOf<KzPlatformFeatureProtocol>::Value, &gFeature,
                                             &ProtocolGuidOf<KzManufacturingModeProtocol>::Value, &gMfgMode, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // A firmware with its own Setup services keeps them.
  KzSetupCallbackRegistryProtocol *Registry = nullptr;
  if (EFI_ERROR(LocateProtocol(&Registry))) {
    EFI_HANDLE ServicesHandle = nullptr;
    InstallSetupServices(&ServicesHandle);
  }
  KzSysInfoStringProtocol *SysInfo = nullptr;
  if (EFI_ERROR(LocateProtocol(&SysInfo))) {
    EFI_HANDLE SysInfoHandle = nullptr;
    InstallSysInfoStringService(&SysInfoHandle);
  }

  // A firmware with real SMM keeps its own; the stand-in only fills the gap.
  EFI_SMM_COMMUNICATION_PROTOCOL *Existing = nullptr;
  if (EFI_ERROR(LocateProtocol(&Existing))) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &ProtocolGuidOf<EFI_SMM_COMMUNICATION_PROTOCOL>::Value,
                                                    &gSmmCommunication, nullptr);
    if (EFI_ERROR(Status)) {
      gBS->UninstallMultipleProtocolInterfaces(Handle, &ProtocolGuidOf<KzPlatformFeatureProtocol>::Value, &gFeature,
                                               &ProtocolGuidOf<KzManufacturingModeProtocol>::Value, &gMfgMode, nullptr);
      return Status;
    }
    CreateMissingFactoryStores();
  }
  return Status;
}
