/*
 * Paints and input reach the overrides from WindowWidget and are passed on to the callback and
 * handler, either of which may be unset.
 */
#include "platform/ui/view.h"

#include "platform/ui/window_widget.h"

namespace platform::ui {

bool View::Create(Window& parent, int x, int y, int width, int height) {
  if (!parent.widget()) return false;
  auto* widget = new WindowWidget(this, parent.widget());
  widget->setGeometry(x, y, width, height);
  widget->setMouseTracking(true);
  widget->setFocusPolicy(Qt::StrongFocus);
  if (!Attach(widget)) return false;
  widget->show();
  return true;
}

void View::Invalidate() {
  if (widget()) widget()->update();
}

void View::Invalidate(const QRect& rect) {
  if (widget()) widget()->update(rect);
}

void View::PaintWindow(QPainter& painter, const QRect& dirty) {
  // With no callback set, nothing is drawn.
  if (paint_) paint_(painter, dirty);
}

void View::MouseInput(const MouseEvent& event) {
  // With no handler, mouse and key input are dropped.
  if (input_) input_->OnMouse(event);
}

void View::KeyInput(const KeyEvent& event) {
  if (input_) input_->OnKey(event);
}

}  // namespace platform::ui
