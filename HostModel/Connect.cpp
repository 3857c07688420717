// ConnectController and DisconnectController over drivers the test registers: each driver is a
// callback that may start on a controller and create children there (a partition and its file
// system on a disk, say). Children are the handles created while the driver's start ran.
#include "Internal.h"

namespace kzhost {
namespace {

Machine &M() { return Machine::Current(); }
Machine::Impl &S() { return M().I(); }

void DestroyHandle(EFI_HANDLE h);

// Disconnects everything started on a controller (children first), or just one child.
void DisconnectImpl(EFI_HANDLE controller, EFI_HANDLE onlyChild) {
  auto &s = S();
  auto it = s.Children.find(controller);
  // The list is copied because the recursive calls and the erase below change Children while the
  // loop runs.
  std::vector<EFI_HANDLE> kids = it == s.Children.end() ? std::vector<EFI_HANDLE>{} : it->second;
  for (EFI_HANDLE c : kids) {
    if (onlyChild && c != onlyChild) continue;
    // A child's own children go first: with a file system on a partition on a disk, the file
    // system handle is destroyed before the partition.
    DisconnectImpl(c, nullptr);
    DestroyHandle(c);
    auto &v = s.Children[controller];
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
  }
  // Removing a single child keeps the controller's Started marks, so a later connect does not
  // start those drivers on it again.
  if (!onlyChild) {
    s.Children.erase(controller);
    for (auto i = s.Started.begin(); i != s.Started.end();)
      i = i->second == controller ? s.Started.erase(i) : std::next(i);
  }
}

void DestroyHandle(EFI_HANDLE h) {
  // Devices a driver added for this child go with it.
  auto &conn = Internals::Connected(M());
  conn.erase(std::remove_if(conn.begin(), conn.end(), [&](const DeviceRef &d) { return d->Handle() == h; }),
             conn.end());
  if (HandleRec *r = AsHandle(h)) {
    // The record is emptied and marked dead but stays in Handles, so a raw handle still held
    // elsewhere points at a record until Teardown.
    r->Protocols.clear();
    r->Alive = false;
  }
}

EFI_STATUS ConnectImpl(EFI_HANDLE h, const EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive) {
  auto &m = M();
  auto &s = S();
  for (size_t d = 0; d < s.Drivers.size(); ++d) {
    // A driver that succeeded on this handle is skipped until a full disconnect drops its mark.
    if (s.Started.count({d, h}) || !AsHandle(h)) continue;
    // Marks where the driver's handles begin: if the next id is 40 and the start creates 40 and
    // 41, those two become children of h.
    uint64_t firstNew = s.NextHandleId;
    EFI_STATUS st;
    {
      OnBehalf who(s.FirmwareImage, "driver " + s.Drivers[d].Name);
      ++s.ConnectDepth;
      // Lowers the depth on every way out of the block, also when the start leaves by an
      // exception.
      struct Depth {
        ~Depth() { --S().ConnectDepth; }
      } depth;
      st = s.Drivers[d].Start(h, remaining);
    }
    // A failed start leaves no mark, so the next connect tries this driver again.
    if (EFI_ERROR(st)) continue;
    s.Started.insert({d, h});
    for (auto &rec : s.Handles)
      if (rec->Id >= firstNew && rec->Alive) s.Children[h].push_back(rec.get());
  }
  // Starts from earlier calls count too, so connecting an already connected controller again
  // succeeds although no driver runs.
  bool connected = false;
  for (auto &[d, c] : s.Started) connected |= c == h;
  if (recursive) {
    auto it = s.Children.find(h);
    if (it != s.Children.end()) {
      std::vector<EFI_HANDLE> kids = it->second;
      for (EFI_HANDLE c : kids)
        if (AsHandle(c)) ConnectImpl(c, nullptr, true);
    }
  }
  EFI_STATUS result = connected ? EFI_SUCCESS : EFI_NOT_FOUND;
  auto *dp = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(m.GetProtocol(h, kDevicePathGuid));
  // Logged after the recursion, so in a recursive connect the entries of the children come before
  // their parent's.
  Internals::ConnectLog(m).push_back({h, dp ? DevicePathToText(dp) : std::string(), recursive, result});
  return result;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE h, EFI_HANDLE *drivers, EFI_DEVICE_PATH_PROTOCOL *remaining,
                                    BOOLEAN recursive) {
  if (!AsHandle(h)) return EFI_INVALID_PARAMETER;
  if (drivers) CountUnsupported("ConnectController(DriverImageHandle)");  // drivers here are no images
  if (remaining && !DevicePathSize(remaining)) return EFI_INVALID_PARAMETER;
  return ConnectImpl(h, remaining, recursive);
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE h, EFI_HANDLE driver, EFI_HANDLE child) {
  if (!AsHandle(h) || (driver && !AsHandle(driver)) || (child && !AsHandle(child))) return EFI_INVALID_PARAMETER;
  if (driver) CountUnsupported("DisconnectController(DriverImageHandle)");
  DisconnectImpl(h, child);
  return EFI_SUCCESS;
}

}  // namespace

void InstallConnectServices(EFI_BOOT_SERVICES &bs) {
  bs.ConnectController = ConnectController;
  bs.DisconnectController = DisconnectController;
}

void ResetDriverState(Machine &m) {
  auto &s = m.I();
  // Only the connections are forgotten. The registered drivers stay and can start again after a
  // power cycle.
  s.Started.clear();
  s.Children.clear();
  Internals::Connected(m).clear();
}

void Machine::RegisterDriver(const std::string &name, DriverStartFn start) {
  // Started refers to drivers by their index here, so entries may be appended but not removed or
  // reordered while marks exist.
  impl_->Drivers.push_back({name, std::move(start)});
}

std::vector<EFI_HANDLE> Machine::ChildrenOf(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> out;
  auto it = impl_->Children.find(controller);
  if (it != impl_->Children.end())
    for (EFI_HANDLE c : it->second)
      if (AsHandle(c)) out.push_back(c);
  return out;
}

}  // namespace kzhost
