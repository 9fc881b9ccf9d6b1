// The text field of the property list's in-place editors: one line, or a
// block of several lines when the handler asks for one.
//
// One line: Tab and Enter commit, Esc cancels, Up and Down commit and ask
// the host to replay the key (the next row's edit). Several lines: Tab and
// Enter commit, Esc cancels; Shift+Enter or Ctrl+Enter starts a new line
// (the value's line breaks are CR LF), and Up and Down move in the text.
// Losing the focus commits. The field reports to the host window.
//
// Threads: the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <string>

#include "properties/view/inplace_reports.h"

class QLineEdit;

namespace properties::view {

class CInplaceEdit final : public QObject {
 public:
  // Makes the field in `list` over `cell`, showing `value` (the editor
  // lives as long as its field); `reports` outlives the field.
  static CInplaceEdit* Create(QWidget* list, InplaceReports& reports, bool multiLine, const QRect& cell,
                              const std::u16string& value);
  // The field (a QLineEdit, or a QPlainTextEdit for several lines).
  QWidget* field() const { return field_; }
  bool multiLine() const { return multiLine_; }
  // Focuses the field and starts the edit by its key: a click, Tab, space
  // and the navigation keys select the whole value; Enter puts the caret at
  // the end; Backspace deletes the last character; any other key replaces
  // the value.
  void Start(int key);
  std::u16string Text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CInplaceEdit(QWidget* field, InplaceReports& reports, bool multiLine);

  QPointer<QWidget> field_;
  InplaceReports& reports_;
  bool multiLine_;
};

// The start of an edit in a one-line field, by the key that started it
// (shared with the spin and browse fields).
void StartLineEdit(QLineEdit* field, int key);

}  // namespace properties::view
