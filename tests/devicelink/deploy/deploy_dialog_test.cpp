// The "Deployment" window offscreen, with the real deploy thread and the
// session-link target over its in-memory double: open, detect, use the
// device, uncheck a folder, deploy, "Copy Complete".
#include "devicelink/deploy/deploy_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "devicelink/deploy/rapi_deploy.h"
#include "memory_session.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "support/offscreen_qt.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(DeployDialogTest, OpenDetectUncheckAFolderDeployCopyComplete) {
  test_support::EnsureOffscreenQt<platform::ui::Application>();
  platform::ui::MessageLoop loop;
  test_support::TempFolder registry{"dialog-ui-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder project{"dialog-ui-project"};
  test_support::TempFolder panel{"dialog-ui-panel"};
  fs::create_directories(fs::path(project.path()) / "img");
  std::ofstream(fs::path(project.path()) / "Start.html") << "<html/>";
  std::ofstream(fs::path(project.path()) / "img" / "a.png") << "png";
  // The panel's target folder exists beforehand; the deploy copies into it.
  fs::create_directories(fs::path(panel.path()) / "NANDFLASH" / "Razuroduzi Files");
  // Shared by the test and every MemoryLink the factory makes, with its root on disk, so the
  // copied files can be checked afterwards.
  auto state = std::make_shared<deploy_test::PanelState>();
  state->root = panel.path();

  devicelink::DeployEnvironment env;
  env.panelType = "Custom";
  // Each call of the factory builds transports with only activeSync set, over a fresh MemoryLink
  // sharing the same state.
  devicelink::CDeployDialog dialog(project.path(), env, [state] {
    devicelink::DeployTransports t;
    t.activeSync = new devicelink::CRapiDeploy(std::make_shared<deploy_test::MemoryLink>(state));
    return t;
  });
  int step = 0;
  std::u16string finalStatus;
  QTimer timer;
  // Runs when DoModal opens the dialog. A 5 ms timer then drives it one step per tick, and each
  // step waits for the model to reach the previous phase's end before clicking.
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    auto click = [&d](int id) { qobject_cast<QPushButton*>(d.Item(id))->click(); };
    QObject::connect(&timer, &QTimer::timeout, [&, click] {
      auto& model = dialog.model();
      // A filled combo means detection found the device.
      if (step == 0 && dialog.combo()->count() > 0) {
        step = 1;
        dialog.upgradeBox()->setChecked(false);
        click(devicelink::IDC_DEPLOY_USEDEVICE);
      } else if (step == 1 && model.state() == devicelink::kStateChooseFiles) {
        step = 2;
        const auto found = dialog.tree()->findItems("img", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        // Unchecking img leaves its files uncopied, but the folder itself is still made, as the
        // checks at the end show.
        found[0]->setCheckState(0, Qt::Unchecked);
        click(devicelink::IDC_DEPLOY_DEPLOY);
      } else if (step == 2 && model.state() == devicelink::kStateComplete) {
        step = 3;
        finalStatus = model.status();
        // Once the copy is complete, the Cancel button reads "Done", and clicking it ends DoModal
        // with IDOK.
        EXPECT_EQ(d.ItemText(platform::ui::IDCANCEL), u"Done");
        click(platform::ui::IDCANCEL);
      }
    });
    timer.start(5);
  });
  EXPECT_EQ(dialog.DoModal(nullptr), platform::ui::IDOK);
  // Stopped before the hook is cleared, so no tick runs against the closed dialog.
  timer.stop();
  platform::ui::SetDialogHook(nullptr);
  EXPECT_EQ(step, 3);
  EXPECT_EQ(finalStatus, u"Copy Complete");
  EXPECT_TRUE(fs::exists(fs::path(panel.path()) / "NANDFLASH" / "Razuroduzi Files" / "Start.html"));
  EXPECT_TRUE(fs::is_directory(fs::path(panel.path()) / "NANDFLASH" / "Razuroduzi Files" / "img"));
  EXPECT_FALSE(fs::exists(fs::path(panel.path()) / "NANDFLASH" / "Razuroduzi Files" / "img" / "a.png"));
}

}  // namespace
