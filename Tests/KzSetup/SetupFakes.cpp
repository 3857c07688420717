/*
 * Answers the HII database, config routing, platform feature, manufacturing mode and SMM calls
 * with functions that keep their state in one shared SetupWorld. A test sets the answers there,
 * runs the module, then reads back what the module handed over. The Provide functions put these
 * answers into a machine, either by overwriting the entries of protocols it already has or by
 * adding new services. Bad arguments are mostly reported as test failures as well as returned as
 * errors, so a module that ignores the status is still caught.
 */
#include "SetupFakes.h"

namespace setuptest {

// One instance for the whole process, created on first use. It outlives each test, so its state
// carries over unless it is assigned afresh.
SetupWorld &World() {
  static SetupWorld w;
  return w;
}

namespace {

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                 EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
  if (List == nullptr || Handle == nullptr) {
    ADD_FAILURE() << "NewPackageList with a null argument";
    return EFI_INVALID_PARAMETER;
  }
  if (World().FailNewPackageList) return EFI_OUT_OF_RESOURCES;
  UINT32 len;
  // The total length follows the 16-byte GUID. Copying it out avoids relying on the alignment of
  // the caller's bytes.
  memcpy(&len, reinterpret_cast<const uint8_t *>(List) + 16, 4);
  auto *b = reinterpret_cast<const uint8_t *>(List);
  HiiList l;
  memcpy(&l.Guid, b, 16);
  // The whole list, header included, is copied, so the record does not depend on the caller's
  // buffer.
  l.Data.assign(b, b + len);
  l.Driver = Driver;
  // Handles are plain numbers counted up from 0x1000, not pointers to anything. A removed one is
  // not given out again, so a stale handle cannot match a newer list.
  uintptr_t h = World().NextHandle++;
  World().Lists[h] = l;
  *Handle = reinterpret_cast<EFI_HII_HANDLE>(h);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  return World().Lists.erase(reinterpret_cast<uintptr_t>(Handle)) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8 Type, const EFI_GUID *,
                                   UINTN *Length, EFI_HII_HANDLE *Handles) {
  // A null array is accepted only together with a length of 0, the usual way to ask for the size.
  if (Length == nullptr || (*Length != 0 && Handles == nullptr)) {
    ADD_FAILURE() << "ListPackageLists with bad arguments";
    return EFI_INVALID_PARAMETER;
  }
  EXPECT_EQ(Type, EFI_HII_PACKAGE_TYPE_ALL);
  size_t need = World().Lists.size() * sizeof(EFI_HII_HANDLE);
  // An empty database is reported as not found, even to a size query.
  if (need == 0) return EFI_NOT_FOUND;
  // Sizes are in bytes: with 8-byte handles, three lists need 24, and a caller offering 16 gets 24
  // back and no handles.
  if (*Length < need) {
    *Length = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  size_t i = 0;
  // The map is ordered by handle, so the lists come out in the order they were added.
  for (auto &[h, l] : World().Lists) Handles[i++] = reinterpret_cast<EFI_HII_HANDLE>(h);
  *Length = need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  auto it = World().Lists.find(reinterpret_cast<uintptr_t>(Handle));
  // An unknown handle fails the test here, whereas RemovePackageList merely returns not found.
  if (Size == nullptr || (*Size != 0 && Buffer == nullptr) || it == World().Lists.end()) {
    ADD_FAILURE() << "ExportPackageLists with bad arguments";
    return EFI_INVALID_PARAMETER;
  }
  if (*Size < it->second.Data.size()) {
    *Size = it->second.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, it->second.Data.data(), it->second.Data.size());
  *Size = it->second.Data.size();
  return EFI_SUCCESS;
}

// Setting bit 0x20 folds upper case to lower: F becomes f and yields 15. The terminator gives -1,
// which is what ends the digit loops below.
int HexDigit(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f') return (c | 0x20) - u'a' + 10;
  return -1;
}

// Reads hex digits and moves p past them, so 1F gives 31. Returns false when there is no digit,
// which tells a missing number from a zero.
bool ReadNumber(const CHAR16 *&p, size_t &v) {
  const CHAR16 *s = p;
  v = 0;
  while (HexDigit(*p) >= 0) v = v * 16 + HexDigit(*p++);
  return p != s;
}

// Moves p only when the literal matches, so a failed match leaves the position as it was.
bool Skip(const CHAR16 *&p, std::u16string_view lit) {
  if (std::u16string_view(p).substr(0, lit.size()) != lit) return false;
  p += lit.size();
  return true;
}

// OFFSET/WIDTH/VALUE elements after the header, VALUE as a little-endian number text.
EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Resp, UINT8 *Block,
                                UINTN *BlockSize, const CHAR16 **Progress) {
  std::u16string_view s(Resp);
  // Everything before the first element is the header and is skipped. With no element, p starts at
  // the terminator and the loop does not run.
  size_t at = s.find(u"&OFFSET=");
  const CHAR16 *p = at == s.npos ? Resp + s.size() : Resp + at;
  size_t last = 0;
  while (*p) {
    *Progress = p;
    // Progress already points at this element's ampersand, so an error below leaves it on the
    // element that failed.
    size_t off, width;
    if (!Skip(p, u"&OFFSET=") || !ReadNumber(p, off) || !Skip(p, u"&WIDTH=") || !ReadNumber(p, width) ||
        !Skip(p, u"&VALUE=")) {
      return EFI_INVALID_PARAMETER;
    }
    const CHAR16 *digits = p;
    while (HexDigit(*p) >= 0) ++p;
    size_t n = p - digits;
    // Two digits per byte are required, and the range must lie inside the block. BlockSize still
    // holds the caller's capacity here, as it is replaced only after the loop.
    if (n != 2 * width || off + width > *BlockSize) return EFI_DEVICE_ERROR;
    for (size_t i = 0; i < width; ++i) {
      // The text has its most significant byte first, so pairs are taken from the end. For 0102
      // with width 2, the first pass takes 02 for the lowest byte and the second takes 01.
      size_t d = n - 2 * (i + 1);
      Block[off + i] = static_cast<UINT8>(HexDigit(digits[d]) << 4 | HexDigit(digits[d + 1]));
    }
    // Overwritten by each element, so the last one in the text decides the reported position, not
    // the highest offset.
    last = off + width - 1;
  }
  *BlockSize = last;  // the last byte touched, as real routing reports it
  *Progress = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Request, const UINT8 *Block,
                                UINTN Size, CHAR16 **Config, const CHAR16 **Progress) {
  // Keeps the pointer itself, so its text is readable only while the caller's request exists.
  World().LastBlockToConfigRequest = Request;
  std::u16string out(Request);
  // The block is appended as one value in memory order, first byte first, unlike the order
  // ConfigToBlock reads.
  std::u16string tail = u"&VALUE=" + HexBytes(Block, Size);
  out += tail;
  // Config points into this string, which belongs to World() and is replaced by the next call.
  World().LastResults = out;
  *Config = World().LastResults.data();
  // Progress normally lands on the request's terminator, meaning all of it was used. A test can
  // set an earlier position to imitate a request that was only partly accepted.
  size_t len = std::u16string_view(Request).size();
  *Progress = Request + World().BlockToConfigProgressAt.value_or(len);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFeature(PlatformFeatureRecord *Record) {
  if (Record == nullptr) {
    ADD_FAILURE() << "feature record pointer null";
    return EFI_INVALID_PARAMETER;
  }
  // An unset record is a failing protocol, which differs from a record full of zeros.
  if (!World().Feature) return EFI_DEVICE_ERROR;
  memcpy(Record->Bytes, World().Feature->data(), 32);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsManufacturing() { return World().Manufacturing; }

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *Buffer, UINTN *Size) {
  ++World().SmmCalls;
  auto *factory = static_cast<KzFactoryDataMessage *>(Buffer);
  // Both message kinds begin with the same header, so its GUID can be read before the kind is
  // known.
  if (factory->Header.HeaderGuid == gKzFactoryDataSmmGuid) {
    EXPECT_EQ(factory->Header.MessageLength, 24u);
    // The sender must preset an error, so that a message nobody answers does not read as success.
    EXPECT_EQ(factory->Status, static_cast<UINT64>(EFI_INVALID_PARAMETER));
    // A 24-byte header plus the 24 bytes of message announced in it.
    if (Size) EXPECT_EQ(*Size, 48u);
    // The message carries the data's address as a 64-bit number, and the length is implied by the
    // kind: 500 bytes for the factory configuration, otherwise 112.
    const auto *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(factory->Data));
    const size_t n = factory->Kind == KZ_FACTORY_DATA_STORE_FACTORY_CONFIG ? 500 : 112;
    // Recorded before the failure check, so a test can see what was sent even when the call is
    // made to fail. A null address is stored as empty contents.
    World().FactoryMessages.push_back({factory->Kind, data ? Bytes(data, data + n) : Bytes{}});
    // There are two ways to fail: the call itself returns an error and Status stays as sent, or
    // the call succeeds and Status carries the handler's answer.
    if (EFI_ERROR(World().FactoryCommunicate)) return World().FactoryCommunicate;
    factory->Status = World().FactoryAnswer;
    return EFI_SUCCESS;
  }
  auto *msg = static_cast<KzPlatformQueryMessage *>(Buffer);
  EXPECT_TRUE(msg->Header.HeaderGuid == gKzPlatformQuerySmmGuid);
  EXPECT_EQ(msg->Header.MessageLength, 2u);
  EXPECT_EQ(msg->Query, 0);
  EXPECT_EQ(msg->Answer, 0);
  // The 24-byte header and the two bytes for query and answer; a larger buffer is accepted.
  if (Size) EXPECT_GE(*Size, 26u);
  msg->Answer = World().JumperAnswer;
  return EFI_SUCCESS;
}

}  // namespace

