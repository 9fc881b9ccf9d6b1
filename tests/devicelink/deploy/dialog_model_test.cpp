// The deploy dialog's model over a scripted deploy thread: open, detect,
// connect, uncheck a folder, deploy, "Copy Complete"; check boxes; states.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "fake_requests.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using devicelink::DeployAnswer;
using devicelink::DeployAnswerKind;

class DialogModelTest : public ::testing::Test {
 protected:
  DialogModelTest() {
    const std::filesystem::path root = project.path();
    std::filesystem::create_directories(root / "img" / "deep");
    for (const char* name : {"a.htm", "img/b.png", "img/deep/c.png"}) std::ofstream(root / name) << "x";
    fake.major = 4;
    fake.devices = {u"Panel B", u"Panel A"};
    fake.connected = u"Panel A";
    devicelink::DeployEnvironment env;
    env.panelType = "Custom";
    model = std::make_unique<devicelink::CDeployDialogModel>(fake, project.path(), env);
  }
  void Answer(DeployAnswerKind kind, LONG result, DWORD cookie = 0) {
    DeployAnswer a;
    a.kind = kind;
    a.cookie = cookie ? cookie : model->pendingCookie();
    a.result = result;
    if (kind == DeployAnswerKind::kInvokeComplete) a.output.emplace();
    model->OnAnswer(std::move(a));
  }
  // Answers the pending request until the chain waits for the user.
  void Drive() {
    for (int guard = 0; guard < 50; ++guard) {
      const DWORD cookie = model->pendingCookie();
      const std::string request = fake.Request(cookie);
      if (request.rfind("Date", 0) == 0)
        Answer(DeployAnswerKind::kFileDate, 0);
      else if (request.rfind("Copy", 0) == 0)
        Answer(DeployAnswerKind::kFileCopyCompleted, 1);
      else if (request.rfind("Invoke", 0) == 0)
        Answer(DeployAnswerKind::kInvokeComplete, 1);
      else
        return;
      if (model->pendingCookie() == cookie) return;
    }
  }
  test_support::TempFolder registry{"dialog-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder project{"dialog-project"};
  deploy_test::FakeRequests fake;
  std::unique_ptr<devicelink::CDeployDialogModel> model;
};

TEST_F(DialogModelTest, OpenDetectUncheckAFolderDeployComplete) {
  model->Open();
  EXPECT_EQ(model->state(), devicelink::kStateChooseDevice);
  EXPECT_EQ(model->enabledMask(), 0x146u);
  ASSERT_EQ(fake.log, (std::vector<std::string>{"Query"}));
  Answer(DeployAnswerKind::kDeviceQueryCompleted, 1, 1);
  EXPECT_EQ(model->comboText, u"Panel A");  // the first of the sorted list
  model->UseDevice();
  EXPECT_EQ(model->enabledMask(), 0x022u);
  Answer(DeployAnswerKind::kConnected, 1, 2);
  EXPECT_EQ(devicelink::ReadStoredDeviceName(), u"Panel A");
  Drive();  // the dates: none on the panel, so every file is checked
  EXPECT_EQ(model->state(), devicelink::kStateChooseFiles);
  EXPECT_EQ(model->enabledMask(), 0x1FEu);
  ASSERT_NE(model->FindItem(u"img\\deep\\c.png"), nullptr);
  EXPECT_EQ(model->FindItem(u"img\\deep\\c.png")->stateImage, 2);
  EXPECT_EQ(model->FindItem(u"img")->image, 0);

  model->ToggleCheck(model->FindItem(u"img"));
  EXPECT_EQ(model->FindItem(u"img\\b.png")->stateImage, 1);
  EXPECT_EQ(model->FindItem(u"img\\deep\\c.png")->stateImage, 1);
  EXPECT_EQ(model->FindItem(u"a.htm")->stateImage, 2);
  model->DeployToDevice();
  Drive();
  std::vector<std::string> copies;
  for (const std::string& line : fake.log) {
    if (line.rfind("Copy", 0) == 0) copies.push_back(line);
  }
  // The project's folder and its folders are always made; of the files
  // only a.htm is copied.
  EXPECT_EQ(copies.size(), 4u);
  for (const std::string& line : copies) EXPECT_EQ(line.find(".png"), std::string::npos) << line;
  EXPECT_EQ(model->status(), u"Copy Complete");
  EXPECT_EQ(model->cancelText(), u"Done");
  EXPECT_EQ(model->FindItem(u"a.htm")->stateImage, 4);  // copied
  EXPECT_EQ(fake.log.back(), "Start \\Razuroduzi Files\\Kestro.exe");
}

TEST_F(DialogModelTest, ChecksCarryDownAndUnchecksUp) {
  model->Open();
  model->SelectAll(true);
  model->ToggleCheck(model->FindItem(u"img\\deep\\c.png"));
  EXPECT_EQ(model->FindItem(u"img\\deep\\c.png")->stateImage, 1);
  EXPECT_EQ(model->FindItem(u"img\\deep")->stateImage, 1);
  EXPECT_EQ(model->FindItem(u"img")->stateImage, 1);
  EXPECT_EQ(model->FindItem(u"img\\b.png")->stateImage, 2);  // a sibling keeps its check
  // Checking a folder checks what is below it, not its parents.
  model->SelectAll(false);
  model->ToggleCheck(model->FindItem(u"img\\deep"));
  EXPECT_EQ(model->FindItem(u"img\\deep\\c.png")->stateImage, 2);
  EXPECT_EQ(model->FindItem(u"img")->stateImage, 1);
}

TEST_F(DialogModelTest, AFailedConnectTellsTheUserAndWaitsForADevice) {
  std::u16string caption;
  model->showMessage = [&](const std::u16string&, const std::u16string& c) { caption = c; };
  model->Open();
  model->comboText = u"typed name";
  model->UseDevice();
  EXPECT_EQ(fake.log.back(), "Connect typed name");
  Answer(DeployAnswerKind::kConnected, 0, 2);
  EXPECT_EQ(caption, u"Connection Error");
  EXPECT_EQ(model->state(), devicelink::kStateChooseDevice);
  EXPECT_FALSE(model->busy());
}

}  // namespace
