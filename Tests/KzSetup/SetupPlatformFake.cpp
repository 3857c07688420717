#include "SetupPlatformFake.h"

namespace setuptest {

PlatformAnswers &Platform() {
  static PlatformAnswers p;
  return p;
}

namespace {

EFI_STATUS EFIAPI GetFeature(PlatformFeatureRecord *Record) {
  if (Record == nullptr) {
    ADD_FAILURE() << "feature record pointer null";
    return EFI_INVALID_PARAMETER;
  }
  if (!Platform().Feature) return EFI_DEVICE_ERROR;
  memcpy(Record->Bytes, Platform().Feature->data(), 32);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsManufacturing() { return Platform().Manufacturing; }

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *Buffer, UINTN *Size) {
  ++Platform().SmmCalls;
  auto *factory = static_cast<KzFactoryDataMessage *>(Buffer);
  if (factory->Header.HeaderGuid == gKzFactoryDataSmmGuid) {
    EXPECT_EQ(factory->Header.MessageLength, 24u);
    EXPECT_EQ(factory->Status, static_cast<UINT64>(EFI_INVALID_PARAMETER));
    if (Size) EXPECT_EQ(*Size, 48u);
    const auto *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(factory->Data));
    const size_t n = factory->Kind == KZ_FACTORY_DATA_STORE_FACTORY_CONFIG ? 500 : 112;
    Platform().FactoryMessages.push_back({factory->Kind, data ? Bytes(data, data + n) : Bytes{}});
    if (EFI_ERROR(Platform().FactoryCommunicate)) return Platform().FactoryCommunicate;
    factory->Status = Platform().FactoryAnswer;
    return EFI_SUCCESS;
  }
  auto *msg = static_cast<KzPlatformQueryMessage *>(Buffer);
  EXPECT_TRUE(msg->Header.HeaderGuid == gKzPlatformQuerySmmGuid);
  EXPECT_EQ(msg->Header.MessageLength, 2u);
  EXPECT_EQ(msg->Query, Platform().ExpectedQuery);
  EXPECT_EQ(msg->Answer, 0);
  if (Size) EXPECT_GE(*Size, 26u);
  msg->Answer = Platform().JumperAnswer;
  return EFI_SUCCESS;
}

}  // namespace

void ProvideFeature(kzhost::Machine &m) { m.ProvideService(KzPlatformFeatureProtocol{GetFeature}); }
void ProvideManufacturingMode(kzhost::Machine &m) { m.ProvideService(KzManufacturingModeProtocol{IsManufacturing}); }
void ProvideSmm(kzhost::Machine &m) { m.ProvideService(EFI_SMM_COMMUNICATION_PROTOCOL{Communicate}); }

std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail) {
  return u"GUID=" + HexBytes(&g, 16) + u"&NAME=" + NameHex(name) + u"&PATH=0104140000" + std::u16string(tail);
}

}  // namespace setuptest
