// Runtime services: the variable store with its attribute rules and fault injection, time,
// reset, and the unmodelled slots.
#include <cstring>
#include <ctime>
#include <fstream>

#include "Internal.h"

namespace kzhost {

// GUIDs compare as raw bytes, so the order is not their numeric one; all that matters is that it
// is total and stable. It is also the order in which GetNextVariableName walks the store, since
// that steps through the map.
bool VariableKey::operator<(const VariableKey &o) const {
  int c = memcmp(&Guid, &o.Guid, sizeof Guid);
  if (c != 0) return c < 0;
  return Name < o.Name;
}

namespace {

// The service signatures have no context argument, so each service that needs state finds its
// machine here, and the same functions serve whichever machine is current.
Machine &M() { return Machine::Current(); }
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// UsedBytes and ApplyWrite must charge alike, because ApplyWrite subtracts a variable's old cost
// from the UsedBytes total. BootOrder with two entries costs 60 + (9 + 1) * 2 + 4 = 84 bytes.
constexpr size_t kHeaderBytes = 60;  // what a real store spends per variable, roughly

std::u16string NameOf(const CHAR16 *n) {
  std::u16string s;
  for (; *n; ++n) s.push_back(*n);
  return s;
}

}  // namespace

// Goes straight to the map: no log entry, no injected fault, no attribute rule and no storage
// limit. Writes does not count it, and empty data stores an empty variable where SetVariable would
// delete.
void VariableStore::Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const Bytes &data) {
  vars_[{guid, std::u16string(name)}] = {attributes, data};
}
std::optional<Bytes> VariableStore::Get(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = vars_.find({guid, std::u16string(name)});
  if (it == vars_.end()) return std::nullopt;
  return it->second.Data;
}
std::optional<UINT32> VariableStore::Attributes(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = vars_.find({guid, std::u16string(name)});
  if (it == vars_.end()) return std::nullopt;
  return it->second.Attributes;
}
void VariableStore::Remove(std::u16string_view name, const EFI_GUID &guid) {
  vars_.erase({guid, std::u16string(name)});
}

// Counts attempts, not successes: SetVariable logs a write before its outcome is known, so failed
// and cut writes are included. Calls it refuses earlier, on their parameters, are not.
size_t VariableStore::Writes(std::u16string_view name, const EFI_GUID &guid) const {
  size_t n = 0;
  for (auto &w : log_)
    if (w.Key.Guid == guid && w.Key.Name == name) ++n;
  return n;
}

// n counts from 1 at the next write and is turned into an absolute log position here. With 5
// writes logged, n = 2 hits the 7th, whichever variable that addresses.
void VariableStore::FailWrite(size_t n, EFI_STATUS status) {
  injections_.push_back({log_.size() + n, Injection::Fail, status});
}
// The status of 0 in a cut is not used: SetVariable works out the result of a cut write itself.
void VariableStore::CutPowerBeforeWrite(size_t n) { injections_.push_back({log_.size() + n, Injection::CutBefore, 0}); }
void VariableStore::CutPowerAfterWrite(size_t n) { injections_.push_back({log_.size() + n, Injection::CutAfter, 0}); }
// Unlike a write fault this goes by variable, not by count: every GetVariable of the key returns
// the status until ClearFaults. Get and GetNextVariableName do not look at it.
void VariableStore::FailRead(std::u16string_view name, const EFI_GUID &guid, EFI_STATUS status) {
  readFaults_[{guid, std::u16string(name)}] = status;
}
// The log stays, so positions for faults injected later go on from its present length.
void VariableStore::ClearFaults() {
  injections_.clear();
  readFaults_.clear();
}

uint64_t VariableStore::UsedBytes() const {
  uint64_t n = 0;
  for (auto &[k, v] : vars_)
    if (v.Attributes & EFI_VARIABLE_NON_VOLATILE) n += kHeaderBytes + (k.Name.size() + 1) * 2 + v.Data.size();
  return n;
}

// The iterator has to come from erase, as the erased one is no longer valid.
void VariableStore::DropVolatile() {
  for (auto it = vars_.begin(); it != vars_.end();)
    it = (it->second.Attributes & EFI_VARIABLE_NON_VOLATILE) ? std::next(it) : vars_.erase(it);
}

