#include "platform/ui/fill_container.h"

#include <QChildEvent>
#include <QResizeEvent>
#include <QWidget>

namespace platform::ui {

namespace {

void FillChildren(QWidget* container) {
  for (QObject* child : container->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && !w->isWindow()) w->setGeometry(container->rect());
  }
}

class FillWidget : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent*) override { FillChildren(this); }
  void childEvent(QChildEvent* event) override {
    QWidget::childEvent(event);
    // A child fills the area from its first showing on (a child still being
    // made is left alone: its own constructor may still place it).
    if (event->polished() && event->child()->isWidgetType()) {
      auto* w = static_cast<QWidget*>(event->child());
      if (!w->isWindow()) w->setGeometry(rect());
    }
  }
};

}  // namespace

FillContainer::~FillContainer() { Destroy(); }

bool FillContainer::Create(Window& parent) {
  if (!parent.widget()) return false;
  return Attach(new FillWidget(parent.widget()));
}

void FillContainer::UpdateLayout() {
  if (widget()) FillChildren(widget());
}

}  // namespace platform::ui
