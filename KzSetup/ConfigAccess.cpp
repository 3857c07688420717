// HII Configuration Access shared by the four form sets: the buffer stores between the browser
// and the variable services.
#include "ConfigHeader.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/SetupServices.h"
#include "SetupDriver.h"
#include "VarStores.h"

namespace {

// No configuration string of these stores comes near this; longer ones are refused unread.
constexpr UINTN kConfigStringMax = 0x10000;

struct ParsedTarget {
  EFI_GUID Guid;
  CHAR16 Name[KZ_CONFIG_NAME_MAX];
  UINTN Length;  // of the whole configuration string
};

UINTN FormSetIndex(const FormSetPrivate *P) { return static_cast<UINTN>(P - gSetup.FormSets); }

// Header of Config checked and matched against the stores form set P declares (GUID and name;
// PATH= is not examined): EFI_NOT_FOUND for any other variable, before anything else looks at it.
EFI_STATUS ParseTarget(const FormSetPrivate *P, const CHAR16 *Config, ParsedTarget *T) {
  T->Length = StrnLenS(Config, kConfigStringMax + 1);
  if (T->Length > kConfigStringMax) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = ParseConfigHeader(Config, T->Length, &T->Guid, T->Name, KZ_CONFIG_NAME_MAX);
  if (Status == EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;  // no store has so long a name
  if (EFI_ERROR(Status)) return Status;
  return FindSetupVarStore(&T->Guid, T->Name, FormSetIndex(P)) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

constexpr UINTN kTpmOptionsPushed = 4;

// One factory-data message to the SMM handler, which alone may write the factory stores; its
// Status is the answer. The message lives only for the call.
EFI_STATUS SendFactoryMessage(UINT64 Kind, const VOID *Data) {
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  KZ_TRY(LocateProtocol(&Smm));
  if (Smm == nullptr) return EFI_NOT_FOUND;
  PoolPtr<KzFactoryDataMessage> Msg(
      static_cast<KzFactoryDataMessage *>(AllocateZeroPool(sizeof(KzFactoryDataMessage))));
  if (!Msg) return EFI_OUT_OF_RESOURCES;
  CopyGuid(&Msg->Header.HeaderGuid, &gKzFactoryDataSmmGuid);
  Msg->Header.MessageLength = KZ_FACTORY_DATA_MESSAGE_LENGTH;
  Msg->Kind = Kind;
  Msg->Data = static_cast<UINT64>(reinterpret_cast<UINTN>(Data));
  Msg->Status = EFI_INVALID_PARAMETER;
  UINTN Size = sizeof(KzFactoryDataMessage);
  KZ_TRY(Smm->Communicate(Smm, Msg.get(), &Size));
  return static_cast<EFI_STATUS>(Msg->Status);
}

// Password changes wait for the form's data to be saved.
VOID SettlePendingPasswords() {
  if (PasswordChangePending()) SettlePasswords(TRUE);
}

}  // namespace

// FactoryConfig carries the TPM settings the Security pages show from TpmOptions: once the
// handler took it, the browser's copy of their first bytes follows the store.
EFI_STATUS WriteFactoryStore(const CHAR16 *Name, const UINT8 *Data) {
  if (StrCmp(Name, u"BuildId") == 0) return SendFactoryMessage(KZ_FACTORY_DATA_STORE_BUILD_ID, Data);
  KZ_TRY(SendFactoryMessage(KZ_FACTORY_DATA_STORE_FACTORY_CONFIG, Data));
  PoolPtr<UINT8> Tpm;
  UINTN Size = 0;
  if (!EFI_ERROR(GetVariable2(u"TpmOptions", &gKzVariableGuid, Tpm.outVoid(), &Size)) && Size >= kTpmOptionsPushed) {
    SetBrowserData(&gKzVariableGuid, u"TpmOptions", Tpm.get(), kTpmOptionsPushed);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetupExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                     const CHAR16 **Progress, CHAR16 **Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  if (Request == nullptr) return EFI_NOT_FOUND;
  *Progress = Request;
  FormSetPrivate *P = FormSetFromConfigAccess(This);
  if (P == nullptr || gSetup.HiiConfigRouting == nullptr) return EFI_INVALID_PARAMETER;

  ParsedTarget T;
  EFI_STATUS Status = ParseTarget(P, Request, &T);
  if (Status == EFI_NOT_FOUND) return Status;
  if (EFI_ERROR(Status)) return EFI_INVALID_PARAMETER;

  PoolPtr<UINT8> Buffer;
  UINTN Size = 0;
  KZ_TRY(GetVariable2(T.Name, &T.Guid, Buffer.outVoid(), &Size));

  Status =
      gSetup.HiiConfigRouting->BlockToConfig(gSetup.HiiConfigRouting, Request, Buffer.get(), Size, Results, Progress);
  if (!EFI_ERROR(Status) && StrStr(Request, u"OFFSET") == nullptr) *Progress = Request + T.Length;
  return Status;
}

EFI_STATUS EFIAPI SetupRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                   const CHAR16 **Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  FormSetPrivate *P = FormSetFromConfigAccess(This);
  if (P == nullptr || gSetup.HiiConfigRouting == nullptr) return EFI_INVALID_PARAMETER;

  ParsedTarget T;
  KZ_TRY(ParseTarget(P, Configuration, &T));
  if (StrCmp(T.Name, u"FactoryConfigFlags") == 0) return EFI_SUCCESS;

  PoolPtr<UINT8> Buffer;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  KZ_TRY(GetVariable3(T.Name, &T.Guid, Buffer.outVoid(), &Size, &Attributes));
  PoolPtr<UINT8> Old(static_cast<UINT8 *>(AllocateCopyPool(Size, Buffer.get())));

  // ConfigToBlock reports the last byte it touched in BlockSize; the store keeps its own size.
  UINTN BlockSize = Size;
  KZ_TRY(gSetup.HiiConfigRouting->ConfigToBlock(gSetup.HiiConfigRouting, Configuration, Buffer.get(), &BlockSize,
                                                Progress));

  const BOOLEAN Changed = !Old || CompareMem(Old.get(), Buffer.get(), Size) != 0;
  if (Changed && SettingsLocked() && ChangesGuardedBytes(&T.Guid, T.Name, Old.get(), Buffer.get(), Size)) {
    *Progress = Configuration;
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Changed) {
    if (StrCmp(T.Name, u"FactoryConfig") == 0 || StrCmp(T.Name, u"BuildId") == 0) {
      Status = WriteFactoryStore(T.Name, Buffer.get());
    } else {
      Status = gRT->SetVariable(T.Name, &T.Guid, Attributes, Size, Buffer.get());
    }
  }
  if (!EFI_ERROR(Status)) SettlePendingPasswords();
  return Status;
}

EFI_STATUS EFIAPI SetupCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (SettingsLocked() && IsGuardedQuestion(FormSetFromConfigAccess(This), QuestionId)) return EFI_ACCESS_DENIED;
  return DispatchQuestion(This, Action, QuestionId, Type, Value, ActionRequest);
}
