// The power-cut sweep and the boot-option invariants it is most often run with.
#include "PowerCut.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "Internal.h"
#include "Kz/Guids.h"
#include "Kz/LoadOption.h"
#include "Kz/Settings.h"

namespace kzhost {

namespace {

struct NonVolatileState {
  VariableImage Vars;
  std::vector<uint8_t> Cmos, ExtCmos;
};

VariableImage NonVolatile(VariableStore &store) {
  VariableImage out;
  for (auto &[k, v] : Internals::Vars(store))
    if (v.Attributes & EFI_VARIABLE_NON_VOLATILE) out[k] = v;
  return out;
}

// A fresh power-on from the saved state: RAM, handles and volatile variables are gone.
void PowerOnFrom(Machine &m, const NonVolatileState &state, const PowerCutScenario &s) {
  m.PowerCycle();
  Internals::Vars(m.Variables()) = state.Vars;
  m.Cmos = state.Cmos;
  m.ExtCmos = state.ExtCmos;
  if (s.PowerOn) s.PowerOn(m);
}

void NextBootAndCheck(Machine &m, const PowerCutScenario &s, const PowerCutRun &run) {
  m.PowerCycle();
  if (s.PowerOn) s.PowerOn(m);
  if (s.NextBoot) s.NextBoot(m);
  if (s.Check) s.Check(m, run);
}

}  // namespace

std::string PowerCut::Text() const {
  if (Kind == CutKind::None) return "no cut";
  std::ostringstream o;
  o << (Kind == CutKind::BeforeWrite ? "cut before write " : "cut after write ") << Write << " of " << Of << " ("
    << Narrow(Target.Name) << ")";
  return o.str();
}

size_t SweepPowerCuts(Machine &m, const PowerCutScenario &s) {
  if (!s.Operation) {
    KZHOST_FAULT() << "power-cut sweep without an operation";
    return 0;
  }
  auto &store = m.Variables();
  const NonVolatileState start{NonVolatile(store), m.Cmos, m.ExtCmos};

  // The whole run: how many writes, and to what.
  PowerOnFrom(m, start, s);
  const size_t first = store.WriteLog().size();
  RunResult whole = s.Operation(m);
  if (whole.How == EndReason::PowerLost) KZHOST_FAULT() << "the operation lost power with no cut injected";
  std::vector<VariableKey> targets;
  for (size_t i = first; i < store.WriteLog().size(); ++i) targets.push_back(store.WriteLog()[i].Key);
  // Nothing to cut: the sweep would check the whole run alone and pass.
  if (targets.empty()) KZHOST_FAULT() << "the operation made no variable write, so no power cut was swept";
  const VariableImage done = NonVolatile(store);
  {
    FaultContext context(__FILE__, __LINE__, "no cut");
    NextBootAndCheck(m, s, PowerCutRun{PowerCut{}, start.Vars, done, whole});
  }

  for (size_t n = 1; n <= targets.size(); ++n) {
    for (CutKind kind : {CutKind::BeforeWrite, CutKind::AfterWrite}) {
      PowerCut cut{kind, n, targets[n - 1], targets.size()};
      FaultContext context(__FILE__, __LINE__, cut.Text());
      PowerOnFrom(m, start, s);
      const size_t at = store.WriteLog().size();
      if (kind == CutKind::BeforeWrite) store.CutPowerBeforeWrite(n);
      else store.CutPowerAfterWrite(n);
      RunResult r = s.Operation(m);
      if (r.How != EndReason::PowerLost) {
        // The run took another path than the whole one: its writes cannot be swept by index.
        KZHOST_FAULT() << "the cut never came: the run ended " << EndReasonName(r.How) << " after "
                       << store.WriteLog().size() - at << " writes";
        continue;
      }
      const auto &cutWrite = store.WriteLog().back();
      if (!(cutWrite.Key.Guid == cut.Target.Guid) || cutWrite.Key.Name != cut.Target.Name)
        KZHOST_FAULT() << "write " << n << " went to " << Narrow(cutWrite.Key.Name) << " this time";
      NextBootAndCheck(m, s, PowerCutRun{cut, start.Vars, done, r});
    }
  }
  return targets.size();
}

// ---- boot options

std::optional<StoredLoadOption> ParseStoredLoadOption(const Bytes &d) {
  auto u16 = [&](size_t o) { return static_cast<uint16_t>(d[o] | (d[o + 1] << 8)); };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | (uint32_t(u16(o + 2)) << 16); };
  if (d.size() <= 6) return std::nullopt;
  size_t descEnd = 0;
  for (size_t o = 6; o + 2 <= d.size(); o += 2) {
    if (u16(o) == 0) {
      descEnd = o + 2;
      break;
    }
  }
  if (descEnd == 0) return std::nullopt;
  size_t pathLength = u16(4);
  if (pathLength == 0 || descEnd + pathLength > d.size()) return std::nullopt;
  // The first path must end, node by node, within the list.
  bool ended = false;
  for (size_t o = 0; o + 4 <= pathLength;) {
    size_t len = u16(descEnd + o + 2);
    if (len < 4 || o + len > pathLength) return std::nullopt;
    if (d[descEnd + o] == 0x7F && d[descEnd + o + 1] == 0xFF) {
      ended = true;
      break;
    }
    o += len;
  }
  if (!ended) return std::nullopt;
  StoredLoadOption out;
  out.Attributes = u32(0);
  out.Description.assign(d.begin() + 6, d.begin() + static_cast<long>(descEnd));
  size_t dataAt = descEnd + pathLength;
  out.FilePath.assign(d.begin() + static_cast<long>(descEnd), d.begin() + static_cast<long>(dataAt));
  size_t dataEnd = d.size();
  if (d.size() - dataAt >= 8 && u32(d.size() - 4) == 0x4B5A4C4Fu) {
    out.Flags = u32(d.size() - 8);
    dataEnd -= 8;
  }
  out.OptionalData.assign(d.begin() + static_cast<long>(dataAt), d.begin() + static_cast<long>(dataEnd));
  return out;
}

