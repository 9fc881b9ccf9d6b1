#include "platform/ui/timer_queue.h"

#include <algorithm>

#include "platform/kernel/clock.h"

namespace platform::ui {

namespace {

constexpr DWORD kLongestInterval = 0x7FFFFFFF;

// Orders the heap with the earliest due tick (then the earliest set) on top.
struct Later {
  template <typename E>
  bool operator()(const E& a, const E& b) const {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
};

}  // namespace

TimerQueue::TimerQueue(std::function<void(std::optional<DWORD>)> changed)
    : changed_(std::move(changed)), lastTick_(GetTickCount()) {}

std::int64_t TimerQueue::Now() {
  const DWORD tick = GetTickCount();
  now_ += static_cast<std::int32_t>(tick - lastTick_);
  lastTick_ = tick;
  return now_;
}

std::int64_t TimerQueue::NowWithoutNoting() const {
  return now_ + static_cast<std::int32_t>(GetTickCount() - lastTick_);
}

void TimerQueue::Push(const Entry& entry) {
  heap_.push_back(entry);
  std::push_heap(heap_.begin(), heap_.end(), Later());
}

TimerQueue::Entry TimerQueue::Pop() {
  std::pop_heap(heap_.begin(), heap_.end(), Later());
  const Entry entry = heap_.back();
  heap_.pop_back();
  return entry;
}

bool TimerQueue::Live(const Entry& entry) const {
  auto it = timers_.find(entry.id);
  return it != timers_.end() && it->second.order == entry.order;
}

void TimerQueue::Tidy() {
  // Most entries dead (timers removed or re-armed many times over): the
  // heap is made again from the timers, so that it stays in proportion.
  if (heap_.size() > 64 && heap_.size() > 2 * timers_.size()) {
    heap_.clear();
    heap_.reserve(timers_.size());
    for (const auto& [id, t] : timers_) heap_.push_back(Entry{t.due, t.order, id});
    std::make_heap(heap_.begin(), heap_.end(), Later());
  }
  while (!heap_.empty() && !Live(heap_.front())) Pop();
}

TimerId TimerQueue::Add(DWORD intervalMs, Repeat repeat, Callback callback) {
  intervalMs = std::min(intervalMs, kLongestInterval);
  const TimerId id = nextId_++;
  const std::int64_t due = Now() + intervalMs;
  const std::uint64_t order = nextOrder_++;
  timers_.emplace(id, Timer{due, intervalMs, repeat, order, std::make_shared<Callback>(std::move(callback))});
  Push(Entry{due, order, id});
  Changed(false);
  return id;
}

bool TimerQueue::Remove(TimerId id) {
  if (timers_.erase(id) == 0) return false;
  Tidy();
  Changed(false);
  return true;
}

bool TimerQueue::Reset(TimerId id, DWORD intervalMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  intervalMs = std::min(intervalMs, kLongestInterval);
  Timer& t = it->second;
  t.interval = intervalMs;
  t.due = Now() + intervalMs;
  t.order = nextOrder_++;
  Push(Entry{t.due, t.order, id});
  Tidy();
  Changed(false);
  return true;
}

void TimerQueue::RunDue() {
  const std::int64_t now = Now();
  const DWORD started = lastTick_;
  const std::uint64_t runStart = nextOrder_;
  // Due now, but set or re-armed during this run: back for the next one.
  std::vector<Entry> later;
  while (!heap_.empty() && heap_.front().due <= now) {
    const Entry entry = Pop();
    auto it = timers_.find(entry.id);
    if (it == timers_.end() || it->second.order != entry.order) continue;
    if (entry.order >= runStart) {
      later.push_back(entry);
      continue;
    }

    // Re-arm or remove it before its callback runs, so that the callback
    // may kill or reset it (or any other timer) freely.
    std::shared_ptr<Callback> callback = it->second.callback;
    if (it->second.repeat == Repeat::kRepeat) {
      Timer& t = it->second;
      t.due = now + t.interval;
      t.order = nextOrder_++;
      Push(Entry{t.due, t.order, entry.id});
    } else {
      timers_.erase(it);
    }

    // Fire.
    (*callback)();

    // The loop's other work comes first once the run has taken its share.
    if (GetTickCount() - started >= kRunBudgetMs) break;
  }
  for (const Entry& entry : later) Push(entry);
  Tidy();
  Changed(true);
}

std::optional<DWORD> TimerQueue::MsUntilNextDue() const {
  // The top is never dead (Tidy), so it is the next timer due.
  if (heap_.empty()) return std::nullopt;
  const std::int64_t remaining = heap_.front().due - NowWithoutNoting();
  return static_cast<DWORD>(std::clamp<std::int64_t>(remaining, 0, kLongestInterval));
}

void TimerQueue::Changed(bool always) {
  std::optional<std::int64_t> next;
  if (!heap_.empty()) next = heap_.front().due;
  // The wake that was set for the same tick still holds.
  if (!always && next == reported_) return;
  reported_ = next;
  if (changed_) changed_(MsUntilNextDue());
}

}  // namespace platform::ui
