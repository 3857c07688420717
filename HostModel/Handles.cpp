// Handle and protocol database, protocol-arrival notification, open-protocol bookkeeping.
#include <cstring>
#include <deque>

#include "Internal.h"

namespace kzhost {
namespace {

Machine::Impl &S() { return Machine::Current().I(); }
Machine &M() { return Machine::Current(); }

// ProtocolsPerHandle hands out GUID pointers; keep them stable for the machine's life.
const EFI_GUID *Intern(const EFI_GUID &g) {
  // push_back on a deque leaves existing elements where they are, so pointers handed out earlier
  // stay valid; a vector would move them as it grows. Being static, the store is shared by
  // successive machines.
  static std::deque<EFI_GUID> store;
  for (auto &x : store)
    if (x == g) return &x;
  store.push_back(g);
  return &store.back();
}

// The record's own address is the EFI_HANDLE value. It goes into Handles, which owns it, and
// HandleSet, which AsHandle consults.
HandleRec *NewHandle() {
  auto &s = S();
  auto rec = std::make_unique<HandleRec>();
  rec->Id = s.NextHandleId++;
  // Taken before the move, which leaves rec empty.
  HandleRec *p = rec.get();
  s.Handles.push_back(std::move(rec));
  s.HandleSet.insert(p);
  return p;
}

// Gives a snapshot in creation order, because NewHandle appends. LocateProtocol and the ties in
// LocateDevicePathImpl therefore favour the oldest handle.
std::vector<HandleRec *> LiveHandles() {
  std::vector<HandleRec *> out;
  for (auto &h : S().Handles)
    if (h->Alive) out.push_back(h.get());
  return out;
}

const EFI_DEVICE_PATH_PROTOCOL *PathOf(HandleRec *h) {
  auto *p = h->Find(kDevicePathGuid);
  return p ? static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p->Iface) : nullptr;
}

// The key comes from a caller, so it is looked up as a bare address before it is cast; an unknown
// pointer is never dereferenced.
Registration *AsRegistration(void *key) {
  auto &s = S();
  if (!s.RegistrationSet.count(key)) return nullptr;
  auto *r = static_cast<Registration *>(key);
  return r->Alive ? r : nullptr;
}

// Pops the next newly-installed handle for a registration that still carries the protocol.
HandleRec *NextRegistered(Registration *r) {
  // The front entry is popped before it is judged, so handles that died or lost the protocol since
  // they were queued simply fall away. Search peeks at the same queue instead, because its callers
  // may still fail.
  while (!r->Pending.empty()) {
    HandleRec *h = AsHandle(r->Pending.front());
    r->Pending.pop_front();
    if (h && h->Find(r->Guid)) return h;
  }
  return nullptr;
}

// Each live registration for the GUID has its own queue, so one arrival is seen once by every
// registrant, and one registrant's reads take nothing from another.
void NotifyArrival(HandleRec *h, const EFI_GUID &g) {
  // Events are gathered first and signalled after the loop, so whatever a signal sets off cannot
  // disturb the walk over Registrations.
  std::vector<EventRec *> toSignal;
  for (auto &r : S().Registrations) {
    if (!r->Alive || r->Guid != g) continue;
    r->Pending.push_back(h);
    toSignal.push_back(r->Event);
  }
  // Each event is checked again right before its signal, since an earlier one in this loop may
  // have led to its being closed.
  for (auto *e : toSignal)
    if (AsEvent(e)) SignalEventImpl(e);
}

}  // namespace

// Turns a caller's handle into its record, or nullptr for null, unknown or dead handles. The set
// is searched before the cast, so a stray pointer is only compared, not read.
HandleRec *AsHandle(EFI_HANDLE h) {
  if (!h || !S().HandleSet.count(h)) return nullptr;
  auto *r = static_cast<HandleRec *>(h);
  return r->Alive ? r : nullptr;
}

