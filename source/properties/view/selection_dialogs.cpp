/*
 * Three modal dialogs built from a DialogTemplate, whose remaining widgets are made in
 * OnInitDialog from data set before DoModal: SetOptions for the answer box, the starting path for
 * the project dialog, and SetAvailable and SetSelected for the class picker. Each button click
 * arrives in OnCommand as a control id, where the dialog either edits its own widgets or ends with
 * a result. Callers then read the outcome from the object: the DoModal value, or Path, Type and
 * Selected.
 */
#include "properties/view/selection_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/folder_dialog.h"
#include "platform/ui/qt_text.h"
#include "properties/view/dialog_ids.h"

namespace properties::view {

using platform::ui::DialogControl;
using platform::ui::DialogTemplate;
using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

// Answer buttons get ids kFirstOption + index, so four answers use 1000 to 1003, and OnCommand
// subtracts kFirstOption to find the answer's result.
constexpr int kFirstOption = 1000;
constexpr int kIdBrowseFolder = 1021;
constexpr int kIdAdd = 1007, kIdRemove = 1009, kIdUp = 1008, kIdDown = 1010;

// The default projects' model numbers.
constexpr long kModelRzm2 = 100, kModelRzm3 = 160, kModelRzm4 = 170;

// Sizes are dialog units; each caller adds its own controls.
DialogTemplate ShellTemplate(std::u16string caption, int cx, int cy) {
  DialogTemplate t;
  t.caption = std::move(caption);
  t.fontName = u"MS Shell Dlg";
  t.cx = cx;
  t.cy = cy;
  return t;
}

}  // namespace

// The 181 by 94 size is replaced in OnInitDialog by a fixed size that depends on the number of
// answers.
CDlgOptionList::CDlgOptionList(std::u16string caption)
    : Dialog(ShellTemplate(caption.empty() ? u"Leave Edit Mode?" : std::move(caption), 181, 94)) {}

void CDlgOptionList::SetOptions(std::vector<std::u16string> texts, std::vector<int> results) {
  texts_ = std::move(texts);
  results_ = std::move(results);
  // Results are padded with 0 or cut to match the texts: three texts with {5} give {5, 0, 0}.
  results_.resize(texts_.size(), 0);
}

void CDlgOptionList::SetLeaveEditModeOptions() {
  SetOptions({u"&Save", u"Save and &Deploy", u"&Lose Changes", u"&Cancel"}, {5, 7, 4, 0});
}

int CDlgOptionList::DoModal(HWND owner) {
  // Cleared on every run, so a second DoModal cannot return the previous run's answer.
  answered_ = false;
  const int result = Dialog::DoModal(owner);
  // Closed without an answer (the close box, Escape, or no person to
  // answer): 0.
  return answered_ ? result : 0;
}

bool CDlgOptionList::OnInitDialog() {
  // The answers, as buttons made now, 21 dialog units apart.
  for (size_t i = 0; i < texts_.size(); ++i) {
    auto* button = new QPushButton(platform::ui::ToQString(texts_[i]), widget());
    // Button i has its top at 7 + 21i units and is 14 high; with four answers the last one ends at
    // 84, leaving 7 units of the 91-unit client below it.
    button->setGeometry(MapDialogRect(QRect(7, 7 + 21 * static_cast<int>(i), 100, 14)));
    const UINT id = kFirstOption + static_cast<UINT>(i);
    // A click goes through OnCommand like any template control, so a button and a command with the
    // same id behave alike.
    QObject::connect(button, &QPushButton::clicked, widget(), [this, id] { OnCommand(id, 0); });
    button->show();
  }
  // The width of 114 is the 100-unit buttons plus 7 units on each side.
  widget()->setFixedSize(MapDialogRect(QRect(0, 0, 114, ClientHeightUnits())).size());
  return true;
}

bool CDlgOptionList::OnCommand(UINT id, UINT code) {
  // Only ids below kFirstOption + texts_.size() are answers, and results_ has that many entries.
  if (id >= kFirstOption && id < kFirstOption + texts_.size()) {
    answered_ = true;
    EndDialog(results_[id - kFirstOption]);
    return true;
  }
  // The close box (and Escape) end the box with 0.
  if (id == kIdCancel || id == kIdOk) {
    // answered_ stays false here, so DoModal returns 0 whatever EndDialog was given.
    EndDialog(0);
    return true;
  }
  return false;
}

