#include "platform/html/host/loop_timers.h"

#include "platform/ui/message_loop.h"

namespace platform::html {

LoopTimers::LoopTimers(Runner runner) : runner_(std::move(runner)), loop_(ui::MessageLoop::Current()) {}

LoopTimers::~LoopTimers() { Stop(); }

ui::TimerQueue* LoopTimers::Queue() {
  if (!loop_) return &ownQueue_;
  // A loop that is gone took its timers with it.
  return ui::MessageLoop::Current() == loop_ ? &loop_->timers() : nullptr;
}

TimerService::TimerId LoopTimers::Start(DWORD delayMs, std::function<void()> callback) {
  return Add(delayMs, std::move(callback), true);
}

TimerService::TimerId LoopTimers::StartTask(DWORD delayMs, std::function<void()> callback) {
  return Add(delayMs, std::move(callback), false);
}

TimerService::TimerId LoopTimers::Add(DWORD delayMs, std::function<void()> callback, bool throughRunner) {
  ui::TimerQueue* queue = stopped_ ? nullptr : Queue();
  if (!queue) {
    // Never 0, and never one the queue gives out (its ids count up from 1).
    static TimerId dead = ~TimerId{0};
    return dead--;
  }
  // The id is known only once the queue has the timer; the callback finds
  // it through this cell.
  auto cell = std::make_shared<TimerId>(0);
  TimerId id = queue->Add(delayMs, ui::TimerQueue::Repeat::kOnce,
                          [this, cell, throughRunner, callback = std::move(callback)] {
                            // Forgotten first: the callback may stop the service or
                            // start the same work again.
                            live_.erase(*cell);
                            if (throughRunner && runner_) {
                              runner_(callback);
                            } else {
                              callback();
                            }
                          });
  *cell = id;
  live_.insert(id);
  return id;
}

void LoopTimers::Cancel(TimerId id) {
  if (!live_.erase(id)) return;
  if (ui::TimerQueue* queue = Queue()) queue->Remove(id);
}

void LoopTimers::Stop() {
  stopped_ = true;
  ui::TimerQueue* queue = Queue();
  for (TimerId id : live_) {
    if (queue) queue->Remove(id);
  }
  live_.clear();
}

}  // namespace platform::html