// Layout: an 8-byte tag, the record count, then for each non-volatile variable its GUID,
// attributes, name length in characters, name without NUL, data length and data. Integers go out
// in the host's byte order. LoadFromFile must read exactly this order.
bool VariableStore::SaveToFile(const std::string &path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
  f.write("KZVARS1\n", 8);
  uint32_t count = 0;
  // The count precedes the records, so it takes a pass of its own, and its filter must match the
  // one in the loop below or the reader loses its place.
  for (auto &[k, v] : vars_) count += (v.Attributes & EFI_VARIABLE_NON_VOLATILE) ? 1 : 0;
  u32(count);
  for (auto &[k, v] : vars_) {
    if (!(v.Attributes & EFI_VARIABLE_NON_VOLATILE)) continue;
    f.write(reinterpret_cast<const char *>(&k.Guid), 16);
    u32(v.Attributes);
    u32(uint32_t(k.Name.size()));
    f.write(reinterpret_cast<const char *>(k.Name.data()), std::streamsize(k.Name.size() * 2));
    u32(uint32_t(v.Data.size()));
    f.write(reinterpret_cast<const char *>(v.Data.data()), std::streamsize(v.Data.size()));
  }
  return bool(f);
}

// Everything is read into a separate map first, so any failure returns false with the store
// unchanged. On success the file replaces the non-volatile variables and the volatile ones stay.
bool VariableStore::LoadFromFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  char magic[8];
  f.read(magic, 8);
  if (!f || memcmp(magic, "KZVARS1\n", 8) != 0) return false;
  // Once the stream has failed, v stays 0, so later lengths come out as 0 and the loop stops at
  // its next test of f.
  auto u32 = [&]() {
    uint32_t v = 0;
    f.read(reinterpret_cast<char *>(&v), 4);
    return v;
  };
  std::map<VariableKey, Var> loaded;
  uint32_t count = u32();
  for (uint32_t i = 0; i < count && f; ++i) {
    VariableKey k;
    f.read(reinterpret_cast<char *>(&k.Guid), 16);
    Var v;
    v.Attributes = u32();
    uint32_t nl = u32();
    // Both lengths are bounded before the resize, so a damaged file cannot ask for a huge
    // allocation.
    if (nl > 4096) return false;
    k.Name.resize(nl);
    f.read(reinterpret_cast<char *>(k.Name.data()), std::streamsize(nl * 2));
    uint32_t dl = u32();
    if (dl > (1u << 24)) return false;
    v.Data.resize(dl);
    f.read(reinterpret_cast<char *>(v.Data.data()), dl);
    loaded[k] = std::move(v);
  }
  // Catches a file that ends inside a record, before the store is touched.
  if (!f) return false;
  for (auto it = vars_.begin(); it != vars_.end();)
    it = (it->second.Attributes & EFI_VARIABLE_NON_VOLATILE) ? vars_.erase(it) : std::next(it);
  // insert does not overwrite, so a key that a volatile variable still holds keeps that variable.
  vars_.insert(loaded.begin(), loaded.end());
  return true;
}

namespace {

// The usual two-step read works: a call with *size 0 and no buffer gets EFI_BUFFER_TOO_SMALL and
// the needed size, and a second call gets the data. Reads that hit a fault or find nothing are
// counted too; null arguments are not.
EFI_STATUS EFIAPI GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attrs, UINTN *size, VOID *data) {
  if (!name || !guid || !size) return EFI_INVALID_PARAMETER;
  auto &store = M().Variables();
  ++Internals::Reads(store);
  auto &vars = Internals::Vars(store);
  VariableKey key{*guid, NameOf(name)};
  auto fault = Internals::ReadFaults(store).find(key);
  // Checked before the lookup, so a fault also applies to a variable that does not exist.
  if (fault != Internals::ReadFaults(store).end()) return fault->second;
  auto it = vars.find(key);
  if (!name[0] || it == vars.end()) return EFI_NOT_FOUND;
  const auto &v = it->second;
  if (*size < v.Data.size()) {
    // Poison what the caller offered: a caller that goes on as if the read worked sees garbage.
    if (data && *size) memset(data, VariableStore::PoisonByte, *size);
    *size = v.Data.size();
    // Attributes are reported here as well as on success, so a size probe already learns them.
    if (attrs) *attrs = v.Attributes;
    ++Internals::TooSmall(store);
    return EFI_BUFFER_TOO_SMALL;
  }
  // Reached only when the stated size is enough; a null buffer is then accepted just for an empty
  // variable.
  if (!data && !v.Data.empty()) return EFI_INVALID_PARAMETER;
  if (!v.Data.empty()) memcpy(data, v.Data.data(), v.Data.size());
  *size = v.Data.size();
  if (attrs) *attrs = v.Attributes;
  return EFI_SUCCESS;
}