// Steps by the node's own length. A length of zero would return the same node, so walk only paths
// that DevicePathSize has accepted.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *n) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const uint8_t *>(n) + NodeLen(n));
}
// Both type and subtype must match: an end-of-instance node doesn't stop the walk, so a
// multi-instance path is measured as one.
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *n) {
  return n->Type == END_DEVICE_PATH_TYPE && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
// Little-endian and read byte by byte, as nodes may lie at odd addresses: bytes 0x0C, 0x00 give
// 12.
UINT16 NodeLen(const EFI_DEVICE_PATH_PROTOCOL *n) { return UINT16(n->Length[0] | (n->Length[1] << 8)); }

// Total bytes including the end node; nodes of 12 and 6 bytes plus the 4-byte end give 22. Zero
// means null or malformed, and callers use it as their validity test.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *dp) {
  if (!dp) return 0;
  size_t total = 0;
  // The bound stops a walk through memory that has no end node.
  for (int i = 0; i < 4096; ++i) {
    UINT16 l = NodeLen(dp);
    // A node can't be shorter than its 4-byte header.
    if (l < 4) return 0;
    total += l;
    if (IsEnd(dp)) return total;
    dp = NextNode(dp);
  }
  return 0;
}

// Shared by the boot services and the test side. A null *handle asks for a new handle; an existing
// one must be live and must not carry the GUID yet, so a handle holds each protocol at most once.
EFI_STATUS InstallOne(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface) {
  if (!handle) return EFI_INVALID_PARAMETER;
  HandleRec *h;
  if (*handle) {
    h = AsHandle(*handle);
    if (!h) return EFI_INVALID_PARAMETER;
    if (h->Find(guid)) return EFI_INVALID_PARAMETER;
  } else {
    h = NewHandle();
  }
  h->Protocols.push_back({guid, iface, {}});
  *handle = h;
  // Comes last, when the entry and the caller's handle are both in place, so that code run by the
  // signal can already find the protocol.
  NotifyArrival(h, guid);
  return EFI_SUCCESS;
}

