// Power-cut sweep: an operation is run once whole to learn its variable writes, then once per
// write with the power cut just before it and once with the cut just after it. After each run
// the machine powers on again with what survived, runs the next boot's first reader and hands
// the result to the caller's invariants. A ready-made set of invariants covers boot options.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "HostModel.h"

namespace kzhost {

// The non-volatile variables of a store, as stored.
using VariableImage = std::map<VariableKey, VariableStore::Var>;

enum class CutKind { None, BeforeWrite, AfterWrite };

struct PowerCut {
  CutKind Kind = CutKind::None;
  size_t Write = 0;          // 1-based among the operation's writes; 0 with CutKind::None
  VariableKey Target;        // the variable that write addressed when the operation ran whole
  size_t Of = 0;             // writes of the whole run
  std::string Text() const;  // "no cut", "cut before write 2 of 3 (BootOrder)"
};

// What the invariants get besides the machine as the next boot left it.
struct PowerCutRun {
  PowerCut Cut;
  const VariableImage &Before;  // what the operation started from
  const VariableImage &Whole;   // what it left when it ran whole (before any next boot)
  RunResult Result;             // how the operation ended this time
};

struct PowerCutScenario {
  // At every power-on, before the operation and before the next boot: what a boot has besides
  // the non-volatile state (protocols, volatile variables, configuration tables) and, for code
  // linked into the test, a fresh module state. Optional.
  std::function<void(Machine &)> PowerOn;
  // The operation under test, as one scenario (Machine::Run or Machine::RunScenario).
  std::function<RunResult(Machine &)> Operation;
  // The next boot's first reader: GetBootOptions, a module's start. Optional.
  std::function<void(Machine &)> NextBoot;
  // Invariants on the machine after the next boot.
  std::function<void(Machine &, const PowerCutRun &)> Check;
};

// Runs the sweep from the machine's non-volatile variables and CMOS as they are now; those are
// restored before every run, while handles, protocols, images and volatile variables come from
// PowerOn only. Every run starts at a fresh power-on, so records the caller made before the
// call are gone: build them inside Operation, and set write faults (FailWrite) there too, as
// every power-on clears them; a cut after a write that fails keeps nothing. Returns the number
// of writes of the whole run; an operation that writes nothing fails the test, as nothing was
// swept.
size_t SweepPowerCuts(Machine &m, const PowerCutScenario &scenario);

// ---- boot options, read independently of the library

struct StoredLoadOption {
  UINT32 Attributes = 0;
  Bytes Description;            // with its NUL
  Bytes FilePath;               // the whole path list
  Bytes OptionalData;           // without the maker trailer
  std::optional<UINT32> Flags;  // from the trailer, when it has one
  // The same option, whatever its attributes and flags.
  bool SameOption(const StoredLoadOption &o) const {
    return Description == o.Description && FilePath == o.FilePath && OptionalData == o.OptionalData;
  }
  // Stored exactly so: the attributes and the maker flags too.
  bool SameStored(const StoredLoadOption &o) const {
    return SameOption(o) && Attributes == o.Attributes && Flags == o.Flags;
  }
};
// Nullopt when the data would not read as a load option.
std::optional<StoredLoadOption> ParseStoredLoadOption(const Bytes &data);

// The invariants every boot-option write must keep across a power cut, checked after the next
// boot's first GetBootOptions (or whatever the caller's NextBoot ran):
// - every BootOrder entry names a Boot#### that reads, and no number is listed twice in BootOrder
//   or has two entries in a maker table (unless it was so before);
// - no option that read and was listed before is lost or changed (its attributes and maker flags
//   included), unless the whole operation removed or rewrote it (then either state is fine);
// - every KZ_UefiBootOrder and KZ_LegacyBootOrder entry names an option in BootOrder, except
//   the entry of an option the operation removed, which a cut between the two writes of the
//   removal leaves until the table is next written;
// - a new option (a number that was not listed, or now holds another option) never carries a
//   maker-table entry that was there for its number before.
void CheckBootOptionInvariants(Machine &m, const PowerCutRun &run);
// The same, for an operation that rewrites some listed options in place as the same option in
// another form (a new description, the form a backup kept): those numbers keep their maker
// entries. Any other number the whole run gave another option counts as removed and reused.
void CheckBootOptionInvariantsWithRewrites(Machine &m, const PowerCutRun &run,
                                           const std::set<uint16_t> &rewrittenInPlace);

}  // namespace kzhost