// An empty name starts the walk; otherwise the name and GUID passed in are the position, and the
// next key in map order is returned. No state is kept between calls.
EFI_STATUS EFIAPI GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid) {
  if (!size || !name || !guid) return EFI_INVALID_PARAMETER;
  size_t chars = *size / 2, len = 0;
  while (len < chars && name[len]) ++len;
  if (len == chars) return EFI_INVALID_PARAMETER;  // not terminated within the buffer
  auto &vars = Internals::Vars(M().Variables());
  auto it = vars.begin();
  if (len) {
    it = vars.find({*guid, std::u16string(name, len)});
    // The position must still exist: a caller that deletes the variable it was just given and goes
    // on from it ends up here.
    if (it == vars.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == vars.end()) return EFI_NOT_FOUND;
  UINTN need = (it->first.Name.size() + 1) * 2;
  // Name and GUID are left as they were, so the caller can repeat the call from the same position
  // with a larger buffer.
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(name, it->first.Name.c_str(), need);
  *guid = it->first.Guid;
  *size = need;
  return EFI_SUCCESS;
}

// Decides what a write does to the map once SetVariable has logged it and found no fault in its
// way. Every error return comes before the map is changed, so a failed write leaves the old value
// whole.
EFI_STATUS ApplyWrite(VariableStore &store, const VariableKey &key, UINT32 attrs, const Bytes &data) {
  auto &vars = Internals::Vars(store);
  auto it = vars.find(key);
  bool append = attrs & EFI_VARIABLE_APPEND_WRITE;
  UINT32 plain = attrs & ~EFI_VARIABLE_APPEND_WRITE;
  // Empty data deletes unless appending; attributes without any access bit delete whatever the
  // data, so attrs 0 with 4 bytes is a deletion.
  bool del = (data.empty() && !append) || (plain & kAccess) == 0;
  // An existing variable keeps its attributes: a write or deletion naming others is refused. Zero
  // is exempt, so that a deletion need not know them.
  if (it != vars.end() && plain != 0 && plain != it->second.Attributes) return EFI_INVALID_PARAMETER;
  if (del) {
    if (it == vars.end()) return EFI_NOT_FOUND;
    vars.erase(it);
    return EFI_SUCCESS;
  }
  // Appending nothing succeeds without creating a missing variable.
  if (append && data.empty()) return EFI_SUCCESS;
  Bytes next = data;
  if (append && it != vars.end()) {
    next = it->second.Data;
    next.insert(next.end(), data.begin(), data.end());
  }
  if (plain & EFI_VARIABLE_NON_VOLATILE) {
    // A replaced variable gives its old cost back first: with 1000 bytes used, growing a variable
    // from 84 to 88 needs 1004, not 1088. The subtraction cannot wrap, since the attribute check
    // above means the old variable is non-volatile and so part of UsedBytes.
    uint64_t old = it != vars.end() ? kHeaderBytes + (key.Name.size() + 1) * 2 + it->second.Data.size() : 0;
    uint64_t add = kHeaderBytes + (key.Name.size() + 1) * 2 + next.size();
    if (store.UsedBytes() - old + add > store.MaxStorage) return EFI_OUT_OF_RESOURCES;
  }
  // Stored without the append bit, which describes the write and would otherwise fail the
  // attribute comparison next time.
  vars[key] = {plain, std::move(next)};
  return EFI_SUCCESS;
}

// Parameter checks come first, then the log entry, then injected faults, then ApplyWrite. Only a
// call that reaches the log takes a write number, so a refused one does not shift the write a
// fault or cut is aimed at.
EFI_STATUS EFIAPI SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attrs, UINTN size, const VOID *data) {
  if (!name || !name[0] || !guid) return EFI_INVALID_PARAMETER;
  if (size && !data) return EFI_INVALID_PARAMETER;
  if ((attrs & EFI_VARIABLE_RUNTIME_ACCESS) && !(attrs & EFI_VARIABLE_BOOTSERVICE_ACCESS)) return EFI_INVALID_PARAMETER;
  if ((attrs & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && (attrs & (KZ_VAR_NV_BS_RT)) != KZ_VAR_NV_BS_RT)
    return EFI_INVALID_PARAMETER;
  if (attrs & (0x10 | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | 0x80)) return EFI_UNSUPPORTED;
  if (attrs & ~UINT32(0xFF)) return EFI_INVALID_PARAMETER;
  auto &m = M();
  auto &store = m.Variables();
  if (size > store.MaxVariableSize) return EFI_INVALID_PARAMETER;
  // After a cut outside a scenario the caller runs on; its further writes fail here unlogged, so
  // the cut write remains the last log entry.
  if (Internals::PoweredOff(m)) return EFI_DEVICE_ERROR;

  VariableKey key{*guid, NameOf(name)};
  Bytes bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + (data ? size : 0));
  auto &log = Internals::Log(store);
  size_t index = log.size() + 1;
  // EFI_SUCCESS is only a placeholder; each path below sets Result on this entry before it returns
  // or throws.
  log.push_back({key, attrs, bytes, EFI_SUCCESS, m.CurrentImage()});
  // A write fault and a power cut may name the same write: the write fails first, so a cut after
  // it keeps nothing, whichever was injected first.
  const VariableStore::Injection *fail = nullptr, *cut = nullptr;
  for (auto &inj : Internals::Injections(store)) {
    if (inj.AtWrite != index) continue;
    // One slot for a fault and one for a cut; within a slot the injection made first wins. Spent
    // injections may stay in the list, as the log has grown past their position.
    auto &slot = inj.What == VariableStore::Injection::Fail ? fail : cut;
    if (!slot) slot = &inj;
  }
  if (cut) {
    bool keep = cut->What == VariableStore::Injection::CutAfter;
    // A cut before the write changes nothing; a cut after it applies the write, unless a fault on
    // the same write supplies its status instead.
    EFI_STATUS st = !keep ? EFI_DEVICE_ERROR : fail ? fail->Status : ApplyWrite(store, key, attrs, bytes);
    log.back().Result = st;
    Internals::PoweredOff(m) = true;
    m.Note("power-lost", Narrow(key.Name) + (keep && !EFI_ERROR(st) ? " kept" : " lost"));
    // Log, power flag and note are all set by now, because the throw skips the rest of the
    // operation. With no scenario to end, the caller gets an error instead.
    if (m.I().ScenarioDepth > 0) throw ScenarioEndUnwind{EndReason::PowerLost, EFI_DEVICE_ERROR};
    return EFI_DEVICE_ERROR;
  }
  if (fail) {
    log.back().Result = fail->Status;
    return fail->Status;
  }
  EFI_STATUS st = ApplyWrite(store, key, attrs, bytes);
  log.back().Result = st;
  return st;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attrs, UINT64 *max, UINT64 *remaining, UINT64 *maxVar) {
  if (!max || !remaining || !maxVar || (attrs & kAccess) == 0) return EFI_INVALID_PARAMETER;
  auto &store = M().Variables();
  *max = store.MaxStorage;
  // Volatile variables are not charged, so a query for them reports the full storage as free. Set
  // can push the use past the limit, hence the clamp to 0 below.
  uint64_t used = (attrs & EFI_VARIABLE_NON_VOLATILE) ? store.UsedBytes() : 0;
  *remaining = used > store.MaxStorage ? 0 : store.MaxStorage - used;
  *maxVar = store.MaxVariableSize;
  return EFI_SUCCESS;
}