namespace {

struct BootState {
  std::vector<uint16_t> Order;
  std::map<uint16_t, StoredLoadOption> Options;        // of the listed numbers, those that read
  std::map<uint16_t, uint8_t> UefiTable, LegacyTable;  // number -> EntryEnabled, first entry
  std::vector<uint16_t> UefiEntries, LegacyEntries;    // every entry, in entry order
};

const VariableStore::Var *Find(const VariableImage &vars, const EFI_GUID &g, std::u16string_view name) {
  auto it = vars.find(VariableKey{g, std::u16string(name)});
  return it == vars.end() ? nullptr : &it->second;
}

std::u16string OptionName(uint16_t n) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  std::u16string s = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) s.push_back(hex[(n >> shift) & 0xF]);
  return s;
}

void ReadTable(const VariableImage &vars, std::u16string_view name, std::map<uint16_t, uint8_t> &first,
               std::vector<uint16_t> &all) {
  const auto *v = Find(vars, gKzVariableGuid, name);
  if (!v || v->Data.size() != KZ_ORDER_TABLE_SIZE) return;
  const Bytes &b = v->Data;
  size_t count = std::min<size_t>(b[0] | (b[1] << 8), KZ_ORDER_TABLE_ENTRIES);
  for (size_t j = 0; j < count; ++j) {
    uint16_t n = static_cast<uint16_t>(b[27 + 2 * j] | (b[28 + 2 * j] << 8));
    all.push_back(n);
    first.emplace(n, b[79 + j]);
  }
}

BootState Read(const VariableImage &vars) {
  BootState s;
  if (const auto *o = Find(vars, gEfiGlobalVariableGuid, u"BootOrder")) {
    const Bytes &b = o->Data;
    for (size_t i = 0; i + 2 <= b.size(); i += 2) s.Order.push_back(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
  }
  for (uint16_t n : s.Order) {
    const auto *v = Find(vars, gEfiGlobalVariableGuid, OptionName(n));
    if (!v) continue;
    if (auto opt = ParseStoredLoadOption(v->Data)) s.Options.emplace(n, *opt);
  }
  ReadTable(vars, KZ_VAR_UEFI_BOOT_ORDER, s.UefiTable, s.UefiEntries);
  ReadTable(vars, KZ_VAR_LEGACY_BOOT_ORDER, s.LegacyTable, s.LegacyEntries);
  return s;
}

bool Listed(const BootState &s, uint16_t n) { return std::find(s.Order.begin(), s.Order.end(), n) != s.Order.end(); }

// Numbers a list holds more than once.
std::set<uint16_t> Twice(const std::vector<uint16_t> &list) {
  std::set<uint16_t> seen, twice;
  for (uint16_t n : list)
    if (!seen.insert(n).second) twice.insert(n);
  return twice;
}

std::string Hex4(uint16_t n) { return Narrow(OptionName(n)); }

}  // namespace

