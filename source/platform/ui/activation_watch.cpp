#include "platform/ui/activation_watch.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace platform::ui {

namespace {

// Whether `candidate` is `owner` or a window `owner` owns through its chain
// of parents (a top-level dialog keeps its owner as parent).
bool IsOwnedBy(const QWidget* candidate, const QWidget* owner) {
  for (const QWidget* w = candidate; w; w = w->parentWidget()) {
    if (w == owner) return true;
  }
  return false;
}

}  // namespace

// Sits in the widget's event filters; it holds the widget by a guarded
// pointer, since the widget may be deleted before the watch.
class ActivationWatch::Filter : public QObject {
 public:
  Filter(QWidget* widget, Callback callback) : widget_(widget), callback_(std::move(callback)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && callback_) {
      if (event->type() == QEvent::WindowActivate) {
        callback_(true, false);
      } else if (event->type() == QEvent::WindowDeactivate) {
        // Qt makes the new window the active one before it tells the old
        // one, so the window taking over is known here.
        callback_(false, IsOwnedBy(QApplication::activeWindow(), widget_));
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> widget_;
  Callback callback_;
};

ActivationWatch::ActivationWatch(Window& window, Callback callback) {
  QWidget* widget = window.widget();
  if (!widget) return;
  filter_ = std::make_unique<Filter>(widget, std::move(callback));
  widget->installEventFilter(filter_.get());
}

// Qt drops a deleted object from the event filters it sits in.
ActivationWatch::~ActivationWatch() = default;

}  // namespace platform::ui