// GUID and interface pointer must both match. An open by a driver or an exclusive one blocks
// removal; other opens are dropped together with the entry.
EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < h->Protocols.size(); ++i) {
    auto &p = h->Protocols[i];
    if (p.Guid != guid || p.Iface != iface) continue;
    for (auto &o : p.Opens)
      if (o.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
    h->Protocols.erase(h->Protocols.begin() + long(i));
    // A handle lives only as long as it has a protocol. The record itself stays in Handles and
    // HandleSet, so old copies of the handle are recognised as dead rather than pointing at freed
    // memory.
    if (h->Protocols.empty()) h->Alive = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Finds the handle with the protocol whose device path is the longest prefix of the input, then
// moves *dp past the matched part. With input nodes of 12 and 6 bytes, a handle whose path is just
// the first node matches 12 bytes and *dp ends up at the second; a handle with the full path
// leaves *dp at the end node.
EFI_STATUS LocateDevicePathImpl(const EFI_GUID &guid, const EFI_DEVICE_PATH_PROTOCOL **dp, EFI_HANDLE *device) {
  if (!dp || !*dp || !device) return EFI_INVALID_PARAMETER;
  size_t inSize = DevicePathSize(*dp);
  if (!inSize) return EFI_INVALID_PARAMETER;
  const uint8_t *in = reinterpret_cast<const uint8_t *>(*dp);
  HandleRec *best = nullptr;
  size_t bestLen = 0;
  for (HandleRec *h : LiveHandles()) {
    if (!h->Find(guid)) continue;
    const EFI_DEVICE_PATH_PROTOCOL *hp = PathOf(h);
    size_t hs = DevicePathSize(hp);
    if (!hs) continue;
    size_t len = hs - 4;  // without the end node
    // Both lengths leave out the 4-byte end node, so a 22-byte input can match at most 18 bytes,
    // and memcmp stays inside both paths.
    if (len > inSize - 4 || memcmp(in, hp, len) != 0) continue;
    // The match must end on a node boundary of the input.
    const EFI_DEVICE_PATH_PROTOCOL *n = *dp;
    size_t off = 0;
    // Terminates because DevicePathSize has already checked that each input node is at least 4
    // bytes long.
    while (off < len) {
      off += NodeLen(n);
      n = NextNode(n);
    }
    if (off != len) continue;
    // The test for no best yet lets a path of just an end node win with length 0, which the length
    // comparison alone would refuse. On equal lengths the earlier handle stays.
    if (!best || len > bestLen) {
      best = h;
      bestLen = len;
    }
  }
  if (!best) return EFI_NOT_FOUND;
  *device = best;
  *dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(in + bestLen);
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid, EFI_INTERFACE_TYPE type,
                                           VOID *iface) {
  if (!handle || !guid || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return InstallOne(handle, *guid, iface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface) {
  if (!guid) return EFI_INVALID_PARAMETER;
  return UninstallOne(handle, *guid, iface);
}

// Swaps the interface in place, under the same rule about driver and exclusive opens as
// UninstallOne. The handle keeps its other protocols and can't die in between.
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *oldIface, VOID *newIface) {
  if (!guid) return EFI_INVALID_PARAMETER;
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = h->Find(*guid);
  if (!p || p->Iface != oldIface) return EFI_NOT_FOUND;
  for (auto &o : p->Opens)
    if (o.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
  p->Iface = newIface;
  // A replaced interface counts as an arrival: the handle is queued again for each registration,
  // even when the new pointer equals the old.
  NotifyArrival(h, *guid);
  return EFI_SUCCESS;
}

// A plain lookup that records no open, so it never blocks a later uninstall. A bad handle gives
// EFI_INVALID_PARAMETER, a missing protocol EFI_UNSUPPORTED.
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface) {
  if (!guid || !iface) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = h->Find(*guid);
  if (!p) return EFI_UNSUPPORTED;
  *iface = p->Iface;
  return EFI_SUCCESS;
}

// Works in stages: check the arguments for this kind of open, find the protocol, look for
// conflicting opens, then record the open. Nothing is recorded unless all earlier stages pass.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attrs) {
  if (!guid) return EFI_INVALID_PARAMETER;
  // A test open only asks whether the protocol is there, so iface may be null and is left alone.
  if (attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (!iface) return EFI_INVALID_PARAMETER;
    *iface = nullptr;
  }
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  // The attributes are compared as a whole value, not bit by bit; BY_DRIVER with EXCLUSIVE is the
  // one combination accepted.
  switch (attrs) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!AsHandle(agent) || !AsHandle(controller)) return EFI_INVALID_PARAMETER;
      // A handle can't be its own child.
      if (attrs == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && controller == handle) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!AsHandle(agent)) return EFI_INVALID_PARAMETER;
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *p = h->Find(*guid);
  if (!p) return EFI_UNSUPPORTED;
  if (attrs == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  for (auto &o : p->Opens) {
    bool same = o.Agent == agent;
    if ((attrs & EFI_OPEN_PROTOCOL_BY_DRIVER) && (o.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
      if (same) {
        *iface = p->Iface;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
    if ((attrs & EFI_OPEN_PROTOCOL_EXCLUSIVE) && (o.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE))
      return same ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
  }
  *iface = p->Iface;
  // A repeat of the same open raises Count instead of adding an entry. Driver and exclusive
  // repeats have already returned above, so only the other kinds reach a count of 2 or more.
  for (auto &o : p->Opens) {
    if (o.Agent == agent && o.Controller == controller && o.Attributes == attrs) {
      ++o.Count;
      return EFI_SUCCESS;
    }
  }
  p->Opens.push_back({agent, controller, attrs, 1});
  return EFI_SUCCESS;
}

// Closes everything the agent opened for this controller, whatever the attributes or Count: a
// protocol opened twice with GET_PROTOCOL needs one close, and a second gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent, EFI_HANDLE controller) {
  if (!guid) return EFI_INVALID_PARAMETER;
  HandleRec *h = AsHandle(handle);
  if (!h || !AsHandle(agent) || (controller && !AsHandle(controller))) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = h->Find(*guid);
  if (!p) return EFI_NOT_FOUND;
  bool any = false;
  // Goes backwards so that an erase doesn't shift entries still to be visited; with three entries
  // i takes 2, 1, 0.
  for (size_t i = p->Opens.size(); i-- > 0;) {
    if (p->Opens[i].Agent == agent && p->Opens[i].Controller == controller) {
      p->Opens.erase(p->Opens.begin() + long(i));
      any = true;
    }
  }
  return any ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Returns a pool copy of the opens as they stand now, which the caller frees; later opens and
// closes don't show in it.
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *guid,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  if (!guid || !entries || !count) return EFI_INVALID_PARAMETER;
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  ProtocolEntry *p = h->Find(*guid);
  if (!p) return EFI_NOT_FOUND;
  size_t n = p->Opens.size();
  if (PoolAllocationFails()) return EFI_OUT_OF_RESOURCES;
  auto *buf = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      PoolAlloc(n * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), M().CurrentImage()));
  for (size_t i = 0; i < n; ++i)
    buf[i] = {p->Opens[i].Agent, p->Opens[i].Controller, p->Opens[i].Attributes, p->Opens[i].Count};
  *entries = buf;
  *count = n;
  return EFI_SUCCESS;
}

// Only the pointer array is the caller's to free. The GUIDs belong to Intern's store and are
// shared with other calls, so they must not be freed or changed.
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count) {
  if (!buffer || !count) return EFI_INVALID_PARAMETER;
  HandleRec *h = AsHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  size_t n = h->Protocols.size();
  if (PoolAllocationFails()) return EFI_OUT_OF_RESOURCES;
  auto **arr = static_cast<EFI_GUID **>(PoolAlloc(n * sizeof(EFI_GUID *), M().CurrentImage()));
  for (size_t i = 0; i < n; ++i) arr[i] = const_cast<EFI_GUID *>(Intern(h->Protocols[i].Guid));
  *buffer = arr;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, VOID **registration) {
  if (!guid || !registration) return EFI_INVALID_PARAMETER;
  EventRec *e = AsEvent(event);
  if (!e) return EFI_INVALID_PARAMETER;
  auto r = std::make_unique<Registration>();
  r->Guid = *guid;
  r->Event = e;
  // As in OVMF's DXE core, a registration's search starts at the beginning of the protocol's
  // list: handles that already carry it come first (without a signal), then new ones.
  for (HandleRec *h : LiveHandles())
    if (h->Find(*guid)) r->Pending.push_back(h);
  *registration = r.get();
  // The registration's address is the key the caller gets. It must enter the set before the next
  // line moves the pointer away and leaves r empty.
  S().RegistrationSet.insert(r.get());
  S().Registrations.push_back(std::move(r));
  return EFI_SUCCESS;
}

