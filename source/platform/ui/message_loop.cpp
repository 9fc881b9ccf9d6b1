/*
 * Drives the thread's message queue from inside Qt's event loop. A socket notifier on the queue's
 * descriptor calls ProcessQueue, which takes up to 64 messages a turn, ends the innermost Run on
 * WM_QUIT and sends the rest through the filter chain to a window or the thread-message handler. A
 * precise single-shot QTimer, restarted or stopped by the TimerQueue's callback, calls
 * OnTimersDue, which serves the queue first and then the due timers. Idle handlers run from the
 * dispatcher's aboutToBlock signal when the queue is empty.
 */
#include "platform/ui/message_loop.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>

#include "platform/kernel/clock.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// Set by the constructor and cleared by the destructor; Current answers it, and the constructor's
// assert allows one loop per thread.
thread_local MessageLoop* t_loop = nullptr;

// Messages taken per turn before Qt gets its events again.
constexpr int kMessagesPerTurn = 64;

// A zero timeout makes this a check that never waits; true only when POLLIN is reported.
bool QueueHoldsAnything() {
  pollfd fd{GetMessageQueueFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

}  // namespace

// Null and items already present are ignored, so adding twice still gives one call per walk.
template <typename T>
void MessageLoop::Chain<T>::Add(T* item) {
  if (item && std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
}

template <typename T>
void MessageLoop::Chain<T>::Remove(T* item) {
  auto it = std::find(items.begin(), items.end(), item);
  // Walkers go by index, so erasing would shift later items down and skip one; the null slot is
  // skipped instead and dropped later by Compact.
  if (it == items.end()) return;
  // While the chain is being walked its slots stay where they are.
  if (walking > 0) {
    *it = nullptr;
  } else {
    items.erase(it);
  }
}

template <typename T>
void MessageLoop::Chain<T>::Compact() {
  // Only when no walk is in progress; an inner walk that ends leaves the nulls for the outermost
  // to remove.
  if (walking == 0) items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
}

MessageLoop::MessageLoop() {
  assert(!t_loop && "one message loop per thread");
  assert(QCoreApplication::instance() && "the application comes first");
  t_loop = this;

  notifier_ = std::make_unique<QSocketNotifier>(GetMessageQueueFd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ProcessQueue(); });

  wake_ = std::make_unique<QTimer>();
  wake_->setSingleShot(true);
  wake_->setTimerType(Qt::PreciseTimer);
  QObject::connect(wake_.get(), &QTimer::timeout, [this] { OnTimersDue(); });
  timers_ = std::make_unique<TimerQueue>([this](std::optional<DWORD> ms) {
    if (!ms) {
      wake_->stop();
    } else {
      // QTimer takes an int, so the wait is clamped: 0xFFFFFFFF ms becomes 2147483647.
      wake_->start(static_cast<int>(std::min<DWORD>(*ms, INT_MAX)));
    }
  });

  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    // The notifier is the connection's context, so the connection goes when the destructor resets
    // the notifier.
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(),
                     [this] { OnAboutToBlock(); });
  }
}

MessageLoop::~MessageLoop() {
  // Nothing may call back into a half-destroyed loop.
  notifier_.reset();
  // timers_ goes before wake_, which its callback drives.
  timers_.reset();
  wake_.reset();
  t_loop = nullptr;
}

MessageLoop* MessageLoop::Current() { return t_loop; }

int MessageLoop::Run() {
  // A quit that OnQuit recorded with no Run active is used up here without entering Qt's loop.
  if (pendingQuit_) {
    const int code = *pendingQuit_;
    pendingQuit_.reset();
    return code;
  }
  QEventLoop loop;
  // Each Run pushes its QEventLoop so that OnQuit can exit the innermost one.
  runs_.push_back(&loop);
  const int code = loop.exec();
  runs_.pop_back();
  return code;
}

void MessageLoop::OnQuit(int exitCode) {
  if (runs_.empty()) {
    pendingQuit_ = exitCode;
    return;
  }
  runs_.back()->exit(exitCode);
  // With two nested runs, exit ends the inner exec and the re-posted WM_QUIT reaches the outer one
  // on its next ProcessQueue; a single run posts nothing.
  if (runs_.size() > 1) PostQuitMessage(exitCode);
}

void MessageLoop::AddMessageFilter(MessageFilter* filter) { filters_.Add(filter); }
void MessageLoop::RemoveMessageFilter(MessageFilter* filter) { filters_.Remove(filter); }
void MessageLoop::AddIdleHandler(IdleHandler* handler) { idlers_.Add(handler); }
void MessageLoop::RemoveIdleHandler(IdleHandler* handler) { idlers_.Remove(handler); }
void MessageLoop::SetThreadMessageHandler(ThreadMessageHandler handler) {
  threadHandler_ = std::move(handler);
}

bool MessageLoop::PreTranslateMessage(MSG& msg) {
  bool swallowed = false;
  ++filters_.walking;
  // Filters added meanwhile wait for the next message.
  for (size_t i = filters_.items.size(); i-- > 0 && !swallowed;) {
    if (MessageFilter* filter = filters_.items[i]) swallowed = filter->PreTranslateMessage(msg);
  }
  --filters_.walking;
  filters_.Compact();
  return swallowed;
}

