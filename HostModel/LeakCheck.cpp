// The pool check every machine runs at its end and at every power cycle, what a scenario may
// declare as kept, and the allocation sites of the blocks it reports.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "Fault.h"
#include "Internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define KZ_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_HAVE_ASAN 1
#endif
#endif
#ifdef KZ_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kzhost {
namespace {

Machine::Impl &S() { return Machine::Current().I(); }
using Block = Machine::Impl::Block;
using LiveMap = std::map<void *, Block>;

// The live block that holds p, if any (interior pointers count).
LiveMap::iterator Holding(LiveMap &live, const void *p) {
  auto it = live.upper_bound(const_cast<void *>(p));
  if (it == live.begin()) return live.end();
  --it;
  const auto *b = static_cast<const uint8_t *>(it->first);
  size_t n = it->second.Size ? it->second.Size : 1;
  return p >= b && p < b + n ? it : live.end();
}

// Byte loads, so neither the sanitizer nor the aliasing rules see a typed read of foreign memory.
__attribute__((no_sanitize("address"))) uint64_t WordAt(const uint8_t *p) {
  const volatile uint8_t *v = p;
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | v[i];
  return w;
}

#ifdef KZ_HAVE_ASAN
// Whether the page can be read: the sanitizer's allocator reserves its regions without access,
// and mincore calls such pages mapped.
bool Readable(uintptr_t pg) {
  unsigned char in, byte;
  if (mincore(reinterpret_cast<void *>(pg), 1, &in) != 0) return false;
  iovec local{&byte, 1}, remote{reinterpret_cast<void *>(pg), 1};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1;
}

// Bytes from p that lie in readable pages, up to n (an event context may be any number).
size_t MappedBytes(const void *p, size_t n) {
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t at = reinterpret_cast<uintptr_t>(p), end = at + n;
  for (uintptr_t pg = at & ~(page - 1); pg < end; pg += page)
    if (!Readable(pg)) return pg > at ? pg - at : 0;
  return n;
}
#endif

// Bytes of the object at p that is no pool block: an instrumented object ends at its redzone.
size_t ObjectExtent(const void *p) {
#ifdef KZ_HAVE_ASAN
  constexpr size_t kMaxRootBytes = 4096;
  if (reinterpret_cast<uintptr_t>(p) < kMaxRootBytes) return 0;
  size_t n = MappedBytes(p, kMaxRootBytes);
  auto *c = static_cast<char *>(const_cast<void *>(p));
  if (!n || __asan_address_is_poisoned(c)) return 0;
  void *bad = __asan_region_is_poisoned(c, n);
  return bad ? size_t(static_cast<char *>(bad) - c) : n;
#else
  (void)p;
  return 0;  // without the sanitizer only roots that are pool blocks are followed
#endif
}

// Blocks reachable from the roots, following every aligned word that points into a live block.
// With no root object given, the roots are what the firmware's tables hold: installed protocol
// interfaces, configuration tables and live events' contexts.
std::set<void *> Reachable(Machine::Impl &s, const void *root = nullptr, size_t rootSize = 0) {
  std::set<void *> seen;
  std::vector<std::pair<const uint8_t *, size_t>> work;
  auto reach = [&](const void *p) {
    if (!p) return;
    auto it = Holding(s.Live, p);
    if (it != s.Live.end()) {
      if (seen.insert(it->first).second) work.push_back({static_cast<uint8_t *>(it->first), it->second.Size});
      return;
    }
    if (size_t n = ObjectExtent(p)) work.push_back({static_cast<const uint8_t *>(p), n});
  };
  if (root) {
    work.push_back({static_cast<const uint8_t *>(root), rootSize});
  } else {
    for (auto &h : s.Handles)
      if (h->Alive)
        for (auto &pe : h->Protocols) reach(pe.Iface);
    for (auto &c : s.Config) reach(c.VendorTable);
    for (auto &e : s.Events)
      if (e->Alive) reach(e->Context);
  }
  while (!work.empty()) {
    auto [p, n] = work.back();
    work.pop_back();
    size_t skip = (8 - reinterpret_cast<uintptr_t>(p) % 8) % 8;
    for (size_t o = skip; o + 8 <= n; o += 8) {
      uint64_t w = WordAt(p + o);
      if (w < 4096) continue;
      auto it = Holding(s.Live, reinterpret_cast<const void *>(w));
      if (it != s.Live.end() && seen.insert(it->first).second)
        work.push_back({static_cast<uint8_t *>(it->first), it->second.Size});
    }
  }
  return seen;
}

bool StillLoaded(Machine::Impl &s, EFI_HANDLE owner) {
  if (!owner) return false;  // test code never holds pool past a power cycle
  auto it = s.Images.find(owner);
  return it != s.Images.end() && !it->second->Unloaded;
}

std::string SourceRoot() {
  std::string f = __FILE__;
  size_t at = f.rfind("HostModel/");
  return at == std::string::npos ? std::string() : f.substr(0, at);
}

std::string BlockText(const void *p, size_t n) {
  std::string s;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  char buf[8];
  for (size_t i = 0; i < n && i < 24; ++i) {
    snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  return s;
}

}  // namespace

// Allocation sites: the return addresses the sanitizer kept for each block, resolved through
// the object that holds them now (the sanitizer's own symbolizer keeps a stale list of the module
// copies the model loads and unloads). One symbolizer run per object file.
class SiteResolver {
 public:
  void Add(void *block) {
#ifdef KZ_HAVE_ASAN
    void *trace[40];
    int thread = 0;
    size_t n = __asan_get_alloc_stack(block, trace, 40, &thread);
    auto &frames = stacks_[block];
    for (size_t i = 0; i < n; ++i) {
      Dl_info info{};
      uintptr_t pc = reinterpret_cast<uintptr_t>(trace[i]) - 1;  // the call, not the return
      if (!dladdr(reinterpret_cast<void *>(pc), &info) || !info.dli_fname) continue;
      uintptr_t off = pc - reinterpret_cast<uintptr_t>(info.dli_fbase);
      frames.push_back({info.dli_fname, off});
      wanted_[info.dli_fname].insert(off);
    }
#else
    (void)block;
#endif
  }

