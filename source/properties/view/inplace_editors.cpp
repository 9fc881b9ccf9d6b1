#include "properties/view/inplace_editors.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <memory>

#include "platform/kernel/registered_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "properties/view/spin_rules.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

UINT EditCompleteMessage() {
  static const UINT message = platform::RegisterWindowMessage(u"Lumivane_EDIT_COMPLETE");
  return message;
}

UINT SpinSpunMessage() {
  static const UINT message = platform::RegisterWindowMessage(u"Lumivane_SpinSpun");
  return message;
}

QRect ComboPlacement(const QRect& cell, int count, const QRect& bounds, bool* fits) {
  const int height = count * (cell.height() + 1) + 2;
  QRect box(cell.left(), cell.top(), cell.width(), height);
  const int below = bounds.bottom() + 1 - cell.top();
  const int above = cell.bottom() + 1 - bounds.top();
  *fits = height <= below;
  if (!*fits && above > below) {
    box.moveBottom(cell.bottom());
    *fits = height <= above;
  }
  return box.intersected(bounds);
}

namespace {

// What every editor keeps: its row, whom it tells, and whether it has
// told already.
class EditorReports {
 public:
  EditorReports(int row, HWND notify) : row_(row), notify_(notify) {}
  int row() const { return row_; }
  // The end of the edit, told once; nothing once the host has let go of
  // the editor (it is being closed) or when the notify window is gone.
  void Complete(int replayKey, bool commit) {
    if (done_ || closing_) return;
    done_ = true;
    platform::ui::SendMessage(notify_, EditCompleteMessage(), static_cast<WPARAM>(replayKey), commit ? 1 : 0);
  }
  void Send(UINT message, WPARAM wParam) {
    if (!closing_) platform::ui::SendMessage(notify_, message, wParam, 0);
  }
  void Close() { closing_ = true; }
  bool closing() const { return closing_; }

 private:
  int row_;
  HWND notify_;
  bool done_ = false;
  bool closing_ = false;
};

// A key event as the system's virtual key.
int VirtualKey(const QKeyEvent* event) {
  if (event->key() == Qt::Key_Backtab) return platform::ui::VK_TAB;
  return platform::ui::VirtualKeyOf(event->key());
}

// The start of an edit in a line field, by the key that started it.
void StartLineEdit(QLineEdit* field, int key) {
  if (key == 1 || key == platform::ui::VK_TAB || (key >= 32 && key <= 40)) {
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

class TextLineField final : public QLineEdit {
 public:
  TextLineField(QWidget* parent, EditorReports& reports) : QLineEdit(parent), reports_(reports) {}

 protected:
  bool event(QEvent* event) override {
    // Tab would move the focus before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      switch (VirtualKey(key)) {
        case platform::ui::VK_TAB:
        case platform::ui::VK_RETURN:
          reports_.Complete(0, true);
          return true;
        case platform::ui::VK_ESCAPE:
          reports_.Complete(0, false);
          return true;
        case platform::ui::VK_UP:
          reports_.Complete(platform::ui::VK_UP, true);
          return true;
        case platform::ui::VK_DOWN:
          reports_.Complete(platform::ui::VK_DOWN, true);
          return true;
        default:
          break;
      }
    }
    return QLineEdit::event(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    reports_.Complete(0, true);
  }

 private:
  EditorReports& reports_;
};

class TextBlockField final : public QPlainTextEdit {
 public:
  TextBlockField(QWidget* parent, EditorReports& reports) : QPlainTextEdit(parent), reports_(reports) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      switch (VirtualKey(static_cast<QKeyEvent*>(event))) {
        case platform::ui::VK_TAB:
          reports_.Complete(0, true);
          return true;
        case platform::ui::VK_ESCAPE:
          reports_.Complete(0, false);
          return true;
        default:
          break;  // Enter, Up and Down stay in the text
      }
    }
    return QPlainTextEdit::event(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QPlainTextEdit::focusOutEvent(event);
    reports_.Complete(0, true);
  }

 private:
  EditorReports& reports_;
};

// A line field with buttons at its right end (the spin arrows or the
// browse ellipsis), 8/10 of the field's height wide.
class ButtonField : public QLineEdit {
 public:
  ButtonField(QWidget* parent, EditorReports& reports) : QLineEdit(parent), reports_(reports) {}