// m.Time is the clock at machine time zero, and the time run since then is added on each call. A
// base of 23:59:50 after 15 seconds reads 00:00:05 on the next day.
EFI_STATUS EFIAPI GetTime(EFI_TIME *t, EFI_TIME_CAPABILITIES *caps) {
  if (!t) return EFI_INVALID_PARAMETER;
  auto &m = M();
  struct tm base = {};
  base.tm_year = m.Time.Year - 1900;
  base.tm_mon = m.Time.Month - 1;
  base.tm_mday = m.Time.Day;
  base.tm_hour = m.Time.Hour;
  base.tm_min = m.Time.Minute;
  base.tm_sec = m.Time.Second;
  // timegm and gmtime_r work in UTC, so the host's time zone and daylight saving do not leak in.
  time_t secs = timegm(&base) + time_t(m.Now100ns() / 10000000ULL);
  struct tm now;
  gmtime_r(&secs, &now);
  *t = m.Time;
  t->Year = UINT16(now.tm_year + 1900);
  t->Month = UINT8(now.tm_mon + 1);
  t->Day = UINT8(now.tm_mday);
  t->Hour = UINT8(now.tm_hour);
  t->Minute = UINT8(now.tm_min);
  t->Second = UINT8(now.tm_sec);
  // The part below a second, in 100 ns ticks: 12,345,678 ticks are 1 s, added above, and
  // 234,567,800 ns.
  t->Nanosecond = UINT32((m.Now100ns() % 10000000ULL) * 100);
  if (caps) *caps = {1, 50000000, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *t) {
  if (!t || t->Month < 1 || t->Month > 12 || t->Day < 1 || t->Day > 31 || t->Hour > 23 || t->Minute > 59 ||
      t->Second > 59)
    return EFI_INVALID_PARAMETER;
  // Stored so that GetTime right now reads it back.
  auto &m = M();
  struct tm tmv = {};
  tmv.tm_year = t->Year - 1900;
  tmv.tm_mon = t->Month - 1;
  tmv.tm_mday = t->Day;
  tmv.tm_hour = t->Hour;
  tmv.tm_min = t->Minute;
  tmv.tm_sec = t->Second;
  // The inverse of GetTime: the elapsed time is taken off, as GetTime will add it again. Setting
  // 12:00:00 after 90 seconds stores 11:58:30.
  time_t secs = timegm(&tmv) - time_t(m.Now100ns() / 10000000ULL);
  struct tm b;
  gmtime_r(&secs, &b);
  // The whole structure is copied first for the fields not computed here, such as the time zone;
  // the date and time are then replaced by the base.
  m.Time = *t;
  m.Time.Year = UINT16(b.tm_year + 1900);
  m.Time.Month = UINT8(b.tm_mon + 1);
  m.Time.Day = UINT8(b.tm_mday);
  m.Time.Hour = UINT8(b.tm_hour);
  m.Time.Minute = UINT8(b.tm_min);
  m.Time.Second = UINT8(b.tm_sec);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *high) {
  if (!high) return EFI_INVALID_PARAMETER;
  // Machine state, not process state: a second machine starts from its own count.
  *high = ++M().I().HighMonotonicCount;
  return EFI_SUCCESS;
}

// The reset is recorded and noted before the scenario unwinds, so both remain to be looked at
// afterwards. Unlike a power cut it does not set the powered-off flag.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const VOID *data) {
  auto &m = M();
  Bytes d;
  if (data && size) d.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
  Internals::Resets(m).push_back({type, status, d});
  static const char *names[] = {"cold", "warm", "shutdown", "platform-specific"};
  // The range test keeps an unknown reset type from indexing past the four names.
  m.Note("reset", type <= EfiResetPlatformSpecific ? names[type] : "?");
  if (m.I().ScenarioDepth > 0) throw ScenarioEndUnwind{EndReason::Reset, status};
  // Outside a scenario nothing can unwind the caller; the reset stays recorded.
}