// Taken by value, so a filter's changes to msg reach Deliver but not the caller.
void MessageLoop::DispatchMessage(MSG msg) {
  if (PreTranslateMessage(msg)) return;
  Deliver(msg);
}

void MessageLoop::Deliver(const MSG& msg) {
  if (msg.hwnd) {
    if (Window* window = Window::FromHandle(msg.hwnd)) {
      LRESULT result = 0;
      // The window's result is dropped here.
      window->ProcessWindowMessage(msg.message, msg.wParam, msg.lParam, result);
    }
    return;
  }
  if (threadHandler_) {
    // A copy: the handler may replace itself.
    ThreadMessageHandler handler = threadHandler_;
    handler(msg);
  }
}

void MessageLoop::ProcessQueue() {
  MSG msg;
  for (int taken = 0; taken < kMessagesPerTurn; ++taken) {
    // Stops on an empty queue, at WM_QUIT (later messages stay queued), or after 64 messages,
    // leaving the rest for a later turn.
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
      OnQuit(static_cast<int>(msg.wParam));
      return;
    }
    DispatchMessage(msg);
  }
}

void MessageLoop::OnTimersDue() {
  // Timers come after what waits in the queue, as WM_TIMER comes after
  // every posted message: a page whose timers are always due cannot keep
  // a close request, a console command or a call from the bus waiting.
  if (QueueHoldsAnything()) ProcessQueue();
  timers_->RunDue();
}

void MessageLoop::OnAboutToBlock() {
  // The dispatcher says this before every wait, even with the queue's
  // descriptor ready; idle means nothing is waiting in the queue.
  if (inIdle_ || QueueHoldsAnything()) return;
  RunIdleHandlers();
}

void MessageLoop::RunIdleHandlers() {
  // A handler that pumps again reaches aboutToBlock inside this walk; the flag stops the handlers
  // from running nested.
  if (inIdle_) return;
  inIdle_ = true;
  ++idlers_.walking;
  // The size is read at each step, so handlers added during the walk run in this same pass, unlike
  // filters.
  for (size_t i = 0; i < idlers_.items.size(); ++i) {
    if (IdleHandler* handler = idlers_.items[i]) handler->OnIdle();
  }
  --idlers_.walking;
  idlers_.Compact();
  inIdle_ = false;
}

UINT_PTR MessageLoop::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc) {
  if (hwnd) {
    if (!Window::FromHandle(hwnd)) return 0;
  } else {
    // A new id that no other thread-timer has.
    do {
      // Thread timers ignore the caller's id and take the next free nonzero one, skipping 0 and
      // ids in use after nextTimerId_ wraps.
      id = nextTimerId_++;
    } while (id == 0 || systemTimers_.count({nullptr, id}));
  }
  const auto key = std::make_pair(hwnd, id);
  auto existing = systemTimers_.find(key);
  // Setting the same window and id again replaces the old timer, so its period starts over.
  if (existing != systemTimers_.end()) timers_->Remove(existing->second);

  TimerQueue::Callback fire;
  if (proc) {
    fire = [hwnd, id, proc = std::move(proc)] { proc(hwnd, id); };
  } else {
    // Without a proc the tick becomes a WM_TIMER with the id as wParam, passed through the filters
    // like a queued message.
    fire = [this, hwnd, id] { DispatchMessage(MSG{hwnd, WM_TIMER, id, 0, GetTickCount()}); };
  }
  systemTimers_[key] = timers_->Add(elapseMs, TimerQueue::Repeat::kRepeat, std::move(fire));
  return id;
}

bool MessageLoop::KillTimer(HWND hwnd, UINT_PTR id) {
  auto it = systemTimers_.find({hwnd, id});
  if (it == systemTimers_.end()) return false;
  timers_->Remove(it->second);
  systemTimers_.erase(it);
  return true;
}

void MessageLoop::KillWindowTimers(HWND hwnd) {
  // Returns when timers_ is already gone, which the destructor resets.
  if (!hwnd || !timers_) return;
  for (auto it = systemTimers_.begin(); it != systemTimers_.end();) {
    if (it->first.first == hwnd) {
      timers_->Remove(it->second);
      it = systemTimers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PumpUntil(const std::function<bool()>& condition, DWORD limitMs) {
  // The condition is checked before each wait, so one already true answers true without pumping;
  // with a limit of 0 a false condition answers false after one check.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // Wakes the wait below now and then, so that a condition that another
  // thread makes true is seen without an event of its own.
  QTimer tick;
  tick.start(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
  MessageLoop* loop = MessageLoop::Current();
  // Without a proc only window timers can be set; no loop or a null window answers 0.
  return loop && hwnd ? loop->SetTimer(hwnd, id, elapseMs, {}) : 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc) {
  MessageLoop* loop = MessageLoop::Current();
  // With a proc a null window is allowed and gives a thread timer with a fresh id.
  if (!loop || (!hwnd && !proc)) return 0;
  return loop->SetTimer(hwnd, id, elapseMs, std::move(proc));
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  MessageLoop* loop = MessageLoop::Current();
  return loop && loop->KillTimer(hwnd, id);
}

void RunDueTimers() {
  // Runs only the timers due now, without first serving the queue as OnTimersDue does.
  if (MessageLoop* loop = MessageLoop::Current()) loop->timers().RunDue();
}

}  // namespace platform::ui
