#include "properties/view/inplace_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "platform/ui/input.h"
#include "platform/ui/qt_text.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

// Keys that select the whole value when they start an edit: a click (1),
// Tab, space and the navigation keys.
bool SelectsAll(int key) { return key == 1 || key == platform::ui::VK_TAB || (key >= 32 && key <= 40); }

}  // namespace

void StartLineEdit(QLineEdit* field, int key) {
  if (SelectsAll(key)) {
    field->selectAll();
  } else if (key == platform::ui::VK_RETURN) {
    field->end(false);
  } else if (key == platform::ui::VK_BACK) {
    field->end(false);
    field->backspace();
  } else {
    // A typed character replaces the whole value.
    field->selectAll();
    if (key > 0) field->insert(QString(QChar(static_cast<char16_t>(key))));
  }
}

CInplaceEdit::CInplaceEdit(QWidget* field, InplaceReports& reports, bool multiLine)
    : QObject(field), field_(field), reports_(reports), multiLine_(multiLine) {
  field->installEventFilter(this);
}

CInplaceEdit* CInplaceEdit::Create(QWidget* list, InplaceReports& reports, bool multiLine, const QRect& cell,
                                   const std::u16string& value) {
  QWidget* field = nullptr;
  if (multiLine) {
    auto* block = new QPlainTextEdit(list);
    // The value's line breaks are CR LF; the block's are LF.
    QString text = ToQString(value);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    block->setPlainText(text);
    field = block;
  } else {
    auto* line = new QLineEdit(list);
    line->setText(ToQString(value));
    field = line;
  }
  field->setGeometry(cell);
  return new CInplaceEdit(field, reports, multiLine);
}

void CInplaceEdit::Start(int key) {
  if (!field_) return;
  field_->show();
  field_->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(field_.data())) {
    StartLineEdit(line, key);
    return;
  }
  auto* block = qobject_cast<QPlainTextEdit*>(field_.data());
  if (!block) return;
  if (SelectsAll(key)) {
    block->selectAll();
  } else if (key != platform::ui::VK_RETURN) {
    block->moveCursor(QTextCursor::End);
    if (key == platform::ui::VK_BACK) {
      block->textCursor().deletePreviousChar();
    } else if (key > 0) {
      block->selectAll();
      block->insertPlainText(QString(QChar(static_cast<char16_t>(key))));
    }
  }
}

std::u16string CInplaceEdit::Text() const {
  if (auto* line = qobject_cast<QLineEdit*>(field_.data())) return FromQString(line->text());
  if (auto* block = qobject_cast<QPlainTextEdit*>(field_.data())) {
    // Line breaks as the page keeps them: CR LF, which becomes "<br>".
    QString text = block->toPlainText();
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return FromQString(text);
  }
  return {};
}

bool CInplaceEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return false;
  if (event->type() == QEvent::FocusOut) {
    reports_.Complete(0, true);
    return false;
  }
  // Seen before the field's own handling: Tab would move the focus first.
  if (event->type() != QEvent::KeyPress) return false;
  switch (InplaceVirtualKey(static_cast<QKeyEvent*>(event))) {
    case platform::ui::VK_TAB:
      reports_.Complete(0, true);
      return true;
    case platform::ui::VK_ESCAPE:
      reports_.Complete(0, false);
      return true;
    case platform::ui::VK_RETURN: {
      // Enter commits in a block of lines too; Shift+Enter or Ctrl+Enter
      // starts a new line.
      const Qt::KeyboardModifiers modifiers = static_cast<QKeyEvent*>(event)->modifiers();
      if (multiLine_ && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier))) {
        if (auto* block = qobject_cast<QPlainTextEdit*>(field_.data()))
          block->insertPlainText(QStringLiteral("\n"));
        return true;
      }
      reports_.Complete(0, true);
      return true;
    }
    case platform::ui::VK_UP:
    case platform::ui::VK_DOWN:
      if (multiLine_) return false;
      reports_.Complete(InplaceVirtualKey(static_cast<QKeyEvent*>(event)), true);
      return true;
    default:
      return false;
  }
}

}  // namespace properties::view
