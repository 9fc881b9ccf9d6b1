/*
 * Paints an ellipsis button at the field's end and tracks a left press on it. A release inside the
 * button asks the notify window for the file dialog with WM_BROWSEPROPERTY and sets browsing_, so
 * the base class's focus-out no longer commits. Tab and Enter commit without a key to replay, and
 * Esc cancels.
 */
#include "properties/view/inplace_file_browse_edit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/ui/input.h"

namespace properties::view {

bool CInplaceFileBrowseEdit::event(QEvent* event) {
  // A replay key of 0 tells the host to replay no key after the commit.
  if (event->type() == QEvent::KeyPress && CompleteOnEndKey(reports_, static_cast<QKeyEvent*>(event), 0))
    return true;
  return InplaceButtonField::event(event);
}

void CInplaceFileBrowseEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  const QRect button = ButtonRect();
  // A button smaller than 3 pixels in either direction is not painted.
  if (button.width() < 3 || button.height() < 3) return;
  QPainter painter(this);
  DrawButton(painter, button, pressed_);
  // Three dots, a tenth of the button's width across, centred.
  const int diameter = std::max(1, button.width() / 10);
  const int gap = std::max(2, diameter * 2);
  // While the button is pressed, the dots move one pixel down and right with the sunken bevel.
  const QPoint centre = button.center() + (pressed_ ? QPoint(1, 1) : QPoint());
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::Mid));
  for (int i = -1; i <= 1; ++i) {
    painter.drawEllipse(
        QRect(centre.x() + i * gap - diameter / 2, centre.y() - diameter / 2, diameter, diameter));
  }
}

void CInplaceFileBrowseEdit::mousePressEvent(QMouseEvent* event) {
  // Any other button, or a press outside the strip, is ordinary text editing.
  if (event->button() != Qt::LeftButton || !ButtonRect().contains(event->position().toPoint())) {
    QLineEdit::mousePressEvent(event);
    return;
  }
  setFocus();
  pressed_ = true;
  update();
}

void CInplaceFileBrowseEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) {
    QLineEdit::mouseReleaseEvent(event);
    return;
  }
  // Every left release clears the pressed state, so the button is drawn raised again even after a
  // release outside it.
  pressed_ = false;
  update();
  // A release outside the button does nothing.
  if (!ButtonRect().contains(event->position().toPoint())) return;
  // The flag is set before the request is sent, so any focus loss from then on is not taken as a
  // commit.
  browsing_ = true;
  reports_.Send(WM_BROWSEPROPERTY, 0);
}

}  // namespace properties::view
