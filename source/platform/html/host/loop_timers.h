// The page's one-shot timers on the UI thread's loop (platform/ui timers on
// the replaceable clock), so that a test moves time with a ManualClock and
// fires what is due with ui::RunDueTimers.
//
// Every timer still pending when the service goes (or is stopped) is
// cancelled; after Stop no new timer is started.
//
// Threads: the UI thread whose MessageLoop was current when the service
// was made. Without a loop the timers wait in a queue of the service's own
// that nothing runs.
#pragma once

#include <functional>
#include <set>

#include "platform/html/bindings/page_host.h"
#include "platform/ui/timer_queue.h"

namespace platform::ui {
class MessageLoop;
}

namespace platform::html {

class LoopTimers final : public TimerService {
 public:
  // `runner` runs each fired callback (the control wraps the page's
  // callbacks in its own bookkeeping); without one they are called plainly.
  using Runner = std::function<void(const std::function<void()>& callback)>;
  explicit LoopTimers(Runner runner = {});
  ~LoopTimers() override;
  LoopTimers(const LoopTimers&) = delete;
  LoopTimers& operator=(const LoopTimers&) = delete;

  TimerId Start(DWORD delayMs, std::function<void()> callback) override;
  void Cancel(TimerId id) override;

  // Like Start, but the callback is called plainly, not through the runner.
  TimerId StartTask(DWORD delayMs, std::function<void()> callback);
  // Cancels everything and refuses new timers (their ids never fire).
  void Stop();
  size_t pending() const { return live_.size(); }

 private:
  ui::TimerQueue* Queue();
  TimerId Add(DWORD delayMs, std::function<void()> callback, bool throughRunner);

  Runner runner_;
  ui::MessageLoop* loop_;    // the loop of the thread that made the service
  ui::TimerQueue ownQueue_;  // when there was none
  std::set<TimerId> live_;   // started and neither fired nor cancelled
  bool stopped_ = false;
};

}  // namespace platform::html
