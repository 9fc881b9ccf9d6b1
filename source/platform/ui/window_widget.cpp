/*
 * Passes a widget's Qt events on to its Window: resize and close become WM_SIZE and WM_CLOSE
 * messages, paint calls PaintWindow, and mouse and key events are turned into MSG values for the
 * current loop's PreTranslateMessage before they reach MouseInput or KeyInput. Each handler that
 * calls into the window raises a per-thread busy count while it runs, and Window's teardown reads
 * that count through AnyBusy to defer deleting widgets. Detach clears owner_, after which every
 * handler returns at once.
 */
#include "platform/ui/window_widget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/ui/message_loop.h"

namespace platform::ui {

namespace {

// Per thread, because each widget's events run on its own thread; nested handlers each add one.
thread_local int t_busy = 0;

struct Busy {
  Busy() { ++t_busy; }
  ~Busy() { --t_busy; }
};

}  // namespace

WindowWidget::WindowWidget(Window* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

WindowWidget::~WindowWidget() = default;

bool WindowWidget::AnyBusy() { return t_busy > 0; }

bool WindowWidget::event(QEvent* event) {
  // Tab belongs to the page (moving between its elements), not to Qt's
  // focus chain.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  if (!owner_) return;
  // Raised before calling the window, so a Destroy from inside painting defers the widget's
  // deletion.
  Busy busy;
  QPainter painter(this);
  owner_->PaintWindow(painter, event->rect());
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  if (!owner_) return;
  Busy busy;
  LRESULT result = 0;
  // Width goes in the low word and height in the high word: 800 by 600 gives 600 * 65536 + 800 =
  // 39322400.
  owner_->ProcessWindowMessage(WM_SIZE, 0, MAKELPARAM(event->size().width(), event->size().height()), result);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  // The window decides; the widget never closes behind its back.
  event->ignore();
  if (!owner_) return;
  Busy busy;
  LRESULT result = 0;
  // An unhandled WM_CLOSE destroys the window. The second owner_ check covers a handler that
  // already destroyed it, since Detach nulls owner_. With Busy alive, Forget hands the widget to
  // deleteLater.
  if (!owner_->ProcessWindowMessage(WM_CLOSE, 0, 0, result) && owner_) owner_->Destroy();
}

void WindowWidget::Mouse(QMouseEvent* event, MouseEvent::Type type) {
  if (!owner_) return;
  Busy busy;
  const MouseEvent mouse = ToMouseEvent(*event, type);
  MSG msg = ToMessage(owner_->hwnd(), mouse);
  MessageLoop* loop = MessageLoop::Current();
  // A filter that takes the message swallows the input.
  if (loop && loop->PreTranslateMessage(msg)) return;
  // Checked again because a message filter may have destroyed the window and detached this widget.
  if (owner_) owner_->MouseInput(mouse);
}

void WindowWidget::Key(QKeyEvent* event, KeyEvent::Type type) {
  if (!owner_) return;
  Busy busy;
  const KeyEvent key = ToKeyEvent(*event, type);
  MSG msg = ToMessage(owner_->hwnd(), key);
  MessageLoop* loop = MessageLoop::Current();
  if (loop && loop->PreTranslateMessage(msg)) return;
  if (owner_) owner_->KeyInput(key);
}

void WindowWidget::mousePressEvent(QMouseEvent* event) { Mouse(event, MouseEvent::Type::kPress); }
void WindowWidget::mouseReleaseEvent(QMouseEvent* event) { Mouse(event, MouseEvent::Type::kRelease); }
void WindowWidget::mouseMoveEvent(QMouseEvent* event) { Mouse(event, MouseEvent::Type::kMove); }
void WindowWidget::keyPressEvent(QKeyEvent* event) { Key(event, KeyEvent::Type::kDown); }
void WindowWidget::keyReleaseEvent(QKeyEvent* event) { Key(event, KeyEvent::Type::kUp); }

}  // namespace platform::ui
