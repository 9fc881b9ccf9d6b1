/*
 * Keeps a process-wide registry that maps each handle to its Window and the thread that created
 * it, so any thread can find a handle's owner while only that thread gets the object. Attach
 * registers the window, sends WM_CREATE and watches the widget's destroyed signal. Destroy, the
 * destructor and that signal all end in Forget, which sends WM_DESTROY, kills the loop's timers
 * for the handle, unregisters it and deletes the widget unless Qt already is. SendMessage runs the
 * handler inline on the owning thread; from any other thread it posts a SendTask there and blocks
 * until the task runs or is abandoned.
 */
#include "platform/ui/window.h"

#include <QApplication>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window_widget.h"

namespace platform::ui {

namespace {

// Handles of live windows. Any thread asks which thread owns a handle;
// only the owner gets at the window itself.
struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, std::pair<Window*, DWORD>> windows;
  std::uintptr_t lastHandle = 0;
};

Registry& TheRegistry() {
  // Allocated once and never freed, so no static destructor runs and threads still posting at exit
  // find the registry intact.
  static Registry* registry = new Registry;  // posts may come while the process ends
  return *registry;
}

HWND Register(Window* window) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Never reused, so a late message cannot reach a newer window.
  const HWND hwnd = reinterpret_cast<HWND>(++r.lastHandle);
  // The owner is whichever thread calls Attach; FromHandle and GetWindowThreadId compare against
  // this id.
  r.windows.emplace(hwnd, std::make_pair(window, GetCurrentThreadId()));
  return hwnd;
}

void Unregister(HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.windows.erase(hwnd);
}

// A message sent from another thread: run on the window's thread while the
// sender waits for `done`.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  // Manual reset, so once Run or Abandon sets it the event stays signalled for the sender; a null
  // handle here makes SendMessage return 0 before posting anything.
  HANDLE done = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  ~SentMessage() {
    if (done) CloseHandle(done);
  }
};

class SendTask final : public QueueTask {
 public:
  explicit SendTask(std::shared_ptr<SentMessage> sent) : sent_(std::move(sent)) {}
  void Run() override {
    // FromHandle answers null if the window was destroyed after the post, yet done is still
    // signalled so the sender never waits forever.
    if (Window* window = Window::FromHandle(sent_->hwnd)) {
      window->ProcessWindowMessage(sent_->message, sent_->wParam, sent_->lParam, sent_->result);
    }
    SetEvent(sent_->done);
  }
  // The task will not run; signalling lets the sender return the default result 0.
  void Abandon() override { SetEvent(sent_->done); }

 private:
  // Shared with the waiting sender, so the SentMessage and its event live until both sides are
  // finished with them.
  std::shared_ptr<SentMessage> sent_;
};

}  // namespace

Window::Window() = default;

Window::~Window() { Destroy(); }

Window* Window::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(hwnd);
  // A handle owned by another thread answers null, so no thread reaches another thread's window
  // object.
  if (it == r.windows.end() || it->second.second != GetCurrentThreadId()) return nullptr;
  return it->second.first;
}

bool Window::Attach(QWidget* widget) {
  if (!widget) return false;
  // Reattaching first tears down the previous handle and widget, with the usual WM_DESTROY.
  if (hwnd_) Destroy();
  widget_ = widget;
  hwnd_ = Register(this);
  // If Qt deletes the widget, for example with its parent, Forget runs with widgetGone true and
  // does not delete it a second time.
  destroyed_ = QObject::connect(widget, &QObject::destroyed, [this] { Forget(true); });
  LRESULT result = 0;
  // Only a handled answer of -1 refuses; an unhandled WM_CREATE keeps the window. Destroy then
  // sends WM_DESTROY and deletes the widget.
  if (ProcessWindowMessage(WM_CREATE, 0, 0, result) && result == -1) {
    Destroy();
    return false;
  }
  // The WM_CREATE handler may have called Destroy itself, leaving hwnd_ null, so the handle is
  // checked again rather than returning true.
  return hwnd_ != nullptr;
}

void Window::Destroy() { Forget(false); }

void Window::Forget(bool widgetGone) {
  // No handle means already forgotten; destroying_ stops re-entry when the WM_DESTROY handler
  // calls Destroy again.
  if (!hwnd_ || destroying_) return;
  destroying_ = true;
  LRESULT ignored = 0;
  // Sent while hwnd_ is still set and registered, so the handler can still use the handle.
  ProcessWindowMessage(WM_DESTROY, 0, 0, ignored);
  if (MessageLoop* loop = MessageLoop::Current()) loop->KillWindowTimers(hwnd_);
  Unregister(hwnd_);
  hwnd_ = nullptr;
  // Disconnected before the delete below, so the destroyed signal does not call back into Forget.
  QObject::disconnect(destroyed_);
  QWidget* widget = widget_.data();
  widget_.clear();
  if (widget && !widgetGone) {
    auto* own = dynamic_cast<WindowWidget*>(widget);
    // Detach clears the widget's owner, so it stops forwarding events to this window.
    if (own) own->Detach();
    widget->hide();
    // Inside an event handler of this widget or of one below it the widget
    // must outlive the handler; the loop deletes it afterwards.
    if (WindowWidget::AnyBusy()) {
      widget->deleteLater();
    } else {
      delete widget;
    }
  }
  destroying_ = false;
}

void Window::Move(int x, int y, int width, int height) {
  if (widget_) widget_->setGeometry(x, y, width, height);
}

QRect Window::geometry() const { return widget_ ? widget_->geometry() : QRect(); }

void Window::Show() {
  if (widget_) widget_->show();
}

void Window::Hide() {
  if (widget_) widget_->hide();
}

bool Window::IsVisible() const { return widget_ && widget_->isVisible(); }

bool Window::IsHidden() const { return widget_ && widget_->isHidden(); }

void Window::SetFocus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

bool Window::ContainsFocus() const {
  QWidget* focus = QApplication::focusWidget();
  return widget_ && focus && (focus == widget_ || widget_->isAncestorOf(focus));
}

bool Window::ProcessWindowMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

DWORD GetWindowThreadId(HWND hwnd) {
  if (!hwnd) return 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? 0 : it->second.second;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD owner = GetWindowThreadId(hwnd);
  // Covers null handles and handles that are no longer registered.
  if (owner == 0) return 0;
  // Same thread: no queue is involved and the handler runs inline, re-entrantly.
  if (owner == GetCurrentThreadId()) {
    Window* window = Window::FromHandle(hwnd);
    LRESULT result = 0;
    if (window) window->ProcessWindowMessage(message, wParam, lParam, result);
    return result;
  }
  auto sent = std::make_shared<SentMessage>();
  if (!sent->done) return 0;
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  // A refused post returns 0 without waiting, since nothing would ever signal done.
  if (!PostThreadTask(owner, std::make_unique<SendTask>(sent))) return 0;
  // Serves this thread's own apartment meanwhile, if it has one.
  WaitForSingle(sent->done, INFINITE);
  // The owner thread wrote result before SetEvent, and it is read only after the wait returns.
  return sent->result;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null handle becomes a thread message for the calling thread, through the kernel-level
  // PostMessage.
  if (!hwnd) return platform::PostMessage(nullptr, message, wParam, lParam);
  const DWORD owner = GetWindowThreadId(hwnd);
  if (owner == 0) return FALSE;
  return PostQueueMessage(owner, hwnd, message, wParam, lParam);
}

}  // namespace platform::ui
