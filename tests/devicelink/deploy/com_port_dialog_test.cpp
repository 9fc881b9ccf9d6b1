// "Select Com Ports" offscreen: the stored port chosen in the list, OK
// storing the choice, Cancel storing nothing, and a port list that cannot
// be read leaving an empty list with the reason while OK still works.
#include "devicelink/deploy/com_port_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/strings.h"
#include "platform/kernel/message_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "support/offscreen_qt.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class ComPortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureOffscreenQt<platform::ui::Application>();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
    roots.sysClassTty = sys.path() + "/tty";
    roots.serialById = sys.path() + "/by-id";
    for (const char* name : {"ttyS0", "ttyS3", "ttyUSB0"}) {
      fs::create_directories(fs::path(roots.sysClassTty) / name / "device");
      if (name[3] == 'S') std::ofstream(fs::path(roots.sysClassTty) / name / "type") << "4\n";
    }
  }
  void TearDown() override {
    platform::ui::SetDialogHook(nullptr);
    loop_.reset();
  }
  // Runs the dialog; `act` sees it open and ends it with a click.
  int Run(const std::function<void(devicelink::CComPortDlg&)>& act) {
    devicelink::CComPortDlg dialog(roots);
    platform::ui::SetDialogHook(
        [&](platform::ui::Dialog& d) { act(static_cast<devicelink::CComPortDlg&>(d)); });
    return dialog.DoModal(nullptr);
  }
  static void Click(platform::ui::Dialog& d, int id) {
    auto* button = qobject_cast<QPushButton*>(d.Item(id));
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(
        button, [button] { button->click(); }, Qt::QueuedConnection);
  }

  test_support::TempFolder registry{"comport-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder sys{"comport-sys"};
  devicelink::SerialPortRoots roots;
  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

TEST_F(ComPortDialogTest, SelectsTheStoredPortAndOkStoresTheChoice) {
  devicelink::SerialPortInfo four;
  four.number = 4;
  four.portName = u"COM4";
  four.device = "/dev/ttyS3";
  ASSERT_TRUE(devicelink::StorePortChoice(&four, nullptr));
  const int result = Run([&](devicelink::CComPortDlg& d) {
    EXPECT_EQ(d.Caption(), u"Select Com Ports");
    QComboBox* orbel = d.Combo(devicelink::IDC_ORBEL_PORT);
    ASSERT_NE(orbel, nullptr);
    EXPECT_EQ(orbel->count(), 3);
    EXPECT_EQ(orbel->currentText(), "COM4 - /dev/ttyS3");
    EXPECT_FALSE(d.Combo(devicelink::IDC_AUX_PORT)->isVisible());
    orbel->setCurrentIndex(orbel->findText("COM17 - /dev/ttyUSB0"));
    Click(d, platform::ui::IDOK);
  });
  EXPECT_EQ(result, platform::ui::IDOK);
  EXPECT_EQ(devicelink::ReadStoredPort(0), 17u);
  EXPECT_EQ(devicelink::ReadStoredPort(1), 4u);
}

TEST_F(ComPortDialogTest, CancelStoresNothing) {
  const int result = Run([&](devicelink::CComPortDlg& d) {
    d.Combo(devicelink::IDC_ORBEL_PORT)->setCurrentIndex(0);
    Click(d, platform::ui::IDCANCEL);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(devicelink::ReadStoredPort(0), 3u);  // still the default
}

TEST_F(ComPortDialogTest, AnUnreadablePortListLeavesAnEmptyListAndOkWorks) {
  roots.sysClassTty = sys.path() + "/missing";
  const int result = Run([&](devicelink::CComPortDlg& d) {
    QComboBox* orbel = d.Combo(devicelink::IDC_ORBEL_PORT);
    ASSERT_NE(orbel, nullptr);
    EXPECT_EQ(orbel->count(), 0);
    EXPECT_TRUE(orbel->placeholderText().contains("cannot be read"));
    Click(d, platform::ui::IDOK);
  });
  EXPECT_EQ(result, platform::ui::IDOK);
  EXPECT_EQ(devicelink::ReadStoredPort(0), 3u);
}

// A choice that cannot be saved (a settings folder that cannot be made, a
// read-only home) is not dropped in silence: a box says so, with the file
// and the system's reason, and the dialog ends as if cancelled, so nothing
// restarts on settings that did not change.
TEST_F(ComPortDialogTest, AChoiceThatCannotBeSavedIsSaidSo) {
  std::ofstream(registry.path() + "/plain-file") << "x";
  test_support::ScopedVariable unusable{"LUMIVANE_REGISTRY_DIR", registry.path() + "/plain-file/hives"};
  std::vector<std::u16string> boxes;
  platform::ui::SetMessageBoxHandler(
      [&](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
        boxes.emplace_back(text);
        return platform::ui::IDOK;
      });
  const int result = Run([&](devicelink::CComPortDlg& d) {
    QComboBox* orbel = d.Combo(devicelink::IDC_ORBEL_PORT);
    ASSERT_NE(orbel, nullptr);
    orbel->setCurrentIndex(orbel->findText("COM17 - /dev/ttyUSB0"));
    Click(d, platform::ui::IDOK);
  });
  platform::ui::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(boxes.size(), 1u);
  const std::string text = platform::ToUtf8(boxes[0]);
  EXPECT_NE(text.find("The ports chosen were not saved: " + registry.path() +
                      "/plain-file/hives/current-user.registry could not be saved"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
}

}  // namespace
