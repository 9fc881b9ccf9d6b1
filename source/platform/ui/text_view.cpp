/*
 * Wraps a read-only, unwrapped QPlainTextEdit with no undo stack. Text going in has every kind of
 * line end turned into "\n". Text() reads the raw document and turns Qt's block and line
 * separators into "\r\n". Appends and replacements both finish with the caret at the end, scrolled
 * into view.
 */
#include "platform/ui/text_view.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

// Qt's documents know one line end; every kind given becomes it.
QString ToDocumentText(std::u16string_view text) {
  QString out = ToQString(text);
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // "\r\n" must go first. Example: "a\r\nb" becomes "a\nb"; replacing lone "\r" first would give
  // "a\n\nb", two line ends.
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

QPlainTextEdit* EditOf(QWidget* widget) { return qobject_cast<QPlainTextEdit*>(widget); }

void ScrollToEnd(QPlainTextEdit* edit) {
  QTextCursor cursor = edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
}

}  // namespace

TextView::~TextView() { Destroy(); }

bool TextView::Create(Window& parent) {
  if (!parent.widget()) return false;
  auto* edit = new QPlainTextEdit(parent.widget());
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Appended log text is not kept for undo.
  edit->setUndoRedoEnabled(false);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return Attach(edit);
}

void TextView::AppendText(std::u16string_view text) {
  QPlainTextEdit* edit = EditOf(widget());
  if (!edit) return;
  // A copy of the cursor moved to the end inserts there, whatever the caret or selection was.
  // Setting it back moves the caret, and ensureCursorVisible scrolls.
  QTextCursor cursor = edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(ToDocumentText(text));
  edit->setTextCursor(cursor);
  edit->ensureCursorVisible();
}

void TextView::SetText(std::u16string_view text) {
  QPlainTextEdit* edit = EditOf(widget());
  if (!edit) return;
  edit->setPlainText(ToDocumentText(text));
  ScrollToEnd(edit);
}

std::u16string TextView::Text() const {
  QPlainTextEdit* edit = EditOf(widget());
  if (!edit) return {};
  // The raw text keeps every character as given (the plain text would turn
  // no-break spaces into blanks); blocks are separated by U+2029.
  QString text = edit->document()->toRawText();
  text.replace(QChar(QChar::ParagraphSeparator), QLatin1String("\r\n"));
  // Line separators inside a block become line ends as well.
  text.replace(QChar(QChar::LineSeparator), QLatin1String("\r\n"));
  return FromQString(text);
}

void TextView::SetFont(const QFont& font) {
  if (widget()) widget()->setFont(font);
}

QFont TextView::Font() const { return widget() ? widget()->font() : QFont(); }

void TextView::SetFixedPitchFont(std::u16string_view family, int pixelSize) {
  // Starting from the system's fixed font means an empty family keeps that font's family.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!family.empty()) font.setFamily(ToQString(family));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setStyleStrategy(QFont::PreferAntialias);
  SetFont(font);
}

}  // namespace platform::ui
