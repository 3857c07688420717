// Machine lifetime, fault reporting, pool and page memory, TPL and the small boot services.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Internal.h"
#include "Kz/ModuleGuids.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// The arguments are still evaluated, so variables passed only to these macros count as used
// without the sanitizer.
#define KZ_POISON(p, n) ((void)(p), (void)(n))
#define KZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kzhost {
namespace {
// Set by the constructor and cleared at the very end of the destructor. The service functions have
// no machine parameter and reach their state through it.
Machine *gMachine = nullptr;
constexpr uint8_t kFreshPoolByte = 0xAF;  // fresh pool is not zeroed in firmware either

Machine::Impl &S() { return Machine::Current().I(); }
}  // namespace

Machine &Machine::Current() {
  if (!gMachine) {
    fprintf(stderr, "kzhost: firmware call with no live Machine\n");
    abort();
  }
  return *gMachine;
}

// Counts a call the model does not carry out and returns the new total. Teardown leaves these
// counts alone, so they add up over power cycles.
size_t CountUnsupported(const char *slot) { return ++S().Unsupported[slot]; }

// The top of this stack is what CurrentImage reports, so pool blocks and faults are credited to
// it. The destructor pops the top entry whatever it is, so these objects must end in reverse order
// of creation.
OnBehalf::OnBehalf(EFI_HANDLE image, const std::string &name) { S().CtxStack.push_back({image, name}); }
OnBehalf::~OnBehalf() { S().CtxStack.pop_back(); }

// ---------------------------------------------------------------- strings and GUIDs