CDlgSelectProjectType::CDlgSelectProjectType(std::u16string path)
    : Dialog([] {
        DialogTemplate t = ShellTemplate(u"Select Project Type", 186, 91);
        t.controls = {
            {DialogControl::Kind::kDefPushButton, kIdOk, 73, 70, 50, 14, u"OK"},
            {DialogControl::Kind::kPushButton, kIdCancel, 129, 70, 50, 14, u"Cancel"},
            {DialogControl::Kind::kStatic, -1, 7, 7, 100, 8, u"Project Type"},
            {DialogControl::Kind::kStatic, -1, 7, 35, 100, 8, u"Project Path"},
            {DialogControl::Kind::kPushButton, kIdBrowseFolder, 159, 45, 20, 14, u"..."},
        };
        return t;
      }()),
      path_(std::move(path)) {}

bool CDlgSelectProjectType::OnInitDialog() {
  combo_ = new QComboBox(widget());
  combo_->setGeometry(MapDialogRect(QRect(7, 17, 172, 14)));
  // Item data is the model number, and the first entry is selected by default.
  combo_->addItem(QStringLiteral("RZM4"), static_cast<qlonglong>(kModelRzm4));
  combo_->addItem(QStringLiteral("RZM3"), static_cast<qlonglong>(kModelRzm3));
  combo_->addItem(QStringLiteral("RZM2"), static_cast<qlonglong>(kModelRzm2));
  combo_->setCurrentIndex(0);
  combo_->show();
  pathField_ = new QLineEdit(ToQString(path_), widget());
  pathField_->setGeometry(MapDialogRect(QRect(7, 45, 148, 14)));
  pathField_->setMaxLength(1024);
  QObject::connect(pathField_, &QLineEdit::textChanged, widget(),
                   [this](const QString& text) { path_ = FromQString(text); });
  pathField_->show();
  // OK only while a model is selected.
  auto enableOk = [this] {
    // Item may return null, hence the guard.
    if (QWidget* ok = Item(kIdOk)) ok->setEnabled(combo_->currentIndex() >= 0);
  };
  QObject::connect(combo_, &QComboBox::currentIndexChanged, widget(), enableOk);
  enableOk();
  return true;
}

bool CDlgSelectProjectType::OnCommand(UINT id, UINT code) {
  if (id == kIdBrowseFolder) {
    // The chooser opens at the current path; an empty result leaves both path_ and the field
    // unchanged.
    if (std::optional<std::u16string> folder = platform::ui::ChooseFolder(path_)) {
      path_ = *folder;
      // setText fires textChanged, which stores the same text in path_ again.
      pathField_->setText(ToQString(path_));
    }
    return true;
  }
  if (id == kIdOk) {
    // With no model selected, OK keeps the dialog open.
    if (combo_->currentIndex() < 0) return true;
    // The type comes from the item data, so choosing RZM3 gives 160.
    type_ = static_cast<long>(combo_->currentData().toLongLong());
    EndDialog(kIdOk);
    return true;
  }
  // Cancel and any other id are handled by the base dialog.
  return Dialog::OnCommand(id, code);
}

CDlgSelectClasses::CDlgSelectClasses()
    : Dialog([] {
        DialogTemplate t = ShellTemplate(u"Select Classes", 298, 217);
        t.controls = {
            {DialogControl::Kind::kDefPushButton, kIdOk, 187, 196, 50, 14, u"OK"},
            {DialogControl::Kind::kPushButton, kIdCancel, 241, 196, 50, 14, u"Cancel"},
            {DialogControl::Kind::kStatic, -1, 7, 7, 120, 8, u"Available Classes"},
            {DialogControl::Kind::kStatic, -1, 171, 7, 120, 8, u"Selected Classes"},
            {DialogControl::Kind::kPushButton, kIdAdd, 137, 60, 24, 14, u">"},
            {DialogControl::Kind::kPushButton, kIdRemove, 137, 80, 24, 14, u"<"},
            {DialogControl::Kind::kPushButton, kIdUp, 137, 110, 24, 14, u"^"},
            {DialogControl::Kind::kPushButton, kIdDown, 137, 130, 24, 14, u"v"},
        };
        return t;
      }()) {}