// Collects the handles a search names; for ByRegisterNotify at most one, consumed only on success.
EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, std::vector<EFI_HANDLE> &out,
                  Registration **reg) {
  *reg = nullptr;
  switch (type) {
    case AllHandles:
      for (HandleRec *h : LiveHandles()) out.push_back(h);
      break;
    case ByProtocol:
      if (!guid) return EFI_INVALID_PARAMETER;
      for (HandleRec *h : LiveHandles())
        if (h->Find(*guid)) out.push_back(h);
      break;
    // The guid argument is ignored here; the registration's own GUID decides. Through reg the
    // caller learns which queue to pop once its copy has succeeded.
    case ByRegisterNotify: {
      Registration *r = AsRegistration(key);
      if (!r) return EFI_INVALID_PARAMETER;
      // Peek: drop stale entries, keep the next live one in place.
      while (!r->Pending.empty()) {
        HandleRec *h = AsHandle(r->Pending.front());
        if (h && h->Find(r->Guid)) break;
        r->Pending.pop_front();
      }
      if (!r->Pending.empty()) out.push_back(r->Pending.front());
      *reg = r;
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  return out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Follows the usual two-call pattern: the first call with *size 0 learns the byte count, the
// second fetches the handles.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *size,
                               EFI_HANDLE *buffer) {
  if (!size) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  Registration *reg;
  EFI_STATUS st = Search(type, guid, key, found, &reg);
  if (EFI_ERROR(st)) {
    if (st == EFI_NOT_FOUND) *size = 0;
    return st;
  }
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a null buffer is fine for a size query.
  if (!buffer) return EFI_INVALID_PARAMETER;
  memcpy(buffer, found.data(), need);
  *size = need;
  // Popped only now, so a call that ended in EFI_BUFFER_TOO_SMALL finds the same handle again. The
  // queue can't be empty here, as Search would have returned EFI_NOT_FOUND.
  if (reg) reg->Pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *count,
                                     EFI_HANDLE **buffer) {
  if (!count || !buffer) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  Registration *reg;
  EFI_STATUS st = Search(type, guid, key, found, &reg);
  if (EFI_ERROR(st)) return st;
  // Fails before the pop below, so a notified handle isn't lost when memory runs out.
  if (PoolAllocationFails()) return EFI_OUT_OF_RESOURCES;
  auto *b = static_cast<EFI_HANDLE *>(PoolAlloc(found.size() * sizeof(EFI_HANDLE), M().CurrentImage()));
  memcpy(b, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = b;
  *count = found.size();
  if (reg) reg->Pending.pop_front();
  return EFI_SUCCESS;
}

// With a registration, each call consumes one queued handle, so calling until EFI_NOT_FOUND walks
// all arrivals. The guid must then still be non-null but is otherwise unused.
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *guid, VOID *registration, VOID **iface) {
  if (!guid || !iface) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  if (registration) {
    Registration *r = AsRegistration(registration);
    if (!r) return EFI_INVALID_PARAMETER;
    HandleRec *h = NextRegistered(r);
    if (!h) return EFI_NOT_FOUND;
    *iface = h->Find(r->Guid)->Iface;
    return EFI_SUCCESS;
  }
  for (HandleRec *h : LiveHandles()) {
    if (ProtocolEntry *p = h->Find(*guid)) {
      *iface = p->Iface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **dp, EFI_HANDLE *device) {
  if (!guid) return EFI_INVALID_PARAMETER;
  return LocateDevicePathImpl(*guid, const_cast<const EFI_DEVICE_PATH_PROTOCOL **>(dp), device);
}

bool SamePathInstalled(const void *dp) {
  size_t n = DevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(dp));
  // A null or malformed path never counts as installed.
  if (!n) return false;
  for (HandleRec *h : LiveHandles()) {
    const EFI_DEVICE_PATH_PROTOCOL *hp = PathOf(h);
    if (hp && DevicePathSize(hp) == n && memcmp(hp, dp, n) == 0) return true;
  }
  return false;
}

using ProtocolPairs = std::vector<std::pair<const EFI_GUID *, void *>>;

// The GUID and interface pairs of a (Un)InstallMultipleProtocolInterfaces call, up to its NULL.
ProtocolPairs TakeProtocolPairs(__builtin_ms_va_list &ap) {
  // GUID and interface alternate, and the caller must close the list with a NULL GUID. Collecting
  // them up front lets the callers walk back over earlier pairs when one fails. The Microsoft form
  // of va_list matches the EFIAPI calling convention.
  ProtocolPairs pairs;
  while (const EFI_GUID *g = __builtin_va_arg(ap, const EFI_GUID *)) pairs.push_back({g, __builtin_va_arg(ap, void *)});
  return pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
  if (!handle) return EFI_INVALID_PARAMETER;
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  const ProtocolPairs pairs = TakeProtocolPairs(ap);
  __builtin_ms_va_end(ap);
  // A device path already on some handle means the device exists already.
  for (auto &[g, iface] : pairs)
    if (*g == kDevicePathGuid && SamePathInstalled(iface)) return EFI_ALREADY_STARTED;
  EFI_HANDLE original = *handle;
  EFI_HANDLE h = original;
  for (size_t i = 0; i < pairs.size(); ++i) {
    EFI_STATUS st = InstallOne(&h, *pairs[i].first, pairs[i].second);
    if (EFI_ERROR(st)) {
      // Undoes the earlier pairs, newest first: a failure at index 2 removes 1, then 0. A handle
      // created by this call dies with its last protocol, and queue entries left by its arrivals
      // are dropped at the next lookup.
      for (size_t j = i; j-- > 0;) UninstallOne(h, *pairs[j].first, pairs[j].second);
      *handle = original;
      return st;
    }
  }
  *handle = h;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  const ProtocolPairs pairs = TakeProtocolPairs(ap);
  __builtin_ms_va_end(ap);
  if (!AsHandle(handle)) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < pairs.size(); ++i) {
    EFI_STATUS st = UninstallOne(handle, *pairs[i].first, pairs[i].second);
    if (EFI_ERROR(st)) {
      // All or nothing: put back what was removed. The handle may have died with its last protocol.
      HandleRec *h = static_cast<HandleRec *>(handle);
      // AsHandle would refuse a record that died in the loop, hence the plain cast above; it is
      // valid because the handle was checked on entry and records outlive their death.
      h->Alive = true;
      // Entries are put back directly rather than through InstallOne, so nobody is notified of an
      // arrival.
      for (size_t j = i; j-- > 0;) h->Protocols.push_back({*pairs[j].first, pairs[j].second, {}});
      if (h->Protocols.empty()) h->Alive = false;
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

void InstallHandleServices(EFI_BOOT_SERVICES &bs) {
  bs.InstallProtocolInterface = InstallProtocolInterface;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = UninstallProtocolInterface;
  bs.HandleProtocol = HandleProtocol;
  bs.RegisterProtocolNotify = RegisterProtocolNotify;
  bs.LocateHandle = LocateHandle;
  bs.LocateDevicePath = LocateDevicePath;
  bs.OpenProtocol = OpenProtocol;
  bs.CloseProtocol = CloseProtocol;
  bs.OpenProtocolInformation = OpenProtocolInformation;
  bs.ProtocolsPerHandle = ProtocolsPerHandle;
  bs.LocateHandleBuffer = LocateHandleBuffer;
  bs.LocateProtocol = LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

// ---------------------------------------------------------------- test side

EFI_HANDLE Machine::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  // A null handle asks for a new one. A refusal is a fault, so tests needn't check a status.
  EFI_HANDLE h = handle;
  EFI_STATUS st = InstallOne(&h, guid, iface);
  if (EFI_ERROR(st)) KZHOST_FAULT() << "InstallProtocol " << GuidText(guid) << " failed";
  return h;
}

EFI_STATUS Machine::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  // Unlike InstallProtocol, a refusal is returned and not reported, as a test may expect it.
  return UninstallOne(handle, guid, iface);
}

// Null can mean a missing protocol or one installed with a null interface, as InstallMarker does;
// HandlesWith tells the two apart.
void *Machine::GetProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const {
  HandleRec *h = AsHandle(handle);
  ProtocolEntry *p = h ? h->Find(guid) : nullptr;
  return p ? p->Iface : nullptr;
}

std::vector<EFI_HANDLE> Machine::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> out;
  for (auto &h : impl_->Handles)
    if (h->Alive && h->Find(guid)) out.push_back(h.get());
  return out;
}

bool Machine::IsHandle(EFI_HANDLE h) const { return AsHandle(h) != nullptr; }

EFI_HANDLE Machine::NewHandleWithPath(const Bytes &dp) {
  auto owned = std::make_shared<Bytes>(dp);
  // The handle stores just the pointer, so the copied bytes must outlive it; keep holds them until
  // the program ends. The vector may grow freely, since that moves the shared pointers and not the
  // bytes.
  static std::vector<std::shared_ptr<Bytes>> keep;
  keep.push_back(owned);
  return InstallProtocol(nullptr, kDevicePathGuid, owned->data());
}

EFI_HANDLE Machine::NewHandleWithPath(std::string_view text) { return NewHandleWithPath(DevicePathFromText(text)); }

void Machine::ProvideRaw(const EFI_GUID &guid, void *iface, std::shared_ptr<void> owner) {
  // Holding the owner here keeps the interface alive while its raw pointer is installed.
  impl_->Services.push_back({guid, iface, std::move(owner)});
  EFI_HANDLE h = nullptr;
  // The status needs no check: with a null handle InstallOne makes a fresh one, which can't
  // already carry the GUID.
  InstallOne(&h, guid, iface);
}

EFI_HANDLE Machine::InstallMarker(const EFI_GUID &guid) { return InstallProtocol(nullptr, guid, nullptr); }

}  // namespace kzhost
