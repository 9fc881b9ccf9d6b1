// The UI thread's timers: a queue of due ticks read from the replaceable
// clock (platform::GetTickCount), so that tests move time with a
// ManualClock and fire what is due with RunDue.
//
// Timers fire in the order of their due ticks (equal ticks in the order
// they were set); a repeating timer is due again its interval after it
// fired, and fires once however many intervals went by. A timer removed
// before its turn, even by another timer's callback in the same run, does
// not fire; one set or re-armed during a run waits for the next run, so
// that a zero interval cannot keep a run going for ever.
//
// A run holds the loop for at most kRunBudgetMs (by the same clock): once
// a callback returns past it, the timers still due wait for the next run,
// in their order, and the loop serves its input, its queue and its
// descriptors in between. The queue is a heap: adding, removing and
// firing a timer cost the logarithm of how many there are.
//
// Threads: the owning thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"

namespace platform::ui {

using TimerId = std::uint64_t;

class TimerQueue {
 public:
  using Callback = std::function<void()>;
  enum class Repeat { kOnce, kRepeat };

  static constexpr DWORD kRunBudgetMs = 20;

  // `changed` hears, whenever the next due tick may have moved (and after
  // every run), how many milliseconds remain until it (none when no timer
  // is left), to re-arm a wake.
  explicit TimerQueue(std::function<void(std::optional<DWORD>)> changed = {});
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Intervals are capped at 0x7FFFFFFF ms (about 24.8 days), the longest
  // span that wrapping ticks can order.
  TimerId Add(DWORD intervalMs, Repeat repeat, Callback callback);
  bool Remove(TimerId id);
  // Re-arms an existing timer with a new interval from now.
  bool Reset(TimerId id, DWORD intervalMs);
  bool Contains(TimerId id) const { return timers_.count(id) != 0; }
  size_t size() const { return timers_.size(); }

  // Fires the timers that are due now, in order, until they are done or the
  // run has used its budget.
  void RunDue();
  std::optional<DWORD> MsUntilNextDue() const;

 private:
  struct Timer {
    std::int64_t due;  // on the queue's own count of ticks, which does not wrap
    DWORD interval;
    Repeat repeat;
    std::uint64_t order;                 // set or re-armed: later is larger
    std::shared_ptr<Callback> callback;  // held by a run while it fires
  };
  // A place in the heap; one whose timer is gone or was re-armed since
  // (another order) is left to fall out when it comes to the top.
  struct Entry {
    std::int64_t due;
    std::uint64_t order;
    TimerId id;
  };

  // The clock's ticks on a count that does not wrap: each look adds the
  // distance from the last (signed, as wrapping ticks are compared).
  std::int64_t Now();
  std::int64_t NowWithoutNoting() const;
  void Push(const Entry& entry);
  Entry Pop();
  bool Live(const Entry& entry) const;
  // Drops dead entries from the top, and remakes the heap when most of it
  // is dead.
  void Tidy();
  void Changed(bool always);

  std::function<void(std::optional<DWORD>)> changed_;
  std::unordered_map<TimerId, Timer> timers_;
  std::vector<Entry> heap_;
  TimerId nextId_ = 1;
  std::uint64_t nextOrder_ = 1;
  DWORD lastTick_ = 0;
  std::int64_t now_ = 0;
  std::optional<std::int64_t> reported_;  // the due tick `changed` heard of last
};

}  // namespace platform::ui
