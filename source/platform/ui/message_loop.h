// The UI thread's one loop: Qt's event loop, which also serves the
// thread's message queue (platform/kernel/message_queue.h). Qt watches the
// queue's descriptor; when it is readable the loop takes every message out
// (which also runs the queue's pending tasks: the calls that other threads
// marshal into the UI apartment run here, between paints and input),
// passes each through the message filters and hands it to the window it
// names, or, when it names none, to the thread-message handler. Idle
// handlers run whenever the loop is about to wait with the queue empty.
// WM_QUIT ends Run with its exit code.
//
// Threads: a loop belongs to the thread that made it (the UI thread, with
// the Application already made); every method is for that thread only.
// Other threads reach it by posting (platform::PostThreadMessage,
// ui::PostMessage) or by sending to a window (ui::SendMessage).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/timer_queue.h"
#include "platform/ui/window_messages.h"

class QEventLoop;
class QSocketNotifier;
class QTimer;

namespace platform::ui {

// Sees every message before it is dispatched; answering true swallows it.
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  virtual bool PreTranslateMessage(MSG& msg) = 0;
};

// Runs when the loop goes idle. The answer is kept for handlers written
// against the usual signature; the loop does not look at it.
class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual bool OnIdle() = 0;
};

using ThreadMessageHandler = std::function<void(const MSG& msg)>;
using TimerProc = std::function<void(HWND hwnd, UINT_PTR id)>;

class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop; null when it has none.
  static MessageLoop* Current();

  // Runs until WM_QUIT and answers its exit code. A quit that arrived while
  // no Run was going (taken out by a test's pump) ends the next Run at once.
  // Runs nest; a quit ends the innermost and is posted again for the next.
  int Run();

  // Filters are asked in the reverse order of adding (the last added
  // first) and the first that answers true ends the chain. Filters and idle
  // handlers are not owned; remove them before they die (removing during a
  // call is safe).
  void AddMessageFilter(MessageFilter* filter);
  void RemoveMessageFilter(MessageFilter* filter);
  void AddIdleHandler(IdleHandler* handler);
  void RemoveIdleHandler(IdleHandler* handler);
  void SetThreadMessageHandler(ThreadMessageHandler handler);

  // The filter chain alone; true when a filter swallowed the message.
  bool PreTranslateMessage(MSG& msg);
  // Filters, then the window the message names (a handle that is no
  // window of this thread, a destroyed one say, drops it) or the
  // thread-message handler.
  void DispatchMessage(MSG msg);
  // Takes what the queue holds now and dispatches it (a bounded number of
  // messages per turn, so that a flooding thread cannot starve painting).
  void ProcessQueue();
  void RunIdleHandlers();

  // Timers of this thread (see platform/ui/timers.h for the window-style
  // calls); a Qt timer wakes the loop at the next due tick, and the queue's
  // messages are served before each run of timers.
  TimerQueue& timers() { return *timers_; }
  UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void KillWindowTimers(HWND hwnd);

 private:
  template <typename T>
  struct Chain {
    std::vector<T*> items;
    int walking = 0;
    void Add(T* item);
    void Remove(T* item);
    void Compact();
  };

  void OnQuit(int exitCode);
  void OnAboutToBlock();
  void OnTimersDue();
  void Deliver(const MSG& msg);

  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> wake_;
  std::unique_ptr<TimerQueue> timers_;
  std::map<std::pair<HWND, UINT_PTR>, TimerId> systemTimers_;
  UINT_PTR nextTimerId_ = 1;
  Chain<MessageFilter> filters_;
  Chain<IdleHandler> idlers_;
  ThreadMessageHandler threadHandler_;
  std::vector<QEventLoop*> runs_;
  std::optional<int> pendingQuit_;
  bool inIdle_ = false;
};

// Pumps the calling thread's loop (Qt events, the queue, timers that the
// real clock makes due, idle handlers) until `condition` holds; false when
// it still does not after `limitMs` of real time. For tests, and for code
// that must wait for the UI without blocking it.
bool PumpUntil(const std::function<bool()>& condition, DWORD limitMs = 10000);

}  // namespace platform::ui