  // Runs the symbolizer; then Site answers.
  void Resolve() {
    for (auto &[file, offs] : wanted_) {
      std::string cmd = "llvm-symbolizer --no-inlines --demangle --obj='" + file + "'";
      for (uintptr_t o : offs) cmd += " " + Hex(o);
      cmd += " 2>/dev/null";
      FILE *f = popen(cmd.c_str(), "r");
      if (!f) continue;
      std::vector<std::string> lines;
      char buf[1024];
      while (fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
      }
      pclose(f);
      // Two lines per address (function, file:line:column), then a blank one.
      size_t i = 0;
      for (uintptr_t o : offs) {
        while (i < lines.size() && lines[i].empty()) ++i;
        if (i + 1 >= lines.size()) break;
        names_[{file, o}] = {lines[i], lines[i + 1]};
        i += 2;
      }
    }
  }

  // The callers above the model's own allocation frames, innermost first.
  std::string Site(void *block) const {
    auto it = stacks_.find(block);
    if (it == stacks_.end() || it->second.empty()) return "site unknown";
    static const std::string root = SourceRoot();
    std::string out;
    int shown = 0;
    bool pastModel = false;
    for (auto &fr : it->second) {
      auto nm = names_.find(fr);
      std::string fn = nm == names_.end() ? "??" : nm->second.first;
      std::string where = nm == names_.end() ? fr.first + "+" + Hex(fr.second) : nm->second.second;
      bool model = where.find("/HostModel/") != std::string::npos ||
                   where.find("/Kit/Memory.cpp") != std::string::npos ||
                   fr.first.find("libasan") != std::string::npos || where.find("sanitizer") != std::string::npos;
      if (model && !pastModel) continue;
      pastModel = true;
      if (!root.empty() && where.compare(0, root.size(), root) == 0) where = where.substr(root.size());
      out += (shown ? " < " : "") + fn + " (" + where + ")";
      if (++shown == 5) break;
    }
    return out.empty() ? "site unknown" : out;
  }

