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
// Threads: the owning thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/base/types.h"

namespace platform::ui {

using TimerId = std::uint64_t;

class TimerQueue {
 public:
  using Callback = std::function<void()>;
  enum class Repeat { kOnce, kRepeat };

  // `changed` hears, after every change, how many milliseconds remain
  // until the next due tick (none when no timer is left), to re-arm a wake.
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

  // Fires every timer that is due now, in order.
  void RunDue();
  std::optional<DWORD> MsUntilNextDue() const;

 private:
  struct Timer {
    DWORD due;
    DWORD interval;
    Repeat repeat;
    std::uint64_t order;                 // set or re-armed: later is larger
    std::shared_ptr<Callback> callback;  // held by a run while it fires
  };

  void Changed();

  std::function<void(std::optional<DWORD>)> changed_;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
  std::uint64_t nextOrder_ = 1;
};

}  // namespace platform::ui
