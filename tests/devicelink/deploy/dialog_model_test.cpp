// The deploy dialog's model over a scripted deploy thread: open, detect,
// connect, uncheck a folder, deploy, "Copy Complete"; check boxes; states.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "devicelink/eth_client.h"
#include "fake_requests.h"
#include "platform/base/strings.h"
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
  void Answer(DeployAnswerKind kind, LONG result, DWORD cookie = 0, LONG error = 0) {
    DeployAnswer a;
    a.kind = kind;
    a.cookie = cookie ? cookie : model->pendingCookie();
    a.result = result;
    a.error = error;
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
      else if (request.rfind("Start", 0) == 0)
        Answer(DeployAnswerKind::kExeStarted, 1);
      else
        return;
      if (model->pendingCookie() == cookie) return;
    }
  }
  // The device listed is used and connected, the dates answered: the
  // files wait to be chosen.
  void ConnectToTheListedDevice() {
    Answer(DeployAnswerKind::kDeviceQueryCompleted, 1, 1);
    model->UseDevice();
    Answer(DeployAnswerKind::kConnected, 1, 2);
    Drive();
  }
  // A dialog over the fake whose log lands in `logged`, with the installer
  // package `package` (empty: the one beside the program), opened with
  // "Upgrade Application" on, as the dialog opens, and deploying to the
  // listed device.
  void DeployLogged(const std::string& package = {}) {
    logged.clear();
    devicelink::DeployEnvironment env;
    env.panelType = "Custom";
    env.installerPackage = package;
    env.log = [this](const std::string& line) { logged.push_back(line); };
    model = std::make_unique<devicelink::CDeployDialogModel>(fake, project.path(), env);
    model->Open();
    ASSERT_TRUE(model->upgrade());
    ConnectToTheListedDevice();
    model->DeployToDevice();
  }
  test_support::TempFolder registry{"dialog-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder project{"dialog-project"};
  deploy_test::FakeRequests fake;
  std::vector<std::string> logged;  // made before the model, which may log to its end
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

TEST_F(DialogModelTest, AnAbortSaysSoAndHowManyFilesWereCopied) {
  model->askCopyError = [](const std::u16string&) { return static_cast<int>(devicelink::kCopyAbort); };
  model->Open();
  model->set_upgrade(false);
  ConnectToTheListedDevice();
  model->DeployToDevice();
  // Copies go through until the one of c.png fails; the user aborts.
  int copied = 0;
  for (int guard = 0; guard < 50 && model->state() != devicelink::kStateComplete; ++guard) {
    const std::string request = fake.Request(model->pendingCookie());
    ASSERT_EQ(request.rfind("Copy", 0), 0u) << request;
    const bool fails = request.find("c.png") != std::string::npos;
    if (!fails && request.find('.') != std::string::npos) ++copied;  // a file, not a folder
    Answer(DeployAnswerKind::kFileCopyCompleted, fails ? 0 : 1);
  }
  EXPECT_EQ(model->state(), devicelink::kStateComplete);
  EXPECT_EQ(model->status(),
            u"Copy Aborted: " + platform::FromUtf8(std::to_string(copied)) + u" of 3 files copied");
  EXPECT_EQ(model->cancelText(), u"Done");
}

// A copy the panel refused because its disk is full is said so; any other
// failure asks the user to check the panel's link, as before.
TEST_F(DialogModelTest, ACopyErrorSaysThePanelsDiskIsFullWhenThePanelSaidSo) {
  std::vector<std::u16string> asked;
  model->askCopyError = [&](const std::u16string& text) {
    asked.push_back(text);
    return static_cast<int>(devicelink::kCopyRetry);
  };
  model->Open();
  model->set_upgrade(false);
  ConnectToTheListedDevice();
  model->DeployToDevice();
  // One copy fails three times: with no reason from the panel (its link
  // went), refused for another reason (5), refused for want of room (112).
  for (LONG error : {0, 5, 112}) {
    const std::string request = fake.Request(model->pendingCookie());
    ASSERT_EQ(request.rfind("Copy", 0), 0u) << request;
    Answer(DeployAnswerKind::kFileCopyCompleted, 0, 0, error);
  }
  const std::u16string plugged =
      u"An error occurred while copying a file.\r\nMake sure the Razuroduzi is plugged in.\r\n";
  EXPECT_EQ(asked, (std::vector<std::u16string>{
                       plugged, plugged,
                       u"An error occurred while copying a file.\r\nThe Razuroduzi's disk is full: make room "
                       u"on it and try again.\r\n"}));
}

TEST_F(DialogModelTest, AFailedUpgradeIsTheLastWordAndIsLogged) {
  // "Upgrade Application" on (as the dialog opens), and no installer
  // package on the PC: the project is copied, the programs are not upgraded.
  fake.major = 6;
  ASSERT_NO_FATAL_FAILURE(DeployLogged(project.path() + "/no-such-package.tar"));
  Drive();
  ASSERT_EQ(model->state(), devicelink::kStateComplete);
  const std::string status = platform::ToUtf8(model->status());
  EXPECT_EQ(status.rfind("Copy Complete", 0), 0u) << status;
  EXPECT_NE(status.find("not upgraded"), std::string::npos) << status;
  EXPECT_NE(status.find("no-such-package.tar"), std::string::npos) << status;
  EXPECT_EQ(model->cancelText(), u"Done");
  // The log has what failed, and the end as the dialog shows it.
  ASSERT_GE(logged.size(), 2u);
  EXPECT_NE(logged.front().find("no-such-package.tar"), std::string::npos) << logged.front();
  EXPECT_EQ(logged.back(), status);
}

// The run's last word, and the log, say what the stop, the copy and the
// start at the end did: "Copy Complete" only when every chosen file was
// copied, the application's stop or start when it failed, a start the
// panel did not answer asked for once more.
TEST_F(DialogModelTest, TheLastWordSaysWhatTheStopTheCopyAndTheStartDid) {
  // How the panel answers a start: started, refused (error 5), failed
  // writing (error 29), or not at all (the link down).
  enum class Start { kStarted, kRefused, kWriteFault, kUnanswered };
  struct Case {
    const char* name;
    bool stopFails;
    const char* failing;  // the copies of files whose request has this fail (and are skipped)
    std::vector<Start> starts;
    std::u16string status;
  };
  const Case cases[] = {
      {"all well", false, "", {Start::kStarted}, u"Copy Complete"},
      {"the start refused",
       false,
       "",
       {Start::kRefused},
       u"Copy Complete. The panel application was not started again (error 5: the panel refused it)"},
      {"the start failed writing",
       false,
       "",
       {Start::kWriteFault},
       u"Copy Complete. The panel application was not started again (error 29: the panel could not write to "
       u"its "
       u"storage)"},
      {"the start unanswered, then answered",
       false,
       "",
       {Start::kUnanswered, Start::kStarted},
       u"Copy Complete"},
      {"the start unanswered twice",
       false,
       "",
       {Start::kUnanswered, Start::kUnanswered},
       u"Copy Complete. The panel application was not started again: the panel did not answer"},
      {"the stop and the start refused",
       true,
       "",
       {Start::kRefused},
       u"Copy Complete. The panel application could not be stopped. The panel application was not started "
       u"again (error 5: the panel refused it)"},
      {"every file skipped", false, ".", {Start::kStarted}, u"Copy Failed: 0 of 3 files copied"},
      {"one file skipped",
       false,
       "b.png",
       {Start::kStarted},
       u"Copy Incomplete: 2 of 3 files copied, 1 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = deploy_test::FakeRequests();
    fake.major = 4;
    ASSERT_NO_FATAL_FAILURE(DeployLogged());
    std::size_t started = 0;
    for (int guard = 0; guard < 50 && model->state() != devicelink::kStateComplete; ++guard) {
      const std::string request = fake.Request(model->pendingCookie());
      DeployAnswer answer;
      answer.cookie = model->pendingCookie();
      if (request == "Invoke CeReapex") {
        answer.kind = DeployAnswerKind::kInvokeComplete;
        answer.output.emplace();
        answer.invokeResult = c.stopFails ? 1 : 0;  // the helper's answer
      } else if (request.rfind("Copy", 0) == 0) {
        answer.kind = DeployAnswerKind::kFileCopyCompleted;
        const bool file = request.find('.') != std::string::npos;
        answer.result = file && *c.failing && request.find(c.failing) != std::string::npos ? 0 : 1;
      } else if (request.rfind("Start", 0) == 0) {
        ASSERT_LT(started, c.starts.size()) << "asked to start once more than the panel answers";
        answer.kind = DeployAnswerKind::kExeStarted;
        answer.result = c.starts[started] == Start::kStarted ? 1 : 0;
        answer.error = c.starts[started] == Start::kRefused      ? 5
                       : c.starts[started] == Start::kWriteFault ? 29
                                                                 : 1;
        answer.unanswered = c.starts[started] == Start::kUnanswered;
        ++started;
      } else {
        FAIL() << request;
      }
      model->OnAnswer(std::move(answer));
    }
    EXPECT_EQ(model->state(), devicelink::kStateComplete);
    EXPECT_EQ(started, c.starts.size());
    EXPECT_EQ(model->status(), c.status);
    if (c.status != u"Copy Complete") {
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.back(), platform::ToUtf8(c.status));
    }
  }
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

TEST_F(DialogModelTest, AFailedConnectTellsTheUserWhyAndWaitsForADevice) {
  struct Case {
    LONG error;
    const char16_t* told;  // the start of the message; null: none
  };
  const Case cases[] = {
      {1, u"Could not connect to device.  Check Cable"},  // no answer
      {devicelink::kErrorAccessDenied, u"The panel refused the pairing code."},
      {devicelink::kErrorPanelUnproven, u"The device did not prove that it knows the panel's pairing code"},
      {devicelink::kErrorBusy, u"The panel is busy"},
      {devicelink::kErrorConnectTimedOut, u"The panel did not take the connection in time"},
      {devicelink::kErrorNoPairingCode, nullptr},  // the user cancelled the question
  };
  model->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::pair<std::u16string, std::u16string>> shown;
    model->showMessage = [&](const std::u16string& text, const std::u16string& caption) {
      shown.emplace_back(text, caption);
    };
    model->comboText = u"typed name";
    model->UseDevice();
    EXPECT_EQ(fake.log.back(), "Connect typed name");
    DeployAnswer failed;
    failed.kind = DeployAnswerKind::kConnected;
    failed.cookie = static_cast<DWORD>(fake.log.size());
    failed.error = c.error;
    model->OnAnswer(std::move(failed));
    if (c.told) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].first.rfind(c.told, 0), 0u) << platform::ToUtf8(shown[0].first);
      EXPECT_EQ(shown[0].second, u"Connection Error");
    } else {
      EXPECT_TRUE(shown.empty());
    }
    EXPECT_EQ(model->state(), devicelink::kStateChooseDevice);
    EXPECT_FALSE(model->busy());
  }
}

