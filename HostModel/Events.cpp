// Events, event groups, notification dispatch by TPL, timers and the watchdog on a virtual clock.
#include <algorithm>

#include "Internal.h"

namespace kzhost {
namespace {

// Implements UEFI event services over EventRec records kept in the machine's state. Signalling
// marks a record and queues its callback, and DispatchNotifies then runs queued callbacks whose
// TPL is above the current one. WaitForEvent polls its events through CheckImpl and, when none is
// ready, has AdvanceTime move the clock to the next timer, wake source or watchdog deadline.
// Closed records stay allocated until ResetEventState, so pointers held during a dispatch outlive
// a close.
Machine::Impl &S() { return Machine::Current().I(); }
Machine &M() { return Machine::Current(); }

bool ValidType(UINT32 t) {
  if ((t & EVT_NOTIFY_SIGNAL) && (t & EVT_NOTIFY_WAIT)) return false;
  const UINT32 known =
      EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | 0x1 | 0x2 | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  return (t & ~known) == 0;
}

// Raises the TPL for a notification and puts it back even when the callback unwinds.
struct TplGuard {
  EFI_TPL Old;
  explicit TplGuard(EFI_TPL t) : Old(M().CurrentTpl()) { Internals::Tpl(M()) = t; }
  ~TplGuard() { Internals::Tpl(M()) = Old; }
};

// Runs at the event's own TPL and on behalf of its creator, not of whoever signalled it.
// HostNotify takes precedence over the firmware-style callback.
void RunNotify(EventRec *e) {
  TplGuard tpl(e->NotifyTpl);
  OnBehalf who(e->Owner, e->OwnerName);
  if (e->HostNotify) e->HostNotify();
  else if (e->Notify) e->Notify(e, e->Context);
}

// An event already waiting keeps its first sequence number, so signalling it again neither adds a
// second run nor loses its place in line.
void Queue(EventRec *e) {
  if (e->Queued) return;
  e->Queued = true;
  e->Seq = ++S().EventSeq;
}

bool AnyScenario() { return S().ScenarioDepth > 0; }

}  // namespace

// The set lookup comes before the cast, so an unknown handle is rejected without being
// dereferenced. A closed event is still in the set but yields null through Alive.
EventRec *AsEvent(EFI_EVENT e) {
  if (!e || !S().EventSet.count(e)) return nullptr;
  auto *r = static_cast<EventRec *>(e);
  return r->Alive ? r : nullptr;
}

// Picks the highest TPL first and the oldest Seq within a TPL. The scan restarts after each
// callback because callbacks may queue, close or create events. Events at or below the current TPL
// stay queued.
void DispatchNotifies() {
  for (;;) {
    EventRec *next = nullptr;
    for (auto &e : S().Events) {
      if (!e->Alive || !e->Queued || e->NotifyTpl <= M().CurrentTpl()) continue;
      if (!next || e->NotifyTpl > next->NotifyTpl || (e->NotifyTpl == next->NotifyTpl && e->Seq < next->Seq))
        next = e.get();
    }
    if (!next) return;
    // Both flags are cleared before the callback runs, so a callback that signals its own event
    // queues a fresh run instead of being ignored.
    next->Queued = false;
    if (next->Type & EVT_NOTIFY_SIGNAL) next->Signaled = false;
    RunNotify(next);
  }
}

static void SignalOne(EventRec *e) {
  if (e->Signaled) return;
  e->Signaled = true;
  if (e->Type & EVT_NOTIFY_SIGNAL) Queue(e);
}

EFI_STATUS SignalEventImpl(EventRec *e) {
  if (e->HasGroup) {
    S().GroupSignals[GuidText(e->Group)]++;
    EFI_GUID g = e->Group;
    // Members are only marked and queued here. Running callbacks inside this loop could grow
    // Events while it is being iterated, so dispatch waits until the loop is over.
    for (auto &x : S().Events)
      if (x->Alive && x->HasGroup && x->Group == g) SignalOne(x.get());
  } else {
    SignalOne(e);
  }
  DispatchNotifies();
  return EFI_SUCCESS;
}

void Machine::SignalEventGroup(const EFI_GUID &group) {
  impl_->GroupSignals[GuidText(group)]++;
  for (auto &x : impl_->Events)
    if (x->Alive && x->HasGroup && x->Group == group) SignalOne(x.get());
  DispatchNotifies();
}

size_t Machine::EventGroupSignals(const EFI_GUID &group) const {
  // Counts signals sent to the group, not members notified. Using find keeps a query from adding
  // an entry.
  auto it = impl_->GroupSignals.find(GuidText(group));
  return it == impl_->GroupSignals.end() ? 0 : it->second;
}

void ResetEventState() {
  S().Events.clear();
  S().EventSet.clear();
  S().GroupSignals.clear();
}

void ArmWatchdog(UINTN timeout, UINT64 code) {
  auto &w = Internals::Watchdog(M());
  w.Timeout = timeout;
  w.Code = code;
  w.Armed = timeout != 0;
  // The clock counts 100 ns units, so a timeout of 5 puts the deadline 50,000,000 units ahead.
  // Zero leaves the watchdog disarmed.
  w.Deadline = M().Now100ns() + uint64_t(timeout) * 10000000ULL;
}

void Machine::AdvanceTime(uint64_t t) {
  uint64_t target = clock_ + t;
  for (;;) {
    EventRec *due = nullptr;
    for (auto &e : impl_->Events)
      if (e->Alive && (e->Type & EVT_TIMER) && e->TimerType != TimerCancel && e->Due <= target &&
          (!due || e->Due < due->Due))
        due = e.get();
    // On a tie the watchdog wins over a timer due at the same instant.
    bool dogFirst = watchdog_.Armed && watchdog_.Deadline <= target && (!due || watchdog_.Deadline <= due->Due);
    if (dogFirst) {
      clock_ = watchdog_.Deadline;
      watchdog_.Armed = false;
      Note("watchdog-expired", std::to_string(watchdog_.Timeout));
      resets_.push_back({EfiResetCold, EFI_TIMEOUT, {}});
      // Inside a scenario expiry unwinds to its runner; otherwise the reset is just recorded and
      // time moves on with the watchdog disarmed.
      if (AnyScenario()) throw ScenarioEndUnwind{EndReason::Watchdog, EFI_TIMEOUT};
      continue;
    }
    if (!due) break;
    // A timer that is already overdue fires at the current time rather than pulling the clock
    // back.
    clock_ = std::max(clock_, due->Due);
    // Rearming precedes the signal so that a SetTimer call made by the callback is not
    // overwritten. With Due and Period both 10000, advancing from 0 by 35000 fires at 10000, 20000
    // and 30000 and leaves Due at 40000.
    if (due->TimerType == TimerPeriodic) due->Due += due->Period;
    else due->TimerType = TimerCancel;
    SignalEventImpl(due);
  }
  clock_ = target;
}

namespace {

EFI_STATUS CreateCommon(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *ctx, const EFI_GUID *group,
                        EFI_EVENT *event) {
  if (!event || !ValidType(type)) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (!fn) return EFI_INVALID_PARAMETER;
    // The TPL matters only to events with a callback, so it goes unchecked for the others.
    if (tpl != TPL_APPLICATION && tpl != TPL_CALLBACK && tpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
  }
  // Groups replace these two types when created through CreateEventEx.
  if (group && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE))
    return EFI_INVALID_PARAMETER;
  auto e = std::make_unique<EventRec>();
  e->Type = type;
  e->NotifyTpl = tpl;
  e->Notify = fn;
  e->Context = const_cast<VOID *>(ctx);
  if (group) {
    e->HasGroup = true;
    e->Group = *group;
  }
  auto &s = S();
  if (!s.CtxStack.empty()) {
    e->Owner = s.CtxStack.back().Image;
    e->OwnerName = s.CtxStack.back().Name;
  } else {
    e->OwnerName = "test";
  }
  *event = e.get();
  // The raw pointer must be taken before the move below empties e.
  s.EventSet.insert(e.get());
  s.Events.push_back(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID *ctx, EFI_EVENT *event) {
  return CreateCommon(type, tpl, fn, ctx, nullptr, event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *ctx, const EFI_GUID *group,
                                EFI_EVENT *event) {
  return CreateCommon(type, tpl, fn, ctx, group, event);
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  EventRec *e = AsEvent(event);
  if (!e || !(e->Type & EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
  e->TimerType = type;
  if (type == TimerCancel) return EFI_SUCCESS;
  // Zero means "next tick"; the model's tick is 1 ms.
  uint64_t t = trigger ? trigger : (type == TimerPeriodic ? 10000 : 0);
  // A periodic zero has become 10000 by now; a zero period would never move Due past the target
  // and AdvanceTime would loop forever. A relative zero is due at once.
  e->Period = t;
  e->Due = M().Now100ns() + t;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  EventRec *e = AsEvent(event);
  if (!e) return EFI_INVALID_PARAMETER;
  return SignalEventImpl(e);
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  EventRec *e = AsEvent(event);
  if (!e) return EFI_INVALID_PARAMETER;
  // The record is only marked dead, not freed, so an event can be closed from its own callback
  // while CheckImpl still reads it.
  e->Alive = false;
  e->Queued = false;
  for (auto &r : S().Registrations)
    if (r->Event == e) r->Alive = false;
  return EFI_SUCCESS;
}

// For a wait event the callback acts as the readiness test: it runs on each check and is expected
// to signal the event. Success consumes the signal, so the next check starts over.
EFI_STATUS CheckImpl(EventRec *e) {
  if (e->Type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  if (!e->Signaled && (e->Type & EVT_NOTIFY_WAIT)) {
    Queue(e);
    DispatchNotifies();
  }
  if (e->Signaled) {
    e->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  EventRec *e = AsEvent(event);
  if (!e) return EFI_INVALID_PARAMETER;
  return CheckImpl(e);
}

EFI_STATUS EFIAPI WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index) {
  if (!n || !events || !index) return EFI_INVALID_PARAMETER;
  auto &m = M();
  if (m.CurrentTpl() != TPL_APPLICATION) {
    m.Fault("WaitForEvent above TPL_APPLICATION");
    return EFI_UNSUPPORTED;
  }
  for (int idle = 0;;) {
    for (UINTN i = 0; i < n; ++i) {
      EventRec *e = AsEvent(events[i]);
      if (!e) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      EFI_STATUS st = CheckImpl(e);
      // Errors end the wait too: a notify-signal event in the list returns EFI_INVALID_PARAMETER
      // with its index.
      if (st != EFI_NOT_READY) {
        *index = i;
        return st;
      }
    }
    // Nothing ready: jump the clock to the next thing that can happen.
    std::optional<uint64_t> next;
    for (auto &e : S().Events)
      if (e->Alive && (e->Type & EVT_TIMER) && e->TimerType != TimerCancel)
        next = std::min(next.value_or(~0ull), e->Due);
    for (auto &w : S().WakeSources)
      if (auto t = w()) next = std::min(next.value_or(~0ull), *t);
    if (m.Watchdog().Armed) next = std::min(next.value_or(~0ull), m.Watchdog().Deadline);
    if (next) {
      // A time already past becomes an advance of 0, which still fires overdue timers.
      m.AdvanceTime(*next > m.Now100ns() ? *next - m.Now100ns() : 0);
      continue;
    }
    // OnIdle returning true asks for another poll. The cap, counted over the whole call, ends a
    // wait that OnIdle never satisfies.
    if (m.OnIdle && m.OnIdle() && ++idle < 100000) continue;
    if (AnyScenario()) throw ScenarioEndUnwind{EndReason::Hang, EFI_NOT_READY};
    m.Fault("WaitForEvent would wait forever");
    return EFI_NOT_READY;
  }
}

}  // namespace

void InstallEventServices(EFI_BOOT_SERVICES &bs) {
  bs.CreateEvent = CreateEvent;
  bs.CreateEventEx = CreateEventEx;
  bs.SetTimer = SetTimer;
  bs.WaitForEvent = WaitForEvent;
  bs.SignalEvent = SignalEvent;
  bs.CloseEvent = CloseEvent;
  bs.CheckEvent = CheckEvent;
}

// Placeholder that satisfies the non-null callback check in CreateCommon; RunNotify calls
// HostNotify instead.
static VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

// Model-internal wait events (a console's key wait): HostNotify decides readiness.
EFI_EVENT CreateHostWaitEvent(std::function<void()> check) {
  EFI_EVENT ev = nullptr;
  CreateCommon(EVT_NOTIFY_WAIT, TPL_NOTIFY, NoNotify, nullptr, nullptr, &ev);
  static_cast<EventRec *>(ev)->HostNotify = std::move(check);
  // Replaces the owner CreateCommon took from the context stack, which could be whichever image
  // was running at the time.
  static_cast<EventRec *>(ev)->OwnerName = "firmware";
  static_cast<EventRec *>(ev)->Owner = nullptr;
  return ev;
}

// Sets the flag without queueing or dispatching, which is enough for a HostNotify check to report
// readiness to CheckImpl.
void SetEventSignaled(EFI_EVENT ev) {
  if (EventRec *e = AsEvent(ev)) e->Signaled = true;
}

}  // namespace kzhost
