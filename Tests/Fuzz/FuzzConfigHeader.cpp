// libFuzzer target: KzSetup's configuration-header parser and the configuration access that
// takes strings from the form browser (RouteConfig, ExtractConfig).
//
// Input: byte 0 picks the target (0 parser, 1 RouteConfig, 2 ExtractConfig), byte 1 the form
// set; the rest is the configuration string as UTF-16LE. The parser gets exactly that many
// characters with no terminator; the operations get a terminated copy, as the browser passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KzSetup/ConfigHeader.h"
#include "KzSetup/SetupDriver.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

using fakefw::AllocatePoolFake;
using fakefw::FreePoolFake;

struct Var {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};
std::map<std::u16string, Var> gVars;  // all under the GUID of the stores below
size_t gWrites;

std::u16string Key(const CHAR16 *Name, const EFI_GUID *Guid) {
  std::u16string k(reinterpret_cast<const char16_t *>(Guid), sizeof(EFI_GUID) / 2);
  return k + Name;
}

EFI_STATUS EFIAPI FakeGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                  VOID *Data) {
  auto it = gVars.find(Key(Name, Guid));
  if (it == gVars.end()) return EFI_NOT_FOUND;
  if (*DataSize < it->second.Data.size()) {
    *DataSize = it->second.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = it->second.Data.size();
  memcpy(Data, it->second.Data.data(), *DataSize);
  if (Attributes) *Attributes = it->second.Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                  const VOID *Data) {
  ++gWrites;
  auto &v = gVars[Key(Name, Guid)];
  v.Attributes = Attributes;
  v.Data.assign(static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + DataSize);
  return EFI_SUCCESS;
}

// A small, strict stand-in for the routing protocol's block conversion.
bool ReadHex(const CHAR16 *&p, UINTN &v) {
  v = 0;
  const CHAR16 *start = p;
  while ((*p >= u'0' && *p <= u'9') || (*p >= u'a' && *p <= u'f') || (*p >= u'A' && *p <= u'F')) {
    if (p - start >= 16) return false;
    v = v * 16 + (*p <= u'9' ? *p - u'0' : (*p | 0x20) - u'a' + 10);
    ++p;
  }
  return p != start;
}
bool Expect(const CHAR16 *&p, const char *lit) {
  for (; *lit; ++lit, ++p)
    if (*p != static_cast<CHAR16>(*lit)) return false;
  return true;
}

EFI_STATUS EFIAPI FakeConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Resp, UINT8 *Block,
                                    UINTN *BlockSize, const CHAR16 **Progress) {
  const CHAR16 *p = Resp;
  while (*p && !(p[0] == u'&' && p[1] == u'O')) ++p;  // skip the header
  UINTN last = 0;
  while (*p) {
    UINTN off, width;
    *Progress = p;
    if (!Expect(p, "&OFFSET=") || !ReadHex(p, off) || !Expect(p, "&WIDTH=") || !ReadHex(p, width) ||
        !Expect(p, "&VALUE=")) {
      return EFI_INVALID_PARAMETER;
    }
    if (width == 0 || off > *BlockSize || width > *BlockSize - off) return EFI_DEVICE_ERROR;
    std::vector<uint8_t> bytes;
    const CHAR16 *digits = p;
    while ((*p >= u'0' && *p <= u'9') || ((*p | 0x20) >= u'a' && (*p | 0x20) <= u'f')) ++p;
    size_t n = p - digits;
    if (n != 2 * width) return EFI_INVALID_PARAMETER;
    for (size_t i = 0; i < width; ++i) {  // value digits are the number, most significant first
      auto hv = [](CHAR16 c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; };
      size_t at = n - 2 * (i + 1);
      Block[off + i] = static_cast<uint8_t>(hv(digits[at]) << 4 | hv(digits[at + 1]));
    }
    last = off + width - 1;
  }
  *BlockSize = last;
  *Progress = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Request, const UINT8 *,
                                    UINTN, CHAR16 **Config, const CHAR16 **Progress) {
  size_t n = 0;
  while (Request[n]) ++n;
  AllocatePoolFake(EfiBootServicesData, (n + 1) * 2, reinterpret_cast<VOID **>(Config));
  memcpy(*Config, Request, (n + 1) * 2);
  *Progress = Request + n;
  return EFI_SUCCESS;
}

