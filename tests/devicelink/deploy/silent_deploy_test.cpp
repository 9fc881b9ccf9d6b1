// Save and deploy over a scripted deploy thread: discovery before the
// connect, the copy of the one page, and each way it ends.
#include "devicelink/deploy/silent_deploy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_requests.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using devicelink::DeployAnswer;
using devicelink::DeployAnswerKind;

class SilentDeployTest : public ::testing::Test {
 protected:
  // The page lives at sub/page.htm, so its copy needs a subfolder path; version 6 sets the panel
  // folder.
  SilentDeployTest() {
    std::filesystem::create_directories(std::filesystem::path(project.path()) / "sub");
    std::ofstream(page) << "<html/>";
    fake.major = 6;
  }
  // Each log line the deploy reports is kept in log, and each time it ends counts in done.
  std::unique_ptr<devicelink::CSilentDeploy> Make() {
    return std::make_unique<devicelink::CSilentDeploy>(
        fake, project.path(), devicelink::DeployEnvironment{},
        [this](const std::string& line) { log.push_back(line); }, [this] { ++done; });
  }
  // Answers whatever request is pending, so each call must match the step the deploy is waiting
  // on.
  void Answer(devicelink::CSilentDeploy& d, DeployAnswerKind kind, LONG result) {
    DeployAnswer a;
    a.kind = kind;
    a.cookie = d.pendingCookie();
    a.result = result;
    d.OnAnswer(std::move(a));
  }
  test_support::TempFolder registry{"silent-reg"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registry.path()};
  test_support::TempFolder project{"silent-project"};
  std::string page = project.path() + "/sub/page.htm";
  deploy_test::FakeRequests fake;
  std::vector<std::string> log;
  int done = 0;
  const SYSTEMTIME saved{2025, 7, 0, 8, 9, 10, 11, 0};
};

TEST_F(SilentDeployTest, AFailedCopyIsNoCompletedTransfer) {
  devicelink::StoreDeviceName(u"P");
  fake.devices = {u"P"};
  auto d = Make();
  ASSERT_TRUE(d->Begin(page, saved));
  Answer(*d, DeployAnswerKind::kDeviceQueryCompleted, 1);
  Answer(*d, DeployAnswerKind::kConnected, 1);
  // Only the copy fails, after a successful query and connect.
  Answer(*d, DeployAnswerKind::kFileCopyCompleted, 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("File transfer failed", 0), 0u) << log.back();
  // The end is reported once, even on failure.
  EXPECT_EQ(done, 1);
}

TEST_F(SilentDeployTest, DiscoversThenConnectsAndCopiesThePage) {
  devicelink::StoreDeviceName(u"Panel - Serial:9");
  // The stored device is listed second, so discovery must find it by name rather than take the
  // first entry.
  fake.devices = {u"Other", u"Panel - Serial:9"};
  fake.connected = u"Panel - Serial:9";
  auto d = Make();
  ASSERT_TRUE(d->Begin(page, saved));
  Answer(*d, DeployAnswerKind::kDeviceQueryCompleted, 1);
  Answer(*d, DeployAnswerKind::kConnected, 1);
  Answer(*d, DeployAnswerKind::kFileCopyCompleted, 1);
  const std::string projectName = project.path().substr(project.path().rfind('/') + 1);
  // The project folder is copied before the page, and the page keeps its sub folder under the
  // version 6 program folder.
  EXPECT_EQ(fake.log,
            (std::vector<std::string>{"Query", "Connect Panel - Serial:9",
                                      "Copy " + projectName + " \\NANDFLASH\\Razuroduzi Files",
                                      "Copy page.htm \\NANDFLASH\\Razuroduzi Files\\sub\\page.htm"}));
  EXPECT_EQ(d->files().files().at(0).localTime.wYear, 2025);  // the save time goes to the panel
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Connected to device Panel - Serial:9");
  EXPECT_EQ(log.back(), "File transfer completed");
  EXPECT_EQ(done, 1);
}

TEST_F(SilentDeployTest, EndsWithALogLineWhenItCannotGoOn) {
  struct Case {
    const char* name;
    const char16_t* stored;
    std::string page;
    bool listed;
    LONG connected;
    const char* logged;
  };
  const Case cases[] = {
      {"no stored device", u"", "", true, 1, "no device has been used yet"},
      {"page outside the project", u"P", "/etc/hostname", true, 1, "outside the project folder"},
      {"device not found", u"P", "", false, 1, "Could not find device P"},
      {"connect fails", u"P", "", true, 0, "Could not connect to device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = deploy_test::FakeRequests();
    fake.devices = c.listed ? std::vector<std::u16string>{u"P"} : std::vector<std::u16string>{};
    log.clear();
    done = 0;
    devicelink::StoreDeviceName(c.stored);
    auto d = Make();
    // If Begin returns false, nothing is answered, and the end must already have been reported
    // through the callbacks.
    if (d->Begin(c.page.empty() ? page : c.page, saved)) {
      Answer(*d, DeployAnswerKind::kDeviceQueryCompleted, 1);
      // The connect is answered only when the query's answer did not already end the deploy, as
      // when the device is not listed.
      if (!d->finished()) Answer(*d, DeployAnswerKind::kConnected, c.connected);
    }
    // Every way out ends with done counted once and a single log line naming the cause.
    EXPECT_EQ(done, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    // No case reaches a copy.
    for (const std::string& line : fake.log) EXPECT_EQ(line.rfind("Copy", 0), std::string::npos);
  }
}

}  // namespace
