// The base of the spin and browse fields: a one-line field with buttons at
// its right end (the spin arrows or the browse ellipsis), 8/10 of the
// field's height wide, that commits when it loses the focus unless the
// field says otherwise.
//
// Threads: the UI thread.
#pragma once

#include <QLineEdit>

#include "properties/view/inplace_reports.h"

class QPainter;

namespace properties::view {

class InplaceButtonField : public QLineEdit {
 public:
  InplaceButtonField(QWidget* parent, InplaceReports& reports) : QLineEdit(parent), reports_(reports) {}

  QRect ButtonRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void DrawButton(QPainter& painter, const QRect& rect, bool pressed);
  virtual bool CommitsOnFocusLoss() const { return true; }

  InplaceReports& reports_;
};

}  // namespace properties::view
