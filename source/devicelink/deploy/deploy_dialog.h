// "Deployment": the modal deploy window over the deploy dialog's model. It
// owns the deploy thread (started when the dialog opens, stopped and
// joined when it closes) and carries the thread's answers into the model
// through the UI loop.
//
// Threads: the UI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "devicelink/deploy/deploy_thread.h"
#include "platform/ui/dialog.h"

namespace devicelink {

constexpr int IDC_DEPLOY_COMBO = 1020;
constexpr int IDC_DEPLOY_SELECTALL = 1021;
constexpr int IDC_DEPLOY_UNSELECTALL = 1022;
constexpr int IDC_DEPLOY_STATUS = 1023;
constexpr int IDC_DEPLOY_USEDEVICE = 1024;
constexpr int IDC_DEPLOY_TREE = 1025;
constexpr int IDC_DEPLOY_DEPLOY = 1026;
constexpr int IDC_DEPLOY_DETECT = 1027;
constexpr int IDC_DEPLOY_UPGRADE = 1032;
constexpr int IDC_DEPLOY_CHECKTIMES = 1033;

class CDeployDialog : public platform::ui::Dialog {
 public:
  CDeployDialog(std::string projectFolder, DeployEnvironment environment,
                std::function<DeployTransports()> makeTransports);
  ~CDeployDialog() override;

  CDeployDialogModel& model() { return *model_; }
  QTreeWidget* tree() const { return tree_; }
  QComboBox* combo() const { return combo_; }
  QCheckBox* upgradeBox() const { return upgrade_; }

  // Runs when the window closes, before the deploy thread is stopped:
  // whatever the thread may be waiting for on this side lets go of it.
  std::function<void()> beforeStop;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id, UINT code) override;

 private:
  void Refresh();
  void AddItems(QTreeWidgetItem* parent, DeployTreeItem* item);
  void Close(int result);

  std::unique_ptr<UiAnswerSink> sink_;
  std::unique_ptr<CDeployThread> thread_;
  std::unique_ptr<CDeployDialogModel> model_;
  QPointer<QTreeWidget> tree_;
  QPointer<QComboBox> combo_;
  QPointer<QCheckBox> upgrade_;
  QPointer<QCheckBox> checkTimes_;
  std::map<QTreeWidgetItem*, DeployTreeItem*> items_;
  bool refreshing_ = false;
};

}  // namespace devicelink
