/*
 * Places the option list over its cell and turns keys, left clicks and focus loss into the
 * editor's single end report.
 */
#include "properties/view/inplace_combo.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/ui/input.h"

namespace properties::view {

QRect ComboPlacement(const QRect& cell, int count, const QRect& bounds, bool* fits) {
  // Each entry takes the cell's height plus one, plus two for the frame: 5 entries in 18-high
  // cells give 5 * 19 + 2 = 97.
  const int height = count * (cell.height() + 1) + 2;
  QRect box(cell.left(), cell.top(), cell.width(), height);
  // below counts from the cell's top to the bounds' last row; above counts from the bounds' top to
  // the cell's last row.
  const int below = bounds.bottom() + 1 - cell.top();
  const int above = cell.bottom() + 1 - bounds.top();
  *fits = height <= below;
  // The list moves up only when it cannot fit below and there is more room above; fits is then
  // judged against that room.
  if (!*fits && above > below) {
    box.moveBottom(cell.bottom());
    *fits = height <= above;
  }
  return box.intersected(bounds);
}

bool CInplaceCombo::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      CompleteOnEndKey(reports_, static_cast<QKeyEvent*>(event), platform::ui::VK_DOWN))
    return true;
  return QListWidget::event(event);
}

void CInplaceCombo::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  // Only the left button commits; releases of other buttons leave the list open.
  if (event->button() == Qt::LeftButton) reports_.Complete(0, true);
}

void CInplaceCombo::focusOutEvent(QFocusEvent* event) {
  // Losing the focus cancels a choice.
  QListWidget::focusOutEvent(event);
  // A cancel after a click commit is ignored, because Complete reports only once.
  reports_.Complete(0, false);
}

}  // namespace properties::view