  QRect ButtonRect() const {
    const int width = height() * 8 / 10;
    return QRect(this->width() - width, 0, width, height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    setTextMargins(0, 0, ButtonRect().width(), 0);
  }
  void DrawButton(QPainter& painter, const QRect& rect, bool pressed) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect;
    option.state = (isEnabled() ? QStyle::State_Enabled : QStyle::State_None) |
                   (pressed ? QStyle::State_Sunken : QStyle::State_Raised);
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (CommitsOnFocusLoss()) reports_.Complete(0, true);
  }
  virtual bool CommitsOnFocusLoss() const { return true; }

  EditorReports& reports_;
};

class SpinField final : public ButtonField {
 public:
  SpinField(QWidget* parent, EditorReports& reports, int minimum, int maximum)
      : ButtonField(parent, reports), minimum_(minimum), maximum_(maximum) {}
  ~SpinField() override { StopTimer(); }

  const SpinAutoRepeat& repeat() const { return repeat_; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const SpinKeyAction action = SpinKey(VirtualKey(key));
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
          setText(ToQString(ApplySpinKey(action, FromQString(text()), minimum_, maximum_)));
          // A held key steps on every repeat but reports once at the
          // first press and once at the release.
          if (!key->isAutoRepeat()) Spun();
          return true;
      }
    } else if (event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!key->isAutoRepeat() && IsSpinStepKey(VirtualKey(key))) Spun();
    }
    return ButtonField::event(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    const QRect buttons = ButtonRect();
    if (buttons.width() < 3 || buttons.height() < 3) return;
    QPainter painter(this);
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
  void mousePressEvent(QMouseEvent* event) override {
    const QRect buttons = ButtonRect();
    if (event->button() != Qt::LeftButton || !buttons.contains(event->position().toPoint())) {
      QLineEdit::mousePressEvent(event);
      return;
    }
    setFocus();
    repeat_.Press(event->position().toPoint().y() < buttons.top() + (buttons.height() + 1) / 2);
    update();
    StartTimer(SpinAutoRepeat::kFirstDelayMs);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!repeat_.Pressed() || event->button() != Qt::LeftButton) {
      QLineEdit::mouseReleaseEvent(event);
      return;
    }
    StopTimer();
    const int delta = repeat_.Release(ButtonRect().contains(event->position().toPoint()));
    if (delta) Step(delta);
    update();
    Spun();
  }

 private:
  void Step(int delta) { setText(ToQString(SpinStepText(FromQString(text()), delta, minimum_, maximum_))); }
  void Spun() { reports_.Send(SpinSpunMessage(), static_cast<WPARAM>(reports_.row())); }
  // The repeat runs on the thread's window timers, which follow the
  // process's clock (a test's manual clock moves them).
  void StartTimer(unsigned ms) {
    QPointer<SpinField> self(this);
    timer_ = platform::ui::SetTimer(nullptr, timer_, ms, [self](HWND, platform::UINT_PTR) {
      if (self) self->OnTimer();
    });
  }
  void StopTimer() {
    if (timer_) platform::ui::KillTimer(nullptr, timer_);
    timer_ = 0;
  }
  void OnTimer() {
    StopTimer();
    if (!repeat_.Pressed()) return;
    StartTimer(SpinAutoRepeat::kRepeatMs);
    Step(repeat_.Tick());
  }

  int minimum_, maximum_;
  SpinAutoRepeat repeat_;
  platform::UINT_PTR timer_ = 0;
};