// What kept the search for panels from asking as it should is said in the
// log, and in the status line when no panel was found.
TEST_F(DialogModelTest, WhatKeptDiscoveryFromAskingIsSaid) {
  const std::u16string problem =
      u"Panel discovery could not bind 192.0.2.7 port 3421 (Address already in use)";
  const struct {
    std::vector<std::u16string> devices;
    bool inStatus;
  } cases[] = {{{}, true}, {{u"Panel A"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices.size());
    std::vector<std::string> lines;
    devicelink::DeployEnvironment env;
    env.log = [&lines](const std::string& line) { lines.push_back(line); };
    model = std::make_unique<devicelink::CDeployDialogModel>(fake, project.path(), env);
    fake.devices = c.devices;
    fake.devicesProblem = problem;
    model->Open();
    Answer(DeployAnswerKind::kDeviceQueryCompleted, 1);
    EXPECT_EQ(model->state(), devicelink::kStateChooseDevice);
    EXPECT_NE(std::find(lines.begin(), lines.end(), platform::ToUtf8(problem)), lines.end())
        << ::testing::PrintToString(lines);
    if (c.inStatus) {
      EXPECT_EQ(model->status(), problem);
    } else {
      EXPECT_EQ(model->status(), devicelink::DeployStateText(devicelink::kStateChooseDevice, nullptr));
    }
  }
}

}  // namespace
