/*
 * Builds the Deployment window from a fixed template, replacing placeholder statics with a tree,
 * an editable device list and two check boxes, and wires these to the model. The constructor makes
 * the answer sink, then the thread that answers into it, then the model over that thread.
 * OnInitDialog hooks the model's callbacks to Refresh and to message boxes, starts the thread and
 * opens the model. Refresh rebuilds the whole tree from the model each time; the refreshing_ flag
 * keeps that rebuild from feeding check changes back into the model.
 */
#include "devicelink/deploy/deploy_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>

#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace devicelink {

namespace {

using platform::ui::DialogControl;

platform::ui::DialogTemplate DeployTemplate() {
  platform::ui::DialogTemplate t;
  t.caption = u"Deployment";
  t.fontName = u"MS Shell Dlg";
  t.fontPointSize = 8;
  t.cx = 340;
  t.cy = 217;
  // The tree, the device list and the two check boxes stand where their
  // placeholders are.
  t.controls = {
      {DialogControl::Kind::kStatic, IDC_DEPLOY_TREE, 7, 7, 180, 170, u"", 0},
      {DialogControl::Kind::kStatic, IDC_DEPLOY_COMBO, 195, 7, 138, 14, u"", 0},
      {DialogControl::Kind::kPushButton, IDC_DEPLOY_USEDEVICE, 195, 25, 66, 14, u"Use Device", 0},
      {DialogControl::Kind::kPushButton, IDC_DEPLOY_DETECT, 267, 25, 66, 14, u"Detect", 0},
      {DialogControl::Kind::kPushButton, IDC_DEPLOY_SELECTALL, 195, 47, 66, 14, u"Select All", 0},
      {DialogControl::Kind::kPushButton, IDC_DEPLOY_UNSELECTALL, 267, 47, 66, 14, u"Unselect All", 0},
      {DialogControl::Kind::kStatic, IDC_DEPLOY_UPGRADE, 195, 69, 138, 10, u"", 0},
      {DialogControl::Kind::kStatic, IDC_DEPLOY_CHECKTIMES, 195, 83, 138, 10, u"", 0},
      {DialogControl::Kind::kPushButton, IDC_DEPLOY_DEPLOY, 195, 100, 138, 14, u"&Deploy to Device", 0},
      {DialogControl::Kind::kPushButton, platform::ui::IDCANCEL, 283, 196, 50, 14, u"Cancel", 0},
      {DialogControl::Kind::kStatic, IDC_DEPLOY_STATUS, 7, 183, 270, 27, u"", 0},
  };
  return t;
}

// The controls of the enabled mask, by bit.
const int kMaskControls[9] = {platform::ui::IDOK,     platform::ui::IDCANCEL, IDC_DEPLOY_USEDEVICE,
                              IDC_DEPLOY_UNSELECTALL, IDC_DEPLOY_SELECTALL,   IDC_DEPLOY_TREE,
                              IDC_DEPLOY_COMBO,       IDC_DEPLOY_DEPLOY,      IDC_DEPLOY_DETECT};

// Hides the placeholder `id` and puts a new T, with the same parent and geometry, in its place.
// Answers null when the dialog has no such item.
template <typename T>
T* Replace(platform::ui::Dialog& dialog, int id) {
  QWidget* placeholder = dialog.Item(id);
  if (!placeholder) return nullptr;
  auto* widget = new T(placeholder->parentWidget());
  widget->setGeometry(placeholder->geometry());
  placeholder->hide();
  widget->show();
  return widget;
}

}  // namespace

CDeployDialog::CDeployDialog(std::string projectFolder, DeployEnvironment environment,
                             std::function<DeployTransports()> makeTransports)
    : Dialog(DeployTemplate()) {
  sink_ = std::make_unique<UiAnswerSink>([this](DeployAnswer answer) {
    // model_ is tested because the sink is made before the model; an answer delivered before the
    // model exists is dropped.
    if (model_) model_->OnAnswer(std::move(answer));
  });
  thread_ = std::make_unique<CDeployThread>(std::move(makeTransports), sink_->Sink());
  model_ = std::make_unique<CDeployDialogModel>(*thread_, std::move(projectFolder), std::move(environment));
}

CDeployDialog::~CDeployDialog() {
  // The thread is joined before the model and the sink it answers go.
  if (beforeStop) beforeStop();
  thread_->Stop();
}

