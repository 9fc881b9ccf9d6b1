#include "platform/ui/timer_queue.h"

#include <algorithm>

#include "platform/kernel/clock.h"

namespace platform::ui {

namespace {

constexpr DWORD kLongestInterval = 0x7FFFFFFF;

// Ticks wrap, so they are compared by their distance from now.
std::int32_t Remaining(DWORD due, DWORD now) { return static_cast<std::int32_t>(due - now); }

}  // namespace

TimerQueue::TimerQueue(std::function<void(std::optional<DWORD>)> changed) : changed_(std::move(changed)) {}

TimerId TimerQueue::Add(DWORD intervalMs, Repeat repeat, Callback callback) {
  intervalMs = std::min(intervalMs, kLongestInterval);
  const TimerId id = nextId_++;
  timers_.emplace(id, Timer{GetTickCount() + intervalMs, intervalMs, repeat, nextOrder_++,
                            std::make_shared<Callback>(std::move(callback))});
  Changed();
  return id;
}

bool TimerQueue::Remove(TimerId id) {
  if (timers_.erase(id) == 0) return false;
  Changed();
  return true;
}

bool TimerQueue::Reset(TimerId id, DWORD intervalMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  intervalMs = std::min(intervalMs, kLongestInterval);
  it->second.interval = intervalMs;
  it->second.due = GetTickCount() + intervalMs;
  it->second.order = nextOrder_++;
  Changed();
  return true;
}

void TimerQueue::RunDue() {
  const DWORD now = GetTickCount();
  const std::uint64_t runStart = nextOrder_;
  for (;;) {
    // The earliest due timer that was there before this run began.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      const Timer& t = it->second;
      if (t.order >= runStart || Remaining(t.due, now) > 0) continue;
      if (next == timers_.end() || Remaining(t.due, now) < Remaining(next->second.due, now) ||
          (Remaining(t.due, now) == Remaining(next->second.due, now) && t.order < next->second.order)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;

    // Re-arm or remove it before its callback runs, so that the callback
    // may kill or reset it (or any other timer) freely.
    std::shared_ptr<Callback> callback = next->second.callback;
    if (next->second.repeat == Repeat::kRepeat) {
      next->second.due = now + next->second.interval;
      next->second.order = nextOrder_++;
    } else {
      timers_.erase(next);
    }

    // Fire.
    (*callback)();
  }
  Changed();
}

std::optional<DWORD> TimerQueue::MsUntilNextDue() const {
  if (timers_.empty()) return std::nullopt;
  const DWORD now = GetTickCount();
  std::int32_t soonest = INT32_MAX;
  for (const auto& [id, t] : timers_) soonest = std::min(soonest, Remaining(t.due, now));
  return static_cast<DWORD>(std::max<std::int32_t>(soonest, 0));
}

void TimerQueue::Changed() {
  if (changed_) changed_(MsUntilNextDue());
}

}  // namespace platform::ui