// From here to the installer the services have no model: each passes its name to CountUnsupported
// and returns EFI_UNSUPPORTED, whatever its arguments.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  CountUnsupported("GetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) {
  CountUnsupported("SetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  CountUnsupported("SetVirtualAddressMap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) {
  CountUnsupported("ConvertPointer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  CountUnsupported("UpdateCapsule");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  CountUnsupported("QueryCapsuleCapabilities");
  return EFI_UNSUPPORTED;
}

}  // namespace

// Sets only the function pointers; the table's other fields, such as its header, are left to the
// caller.
void InstallRuntimeServices(EFI_RUNTIME_SERVICES &rt) {
  rt.GetTime = GetTime;
  rt.SetTime = SetTime;
  rt.GetWakeupTime = GetWakeupTime;
  rt.SetWakeupTime = SetWakeupTime;
  rt.SetVirtualAddressMap = SetVirtualAddressMap;
  rt.ConvertPointer = ConvertPointer;
  rt.GetVariable = GetVariable;
  rt.GetNextVariableName = GetNextVariableName;
  rt.SetVariable = SetVariable;
  rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rt.ResetSystem = ResetSystem;
  rt.UpdateCapsule = UpdateCapsule;
  rt.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  rt.QueryVariableInfo = QueryVariableInfo;
}

}  // namespace kzhost
