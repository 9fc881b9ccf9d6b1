// Windows: a Qt widget with a handle (HWND) that the message queues carry
// and a message handler, ProcessWindowMessage.
//
// A handle is never used twice in a process, so a message that arrives
// after its window was destroyed finds no window and is dropped.
//
// A window's widget is destroyed with the window object, or earlier by
// Destroy, or by Qt with its parent widget; each way the window gets
// WM_DESTROY (with the handle still valid; the widget is still there except
// when Qt took it with its parent) and then has no handle. A class that
// wants WM_DESTROY in its own ProcessWindowMessage calls Destroy in its own
// destructor, before the base class's runs.
//
// Threads: a window belongs to the thread that created it (the UI thread).
// PostMessage and SendMessage may be called from any thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/input.h"
#include "platform/ui/window_messages.h"

class QPainter;

namespace platform::ui {

class WindowWidget;

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  bool IsWindow() const { return hwnd_ != nullptr; }
  QWidget* widget() const { return widget_; }
  void Destroy();

  // The window of a handle, when it is a live window of the calling thread.
  static Window* FromHandle(HWND hwnd);

  // Position and size: on the screen for a top-level window, in the
  // parent's client area for a child.
  void Move(int x, int y, int width, int height);
  QRect geometry() const;
  void Show();
  void Hide();
  // Shown on the screen: the window and every window it lies in.
  bool IsVisible() const;
  // Hidden itself (by Hide, or not shown yet), whether or not the windows
  // it lies in are shown; false without a window.
  bool IsHidden() const;
  void SetFocus();
  // The keyboard focus is on this window or on a window or control inside
  // it.
  bool ContainsFocus() const;

  // The window's messages: true when handled, with the answer in `result`.
  virtual bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 protected:
  // Gives the window its widget and its handle, then sends WM_CREATE; false
  // (and no window) when the handler answers -1. The window owns the widget
  // unless Qt's parent takes it.
  bool Attach(QWidget* widget);

  // What a WindowWidget passes on. Input has been through the thread's
  // message filters (as the matching mouse or key message) and was not
  // swallowed there.
  virtual void PaintWindow(QPainter& painter, const QRect& dirty) {}
  virtual void MouseInput(const MouseEvent& event) {}
  virtual void KeyInput(const KeyEvent& event) {}

 private:
  friend class WindowWidget;
  // The handle goes, after WM_DESTROY; the widget goes too unless Qt is
  // already destroying it.
  void Forget(bool widgetGone);

  HWND hwnd_ = nullptr;
  QPointer<QWidget> widget_;
  QMetaObject::Connection destroyed_;
  bool destroying_ = false;
};

// Calls the window's handler directly when it belongs to the calling
// thread; from another thread the call runs on the window's thread
// (between its messages, or inside any wait there that serves the queue)
// while the caller waits. 0 for a handle that is no window, or when the
// window's thread has ended.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread; a null handle posts a thread
// message to the calling thread. FALSE when the handle is no window or the
// queue refuses it.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The thread that owns the window; 0 for a handle that is no window.
DWORD GetWindowThreadId(HWND hwnd);

}  // namespace platform::ui
