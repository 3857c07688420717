/*
 * Provides platform answers, a form browser holding unsaved copies of stores, and a registry of
 * question handlers, each backed by its own process-wide object. Tests fill these objects, add the
 * services they need to a machine, and inspect the objects afterwards. The browser turns a store
 * into configuration text on retrieval and parses the same form back into the copy on a write. The
 * registry keeps handlers in the order they arrive and hands them out one per call.
 */
#include "SetupPlatformFake.h"

#include <algorithm>
#include <cstdio>

#include "Uefi/Hii.h"

namespace setuptest {

PlatformAnswers &Platform() {
  static PlatformAnswers p;
  return p;
}

// Shared by all tests in the process, like the other two accessors; changes persist until the
// object is reset.
BrowserCopies &Browser() {
  static BrowserCopies b;
  return b;
}

CallbackRegistry &Registry() {
  static CallbackRegistry r;
  return r;
}

// Returns the earliest handler registered under the id, or null when there is none.
KZ_SETUP_QUESTION_HANDLER CallbackRegistry::First(UINT64 id) const {
  for (auto &[i, h] : Registered)
    if (i == id) return h;
  return nullptr;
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
  // Counts both kinds of message, factory data and platform query, including calls that are then
  // made to fail.
  ++Platform().SmmCalls;
  auto *factory = static_cast<KzFactoryDataMessage *>(Buffer);
  if (factory->Header.HeaderGuid == gKzFactoryDataSmmGuid) {
    EXPECT_EQ(factory->Header.MessageLength, 24u);
    // The error must be in place before the call, because on a failing call Status is left
    // untouched.
    EXPECT_EQ(factory->Status, static_cast<UINT64>(EFI_INVALID_PARAMETER));
    if (Size) EXPECT_EQ(*Size, 48u);
    const auto *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(factory->Data));
    const size_t n = factory->Kind == KZ_FACTORY_DATA_STORE_FACTORY_CONFIG ? 500 : 112;
    // Copies the contents at the time of the call, so later changes to the sender's buffer do not
    // alter the record.
    Platform().FactoryMessages.push_back({factory->Kind, data ? Bytes(data, data + n) : Bytes{}});
    if (EFI_ERROR(Platform().FactoryCommunicate)) return Platform().FactoryCommunicate;
    factory->Status = Platform().FactoryAnswer;
    return EFI_SUCCESS;
  }
  auto *msg = static_cast<KzPlatformQueryMessage *>(Buffer);
  EXPECT_TRUE(msg->Header.HeaderGuid == gKzPlatformQuerySmmGuid);
  EXPECT_EQ(msg->Header.MessageLength, 2u);
  // The expected query is set by the test, so one fake serves different questions.
  EXPECT_EQ(msg->Query, Platform().ExpectedQuery);
  EXPECT_EQ(msg->Answer, 0);
  if (Size) EXPECT_GE(*Size, 26u);
  msg->Answer = Platform().JumperAnswer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, CHAR16 *Data, BOOLEAN Retrieve,
                                  const EFI_GUID *, const CHAR16 *Name) {
  // As OVMF's browser: a size query too needs a buffer.
  if (Size == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  if (Name == nullptr) {
    ADD_FAILURE() << "browser data asked without a store name";
    return EFI_INVALID_PARAMETER;
  }
  auto it = Browser().Pending.find(Name);
  if (it == Browser().Pending.end()) return EFI_NOT_FOUND;
  // A reference, so a write below changes the pending copy itself.
  Bytes &copy = it->second;
  if (Retrieve) {
    char width[20];
    // The width is in hex without a prefix: 16 bytes are written as 10.
    snprintf(width, sizeof width, "%zx", copy.size());
    const std::u16string body = u"OFFSET=0&WIDTH=" + std::u16string(width, width + strlen(width)) + u"&VALUE=" +
                                ValueHex(copy.data(), copy.size());
    // Size counts characters, terminator included. A copy holding 01 02 becomes
    // OFFSET=0&WIDTH=2&VALUE=0201, 27 characters, so 28 are needed; a smaller buffer gets that
    // number back and no text.
    if (*Size < body.size() + 1) {
      *Size = body.size() + 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(body.begin(), body.end(), Data);
    Data[body.size()] = 0;
    *Size = body.size() + 1;
    return EFI_SUCCESS;
  }
  // Counted before the text is checked, so a malformed write counts too, but one to an unknown
  // store does not.
  ++Browser().Writes;
  const std::u16string body(Data);
  const size_t v = body.find(u"VALUE=");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. A write therefore has to begin at offset 0.
  if (body.rfind(u"OFFSET=0&WIDTH=", 0) != 0 || v == body.npos) return EFI_INVALID_PARAMETER;
  const std::u16string digits = body.substr(v + 6);
  // The digits must cover the entire store; partial writes are refused before any byte changes.
  if (digits.size() != 2 * copy.size()) return EFI_INVALID_PARAMETER;
  auto nib = [](char16_t c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; };
  for (size_t i = 0; i < copy.size(); ++i) {
    // The value is written last byte first, so byte 0 comes from the final pair: 0201 restores 01
    // and then 02.
    const size_t at = digits.size() - 2 * (i + 1);
    copy[i] = static_cast<uint8_t>(nib(digits[at]) << 4 | nib(digits[at + 1]));
  }
  return EFI_SUCCESS;
}

// The same id may be registered repeatedly; each handler is kept, in order.
EFI_STATUS EFIAPI RegRegister(UINT64 Id, KZ_SETUP_QUESTION_HANDLER Handler) {
  Registry().Registered.push_back({Id, Handler});
  return EFI_SUCCESS;
}

// Hands out the handlers of one id in turn. With two registered, the first call returns the first
// with EFI_VOLUME_FULL, meaning more follow, the second returns the last with EFI_SUCCESS, and a
// third starts over.
EFI_STATUS EFIAPI RegNext(UINT64 Id, KZ_SETUP_QUESTION_HANDLER *Handler) {
  std::vector<KZ_SETUP_QUESTION_HANDLER> all;
  for (auto &[i, h] : Registry().Registered)
    if (i == Id) all.push_back(h);
  // The position is kept per id and by reference, so walks over different ids do not disturb each
  // other.
  size_t &c = Registry().Cursor[Id];
  if (c >= all.size()) {
    c = 0;
    // With no handler for the id, the output pointer is left unwritten.
    return EFI_NOT_FOUND;
  }
  *Handler = all[c++];
  if (c < all.size()) return EFI_VOLUME_FULL;
  c = 0;
  return EFI_SUCCESS;
}

}  // namespace

void ProvideFeature(kzhost::Machine &m) { m.ProvideService(KzPlatformFeatureProtocol{GetFeature}); }
void ProvideManufacturingMode(kzhost::Machine &m) { m.ProvideService(KzManufacturingModeProtocol{IsManufacturing}); }
void ProvideSmm(kzhost::Machine &m) { m.ProvideService(EFI_SMM_COMMUNICATION_PROTOCOL{Communicate}); }
// The first entry is null, so this browser can serve data but cannot show a form.
void ProvideBrowser(kzhost::Machine &m) { m.ProvideService(EFI_FORM_BROWSER2_PROTOCOL{nullptr, BrowserCallback}); }
void ProvideRegistry(kzhost::Machine &m) {
  // The middle entry is null; only registering and stepping through handlers work.
  m.ProvideService(KzSetupCallbackRegistryProtocol{RegRegister, nullptr, RegNext});
}

// Text such as GUID=, NAME= and a fixed PATH=, followed by the tail unchanged, so the tail must
// bring its own leading ampersand.
std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail) {
  return u"GUID=" + HexBytes(&g, 16) + u"&NAME=" + NameHex(name) + u"&PATH=0104140000" + std::u16string(tail);
}

}  // namespace setuptest
