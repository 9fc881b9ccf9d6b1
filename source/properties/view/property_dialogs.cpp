#include "properties/view/property_dialogs.h"

#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "common/dispatch_helpers.h"
#include "platform/ui/application.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"
#include "properties/element_handler.h"
#include "properties/view/dialog_ids.h"

namespace properties::view {

using platform::ui::DialogControl;
using platform::ui::DialogTemplate;
using platform::ui::FromQString;
using platform::ui::ToQString;

namespace {

constexpr int kIdList = 1012;

DialogTemplate EditorPropertiesTemplate() {
  DialogTemplate t;
  t.caption = u"Editor Properties";
  t.fontName = u"MS Shell Dlg";
  t.cx = 300;
  t.cy = 206;
  t.controls = {
      {DialogControl::Kind::kDefPushButton, kIdOk, 181, 185, 50, 14, u"OK"},
      {DialogControl::Kind::kPushButton, kIdCancel, 243, 185, 50, 14, u"Cancel"},
  };
  return t;
}

DialogTemplate ClassSelectionTemplate() {
  DialogTemplate t;
  t.caption = u"Class Selection";
  t.fontName = u"MS Shell Dlg";
  t.cx = 186;
  t.cy = 86;
  t.controls = {
      {DialogControl::Kind::kDefPushButton, kIdOk, 73, 65, 50, 14, u"OK"},
      {DialogControl::Kind::kPushButton, kIdCancel, 129, 65, 50, 14, u"Cancel"},
      {DialogControl::Kind::kStatic, 1016, 7, 6, 172, 8, u"Enter a name for the new class:"},
      {DialogControl::Kind::kStatic, 1015, 7, 33, 172, 8, u"Duplicate this class"},
  };
  return t;
}

}  // namespace

CPropertyHostDlg::CPropertyHostDlg(DialogTemplate dialogTemplate) : Dialog(std::move(dialogTemplate)) {}

CPropertyHostDlg::~CPropertyHostDlg() {
  SetHandler(nullptr);
  Destroy();
}

bool CPropertyHostDlg::OnInitDialog() {
  // The property list fills the upper part (6,6 287x174 in dialog units),
  // or the place the dialog gives it.
  if (!list_.Create(widget(), this)) return true;
  list_.widget()->setGeometry(MapDialogRect(ListRect()));
  list_.widget()->setObjectName(QString::number(kIdList));
  list_.widget()->show();
  return true;
}

bool CPropertyHostDlg::OnCommand(UINT id, UINT code) {
  if (id == kIdOk) {
    if (CPropertyHandlerBase* handler = Handler()) handler->ApplyAll();
    OnApply();
    EndDialog(kIdOk);
    return true;
  }
  if (id == kIdCancel) {
    OnCancelApply();
    EndDialog(kIdCancel);
    return true;
  }
  return Dialog::OnCommand(id, code);
}

bool CPropertyHostDlg::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                            platform::LRESULT& result) {
  if (HandleEditMessage(message, wParam, lParam, result)) return true;
  return Dialog::ProcessWindowMessage(message, wParam, lParam, result);
}

CEditorProps::CEditorProps(std::u16string title, std::unique_ptr<CPropertyHandlerBase> handler)
    : CPropertyHostDlg(EditorPropertiesTemplate()), title_(std::move(title)), handler_(std::move(handler)) {}

CEditorProps::~CEditorProps() {
  // The handler is the caller's until TakeHandler; the host lets go of it
  // without deleting it.
  if (Handler()) handler_ = ReleaseHandler();
}

std::unique_ptr<CPropertyHandlerBase> CEditorProps::TakeHandler() {
  if (Handler()) handler_ = ReleaseHandler();
  return std::move(handler_);
}

bool CEditorProps::OnInitDialog() {
  if (!title_.empty()) widget()->setWindowTitle(ToQString(title_));
  CPropertyHostDlg::OnInitDialog();
  SetHandler(std::move(handler_));
  if (QTreeWidget* tree = list_.tree()) tree->resizeColumnToContents(0);
  return true;
}

CSelectClassForEdit::CSelectClassForEdit(Mode mode) : Dialog(ClassSelectionTemplate()), mode_(mode) {}

