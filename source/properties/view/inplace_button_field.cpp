/*
 * Keeps the button strip at the field's right end, keeps the text out of it, commits on focus loss
 * unless a subclass declines, and paints one bevelled button through the widget style.
 */
#include "properties/view/inplace_button_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace properties::view {

QRect InplaceButtonField::ButtonRect() const {
  // The width follows the height: a field 20 high gets a strip 16 wide.
  const int width = height() * 8 / 10;
  return QRect(this->width() - width, 0, width, height());
}

void InplaceButtonField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // The margin is set again after every resize because the strip's width changes with the height.
  setTextMargins(0, 0, ButtonRect().width(), 0);
}

void InplaceButtonField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (CommitsOnFocusLoss()) reports_.Complete(0, true);
}

void InplaceButtonField::DrawButton(QPainter& painter, const QRect& rect, bool pressed) {
  QStyleOptionButton option;
  option.initFrom(this);
  option.rect = rect;
  option.state = (isEnabled() ? QStyle::State_Enabled : QStyle::State_None) |
                 (pressed ? QStyle::State_Sunken : QStyle::State_Raised);
  style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
}

}  // namespace properties::view