bool CDeployDialog::OnInitDialog() {
  tree_ = Replace<QTreeWidget>(*this, IDC_DEPLOY_TREE);
  tree_->setHeaderHidden(true);
  combo_ = Replace<QComboBox>(*this, IDC_DEPLOY_COMBO);
  combo_->setEditable(true);
  upgrade_ = Replace<QCheckBox>(*this, IDC_DEPLOY_UPGRADE);
  upgrade_->setText("Upgrade Application");
  checkTimes_ = Replace<QCheckBox>(*this, IDC_DEPLOY_CHECKTIMES);
  checkTimes_->setText("Check Filetimes");
  QObject::connect(upgrade_, &QCheckBox::toggled, [this](bool on) { model_->set_upgrade(on); });
  QObject::connect(checkTimes_, &QCheckBox::toggled, [this](bool on) { model_->set_checkFileTimes(on); });
  QObject::connect(tree_, &QTreeWidget::itemChanged, [this](QTreeWidgetItem* item, int) {
    // Refresh recreates items and sets their check states, which also emits itemChanged. Those
    // signals are ignored, so only a user's click reaches ToggleCheck.
    if (refreshing_) return;
    const auto found = items_.find(item);
    if (found != items_.end()) model_->ToggleCheck(found->second);
  });
  model_->changed = [this] { Refresh(); };
  model_->showMessage = [this](const std::u16string& text, const std::u16string& caption) {
    platform::ui::MessageBox(hwnd(), text, caption, platform::ui::MB_OK);
  };
  model_->askCopyError = [this](const std::u16string& text) {
    const int answer = platform::ui::MessageBox(
        hwnd(), text, u"Copy Error", platform::ui::MB_ICONERROR | platform::ui::MB_ABORTRETRYIGNORE);
    // Retry and Abort map to their copy choices; any other answer (Ignore, or closing the box)
    // skips the file.
    if (answer == platform::ui::IDRETRY) return static_cast<int>(kCopyRetry);
    if (answer == platform::ui::IDABORT) return static_cast<int>(kCopyAbort);
    return static_cast<int>(kCopySkip);
  };
  // The thread is started before Open, which posts the first device query to it.
  thread_->Start();
  model_->Open();
  upgrade_->setChecked(model_->upgrade());
  checkTimes_->setChecked(model_->checkFileTimes());
  Refresh();
  return true;
}

void CDeployDialog::AddItems(QTreeWidgetItem* parent, DeployTreeItem* item) {
  for (auto& child : item->children) {
    auto* widget = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    widget->setText(0, platform::ui::ToQString(child->text));
    widget->setFlags(widget->flags() | Qt::ItemIsUserCheckable);
    const int state = child->stateImage;
    // State images 1 and 3 show as unchecked; any other value, 2, 4 and 5 included, shows as
    // checked.
    widget->setCheckState(0, state == 1 || state == 3 ? Qt::Unchecked : Qt::Checked);
    // items_ maps each widget back to its model item so that a click can be routed to ToggleCheck.
    // The map is cleared together with the tree on each Refresh.
    items_[widget] = child.get();
    AddItems(widget, child.get());
  }
}

void CDeployDialog::Refresh() {
  if (!tree_) return;
  refreshing_ = true;
  SetItemText(IDC_DEPLOY_STATUS, model_->status());
  SetItemText(platform::ui::IDCANCEL, model_->cancelText());
  // Bit i of the model's mask enables kMaskControls[i]. For example, the choose-device mask 0x146
  // sets bits 1, 2, 6 and 8: Cancel, Use Device, the device list and Detect. The tree and the list
  // are taken from their replacements, because their placeholder items are hidden.
  for (int bit = 0; bit < 9; ++bit) {
    QWidget* control = kMaskControls[bit] == IDC_DEPLOY_TREE    ? tree_.data()
                       : kMaskControls[bit] == IDC_DEPLOY_COMBO ? combo_.data()
                                                                : Item(kMaskControls[bit]);
    if (control) control->setEnabled((model_->enabledMask() >> bit) & 1u);
  }
  // The list is rebuilt only when its count differs from the model's, so text typed into the
  // editable field survives the other refreshes.
  if (combo_->count() != static_cast<int>(model_->comboItems.size())) {
    combo_->clear();
    for (const auto& name : model_->comboItems) combo_->addItem(platform::ui::ToQString(name));
    combo_->setCurrentText(platform::ui::ToQString(model_->comboText));
  }
  tree_->clear();
  items_.clear();
  AddItems(nullptr, &model_->root());
  tree_->expandAll();
  refreshing_ = false;
}

void CDeployDialog::Close(int result) {
  // The model is marked cancelled first (it logs when a stopped panel application will not be
  // restarted); then beforeStop and Stop run, as in the destructor.
  model_->Cancel();
  if (beforeStop) beforeStop();
  thread_->Stop();
  EndDialog(result);
}

bool CDeployDialog::OnCommand(UINT id, UINT code) {
  if (code != 0) return false;
  switch (static_cast<int>(id)) {
    case IDC_DEPLOY_USEDEVICE:
      // The typed or chosen text is copied into the model before UseDevice, which posts it to the
      // thread.
      model_->comboText = platform::ui::FromQString(combo_->currentText());
      model_->UseDevice();
      return true;
    case IDC_DEPLOY_DETECT:
      model_->Detect();
      return true;
    case IDC_DEPLOY_SELECTALL:
    case IDC_DEPLOY_UNSELECTALL:
      model_->SelectAll(id == IDC_DEPLOY_SELECTALL);
      return true;
    case IDC_DEPLOY_DEPLOY:
      model_->DeployToDevice();
      return true;
    case platform::ui::IDOK:
    case platform::ui::IDCANCEL:
      // OK and Cancel both end the dialog with IDOK.
      Close(platform::ui::IDOK);
      return true;
    default:
      return false;
  }
}

}  // namespace devicelink