class BrowseField final : public ButtonField {
 public:
  BrowseField(QWidget* parent, EditorReports& reports, HWND list)
      : ButtonField(parent, reports), list_(list) {}
  bool browsing() const { return browsing_; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      switch (VirtualKey(static_cast<QKeyEvent*>(event))) {
        case platform::ui::VK_TAB:
        case platform::ui::VK_RETURN:
          reports_.Complete(0, true);
          return true;
        case platform::ui::VK_ESCAPE:
          reports_.Complete(0, false);
          return true;
        default:
          break;
      }
    }
    return ButtonField::event(event);
  }
  // The file dialog takes the focus while it runs: that is no commit.
  bool CommitsOnFocusLoss() const override { return !browsing_; }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    const QRect button = ButtonRect();
    if (button.width() < 3 || button.height() < 3) return;
    QPainter painter(this);
    DrawButton(painter, button, pressed_);
    // Three dots, a tenth of the button's width across, centred.
    const int diameter = std::max(1, button.width() / 10);
    const int gap = std::max(2, diameter * 2);
    const QPoint centre = button.center() + (pressed_ ? QPoint(1, 1) : QPoint());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::Mid));
    for (int i = -1; i <= 1; ++i) {
      painter.drawEllipse(
          QRect(centre.x() + i * gap - diameter / 2, centre.y() - diameter / 2, diameter, diameter));
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !ButtonRect().contains(event->position().toPoint())) {
      QLineEdit::mousePressEvent(event);
      return;
    }
    setFocus();
    pressed_ = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!pressed_ || event->button() != Qt::LeftButton) {
      QLineEdit::mouseReleaseEvent(event);
      return;
    }
    pressed_ = false;
    update();
    // A release outside the button does nothing.
    if (!ButtonRect().contains(event->position().toPoint())) return;
    browsing_ = true;
    reports_.Send(WM_BROWSEPROPERTY, 0);
  }

 private:
  HWND list_;
  bool pressed_ = false;
  bool browsing_ = false;
};

class OptionListField final : public QListWidget {
 public:
  OptionListField(QWidget* parent, EditorReports& reports) : QListWidget(parent), reports_(reports) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      switch (VirtualKey(static_cast<QKeyEvent*>(event))) {
        case platform::ui::VK_TAB:
        case platform::ui::VK_RETURN:
          reports_.Complete(platform::ui::VK_DOWN, true);
          return true;
        case platform::ui::VK_ESCAPE:
          reports_.Complete(0, false);
          return true;
        default:
          break;
      }
    }
    return QListWidget::event(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) reports_.Complete(0, true);
  }
  // Losing the focus cancels a choice.
  void focusOutEvent(QFocusEvent* event) override {
    QListWidget::focusOutEvent(event);
    reports_.Complete(0, false);
  }

 private:
  EditorReports& reports_;
};

// The host's side of an open editor: its row and text, and its close.
class OpenEditor final : public IInplaceEditor {
 public:
  OpenEditor(int row, HWND notify) : reports_(std::make_shared<EditorReports>(row, notify)) {}
  ~OpenEditor() override {
    // Closing is no report, even when the widget loses the focus on the
    // way out; the widget goes once control is back in the loop, since an
    // editor may be closed from inside its own report.
    reports_->Close();
    if (widget_) {
      widget_->hide();
      widget_->deleteLater();
    }
  }
  int ItemId() const override { return reports_->row(); }
  std::u16string Text() const override {
    std::u16string text;
    if (auto* line = qobject_cast<QLineEdit*>(widget_.data())) {
      text = FromQString(line->text());
    } else if (auto* block = qobject_cast<QPlainTextEdit*>(widget_.data())) {
      text = FromQString(block->toPlainText());
    } else if (auto* list = qobject_cast<QListWidget*>(widget_.data())) {
      if (list->currentItem() && list->currentItem()->isSelected())
        text = FromQString(list->currentItem()->text());
    }
    if (text.size() > 1023) text.resize(1023);
    return text;
  }
  EditorReports& reports() { return *reports_; }
  void SetWidget(QWidget* widget) {
    widget_ = widget;
    // The widget reports through `reports_` and may outlive this editor
    // until the loop deletes it (a focus change on the way may reach it):
    // it keeps the reports alive, closed, for as long as it exists.
    if (widget) new ReportsKeeper(widget, reports_);
  }
  QWidget* widget() const { return widget_; }