void CDlgSelectClasses::SetAvailable(const std::vector<std::u16string>& names) {
  available_names_.clear();
  for (const std::u16string& name : names) {
    const size_t dot = name.find(u'.');
    // "Main.header" becomes "header", ".x" becomes "x", and a name without a dot stays whole.
    available_names_.push_back(dot == std::u16string::npos ? name : name.substr(dot + 1));
  }
}

void CDlgSelectClasses::SetSelected(const std::u16string& text) {
  selected_.clear();
  size_t start = 0;
  // Splits on single spaces and skips empty runs, so "a  b " gives {"a", "b"}; other blanks such
  // as tabs remain part of a word. The loop ends when start passes size() + 1.
  while (start <= text.size()) {
    size_t end = text.find(u' ', start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) selected_.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::u16string CDlgSelectClasses::GetSelectedText(const std::u16string& separator) const {
  std::u16string text;
  // The separator goes between names only; an empty list gives an empty string.
  for (size_t i = 0; i < selected_.size(); ++i) text += (i ? separator : u"") + selected_[i];
  return text;
}

bool CDlgSelectClasses::OnInitDialog() {
  available_ = new QListWidget(widget());
  available_->setGeometry(MapDialogRect(QRect(7, 17, 124, 172)));
  // The available list sorts itself, while the chosen list keeps the order it is given.
  available_->setSortingEnabled(true);
  for (const std::u16string& name : available_names_) available_->addItem(ToQString(name));
  available_->show();
  chosen_ = new QListWidget(widget());
  chosen_->setGeometry(MapDialogRect(QRect(167, 17, 124, 172)));
  for (const std::u16string& name : selected_) chosen_->addItem(ToQString(name));
  chosen_->show();
  QObject::connect(available_, &QListWidget::itemDoubleClicked, widget(), [this] { Add(); });
  QObject::connect(chosen_, &QListWidget::itemDoubleClicked, widget(), [this] { Remove(); });
  return true;
}

void CDlgSelectClasses::Add() {
  if (!available_ || !chosen_ || !available_->currentItem()) return;
  const QString name = available_->currentItem()->text();
  // Whole names, without regard to case: "my" is not "mystyle".
  for (int i = 0; i < chosen_->count(); ++i) {
    // A duplicate leaves the list unchanged.
    if (chosen_->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) return;
  }
  const int before = chosen_->currentRow();
  // When the current chosen row is also selected, the new name goes just before it.
  if (before >= 0 && chosen_->currentItem()->isSelected()) {
    chosen_->insertItem(before, name);
    return;
  }
  // In sorted place when nothing is selected.
  int at = 0;
  while (at < chosen_->count() && QString::localeAwareCompare(chosen_->item(at)->text(), name) <= 0) ++at;
  chosen_->insertItem(at, name);
}

void CDlgSelectClasses::Remove() {
  if (!chosen_) return;
  const int row = chosen_->currentRow();
  // takeItem detaches the item and delete frees it.
  if (row >= 0) delete chosen_->takeItem(row);
}

void CDlgSelectClasses::MoveUp() {
  if (!chosen_) return;
  const int row = chosen_->currentRow();
  if (row <= 0) return;
  chosen_->insertItem(row - 1, chosen_->takeItem(row));
  // The moved item stays current, so repeated clicks keep moving the same class.
  chosen_->setCurrentRow(row - 1);
}

void CDlgSelectClasses::MoveDown() {
  if (!chosen_) return;
  const int row = chosen_->currentRow();
  // The last row, or no current row, cannot move down.
  if (row < 0 || row + 1 >= chosen_->count()) return;
  chosen_->insertItem(row + 1, chosen_->takeItem(row));
  chosen_->setCurrentRow(row + 1);
}

bool CDlgSelectClasses::OnCommand(UINT id, UINT code) {
  switch (id) {
    case kIdAdd:
      Add();
      return true;
    case kIdRemove:
      Remove();
      return true;
    case kIdUp:
      MoveUp();
      return true;
    case kIdDown:
      MoveDown();
      return true;
    case kIdOk:
      // selected_ is rebuilt from the list in its shown order on OK; after Cancel it keeps what
      // SetSelected gave it.
      selected_.clear();
      for (int i = 0; i < chosen_->count(); ++i) selected_.push_back(FromQString(chosen_->item(i)->text()));
      EndDialog(kIdOk);
      return true;
    default:
      return Dialog::OnCommand(id, code);
  }
}

}  // namespace properties::view
