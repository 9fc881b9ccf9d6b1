// The schedule thread: the one thread of the library that measures time.
//
// It keeps every started timer (objects/timers/timers.h) in one list ordered by
// due tick and fires each on itself when its due has passed: one timer per
// pass, the earliest first; timers due at the same tick in the order they
// were started. Other threads never touch the list: they queue additions
// and removals, in order, under the thread's lock and wake it.
//
// Ticks are 32-bit and wrap after 2^32 ms; dues are compared by signed
// difference, which orders them right as long as no two lie more than
// 2^31 ms apart.
//
// The time comes from a clock (platform/kernel/clock.h): the process's
// current tick clock unless one is given. Waits count real time, so a test
// that moves a manual clock calls Wake afterwards to have the thread look
// at it again.
//
// Threads: QueueAdd, QueueRemove and Wake from any thread (handlers on the
// schedule thread included); Start, Stop and destruction on the owner's.
#pragma once

#include <atomic>
#include <list>
#include <vector>

#include "common/event.h"
#include "common/lock.h"
#include "common/refcounted.h"
#include "common/thread.h"
#include "objects/timers/timers.h"
#include "platform/kernel/clock.h"

class ScheduleThread final : public Thread {
 public:
  // Without timers the thread looks at its list this often.
  static constexpr DWORD kIdleWaitMs = 10000;

  // `clock` null: the process's current tick clock. A clock given outlives
  // this object.
  explicit ScheduleThread(const platform::Clock* clock = nullptr);
  // Joins the thread, then lets go of every entry and queued change. Changes
  // queued from then on (by a timer's teardown) are dropped.
  ~ScheduleThread() override;

  // Sets the timer's due to now + its period and queues its insertion. A
  // timer that already has an entry gets the new one in its place.
  void QueueAdd(ref<TimerBase> timer);
  // Queues the removal of the timer's entry (by its id); nothing when it
  // has none by then.
  void QueueRemove(ref<TimerBase> timer);
  // Makes the thread apply the queued changes and look at the clock again.
  void Wake();

  DWORD Now() const;
  // For diagnostics and tests: the entries in the list as the thread last
  // left it, and the passes it has completed (a pass applies the queued
  // changes, reads the clock and fires at most one timer).
  size_t EntryCount() const { return entryCount_.load(std::memory_order_acquire); }
  size_t PassCount() const { return passCount_.load(std::memory_order_acquire); }

 protected:
  DWORD Run() override;

 private:
  struct TimerEntry {
    DWORD due;  // the entry's own copy: it decides order and firing
    LONG id;
    ULONG arming;  // the Start the entry belongs to (TimerBase::Arm)
    ref<TimerBase> timer;
  };
  struct Change {
    bool add;
    LONG id;
    DWORD due;
    ULONG arming;
    ref<TimerBase> timer;  // additions only
  };

  // Thread only.
  void ApplyChanges();
  void InsertTimer(TimerEntry entry);
  // Fires the first entry when its due has passed; answers the tick at
  // which the next pass is due.
  DWORD FireDue(DWORD now);
  void Fire(TimerEntry& entry);
  void NoteCount() { entryCount_.store(list_.size(), std::memory_order_release); }

  const platform::Clock* const clock_;
  std::list<TimerEntry> list_;  // thread only
  std::atomic<size_t> entryCount_{0};
  std::atomic<size_t> passCount_{0};
  CCriticalSectionEx lock_;  // guards changes_ and closed_
  std::vector<Change> changes_;
  bool closed_ = false;
  CAutoEvent wake_;
};

// The scheduler's timer side: the schedule thread, armed and stopped.
// Threads: AddTimer, RemoveTimer and Wake from any thread; Start, Stop and
// destruction on the owner's (Global's).
class CTimerScheduler final : public ITimerScheduler {
 public:
  explicit CTimerScheduler(const platform::Clock* clock = nullptr) : thread_(clock) {}
  // Joins the thread and lets go of its timers.
  ~CTimerScheduler() = default;

  // Starts the thread: from now on queued timers are inserted and fired.
  bool Start() { return thread_.Start(); }
  // Stops and joins the thread; its entries stay until Start or destruction.
  void Stop() { thread_.Stop(); }

  void AddTimer(ref<TimerBase> timer) override;
  void RemoveTimer(ref<TimerBase> timer) override;
  void Wake() { thread_.Wake(); }

  ScheduleThread& ThreadObject() { return thread_; }

 private:
  ScheduleThread thread_;
};