 private:
  class ReportsKeeper : public QObject {
   public:
    ReportsKeeper(QObject* owner, std::shared_ptr<EditorReports> reports)
        : QObject(owner), reports_(std::move(reports)) {}

   private:
    std::shared_ptr<EditorReports> reports_;
  };

  std::shared_ptr<EditorReports> reports_;
  QPointer<QWidget> widget_;
};

}  // namespace

QWidget* EditorWidget(IInplaceEditor* editor) {
  auto* open = dynamic_cast<OpenEditor*>(editor);
  return open ? open->widget() : nullptr;
}

std::unique_ptr<IInplaceEditor> OpenInplaceEditor(const InplaceEditorSpec& spec,
                                                  const InplacePlacement& where) {
  using Type = InplaceEditorSpec::Type;
  if (!where.list) return nullptr;
  // The text field and the option list tell the host, the spin and browse
  // fields their parent, the list.
  const bool toList = spec.type == Type::kSpin || spec.type == Type::kFileBrowse;
  auto editor = std::make_unique<OpenEditor>(spec.row, toList ? where.listWindow : where.hostWindow);
  EditorReports& reports = editor->reports();
  const QString value = ToQString(spec.value);
  QWidget* widget = nullptr;
  switch (spec.type) {
    case Type::kText:
    case Type::kSpin:
    case Type::kFileBrowse: {
      QLineEdit* field = nullptr;
      if (spec.type == Type::kText) field = new TextLineField(where.list, reports);
      if (spec.type == Type::kSpin) field = new SpinField(where.list, reports, spec.minimum, spec.maximum);
      if (spec.type == Type::kFileBrowse) field = new BrowseField(where.list, reports, where.listWindow);
      field->setGeometry(where.cell);
      field->setText(value);
      // The spin field writes its value in its own form once.
      if (spec.type == Type::kSpin)
        field->setText(ToQString(SpinStepText(spec.value, 0, spec.minimum, spec.maximum)));
      field->show();
      field->setFocus();
      StartLineEdit(field, spec.key);
      widget = field;
      break;
    }
    case Type::kMultiLineText: {
      auto* field = new TextBlockField(where.list, reports);
      field->setGeometry(where.cell);
      field->setPlainText(value);
      field->show();
      field->setFocus();
      if (spec.key == 1 || spec.key == platform::ui::VK_TAB || (spec.key >= 32 && spec.key <= 40)) {
        field->selectAll();
      } else if (spec.key != platform::ui::VK_RETURN) {
        field->moveCursor(QTextCursor::End);
        if (spec.key == platform::ui::VK_BACK) {
          field->textCursor().deletePreviousChar();
        } else if (spec.key > 0) {
          field->selectAll();
          field->insertPlainText(QString(QChar(static_cast<char16_t>(spec.key))));
        }
      }
      widget = field;
      break;
    }
    case Type::kCombo: {
      auto* field = new OptionListField(where.list, reports);
      bool fits = true;
      const QRect box =
          ComboPlacement(where.cell, static_cast<int>(spec.choices.size()), where.bounds, &fits);
      field->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
      field->setGeometry(box);
      for (const std::u16string& choice : spec.choices) field->addItem(ToQString(choice));
      // The first entry that begins with the current value, without
      // regard to case.
      for (int i = 0; i < field->count(); ++i) {
        if (field->item(i)->text().startsWith(value, Qt::CaseInsensitive)) {
          field->setCurrentRow(i);
          break;
        }
      }
      field->show();
      field->raise();
      field->setFocus();
      widget = field;
      break;
    }
  }
  editor->SetWidget(widget);
  return editor;
}

}  // namespace properties::view
