#include "objects/timers/schedule_thread.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/base/strings.h"
#include "platform/kernel/wait.h"

namespace {

// Signed difference of two ticks: positive when `a` lies after `b`.
LONG TickDiff(DWORD a, DWORD b) { return static_cast<LONG>(a - b); }

// Runs one step of a firing. A handler that raises an error must not
// leave its entry first in the list, where it would hold up every later
// timer: the error is logged and the firing counts as done.
template <typename Step>
void RunTimerStep(const TimerBase& timer, const char16_t* what, Step step) {
  std::u16string reason;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    reason = platform::FromUtf8(e.what());
  } catch (...) {
    reason = u"unknown error";
  }
  LogToGlobal(u"ScheduleThread: timer " + timer.Describe() + u" raised an error in " + what + u" (" + reason +
              u"); treated as fired");
}

}  // namespace

ScheduleThread::ScheduleThread(const platform::Clock* clock) : Thread("ScheduleThread"), clock_(clock) {}

ScheduleThread::~ScheduleThread() {
  Stop();
  std::vector<Change> changes;
  {
    CLockGuard guard(&lock_);
    closed_ = true;
    changes.swap(changes_);
  }
  std::list<TimerEntry> entries;
  entries.swap(list_);
  NoteCount();
  // The references go here, outside the lock: a timer's teardown may queue
  // a change of its own, which is then dropped.
}

DWORD ScheduleThread::Now() const { return clock_ ? clock_->TickCount() : platform::GetTickCount(); }

void ScheduleThread::QueueAdd(ref<TimerBase> timer) {
  if (!timer) return;
  ULONG arming = 0;
  const DWORD due = timer->Arm(Now(), &arming);
  {
    CLockGuard guard(&lock_);
    if (closed_) return;
    changes_.push_back(Change{true, timer->Id(), due, arming, timer});
  }
  wake_.Set();
}

void ScheduleThread::QueueRemove(ref<TimerBase> timer) {
  if (!timer) return;
  {
    CLockGuard guard(&lock_);
    if (closed_) return;
    changes_.push_back(Change{false, timer->Id(), 0, 0, nullptr});
  }
  wake_.Set();
}

void ScheduleThread::Wake() { wake_.Set(); }

DWORD ScheduleThread::Run() {
  const platform::HANDLE events[2] = {StopEvent(), wake_.Handle()};
  // The first pass waits for nothing.
  DWORD next = Now();
  for (;;) {
    const LONG ahead = TickDiff(next, Now());
    const DWORD wait = ahead > 0 ? static_cast<DWORD>(ahead) : 0;
    // Woken, timed out or failed: every outcome but the stop goes on to
    // look at the queue and the clock.
    if (platform::WaitForMultiple(events, 2, platform::WaitMode::kAny, wait) == platform::WAIT_OBJECT_0)
      break;
    ApplyChanges();
    next = FireDue(Now());
    passCount_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Changes still queued wait for a new start or for the destructor.
  return 0;
}

void ScheduleThread::ApplyChanges() {
  std::vector<Change> changes;
  {
    CLockGuard guard(&lock_);
    changes.swap(changes_);
  }
  // In the order queued, so a Start followed by a Stop leaves no entry and
  // a Stop followed by a Start leaves one.
  for (Change& change : changes) {
    if (change.add) {
      InsertTimer(TimerEntry{change.due, change.id, change.arming, std::move(change.timer)});
      continue;
    }
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->id == change.id) {
        list_.erase(it);
        break;
      }
    }
  }
  NoteCount();
  // Removed entries and the changes let go of their timers here.
}

void ScheduleThread::InsertTimer(TimerEntry entry) {
  // One entry per timer: a new arming replaces the old entry.
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->timer == entry.timer) {
      list_.erase(it);
      break;
    }
  }
  // Before the first entry due strictly later; never ahead of entries due
  // at the same tick, so those fire in the order they were started.
  auto at = list_.begin();
  while (at != list_.end() && TickDiff(at->due, entry.due) <= 0) ++at;
  list_.insert(at, std::move(entry));
  NoteCount();
}

DWORD ScheduleThread::FireDue(DWORD now) {
  // A timer fires once the tick has passed its due (a due equal to now is
  // not yet due), so the next pass is due one tick after the first due.
  if (!list_.empty() && TickDiff(now, list_.front().due) > 0) {
    TimerEntry entry = std::move(list_.front());
    list_.pop_front();
    NoteCount();
    Fire(entry);
  }
  if (list_.empty()) return now + kIdleWaitMs;
  return list_.front().due + 1;
}

void ScheduleThread::Fire(TimerEntry& entry) {
  TimerBase& timer = *entry.timer;
  // Started (or initialised) again since this entry was made: the newer
  // arming has an entry of its own, queued or in the list.
  if (!timer.IsArming(entry.arming)) return;

  if (timer.Enabled() == 0) {
    if (timer.SettleDisabled(entry.arming)) RunTimerStep(timer, u"OnDisarmed", [&] { timer.OnDisarmed(); });
    return;
  }

  RunTimerStep(timer, u"OnFire", [&] { timer.OnFire(); });
  // What the handler left in the timer decides the re-arming.
  DWORD nextDue = 0;
  switch (timer.Settle(entry.arming, entry.due, &nextDue)) {
    case TimerBase::AfterFiring::kLeave:
      break;
    case TimerBase::AfterFiring::kDisarm:
      RunTimerStep(timer, u"OnDisarmed", [&] { timer.OnDisarmed(); });
      break;
    case TimerBase::AfterFiring::kRearm:
      // From the previous due, not from now: the timer keeps its rhythm.
      InsertTimer(TimerEntry{nextDue, timer.Id(), entry.arming, entry.timer});
      break;
  }
}

// ---- The scheduler's timer side ----

void CTimerScheduler::AddTimer(ref<TimerBase> timer) { thread_.QueueAdd(std::move(timer)); }

void CTimerScheduler::RemoveTimer(ref<TimerBase> timer) { thread_.QueueRemove(std::move(timer)); }
