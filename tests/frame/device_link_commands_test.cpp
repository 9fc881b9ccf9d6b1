// The device link's commands of the desktop's menus: "Set Comm Port..."
// runs the serial-port dialog (a confirmed choice is stored and restarts
// the application, Cancel changes nothing) and "Deploy to Razuroduzi..."
// opens the deploy window over the open project.
#include <gmock/gmock.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include "devicelink/deploy/com_port_dialog.h"
#include "devicelink/deploy/deploy_dialog.h"
#include "devicelink/deploy/desktop_deploy.h"
#include "frame/frame_test_support.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

namespace frame_test {
namespace {

constexpr const char16_t* kPortsKey = u"Software\\Lumivane\\RazurOduzi";
constexpr DWORD kMissing = 0xFFFFFFFFu;

// Clicks a button of the open dialog once its modal loop runs.
void ClickLater(platform::ui::Dialog& dialog, int id) {
  auto* button = qobject_cast<QPushButton*>(dialog.Item(id));
  ASSERT_NE(button, nullptr) << id;
  QMetaObject::invokeMethod(
      button, [button] { button->click(); }, Qt::QueuedConnection);
}

class DeviceLinkCommandsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    WriteProject();
    // The boxes of a restart (the project's serial line is not there).
    previousBoxes_ = platform::ui::SetMessageBoxHandler(
        [](platform::HWND, std::u16string_view, std::u16string_view, UINT) { return platform::ui::IDOK; });
    frame_ = MakeFrame();
    frame_->SetEditorLayout(true);
    ASSERT_TRUE(frame_->Create());
  }
  void TearDown() override {
    platform::ui::SetDialogHook(nullptr);
    devicelink::OverrideDesktopTransports(nullptr);
    frame_ = nullptr;
    platform::ui::SetMessageBoxHandler(previousBoxes_);
    FrameTest::TearDown();
  }
  void Command(UINT id) {
    platform::LRESULT result = 0;
    EXPECT_TRUE(frame_->ProcessWindowMessage(platform::WM_COMMAND, id, 0, result));
  }

  ComPtr<CMainFrame> frame_;
  platform::ui::MessageBoxHandler previousBoxes_;
};

TEST_F(DeviceLinkCommandsTest, SetCommPortStoresAndRestartsOnlyOnOk) {
  // A network port stored as text counts as none; OK writes the numbers.
  SetText(HKEY_CURRENT_USER, kPortsKey, u"Port0", u"3");
  struct Case {
    int button;
    DWORD port0, port1;  // as read afterwards
    int restarts;
  } cases[] = {
      {platform::ui::IDCANCEL, kMissing, kMissing, 0},
      {platform::ui::IDOK, 3, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    std::vector<std::u16string> opened;
    platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
      opened.push_back(d.Caption());
      ClickLater(d, c.button);
      auto* ports = dynamic_cast<devicelink::CComPortDlg*>(&d);
      ASSERT_NE(ports, nullptr);
      // No port of this machine is chosen: the restart opens none of them.
      for (int id : {devicelink::IDC_ORBEL_PORT, devicelink::IDC_AUX_PORT}) {
        if (QComboBox* combo = ports->Combo(id)) combo->setCurrentIndex(-1);
      }
    });
    Command(ID_FILE_SETCOMMPORT);
    EXPECT_EQ(opened, std::vector<std::u16string>{u"Select Com Ports"});
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kPortsKey, u"Port0", kMissing), c.port0);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kPortsKey, u"Port1", kMissing), c.port1);
    EXPECT_TRUE(PumpUntil([&] { return frame_->RestartCount() == c.restarts; })) << frame_->RestartCount();
  }
}

TEST_F(DeviceLinkCommandsTest, DeployOpensTheDeployWindowOverTheProject) {
  // No link at all: the window lists the project and finds no panel.
  devicelink::OverrideDesktopTransports([] { return devicelink::DeployTransports(); });
  std::vector<std::u16string> opened;
  bool listsTheProject = false;
  platform::ui::SetDialogHook([&](platform::ui::Dialog& d) {
    opened.push_back(d.Caption());
    ClickLater(d, platform::ui::IDCANCEL);
    auto* deploy = dynamic_cast<devicelink::CDeployDialog*>(&d);
    ASSERT_NE(deploy, nullptr);
    listsTheProject =
        deploy->model().FindItem(u"Config.xml") != nullptr && deploy->model().projectFolder() == project_;
  });
  Command(ID_EDIT_DEPLOY);
  EXPECT_EQ(opened, std::vector<std::u16string>{u"Deployment"});
  EXPECT_TRUE(listsTheProject);
  EXPECT_EQ(frame_->RestartCount(), 0);
}

}  // namespace
}  // namespace frame_test