Bytes Utf16Bytes(std::u16string_view s, bool withNul) {
  Bytes b;
  for (char16_t c : s) {
    // Low byte first, as UTF-16 lies in memory on this platform: u'A' becomes 41 00. Surrogate
    // halves are written as two separate units.
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  if (withNul) b.insert(b.end(), {0, 0});
  return b;
}

std::string Narrow(std::u16string_view s) {
  std::string o;
  // Works per UTF-16 unit, so a character outside the basic plane gives two question marks.
  for (char16_t c : s) o.push_back(c < 0x80 ? char(c) : '?');
  return o;
}

std::string GuidText(const EFI_GUID &g) {
  char buf[40];
  snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

EFI_GUID ParseGuid(std::string_view t) {
  EFI_GUID g{};
  std::string s(t);
  unsigned d[11] = {};
  // All eleven fields must be read: three for Data1 to Data3 and eight for the bytes of Data4.
  // Otherwise the text is reported and the all-zero GUID is returned.
  if (sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7],
             &d[8], &d[9], &d[10]) != 11) {
    KZHOST_FAULT() << "bad GUID text " << s;
    return g;
  }
  g.Data1 = d[0];
  g.Data2 = uint16_t(d[1]);
  g.Data3 = uint16_t(d[2]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = uint8_t(d[3 + i]);
  return g;
}

std::u16string FoldCase(std::u16string_view s) {
  std::u16string o(s);
  // Only ASCII letters change, so u"Menü" becomes u"MENü".
  for (auto &c : o)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return o;
}

const char *EndReasonName(EndReason r) {
  // Without a default case, a compiler that checks enum switches can point out a reason added
  // later. The question mark is left for values outside the enum.
  switch (r) {
    case EndReason::Returned: return "returned";
    case EndReason::Exited: return "exited";
    case EndReason::Reset: return "reset";
    case EndReason::PowerLost: return "power lost";
    case EndReason::Watchdog: return "watchdog";
    case EndReason::Hang: return "hang";
    case EndReason::NotStarted: return "not started";
  }
  return "?";
}

// ---------------------------------------------------------------- machine

Machine::Machine() : impl_(std::make_unique<Impl>()) {
  if (gMachine) {
    fprintf(stderr, "kzhost: only one Machine may be live\n");
    abort();
  }
  // Must be set before Boot, since the code it runs finds the machine through Current.
  gMachine = this;
  char tmpl[] = "/tmp/kzhost-XXXXXX";
  // TmpDir stays empty when no directory could be made, and the destructor then removes nothing.
  if (char *d = mkdtemp(tmpl)) impl_->TmpDir = d;
  Boot();
}

Machine::~Machine() {
  // The pool is checked first, while the images and handles that Teardown drops are still known.
  CheckPool(*this, false);
  Teardown();
  // Live, dropped and freed blocks sit in three separate lists, so each block is released to the
  // host exactly once. Freed ones must be unpoisoned before the host allocator may touch them.
  for (auto &[p, b] : impl_->Live) free(p);
  for (void *p : impl_->Dropped) free(p);
  for (auto &[p, n] : impl_->Freed) {
    KZ_UNPOISON(p, n);
    free(p);
  }
  impl_->Live.clear();
  impl_->Freed.clear();
  std::error_code ec;
  if (!impl_->TmpDir.empty()) std::filesystem::remove_all(impl_->TmpDir, ec);
  // Faults are handed on only after Teardown, so those raised during it are included. A test that
  // expects faults removes them beforehand with TakeFaults.
  for (auto &f : faults_) KZHOST_FAULT() << "firmware model fault: " << f;
  gMachine = nullptr;
}

void Machine::Fault(const std::string &what) {
  std::string who = CurrentImage();
  faults_.push_back(who + ": " + what);
  fprintf(stderr, "kzhost fault [%s]: %s\n", who.c_str(), what.c_str());
}

std::vector<std::string> Machine::TakeFaults() {
  auto f = std::move(faults_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  faults_.clear();
  return f;
}

size_t Machine::UnsupportedCalls(const std::string &slot) const {
  auto it = impl_->Unsupported.find(slot);
  return it == impl_->Unsupported.end() ? 0 : it->second;
}

void Machine::Note(const std::string &kind, const std::string &detail) { events_.push_back({kind, detail, clock_}); }

std::string Machine::CurrentImage() const {
  return impl_->CtxStack.empty() ? std::string("test") : impl_->CtxStack.back().Name;
}

// The three tables are members of Impl and Boot refills them in place, so these pointers stay the
// same over a PowerCycle.
EFI_SYSTEM_TABLE *Machine::SystemTable() { return &impl_->St; }
EFI_BOOT_SERVICES *Machine::BootServices() { return &impl_->Bs; }
EFI_RUNTIME_SERVICES *Machine::RuntimeServices() { return &impl_->Rt; }

// Runs from the constructor and again from PowerCycle. It fills the service tables first, then
// installs console, I/O, firmware volume and HII, then the registered services, and the devices
// last.
void Machine::Boot() {
  auto &s = *impl_;
  poweredOff_ = false;
  s.Down = false;
  tpl_ = TPL_APPLICATION;
  // The revision packs major and minor into one number: 2.70 is 0x00020046.
  s.St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 70u, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  s.St.FirmwareVendor = s.Vendor.data();
  s.St.FirmwareRevision = 0x00010000;
  s.Bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, (2u << 16) | 70u, sizeof(EFI_BOOT_SERVICES), 0, 0};
  s.Rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, (2u << 16) | 70u, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  InstallBootServices(s.Bs);
  InstallHandleServices(s.Bs);
  InstallEventServices(s.Bs);
  InstallImageServices(s.Bs);
  InstallConnectServices(s.Bs);
  InstallRuntimeServices(s.Rt);
  s.St.BootServices = &s.Bs;
  s.St.RuntimeServices = &s.Rt;
  // Teardown emptied the Config vector these fields described, so they must not keep its old
  // address and count.
  s.St.NumberOfTableEntries = 0;
  s.St.ConfigurationTable = nullptr;
  // Every slot must be filled: a null one would crash a module instead of failing a test.
  auto allSet = [](const void *t, size_t from, size_t size) {
    // Returns the offset of the first null slot, or 0 when there is none. Zero cannot be mistaken
    // for a slot because the scan starts behind the table header.
    const uint8_t *p = static_cast<const uint8_t *>(t);
    for (size_t o = from; o < size; o += 8) {
      void *fn;
      memcpy(&fn, p + o, 8);
      if (!fn) return o;
    }
    return size_t(0);
  };
  if (size_t o = allSet(&s.Bs, sizeof(EFI_TABLE_HEADER), sizeof s.Bs); o && o != offsetof(EFI_BOOT_SERVICES, Reserved))
    Fault("boot services slot at offset " + std::to_string(o) + " left empty");
  if (size_t o = allSet(&s.Rt, sizeof(EFI_TABLE_HEADER), sizeof s.Rt))
    Fault("runtime slot empty at " + std::to_string(o));

  // Modules survive a power cycle, so the defaults are registered at the first boot only.
  if (impl_->Modules.empty()) {
    // The deliverables, the Setup images and the test modules, by their file GUIDs.
    RegisterModule("PowerOnMenu", gPowerOnMenuFileGuid, ImageKind::Application);
    RegisterModule("BootPicker", gBootPickerFileGuid, ImageKind::Application);
    RegisterModule("MgmtBootAgent", gMgmtBootAgentFileGuid, ImageKind::Driver);
    // The GUID the launcher's firmware volume gives KzSetup.
    RegisterModule("KzSetup", kKzSetupVolumeFileGuid, ImageKind::Driver);
    RegisterModule("HostTestApp", ParseGuid("3C5B1B7A-1D2E-4F60-8A91-0B2C3D4E5F61"), ImageKind::Application);
    RegisterModule("HostTestDriver", ParseGuid("3C5B1B7A-1D2E-4F60-8A91-0B2C3D4E5F62"), ImageKind::Driver);
    // Built only in some trees: register them where their objects exist.
    if (ModuleObjectExists("SetupPlatform")) RegisterModule("SetupPlatform", kSetupPlatformFileGuid, ImageKind::Driver);
    if (ModuleObjectExists("SetupApp")) RegisterModule("SetupApp", gKzSetupAppFileGuid, ImageKind::Application);
    // The management-engine emulation, by the GUID the launcher's volume gives it.
    if (ModuleObjectExists("MeEmulation"))
      RegisterModule("MeEmulation", ParseGuid("B2E4C7A1-6F38-4D90-8A5B-1C7E3F92D0A4"), ImageKind::Driver);
  }

  // An existing console device is kept and only installed again, so its own state carries over to
  // the next boot.
  console_ = console_ ? console_ : std::make_shared<ConsoleDevice>();
  console_->Install(*this);
  InstallIo(*this);
  InstallMainFv(*this);
  InstallHii(*this);
  for (auto &svc : impl_->Services) {
    // Each registered service gets a new handle of its own on every boot, as Teardown destroyed
    // the earlier ones.
    EFI_HANDLE h = nullptr;
    InstallOne(&h, svc.Guid, svc.Iface);
  }
  for (auto &d : devices_) d->Install(*this);
}

void Machine::Teardown() {
  // Children holds raw pointers to handle records, so driver state is cleared before Handles.
  // Images and events are also shut down while the handle records still exist.
  ResetDriverState(*this);
  ShutdownImages();
  ResetEventState();
  auto &s = *impl_;
  s.Handles.clear();
  s.HandleSet.clear();
  s.Registrations.clear();
  s.RegistrationSet.clear();
  s.Config.clear();
  s.CtxStack.clear();
  s.TplStack.clear();
  s.Hii.reset();
  watchdog_ = {};
}

void Machine::PowerCycle() {
  CheckPool(*this, true);
  Teardown();
  // RAM does not survive: what was live is dropped from tracking (kept allocated until the end,
  // since nothing can reach it any more).
  for (auto &[p, b] : impl_->Live) impl_->Dropped.push_back(p);
  impl_->Live.clear();
  // Only volatile variables are lost; the others stay in the store for the next boot.
  vars_.DropVolatile();
  vars_.injections_.clear();
  // Disarms a pending allocation failure, which would otherwise hit the next boot.
  impl_->PoolFailAt = 0;
  // Noted before Boot, so this event precedes whatever the boot itself logs.
  Note("power-on", "");
  Boot();
}

// ---------------------------------------------------------------- pool

namespace {
// The image behind an owner name: the one the call runs for, else the latest loaded of that name.
EFI_HANDLE OwnerHandle(const std::string &owner) {
  auto &s = S();
  if (!s.CtxStack.empty() && s.CtxStack.back().Name == owner) return s.CtxStack.back().Image;
  for (auto it = s.ImageOrder.rbegin(); it != s.ImageOrder.rend(); ++it)
    if ((*it)->Name == owner && !(*it)->Unloaded) return (*it)->Handle;
  return nullptr;
}

void Track(void *p, size_t size, const std::string &owner, EFI_MEMORY_TYPE type, bool pages) {
  auto &s = S();
  // PoolSeq numbers blocks across the whole machine, while the ordinal counts per owner name: the
  // third block of one image has ordinal 3 however many others allocated in between.
  s.Live[p] = {size, owner, type, pages, OwnerHandle(owner), ++s.PoolSeq, ++s.PoolOrdinals[owner]};
}
}  // namespace

void *PoolAlloc(size_t size, const std::string &owner, EFI_MEMORY_TYPE type) {
  // A request for zero bytes still gets an address of its own, while the tracked size remains 0.
  size_t n = size ? size : 1;
  void *p = malloc(n);
  if (!p) return nullptr;
  memset(p, kFreshPoolByte, n);
  Track(p, size, owner, type, false);
  return p;
}

void PoolChangeOwner(void *p, EFI_HANDLE image, const std::string &owner) {
  auto it = S().Live.find(p);
  if (it == S().Live.end()) return;
  // Image holds the owner's name and Owner its handle. The ordinal stays the one counted under the
  // former name.
  it->second.Image = owner;
  it->second.Owner = image;
}

// Goes straight to PoolAlloc, so it neither counts toward an armed failure nor can be failed by
// it.
void *Machine::AllocateForImage(const std::string &image, size_t size) { return PoolAlloc(size, image); }

// Arms the failure of the n-th pool request from now, counting from 1; 0 disarms it. Both forms
// clear the result that PoolAllocationFailed returns.
void Machine::FailPoolAllocation(size_t n) {
  impl_->PoolAsked = 0;
  impl_->PoolFailAt = n;
  impl_->PoolFailed = false;
}

bool Machine::PoolAllocationFailed() const { return impl_->PoolFailed; }

size_t Machine::SweepPoolFailures(const std::function<void()> &prepare, const std::function<void()> &operation,
                                  const std::function<void(size_t n, bool failed)> &check) {
  size_t failures = 0;
  // Fails the first request, then the second and so on, until a run ends without reaching the
  // failing one. An operation with three requests runs four times and returns 3.
  for (size_t n = 1;; ++n) {
    prepare();
    FailPoolAllocation(n);
    operation();
    // Must be read before the disarming call below, which resets it. Disarming comes before check
    // so that check can allocate normally.
    const bool failed = PoolAllocationFailed();
    FailPoolAllocation(0);
    check(n, failed);
    if (!failed) return failures;
    ++failures;
  }
}

bool PoolAllocationFails() {
  auto &s = S();
  // Requests are counted only while armed, and only the one that matches fails: with 2 armed, the
  // first and the third succeed.
  if (s.PoolFailAt == 0 || ++s.PoolAsked != s.PoolFailAt) return false;
  s.PoolFailed = true;
  return true;
}

std::vector<PoolBlock> Machine::LeakedPool(const std::string &image) const {
  std::vector<PoolBlock> out;
  // Matches by name, so blocks from several loads of the same image are listed together. Page
  // allocations are included.
  for (auto &[p, b] : impl_->Live)
    if (b.Image == image) out.push_back({p, b.Size, b.Image, b.Type, b.Ordinal});
  return out;
}

std::vector<PoolBlock> Machine::LivePool() const {
  std::vector<PoolBlock> out;
  for (auto &[p, b] : impl_->Live) out.push_back({p, b.Size, b.Image, b.Type, b.Ordinal});
  return out;
}

bool Machine::FreedPoolContains(const Bytes &needle) const {
  // An empty needle would match at the start of any block, so it is answered up front.
  if (needle.empty()) return false;
  for (auto &[p, n] : impl_->Freed) {
    if (n < needle.size()) continue;
    // FreePool and FreePages keep the memory with its last content, so it can still be searched.
    // The poison is lifted only for the search and put back before returning, so later stray
    // accesses are still caught.
    KZ_UNPOISON(p, n);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    bool hit = std::search(b, b + n, needle.begin(), needle.end()) != b + n;
    KZ_POISON(p, n);
    if (hit) return true;
  }
  return false;
}
// Searches without the terminator, so the text is also found inside a longer string.
bool Machine::FreedPoolContains(std::u16string_view s) const { return FreedPoolContains(Utf16Bytes(s, false)); }
bool Machine::FreedPoolContains(std::string_view s) const { return FreedPoolContains(Bytes(s.begin(), s.end())); }

namespace {

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  if (!buffer || (type >= EfiMaxMemoryType && type < 0x70000000u) || type == EfiConventionalMemory ||
      type == EfiPersistentMemory)
    return EFI_INVALID_PARAMETER;
  // The size test comes first, so an oversized request does not use up a step of the failure
  // count. Exactly 4 GiB is still allowed.
  if (size > (1ull << 32) || PoolAllocationFails()) return EFI_OUT_OF_RESOURCES;
  *buffer = PoolAlloc(size, Machine::Current().CurrentImage(), type);
  return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(VOID *buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  auto &s = S();
  auto it = s.Live.find(buffer);
  // Blocks from AllocatePages are refused here too; they must go back through FreePages.
  if (it == s.Live.end() || it->second.Pages) {
    bool twice = false;
    for (auto &f : s.Freed)
      if (f.first == buffer) twice = true;
    Machine::Current().Fault(twice ? "FreePool of a buffer already freed" : "FreePool of a pointer that is not pool");
    return EFI_INVALID_PARAMETER;
  }
  size_t n = it->second.Size;
  s.Live.erase(it);
  // The block is not returned to the host until the machine ends. Its address is therefore not
  // reused, which lets a second free be recognised by looking through this list.
  s.Freed.push_back({buffer, n});
  KZ_POISON(buffer, n ? n : 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mt, UINTN pages, EFI_PHYSICAL_ADDRESS *mem) {
  if (!mem || type >= MaxAllocateType || (mt >= EfiMaxMemoryType && mt < 0x70000000u)) return EFI_INVALID_PARAMETER;
  if (type == AllocateAddress) {
    CountUnsupported("AllocatePages(AllocateAddress)");
    return EFI_NOT_FOUND;
  }
  if (pages == 0 || pages > (1u << 20)) return EFI_OUT_OF_RESOURCES;
  void *p = aligned_alloc(4096, pages * 4096);
  if (!p) return EFI_OUT_OF_RESOURCES;
  // The limit is the highest address the last byte may have: two pages at 0x10000 end at 0x11FFF,
  // so a limit of 0x11FFF passes and 0x11FFE does not. The host picks the address, and there is no
  // second try lower down.
  if (type == AllocateMaxAddress && reinterpret_cast<uintptr_t>(p) + pages * 4096 - 1 > *mem) {
    free(p);
    return EFI_NOT_FOUND;
  }
  memset(p, kFreshPoolByte, pages * 4096);
  Track(p, pages * 4096, Machine::Current().CurrentImage(), mt, true);
  *mem = reinterpret_cast<uintptr_t>(p);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS mem, UINTN pages) {
  void *p = reinterpret_cast<void *>(uintptr_t(mem));
  auto &s = S();
  auto it = s.Live.find(p);
  // Pages must be freed as a whole, from the same start and with the same count; part of an
  // allocation is a fault.
  if (it == s.Live.end() || !it->second.Pages || it->second.Size != pages * 4096) {
    Machine::Current().Fault("FreePages of memory that was not allocated as those pages");
    return EFI_NOT_FOUND;
  }
  size_t n = it->second.Size;
  s.Live.erase(it);
  s.Freed.push_back({p, n});
  KZ_POISON(p, n);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descSize, UINT32 *ver) {
  if (!size) return EFI_INVALID_PARAMETER;
  const UINTN need = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descSize) *descSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (ver) *ver = 1;
  // Tested before the null map, so the usual first call with size 0 and no buffer learns the size
  // it needs.
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!map) return EFI_INVALID_PARAMETER;
  *map = {EfiConventionalMemory, 0x100000, 0, 0x4000, 0xF};
  *size = need;
  if (key) *key = 1;
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
  auto &m = Machine::Current();
  EFI_TPL old = m.CurrentTpl();
  // A wrong level is recorded as a fault but still takes effect, so the module runs on and the
  // test sees the report.
  if (tpl < old) m.Fault("RaiseTPL to " + std::to_string(tpl) + " below the current " + std::to_string(old));
  if (tpl > TPL_HIGH_LEVEL) m.Fault("RaiseTPL above TPL_HIGH_LEVEL");
  m.I().TplStack.push_back(old);
  Internals::Tpl(m) = tpl;
  return old;
}

VOID EFIAPI RestoreTPL(EFI_TPL old) {
  auto &m = Machine::Current();
  if (old > m.CurrentTpl())
    m.Fault("RestoreTPL to " + std::to_string(old) + " above the current " + std::to_string(m.CurrentTpl()));
  if (!m.I().TplStack.empty()) m.I().TplStack.pop_back();
  // The level is lowered before the dispatch, so that notifications are judged against the new
  // level.
  Internals::Tpl(m) = old;
  DispatchNotifies();
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *count) {
  if (!count) return EFI_INVALID_PARAMETER;
  *count = ++S().MonotonicCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN us) {
  // The clock counts in units of 100 ns, ten per microsecond: a stall of 10000 advances it by
  // 100000, which is 10 ms.
  Machine::Current().AdvanceTime(uint64_t(us) * 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, CHAR16 *data) {
  auto &m = Machine::Current();
  // Codes up to 0xFFFF belong to the firmware, and the boot path here is firmware: its boot
  // manager arms the watchdog with code 0 around StartImage. So the code is recorded, not judged.
  if (dataSize && !data) return EFI_INVALID_PARAMETER;
  ArmWatchdog(timeout, code);
  m.Note("watchdog", std::to_string(timeout));
  return EFI_SUCCESS;
}

uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction makes a mask from the lowest bit: all ones if it is set, else zero, so the
    // polynomial is applied without a branch. The nine characters 123456789 give CBF43926.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

EFI_STATUS EFIAPI CalculateCrc32(const VOID *data, UINTN size, UINT32 *crc) {
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  *crc = Crc32(static_cast<const uint8_t *>(data), size);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemBs(VOID *d, const VOID *s, UINTN n) {
  // The ranges may overlap, hence memmove. A zero length is skipped because null pointers are not
  // valid arguments even then.
  if (n) memmove(d, s, n);
}
VOID EFIAPI SetMemBs(VOID *b, UINTN n, UINT8 v) {
  if (n) memset(b, v, n);
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *guid, VOID *table) {
  if (!guid) return EFI_INVALID_PARAMETER;
  auto &s = S();
  // A known GUID has its table replaced, or its entry removed when the table is null. An unknown
  // GUID is added, or answered with EFI_NOT_FOUND when there is nothing to remove.
  for (size_t i = 0; i < s.Config.size(); ++i) {
    if (s.Config[i].VendorGuid == *guid) {
      if (table) s.Config[i].VendorTable = table;
      else s.Config.erase(s.Config.begin() + long(i));
      goto done;
    }
  }
  if (!table) return EFI_NOT_FOUND;
  s.Config.push_back({*guid, table});
done:
  // Refreshed after each change, since adding an entry can move the vector's storage and leave the
  // old pointer stale.
  s.St.NumberOfTableEntries = s.Config.size();
  s.St.ConfigurationTable = s.Config.empty() ? nullptr : s.Config.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) {
  CountUnsupported("ExitBootServices");
  return EFI_UNSUPPORTED;
}

}  // namespace

// Fills only the slots implemented here. The other installers called by Boot supply the handle,
// event, image and connect services in the same table.
void InstallBootServices(EFI_BOOT_SERVICES &bs) {
  bs.RaiseTPL = RaiseTPL;
  bs.RestoreTPL = RestoreTPL;
  bs.AllocatePages = AllocatePages;
  bs.FreePages = FreePages;
  bs.GetMemoryMap = GetMemoryMap;
  bs.AllocatePool = AllocatePool;
  bs.FreePool = FreePool;
  bs.InstallConfigurationTable = InstallConfigurationTable;
  bs.ExitBootServices = ExitBootServices;
  bs.GetNextMonotonicCount = GetNextMonotonicCount;
  bs.Stall = Stall;
  bs.SetWatchdogTimer = SetWatchdogTimer;
  bs.CalculateCrc32 = CalculateCrc32;
  bs.CopyMem = CopyMemBs;
  bs.SetMem = SetMemBs;
}

}  // namespace kzhost
