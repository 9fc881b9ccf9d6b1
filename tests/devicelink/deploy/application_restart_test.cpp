// A deploy with "Upgrade Application" never leaves the panel without its
// application, and says so when it could not start it again: the deploy
// dialog's controller, driven through the deploy thread and the Ethernet
// link, against the link host (its real code, run in this process so that
// its wait runs on the test's clock) on a panel whose application is a unit
// of the service manager, whose double records each stop and start, or
// refuses them (its record is then a folder it cannot write).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/loopback_transports.h"
#include "devicelink/host/eth_host.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/message_queue.h"
#include "support/service_doubles.h"

namespace {

namespace fs = std::filesystem;
using devicelink::host_test::PanelFolders;

class ApplicationRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a folder only its user may write, whatever the umask: the host
    // refuses a helper library that its group could replace.
    fs::create_directories(fs::path(helper).parent_path());
    fs::permissions(fs::path(helper).parent_path(), fs::perms(0755));
    fs::copy_file(LV_REAPEX_LIBRARY, helper);
    fs::create_directories(project + "/img");
    for (const char* name : {"Start.html", "img/a.png", "img/b.png"})
      std::ofstream(project + "/" + name) << name;

    devicelink::host::HostOptions options;
    options.rootFolder = folders.root;
    options.dataFolder = folders.data;
    options.programFolder = folders.programs;
    options.helperLibrary = helper;
    options.panelUnit = "watchdog.service";
    options.syncPort = 0;
    options.discoveryPort = 0;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock);
      hostLog.push_back(line);
    };
    host = std::make_unique<devicelink::host::CEthHost>(options);
    std::string error;
    ASSERT_TRUE(host->Start(&error)) << error;
    devicelink::PairingSecret secret;
    ASSERT_TRUE(devicelink::PairingSecret::LoadOrCreate(folders.data, &secret, &error)) << error;

    thread = std::make_unique<devicelink::CDeployThread>(
        devicelink::host_test::LoopbackTransports(host->DiscoveryPort(), secret.Code()), sink.Sink());
    devicelink::DeployEnvironment env;
    env.panelType = "Custom";
    // No installer package: the programs are not upgraded, the application
    // is stopped and started all the same.
    env.installerPackage = desktop.path() + "/no-package.tar";
    env.log = [this](const std::string& line) { desktopLog.push_back(line); };
    model = std::make_unique<devicelink::CDeployDialogModel>(*thread, project, env);
    thread->Start();
    model->Open();
    ASSERT_TRUE(Pump([&] { return !model->comboText.empty(); }));
    model->UseDevice();
    ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateChooseFiles; })) << model->state();
  }
  void TearDown() override {
    if (thread) thread->Stop();
    if (host) host->Stop();
  }

  // Runs the answers that have come until `done`.
  static bool Pump(const std::function<bool()>& done) {
    return test_support::WaitUntil([&] {
      platform::RunQueueTasks();
      return done();
    });
  }

  std::vector<std::string> ServiceManager() const {
    return doubles.Record(platform::device::kServiceManagerRecord);
  }
  // From now on the service manager refuses (its double cannot record).
  void ManagerRefuses() {
    const std::string record = doubles.folder() + "/" + platform::device::kServiceManagerRecord;
    if (fs::exists(record)) fs::rename(record, record + ".before");
    fs::create_directory(record);
  }
  bool HostLogged(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    return std::any_of(hostLog.begin(), hostLog.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  std::string Status() const { return platform::ToUtf8(model->status()); }
  // A deploy cancelled once it has stopped the application and copies, as
  // the dialog's button cancels it: the controller is told, the thread
  // stopped, the link closed.
  void CancelWhileCopying() {
    model->DeployToDevice();
    ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateCopying; })) << model->state();
    ASSERT_EQ(ServiceManager(), std::vector<std::string>{"stop watchdog.service"});
    model->Cancel();
    thread->Stop();
    ASSERT_TRUE(test_support::WaitUntil([&] { return host->ConnectionCount() == 0; }));
  }

  // The clock of the host's wait (and of the desktop's): it moves only
  // when the test moves it. It outlives the host, which reads it until it
  // has stopped.
  platform::ManualClock clock{1000};
  platform::ScopedClock useClock{clock};
  PanelFolders folders;
  test_support::ServiceDoublesIn doubles{folders.temp.path() + "/doubles"};
  std::string helper = folders.temp.path() + "/helper/libreapex.so";
  test_support::TempFolder desktop{"restart-desktop"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", desktop.path()};
  std::string project = desktop.path() + "/project";
  std::mutex lock;
  std::vector<std::string> hostLog;  // under lock
  std::vector<std::string> desktopLog;
  std::unique_ptr<devicelink::host::CEthHost> host;
  std::unique_ptr<devicelink::CDeployDialogModel> model;
  devicelink::UiAnswerSink sink{
      [this](devicelink::DeployAnswer answer) { model->OnAnswer(std::move(answer)); }};
  std::unique_ptr<devicelink::CDeployThread> thread;
};

TEST_F(ApplicationRestartTest, ADeployStopsAndStartsTheApplicationAgainAndSaysSo) {
  model->DeployToDevice();
  ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateComplete; })) << model->state();
  EXPECT_EQ(ServiceManager(), (std::vector<std::string>{"stop watchdog.service", "start watchdog.service"}));
  EXPECT_TRUE(model->applicationStarted());
  EXPECT_EQ(Status().find("application"), std::string::npos) << Status();
  // The desktop goes: nothing more is started.
  thread->Stop();
  ASSERT_TRUE(test_support::WaitUntil([&] { return host->ConnectionCount() == 0; }));
  clock.Advance(devicelink::host::HostLimits().restartAfterMs);
  EXPECT_EQ(ServiceManager().size(), 2u);
}