bool CSelectClassForEdit::OnInitDialog() {
  combo_ = new QComboBox(widget());
  combo_->setGeometry(MapDialogRect(QRect(7, 43, 172, 14)));
  name_ = new QLineEdit(widget());
  name_->setGeometry(MapDialogRect(QRect(6, 16, 84, 14)));
  if (mode_ == Mode::kSelect) {
    name_->hide();
    if (QWidget* prompt = Item(1016)) prompt->hide();
    SetItemText(1015, u"Select class to edit");
  }
  // Names with a leading dot are offered without it and given back with
  // it; the list is sorted.
  for (const std::u16string& name : names_) {
    if (name.empty()) continue;
    const bool dotted = name[0] == u'.';
    combo_->addItem(ToQString(dotted ? name.substr(1) : name), dotted ? 1 : 0);
  }
  combo_->model()->sort(0);
  combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
  combo_->show();
  name_->setVisible(mode_ == Mode::kDuplicate);
  // The keys typed first go into the field the dialog asks for: the new
  // class's name, or the class to edit.
  if (mode_ == Mode::kDuplicate) {
    name_->setFocus();
  } else {
    combo_->setFocus();
  }
  return true;
}

bool CSelectClassForEdit::OnCommand(UINT id, UINT code) {
  if (id == kIdOk) {
    // Nothing to duplicate or edit keeps the dialog open.
    if (!combo_ || combo_->currentIndex() < 0) return true;
    const int exact = combo_->findText(combo_->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    const bool dotted = exact >= 0 && combo_->itemData(exact).toInt() == 1;
    chosen_ = (dotted ? u"." : u"") + FromQString(combo_->currentText());
    newName_ = name_ ? FromQString(name_->text()) : std::u16string();
    // A new class needs a name a rule can be written for; a wrong one is
    // refused without a message, and the dialog stays open.
    if (mode_ == Mode::kDuplicate && !IsCssClassName(newName_)) return true;
    EndDialog(kIdOk);
    return true;
  }
  return Dialog::OnCommand(id, code);
}

bool IsCssClassName(const std::u16string& name) {
  if (name.empty()) return false;
  auto isStart = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
  };
  auto isPart = [&](char16_t c) { return isStart(c) || (c >= u'0' && c <= u'9') || c == u'-'; };
  size_t i = 0;
  if (name[0] == u'-') {
    // "-x" is a name, "-", "--" and "-1" are not.
    if (name.size() < 2 || !isStart(name[1])) return false;
    i = 1;
  }
  if (!isStart(name[i])) return false;
  for (; i < name.size(); ++i) {
    if (!isPart(name[i])) return false;
  }
  return true;
}

int RunEditorOptions(HWND owner, const PropertyEnvironment& environment) {
  // The options as stored now, to be stored again on Cancel: every commit
  // in the dialog has written its value already.
  auto stored = MakePropertyHandler<CPropertyHandlerBase>(environment, kResourceEditorOptions);
  CEditorProps dialog(std::u16string(),
                      MakePropertyHandler<CPropertyHandlerBase>(environment, kResourceEditorOptions));
  const int result = dialog.DoModal(owner);
  if (result != kIdOk) stored->ApplyAll();
  return result == kIdOk ? kIdOk : kIdCancel;
}

int RunConfigurationProperties(HWND owner, const PropertyEnvironment& environment, IDispatch* configuration) {
  if (!configuration) return kIdCancel;
  CEditorProps dialog(u"Configuration Properties",
                      MakePropertyHandler<CDispatchPropertyHandler>(
                          environment, configuration, static_cast<int>(kResourceConfiguration)));
  const int result = dialog.DoModal(owner);
  ComVariant ignored;
  CallMethodByName0(configuration, result == kIdOk ? u"Save" : u"Load", &ignored);
  return result == kIdOk ? kIdOk : kIdCancel;
}

bool ChooseColour(unsigned long* rgb) {
  if (!rgb || platform::ui::IsHeadless()) return false;
  const std::optional<QColor> chosen =
      platform::ui::ChooseColorValue(nullptr, QColor::fromRgb(static_cast<QRgb>(*rgb & 0xFFFFFF)));
  if (!chosen || !chosen->isValid()) return false;
  *rgb = chosen->rgb() & 0xFFFFFF;
  return true;
}

}  // namespace properties::view
