#include "platform/ui/geometry_watch.h"

#include <QEvent>
#include <QObject>

namespace platform::ui {

// Sits in the widget's event filters; it holds the widget by a guarded
// pointer, since the widget may be deleted before the watch.
class GeometryWatch::Filter : public QObject {
 public:
  Filter(QWidget* widget, Change change, Callback callback)
      : widget_(widget),
        type_(change == Change::kMove ? QEvent::Move : QEvent::Resize),
        callback_(std::move(callback)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == type_ && callback_) {
      callback_(widget_->geometry(), widget_->isVisible());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> widget_;
  QEvent::Type type_;
  Callback callback_;
};

GeometryWatch::GeometryWatch(Window& window, Change change, Callback callback) {
  QWidget* widget = window.widget();
  if (!widget) return;
  filter_ = std::make_unique<Filter>(widget, change, std::move(callback));
  widget->installEventFilter(filter_.get());
}

// Qt drops a deleted object from the event filters it sits in.
GeometryWatch::~GeometryWatch() = default;

}  // namespace platform::ui
