// The file-name field of the property list's in-place editors: a one-line
// field with an ellipsis button. A release of the button inside it asks
// the list for the file dialog (WM_BROWSEPROPERTY); the host then runs the
// dialog and ends the edit itself, so losing the focus to the dialog is no
// commit. Tab and Enter commit, Esc cancels, losing the focus otherwise
// commits.
//
// Threads: the UI thread.
#pragma once

#include "properties/view/inplace_button_field.h"

namespace properties::view {

class CInplaceFileBrowseEdit final : public InplaceButtonField {
 public:
  CInplaceFileBrowseEdit(QWidget* parent, InplaceReports& reports) : InplaceButtonField(parent, reports) {}
  bool browsing() const { return browsing_; }

 protected:
  bool event(QEvent* event) override;
  bool CommitsOnFocusLoss() const override { return !browsing_; }
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
  bool browsing_ = false;
};

}  // namespace properties::view
