// The number field of the property list's in-place editors: a one-line
// field with two arrow buttons. Keys and the buttons step the value
// between a minimum and a maximum (the rules are spin_rules.h); every step
// is reported to the list at once ("Lumivane_SpinSpun") so the host can
// apply it. Tab and Enter commit, Esc cancels, losing the focus commits.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/window_messages.h"
#include "properties/view/inplace_button_field.h"
#include "properties/view/spin_rules.h"

namespace properties::view {

class CInplaceSpinEdit final : public InplaceButtonField {
 public:
  CInplaceSpinEdit(QWidget* parent, InplaceReports& reports, int minimum, int maximum)
      : InplaceButtonField(parent, reports), minimum_(minimum), maximum_(maximum) {}
  ~CInplaceSpinEdit() override { StopTimer(); }

  const SpinAutoRepeat& repeat() const { return repeat_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Step(int delta);
  void Spun();
  // The repeat runs on the thread's window timers, which follow the
  // process's clock (a test's manual clock moves them).
  void StartTimer(unsigned ms);
  void StopTimer();
  void OnTimer();

  int minimum_, maximum_;
  SpinAutoRepeat repeat_;
  platform::UINT_PTR timer_ = 0;
};

}  // namespace properties::view
