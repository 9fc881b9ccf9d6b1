#include "properties/view/inplace_editors.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <memory>

#include "platform/ui/qt_text.h"
#include "properties/view/inplace_combo.h"
#include "properties/view/inplace_edit.h"
#include "properties/view/inplace_file_browse_edit.h"
#include "properties/view/inplace_spin_edit.h"
#include "properties/view/spin_rules.h"

namespace properties::view {

using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

// The host's side of an open editor: its row and text, and its close.
class OpenEditor final : public IInplaceEditor {
 public:
  OpenEditor(int row, HWND notify) : reports_(std::make_shared<InplaceReports>(row, notify)) {}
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
    if (edit_) {
      text = edit_->Text();
    } else if (auto* line = qobject_cast<QLineEdit*>(widget_.data())) {
      text = FromQString(line->text());
    } else if (auto* list = qobject_cast<QListWidget*>(widget_.data())) {
      if (list->currentItem() && list->currentItem()->isSelected())
        text = FromQString(list->currentItem()->text());
    }
    if (text.size() > 1023) text.resize(1023);
    return text;
  }
  InplaceReports& reports() { return *reports_; }
  void SetWidget(QWidget* widget, CInplaceEdit* edit = nullptr) {
    widget_ = widget;
    edit_ = edit;
    // The widget reports through `reports_` and may outlive this editor
    // until the loop deletes it (a focus change on the way may reach it):
    // it keeps the reports alive, closed, for as long as it exists.
    if (widget) new ReportsKeeper(widget, reports_);
  }
  QWidget* widget() const { return widget_; }

 private:
  class ReportsKeeper : public QObject {
   public:
    ReportsKeeper(QObject* owner, std::shared_ptr<InplaceReports> reports)
        : QObject(owner), reports_(std::move(reports)) {}

   private:
    std::shared_ptr<InplaceReports> reports_;
  };

  std::shared_ptr<InplaceReports> reports_;
  QPointer<QWidget> widget_;
  QPointer<CInplaceEdit> edit_;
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
  InplaceReports& reports = editor->reports();
  switch (spec.type) {
    case Type::kText:
    case Type::kMultiLineText: {
      CInplaceEdit* edit = CInplaceEdit::Create(where.list, reports, spec.type == Type::kMultiLineText,
                                                where.cell, spec.value);
      editor->SetWidget(edit->field(), edit);
      edit->Start(spec.key);
      break;
    }
    case Type::kSpin:
    case Type::kFileBrowse: {
      QLineEdit* field = nullptr;
      if (spec.type == Type::kSpin) {
        field = new CInplaceSpinEdit(where.list, reports, spec.minimum, spec.maximum);
        // The spin field writes its value in its own form once.
        field->setText(ToQString(SpinStepText(spec.value, 0, spec.minimum, spec.maximum)));
      } else {
        field = new CInplaceFileBrowseEdit(where.list, reports);
        field->setText(ToQString(spec.value));
      }
      field->setGeometry(where.cell);
      editor->SetWidget(field);
      field->show();
      field->setFocus();
      StartLineEdit(field, spec.key);
      break;
    }
    case Type::kCombo: {
      auto* field = new CInplaceCombo(where.list, reports);
      bool fits = true;
      const QRect box =
          ComboPlacement(where.cell, static_cast<int>(spec.choices.size()), where.bounds, &fits);
      field->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
      field->setGeometry(box);
      for (const std::u16string& choice : spec.choices) field->addItem(ToQString(choice));
      // The first entry that begins with the current value, without
      // regard to case.
      const QString value = ToQString(spec.value);
      for (int i = 0; i < field->count(); ++i) {
        if (field->item(i)->text().startsWith(value, Qt::CaseInsensitive)) {
          field->setCurrentRow(i);
          break;
        }
      }
      editor->SetWidget(field);
      field->show();
      field->raise();
      field->setFocus();
      break;
    }
  }
  return editor;
}

}  // namespace properties::view