// No protocol is installed: the factory stores' SMM handler is missing, which RouteConfig answers.
EFI_STATUS EFIAPI FakeLocateProtocol(const EFI_GUID *, VOID *, VOID **Interface) {
  if (Interface) *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_BOOT_SERVICES gBootServices;
EFI_RUNTIME_SERVICES gRuntimeServices;
EFI_HII_CONFIG_ROUTING_PROTOCOL gRouting;
FormSetPrivate gRecords[KZ_FORM_SET_COUNT];

void ResetWorld() {
  gBootServices.AllocatePool = AllocatePoolFake;
  gBootServices.FreePool = FreePoolFake;
  gBootServices.LocateProtocol = FakeLocateProtocol;
  gRuntimeServices.GetVariable = FakeGetVariable;
  gRuntimeServices.SetVariable = FakeSetVariable;
  gBS = &gBootServices;
  gRT = &gRuntimeServices;
  gRouting.ConfigToBlock = FakeConfigToBlock;
  gRouting.BlockToConfig = FakeBlockToConfig;
  gSetup.HiiConfigRouting = &gRouting;
  for (UINTN i = 0; i < KZ_FORM_SET_COUNT; ++i) {
    gRecords[i].Signature = FORM_SET_PRIVATE_SIGNATURE;
    gRecords[i].ConfigAccess = {SetupExtractConfig, SetupRouteConfig, SetupCallback};
  }
  gSetup.FormSets = gRecords;
  gVars.clear();
  gVars[Key(u"PwDisplay", &gKzVariableGuid)] = {KZ_VAR_BS_RT, {0, 0}};
  gVars[Key(u"KZ_BootOptions", &gKzVariableGuid)] = {KZ_VAR_NV_BS_RT, {1, 0, 0, 0, 1, 1}};
  gVars[Key(u"FactoryConfigFlags", &gKzFactoryVariableGuid)] = {KZ_VAR_NV_BS_RT, std::vector<uint8_t>(24, 0)};
  gVars[Key(u"BuildId", &gKzFactoryVariableGuid)] = {KZ_VAR_NV_BS_RT, std::vector<uint8_t>(112, 0x20)};
  // No SetupMiscMemFlags: the settings are locked, so the password rules must never change.
  gVars[Key(u"KZ_SecurityOptions", &gKzVariableGuid)] = {KZ_VAR_NV_BS_RT, std::vector<uint8_t>(15, 0)};
  gWrites = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  ResetWorld();
  const uint8_t mode = Data[0] % 3;
  FormSetPrivate &rec = gRecords[Data[1] % KZ_FORM_SET_COUNT];
  size_t chars = (Size - 2) / 2;

  if (mode == 0) {
    // Exactly sized, unterminated: any read past Length is an ASan report.
    CHAR16 *exact = static_cast<CHAR16 *>(malloc(chars ? chars * 2 : 1));
    memcpy(exact, Data + 2, chars * 2);
    EFI_GUID g;
    CHAR16 name[KZ_CONFIG_NAME_MAX];
    EFI_STATUS s = ParseConfigHeader(exact, chars, &g, name, KZ_CONFIG_NAME_MAX);
    if (s == EFI_SUCCESS) {
      size_t n = 0;
      while (name[n]) ++n;
      if (n == 0 || n >= KZ_CONFIG_NAME_MAX || exact[37] != u'&' || chars <= 43) abort();
    }
    free(exact);
    return 0;
  }

  std::vector<CHAR16> text(chars + 1, 0);
  memcpy(text.data(), Data + 2, chars * 2);
  std::map<std::u16string, Var> before = gVars;
  const CHAR16 *progress = nullptr;
  if (mode == 1) {
    EFI_STATUS s = rec.ConfigAccess.RouteConfig(&rec.ConfigAccess, text.data(), &progress);
    // FactoryConfigFlags, BuildId and anything that failed must leave the store untouched.
    const Var &flags = gVars[Key(u"FactoryConfigFlags", &gKzFactoryVariableGuid)];
    if (flags.Data != before[Key(u"FactoryConfigFlags", &gKzFactoryVariableGuid)].Data) abort();
    if (gVars[Key(u"BuildId", &gKzFactoryVariableGuid)].Data != before[Key(u"BuildId", &gKzFactoryVariableGuid)].Data)
      abort();
    if (gVars[Key(u"KZ_SecurityOptions", &gKzVariableGuid)].Data !=
        before[Key(u"KZ_SecurityOptions", &gKzVariableGuid)].Data)
      abort();
    if (EFI_ERROR(s) && gWrites != 0) abort();
    for (auto &[k, v] : gVars)
      if (v.Attributes != before[k].Attributes || v.Data.size() != before[k].Data.size()) abort();
  } else {
    CHAR16 *results = nullptr;
    EFI_STATUS s = rec.ConfigAccess.ExtractConfig(&rec.ConfigAccess, text.data(), &progress, &results);
    if (!EFI_ERROR(s)) FreePoolFake(results);
    if (gWrites != 0) abort();
  }
  if (progress < text.data() || progress > text.data() + chars) abort();
  if (fakefw::LivePool() != 0) abort();  // every path frees what it took
  return 0;
}