 private:
  static std::string Hex(uintptr_t v) {
    char b[24];
    snprintf(b, sizeof b, "0x%zx", size_t(v));
    return b;
  }
  using Frame = std::pair<std::string, uintptr_t>;
  std::map<void *, std::vector<Frame>> stacks_;
  std::map<std::string, std::set<uintptr_t>> wanted_;
  std::map<Frame, std::pair<std::string, std::string>> names_;
};

std::vector<std::string> LeakLines(const std::vector<std::pair<void *, const Block *>> &blocks) {
  SiteResolver sites;
  for (auto &[p, b] : blocks) sites.Add(p);
  sites.Resolve();
  std::vector<std::string> out;
  for (auto &[p, b] : blocks) {
    std::ostringstream o;
    o << "image " << b->Image << " leaked " << b->Size << " bytes of " << (b->Pages ? "pages" : "pool")
      << " (allocation #" << b->Ordinal << " of " << b->Image << ") from " << sites.Site(p) << ": "
      << BlockText(p, b->Size);
    out.push_back(o.str());
  }
  return out;
}

void ScenarioBegin() { S().ScenarioStarts.push_back(S().PoolSeq); }

void ScenarioEnd(EndReason how) {
  auto &s = S();
  uint64_t start = s.ScenarioStarts.empty() ? 0 : s.ScenarioStarts.back();
  if (!s.ScenarioStarts.empty()) s.ScenarioStarts.pop_back();
  if (how != EndReason::Reset && how != EndReason::PowerLost && how != EndReason::Watchdog && how != EndReason::Hang)
    return;
  // The frames that held what the scenario allocated are gone without their cleanups; an image
  // that had already ended is still answerable for its own blocks.
  for (auto &[p, b] : s.Live)
    if (b.Seq > start && (!b.Owner || StillLoaded(s, b.Owner))) b.Abandoned = true;
  if (how != EndReason::Hang) s.Down = true;
}

void CheckPool(Machine &m, bool atPowerCycle) {
  auto &s = m.I();
  const bool down = atPowerCycle || s.Down;
  std::map<size_t, std::set<void *>> reached;  // by declaration
  auto kept = [&](void *p, const Block &b) {
    for (size_t i = 0; i < s.Keeps.size(); ++i) {
      auto &k = s.Keeps[i];
      if (k.Image != b.Image) continue;
      if (!k.Root && k.Size) {
        if (k.Size == b.Size) return true;
        continue;
      }
      auto it = reached.find(i);
      if (it == reached.end()) it = reached.emplace(i, Reachable(s, k.Root, k.Size)).first;
      if (it->second.count(p)) return true;
    }
    return false;
  };
  std::map<std::string, std::pair<size_t, size_t>> dropped;
  std::vector<std::pair<void *, const Block *>> leaked;
  for (auto &[p, b] : s.Live) {
    if (down && (b.Abandoned || StillLoaded(s, b.Owner) || kept(p, b))) {
      auto &d = dropped[b.Image];
      ++d.first;
      d.second += b.Size;
      continue;
    }
    if (b.Abandoned || kept(p, b)) continue;
    leaked.push_back({p, &b});
  }
  if (atPowerCycle) {
    size_t cycle = ++s.PowerCycles;
    for (auto &[image, d] : dropped) {
      s.DroppedLog.push_back({cycle, image, d.first, d.second});
      m.Note("pool-dropped", image + " " + std::to_string(d.first) + " blocks " + std::to_string(d.second) + " bytes");
    }
  }
  if (leaked.empty() || !s.SkipLeakCheckWhy.empty()) return;
  std::vector<std::string> leaks = LeakLines(leaked);
  std::ostringstream o;
  o << leaks.size() << (leaks.size() == 1 ? " block" : " blocks") << " of pool still live "
    << (atPowerCycle ? "at a power cycle" : "at the machine's end")
    << " (declare what lives on with KeepsPublished, KeepsReachable or KeepsPool):";
  size_t n = 0;
  for (auto &l : leaks) {
    if (++n > 20) {
      o << "\n  ... and " << leaks.size() - 20 << " more";
      break;
    }
    o << "\n  " << l;
  }
  KZHOST_FAULT() << o.str();
}

void Machine::KeepsPublished(const std::string &image) { impl_->Keeps.push_back({image, 0, "published", nullptr}); }

void Machine::KeepsPool(const std::string &image, size_t size, const std::string &why) {
  if (!size || why.empty()) KZHOST_FAULT() << "KeepsPool needs a size and a reason";
  impl_->Keeps.push_back({image, size, why, nullptr});
}

void Machine::KeepsReachable(const std::string &image, const void *root, size_t size, const std::string &why) {
  if (!root || !size || why.empty()) KZHOST_FAULT() << "KeepsReachable needs a root object and a reason";
  impl_->Keeps.push_back({image, size, why, root});
}

void Machine::SkipLeakCheck(const std::string &why) {
  if (why.empty()) KZHOST_FAULT() << "SkipLeakCheck needs a reason";
  impl_->SkipLeakCheckWhy = why.empty() ? "?" : why;
}

const std::vector<DroppedPool> &Machine::DroppedAtPowerCycles() const { return impl_->DroppedLog; }

void Machine::ExpectNoLeaks(const std::string &image) {
  std::vector<std::pair<void *, const Block *>> blocks;
  for (auto &[p, b] : impl_->Live)
    if (b.Image == image) blocks.push_back({p, &b});
  for (auto &l : LeakLines(blocks)) KZHOST_FAULT() << l;
}

void Machine::ExpectNoLeaks() {
  std::vector<std::pair<void *, const Block *>> blocks;
  for (auto &[p, b] : impl_->Live) blocks.push_back({p, &b});
  for (auto &l : LeakLines(blocks)) KZHOST_FAULT() << l;
}

}  // namespace kzhost