TEST_F(ApplicationRestartTest, AStartTheServiceManagerRefusesIsTheLastWordAndLogged) {
  model->DeployToDevice();
  // The application stopped, the copy under way: the manager refuses from
  // now on.
  ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateCopying; })) << model->state();
  ASSERT_EQ(ServiceManager(), std::vector<std::string>{"stop watchdog.service"});
  ManagerRefuses();
  ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateComplete; })) << model->state();
  EXPECT_FALSE(model->applicationStarted());
  EXPECT_NE(Status().find("The panel application was not started again (error "), std::string::npos)
      << Status();
  ASSERT_FALSE(desktopLog.empty());
  EXPECT_EQ(desktopLog.back(), Status());
}

TEST_F(ApplicationRestartTest, AStopAndAStartBothRefusedAreTheLastWord) {
  ManagerRefuses();
  model->DeployToDevice();
  ASSERT_TRUE(Pump([&] { return model->state() == devicelink::kStateComplete; })) << model->state();
  EXPECT_NE(Status().find("The panel application could not be stopped"), std::string::npos) << Status();
  EXPECT_NE(Status().find("The panel application was not started again (error "), std::string::npos)
      << Status();
}

TEST_F(ApplicationRestartTest, ACancelledDeployLeavesTheApplicationToTheHostWhichStartsItAfterItsWait) {
  ASSERT_NO_FATAL_FAILURE(CancelWhileCopying());
  EXPECT_NE(desktopLog.back().find("cancelled after it stopped the panel application"), std::string::npos)
      << desktopLog.back();
  // The host waits for the desktop to come back, and then starts the
  // application itself.
  clock.Advance(devicelink::host::HostLimits().restartAfterMs - 1);
  EXPECT_EQ(ServiceManager().size(), 1u);
  clock.Advance(1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return ServiceManager().size() == 2; }));
  EXPECT_EQ(ServiceManager().back(), "start watchdog.service");
  EXPECT_TRUE(test_support::WaitUntil([&] { return HostLogged("started the panel application again"); }));
}

// The host's own start of the application refused by the service manager
// (a unit that failed too often a moment ago, say) is tried again after
// each wait, until one is taken; the panel is never left without its
// application because one start was refused.
TEST_F(ApplicationRestartTest, AStartOfTheHostsOwnThatIsRefusedIsTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(CancelWhileCopying());
  ManagerRefuses();
  clock.Advance(devicelink::host::HostLimits().restartAfterMs);
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return HostLogged("could not start the panel application again"); }));
  // The manager takes starts again.
  const std::string record = doubles.folder() + "/" + platform::device::kServiceManagerRecord;
  fs::remove(record);
  fs::rename(record + ".before", record);
  clock.Advance(devicelink::host::HostLimits().restartAfterMs);
  EXPECT_TRUE(test_support::WaitUntil([&] { return ServiceManager().size() == 2; }));
  EXPECT_EQ(ServiceManager().back(), "start watchdog.service");
}

// The same PC deploys again at once after a cancelled upgrade, this time
// without the upgrade, and leaves its dialog open on "Copy Complete": its
// link, from the address of the desktop that stopped the application,
// holds the application stopped only while it works, not for as long as
// the dialog stays open.
TEST_F(ApplicationRestartTest, ADesktopBackFromTheSameAddressHoldsTheApplicationOnlyWhileItWorks) {
  ASSERT_NO_FATAL_FAILURE(CancelWhileCopying());

  devicelink::PairingSecret secret;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::LoadOrCreate(folders.data, &secret, &error)) << error;
  std::unique_ptr<devicelink::CDeployDialogModel> again;
  devicelink::UiAnswerSink againSink{
      [&](devicelink::DeployAnswer answer) { again->OnAnswer(std::move(answer)); }};
  devicelink::CDeployThread againThread(
      devicelink::host_test::LoopbackTransports(host->DiscoveryPort(), secret.Code()), againSink.Sink());
  devicelink::DeployEnvironment env;
  env.panelType = "Custom";
  again = std::make_unique<devicelink::CDeployDialogModel>(againThread, project, env);
  againThread.Start();
  again->Open();
  ASSERT_TRUE(Pump([&] { return !again->comboText.empty(); }));
  again->UseDevice();
  ASSERT_TRUE(Pump([&] { return again->state() == devicelink::kStateChooseFiles; })) << again->state();
  again->set_upgrade(false);
  again->DeployToDevice();
  ASSERT_TRUE(Pump([&] { return again->state() == devicelink::kStateComplete; })) << again->state();
  EXPECT_EQ(platform::ToUtf8(again->status()), "Copy Complete");
  ASSERT_EQ(host->ConnectionCount(), 1u);

  // A request of the link's still under way when the clock moves is heard
  // after it, on a busy machine, and the host's wait counts from there: the
  // clock moves on again, a few times at most, until the host starts the
  // application while the dialog stays open.
  bool started = false;
  for (int round = 0; round < 3 && !started; ++round) {
    clock.Advance(devicelink::host::HostLimits().restartAfterMs);
    started = test_support::WaitUntil([&] { return ServiceManager().size() == 2; },
                                      std::chrono::seconds(round < 2 ? 3 : 10));
  }
  EXPECT_TRUE(started);
  EXPECT_EQ(ServiceManager().back(), "start watchdog.service");
  againThread.Stop();
}

}  // namespace