// The machine's own HII database and routing answer through the fakes above from now on (the
// tests inspect the lists and steer BlockToConfig); without them, the fakes are installed.
void ProvideHii(kzhost::Machine &m) {
  bool patched = false;
  for (EFI_HANDLE h : m.HandlesWith(ProtocolGuidOf<EFI_HII_DATABASE_PROTOCOL>::Value)) {
    // The entries are replaced inside the interface the machine already holds, so code that looks
    // it up, or did so earlier, reaches the fakes through the same pointer.
    auto *db = static_cast<EFI_HII_DATABASE_PROTOCOL *>(m.GetProtocol(h, ProtocolGuidOf<EFI_HII_DATABASE_PROTOCOL>::Value));
    db->NewPackageList = NewPackageList;
    db->RemovePackageList = RemovePackageList;
    db->ListPackageLists = ListPackageLists;
    db->ExportPackageLists = ExportPackageLists;
    patched = true;
  }
  for (EFI_HANDLE h : m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ROUTING_PROTOCOL>::Value)) {
    auto *r = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(
        m.GetProtocol(h, ProtocolGuidOf<EFI_HII_CONFIG_ROUTING_PROTOCOL>::Value));
    r->ConfigToBlock = ConfigToBlock;
    r->BlockToConfig = BlockToConfig;
  }
  // Only a database found above counts. Without one, both services are added, even if a routing
  // protocol was patched on the way.
  if (patched) return;
  // Value-initialised, so the entries not assigned below are null.
  EFI_HII_DATABASE_PROTOCOL db{};
  db.NewPackageList = NewPackageList;
  db.RemovePackageList = RemovePackageList;
  db.ListPackageLists = ListPackageLists;
  db.ExportPackageLists = ExportPackageLists;
  m.ProvideService(db);
  EFI_HII_CONFIG_ROUTING_PROTOCOL routing{};
  routing.ConfigToBlock = ConfigToBlock;
  routing.BlockToConfig = BlockToConfig;
  m.ProvideService(routing);
}
void ProvideFeature(kzhost::Machine &m) { m.ProvideService(KzPlatformFeatureProtocol{GetFeature}); }
void ProvideManufacturingMode(kzhost::Machine &m) { m.ProvideService(KzManufacturingModeProtocol{IsManufacturing}); }
void ProvideSmm(kzhost::Machine &m) { m.ProvideService(EFI_SMM_COMMUNICATION_PROTOCOL{Communicate}); }

// The GUID is written as its 16 bytes in memory order, and each name character as four digits, so
// AB becomes 00410042. The path is the same for every store.
std::u16string ConfigHeader(const EFI_GUID &g, std::u16string_view name, std::u16string_view tail) {
  return u"GUID=" + HexBytes(&g, 16) + u"&NAME=" + NameHex(name) + u"&PATH=0104140000" + std::u16string(tail);
}

}  // namespace setuptest