namespace {

// Reuse: with the rewrites named, a number the whole run gave another option (not named as
// rewritten in place) had its old option removed, and a new one took the number.
void CheckInvariants(Machine &m, const PowerCutRun &run, const std::set<uint16_t> *rewrittenInPlace) {
  const BootState now = Read(NonVolatile(m.Variables()));
  const BootState before = Read(run.Before), whole = Read(run.Whole);
  auto reused = [&](uint16_t n) {
    if (!rewrittenInPlace || rewrittenInPlace->count(n)) return false;
    auto b = before.Options.find(n), w = whole.Options.find(n);
    return b != before.Options.end() && w != whole.Options.end() && !b->second.SameOption(w->second);
  };

  for (uint16_t n : now.Order)
    if (!now.Options.count(n)) KZHOST_FAULT() << "BootOrder lists " << Hex4(n) << ", which does not read";

  // A number listed twice shows and boots one option twice; a second maker entry for a number
  // outlives the removal of the first. Only what was so before the operation may stay so.
  struct Listing {
    const char *What;
    const std::vector<uint16_t> &Before, &Now;
  };
  for (const Listing &l :
       {Listing{"BootOrder lists it twice", before.Order, now.Order},
        Listing{"KZ_UefiBootOrder has two entries for it", before.UefiEntries, now.UefiEntries},
        Listing{"KZ_LegacyBootOrder has two entries for it", before.LegacyEntries, now.LegacyEntries}}) {
    const std::set<uint16_t> old = Twice(l.Before);
    for (uint16_t n : Twice(l.Now))
      if (!old.count(n)) KZHOST_FAULT() << Hex4(n) << ": " << l.What;
  }

  for (auto &[n, old] : before.Options) {
    auto kept = whole.Options.find(n);
    if (!Listed(whole, n) || kept == whole.Options.end() || reused(n)) continue;  // the operation removed it
    auto it = now.Options.find(n);
    if (!Listed(now, n) || it == now.Options.end()) {
      KZHOST_FAULT() << Hex4(n) << " read before the operation and is lost";
      continue;
    }
    // A flag or attribute the cut left half-changed is no state the operation started or ended in.
    bool same = it->second.SameStored(old) || it->second.SameStored(kept->second);
    if (!same) KZHOST_FAULT() << Hex4(n) << " now holds another option than before or after the operation";
  }

  // A removal writes BootOrder before the maker table, so a cut between leaves the removed
  // option's entry; the library drops it at the table's next write or before the number is
  // reused, and the last check below makes sure no new option ever sees it.
  auto leftOver = [&](uint16_t n) { return Listed(before, n) && (!Listed(whole, n) || reused(n)) && !Listed(now, n); };
  for (auto [table, entries] :
       {std::pair{"KZ_UefiBootOrder", &now.UefiEntries}, std::pair{"KZ_LegacyBootOrder", &now.LegacyEntries}}) {
    for (uint16_t n : *entries)
      if (!Listed(now, n) && !leftOver(n))
        KZHOST_FAULT() << table << " has an entry for " << Hex4(n) << ", which BootOrder does not list";
  }

  for (uint16_t n : now.Order) {
    auto it = now.Options.find(n);
    if (it == now.Options.end()) continue;
    auto old = before.Options.find(n);
    bool isNew = !Listed(before, n) || old == before.Options.end() ||
                 (!old->second.SameOption(it->second) && !(rewrittenInPlace && rewrittenInPlace->count(n)));
    if (!isNew) continue;
    for (auto [table, was, is] : {std::tuple{"KZ_UefiBootOrder", &before.UefiTable, &now.UefiTable},
                                  std::tuple{"KZ_LegacyBootOrder", &before.LegacyTable, &now.LegacyTable}}) {
      auto e = is->find(n);
      if (e != is->end() && was->count(n))
        KZHOST_FAULT() << "new option " << Hex4(n) << " inherits the " << table << " entry (enabled " << int(e->second)
                       << ") of the option that had its number";
    }
  }
}

}  // namespace

void CheckBootOptionInvariants(Machine &m, const PowerCutRun &run) { CheckInvariants(m, run, nullptr); }

void CheckBootOptionInvariantsWithRewrites(Machine &m, const PowerCutRun &run,
                                           const std::set<uint16_t> &rewrittenInPlace) {
  CheckInvariants(m, run, &rewrittenInPlace);
}

}  // namespace kzhost
