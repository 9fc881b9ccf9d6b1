// The option list of the property list's in-place editors: a list box over
// the value cell that offers the property's options, the first one that
// begins with the current value chosen. Tab and Enter commit and ask the
// host to replay Down; Esc cancels; a click on an entry commits it; losing
// the focus cancels. It reports to the host window.
//
// Threads: the UI thread.
#pragma once

#include <QListWidget>

#include "properties/view/inplace_reports.h"

namespace properties::view {

class CInplaceCombo final : public QListWidget {
 public:
  CInplaceCombo(QWidget* parent, InplaceReports& reports) : QListWidget(parent), reports_(reports) {}

 protected:
  bool event(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  InplaceReports& reports_;
};

// Where an option list of `count` entries goes for a cell: it grows down
// from the cell's top unless it does not fit below and there is more room
// above, then it ends at the cell's bottom; clipped to the bounds. `fits`
// tells whether it needs no scroll bar.
QRect ComboPlacement(const QRect& cell, int count, const QRect& bounds, bool* fits);

}  // namespace properties::view
