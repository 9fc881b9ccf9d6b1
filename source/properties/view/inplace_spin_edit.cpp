/*
 * Runs the number field with up and down buttons. SpinKey sorts a key into commit, cancel or a
 * step, and ApplySpinKey applies a step within minimum_ and maximum_. A left press on the buttons
 * starts a timer-driven auto-repeat held in repeat_, and Step writes each value through
 * SpinStepText. Spun sends SpinSpunMessage with the row to the notify window: at the first press
 * and the release of a held key, and at every mouse release. The timer fires once per start, and
 * each tick restarts it at the repeat interval.
 */
#include "properties/view/inplace_spin_edit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

#include "platform/ui/qt_text.h"
#include "platform/ui/timers.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

bool CInplaceSpinEdit::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const SpinKeyAction action = SpinKey(InplaceVirtualKey(key));
    switch (action.kind) {
      case SpinKeyAction::Kind::kCommit:
        reports_.Complete(0, true);
        return true;
      case SpinKeyAction::Kind::kCancel:
        reports_.Complete(0, false);
        return true;
      case SpinKeyAction::Kind::kNone:
        break;
      default:
        // Every kind other than commit, cancel and none is a step, applied to the current text
        // within the limits.
        setText(ToQString(ApplySpinKey(action, FromQString(text()), minimum_, maximum_)));
        // A held key steps on every repeat but reports once at the first
        // press and once at the release.
        if (!key->isAutoRepeat()) Spun();
        return true;
    }
  } else if (event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The release of a step key reports the final value after repeats that did not report.
    if (!key->isAutoRepeat() && IsSpinStepKey(InplaceVirtualKey(key))) Spun();
  }
  // Unhandled keys and all other events go to the base class.
  return InplaceButtonField::event(event);
}

void CInplaceSpinEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  const QRect buttons = ButtonRect();
  if (buttons.width() < 3 || buttons.height() < 3) return;
  QPainter painter(this);
  // The upper half gets the extra pixel when the height is odd: a height of 21 gives 11 above and
  // 10 below.
  const int upperHeight = (buttons.height() + 1) / 2;
  const QRect upper(buttons.left(), buttons.top(), buttons.width(), upperHeight);
  const QRect lower(buttons.left(), buttons.top() + upperHeight, buttons.width(),
                    buttons.height() - upperHeight);
  DrawButton(painter, upper, repeat_.Pressed() && repeat_.Upper());
  DrawButton(painter, lower, repeat_.Pressed() && !repeat_.Upper());
  QStyleOption arrow;
  arrow.initFrom(this);
  arrow.rect = upper.adjusted(2, 2, -2, -2);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowUp, &arrow, &painter, this);
  arrow.rect = lower.adjusted(2, 2, -2, -2);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

void CInplaceSpinEdit::mousePressEvent(QMouseEvent* event) {
  const QRect buttons = ButtonRect();
  if (event->button() != Qt::LeftButton || !buttons.contains(event->position().toPoint())) {
    QLineEdit::mousePressEvent(event);
    return;
  }
  setFocus();
  // This uses the same split as the painting, so a press in the upper half holds the up button.
  repeat_.Press(event->position().toPoint().y() < buttons.top() + (buttons.height() + 1) / 2);
  update();
  // The first repeat waits for the longer initial delay.
  StartTimer(SpinAutoRepeat::kFirstDelayMs);
}

void CInplaceSpinEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (!repeat_.Pressed() || event->button() != Qt::LeftButton) {
    QLineEdit::mouseReleaseEvent(event);
    return;
  }
  StopTimer();
  // Release is told whether the pointer is still on the buttons; a delta of 0 means no step.
  const int delta = repeat_.Release(ButtonRect().contains(event->position().toPoint()));
  if (delta) Step(delta);
  update();
  // The release reports even when no step was taken.
  Spun();
}

void CInplaceSpinEdit::Step(int delta) {
  setText(ToQString(SpinStepText(FromQString(text()), delta, minimum_, maximum_)));
}

void CInplaceSpinEdit::Spun() {
  reports_.Send(SpinSpunMessage(), static_cast<platform::WPARAM>(reports_.row()));
}

void CInplaceSpinEdit::StartTimer(unsigned ms) {
  // The QPointer stops a tick from reaching a widget that has already been deleted.
  QPointer<CInplaceSpinEdit> self(this);
  timer_ = platform::ui::SetTimer(nullptr, timer_, ms, [self](platform::HWND, platform::UINT_PTR) {
    if (self) self->OnTimer();
  });
}

void CInplaceSpinEdit::StopTimer() {
  if (timer_) platform::ui::KillTimer(nullptr, timer_);
  timer_ = 0;
}

void CInplaceSpinEdit::OnTimer() {
  // Stopping first keeps one timer at a time; after a release, no new timer is started.
  StopTimer();
  if (!repeat_.Pressed()) return;
  StartTimer(SpinAutoRepeat::kRepeatMs);
  // The step comes after the restart, using the delta that Tick answers.
  Step(repeat_.Tick());
}

}  // namespace properties::view
