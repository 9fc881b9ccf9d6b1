// The deploy dialog's controller, driven without a window, deploying the
// demo project to a real zirovod-host on 127.0.0.1 through the deploy
// thread and the Ethernet target: discovery, pairing with the given code,
// the copy, and a second deploy that copies only the changed file; and save
// and deploy of one edited page to the panel used last.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devicelink/deploy/deploy_dialog_model.h"
#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/desktop_deploy.h"
#include "devicelink/deploy/loopback_transports.h"
#include "devicelink/deploy/silent_deploy.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/message_queue.h"

namespace {

namespace fs = std::filesystem;
using devicelink::host_test::HostProcess;
using devicelink::host_test::PanelFolders;

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Serving()) << host.process().Errors();
    code = devicelink::host_test::PairingCodeOf(folders);
    ASSERT_FALSE(code.empty());
    fs::copy(LV_DEMO_PROJECT, project, fs::copy_options::recursive);
  }

  std::function<devicelink::DeployTransports()> Transports() {
    return devicelink::host_test::LoopbackTransports(host.DiscoveryPort(), code);
  }

  // One deploy through the dialog's controller: open, detect, use the
  // listed device, deploy what the dates choose (over `links`; none: the
  // loopback's own), ending with a status that begins with `ending`.
  // Answers the paths copied.
  std::vector<std::u16string> Deploy(std::function<devicelink::DeployTransports()> links = nullptr,
                                     const std::u16string& ending = u"Copy Complete") {
    std::unique_ptr<devicelink::CDeployDialogModel> model;
    devicelink::UiAnswerSink sink(
        [&](devicelink::DeployAnswer answer) { model->OnAnswer(std::move(answer)); });
    devicelink::CDeployThread thread(links ? links : Transports(), sink.Sink());
    devicelink::DeployEnvironment env;
    env.panelType = "Custom";
    model = std::make_unique<devicelink::CDeployDialogModel>(thread, project, env);
    thread.Start();
    model->Open();
    model->set_upgrade(false);
    const auto pump = [](const std::function<bool()>& done) {
      return test_support::WaitUntil([&] {
        platform::RunQueueTasks();
        return done();
      });
    };
    EXPECT_TRUE(pump([&] { return !model->comboText.empty(); }));
    model->UseDevice();
    EXPECT_TRUE(pump([&] { return model->state() == devicelink::kStateChooseFiles; })) << model->state();
    model->DeployToDevice();
    EXPECT_TRUE(pump([&] { return model->state() == devicelink::kStateComplete; })) << model->state();
    EXPECT_EQ(model->status().rfind(ending, 0), 0u) << platform::ToUtf8(model->status());
    std::vector<std::u16string> copied;
    for (const auto& file : model->files().files()) {
      const devicelink::DeployTreeItem* item = model->FindItem(file.path);
      if (!file.folder && item && item->stateImage == 4) copied.push_back(file.path);
    }
    thread.Stop();
    return copied;
  }

  // The panel's copy of a project file, wherever the panel's program folder is.
  std::string PanelCopy(const std::string& relative) {
    for (const auto& entry : fs::recursive_directory_iterator(folders.root)) {
      const std::string path = entry.path().string();
      const std::string tail = "Razuroduzi Files/" + relative;
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        return path;
    }
    return std::string();
  }

  // A panel that has never had a project: its root is empty.
  PanelFolders folders{PanelFolders::Root::kEmpty};
  HostProcess host{folders};
  std::string code;
  test_support::TempFolder desktop{"deploy-e2e"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", desktop.path()};
  std::string project = desktop.path() + "/demo";
};

TEST_F(EndToEndTest, DeploysTheDemoThenOnlyTheChangedFile) {
  const std::vector<std::u16string> first = Deploy();
  EXPECT_GE(first.size(), 5u);
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), project).generic_string();
    const std::string copy = PanelCopy(relative);
    ASSERT_FALSE(copy.empty()) << relative;
    EXPECT_EQ(folders.Read(copy), folders.Read(entry.path().string())) << relative;
  }

  // One page edited (and newer than the panel's copy by more than a minute).
  const fs::path page = fs::path(project) / "Start.html";
  std::ofstream(page, std::ios::app) << "<!-- edited -->";
  fs::last_write_time(page, fs::file_time_type::clock::now() + std::chrono::minutes(5));
  const std::vector<std::u16string> second = Deploy();
  EXPECT_EQ(second, (std::vector<std::u16string>{u"Start.html"}));
  EXPECT_EQ(folders.Read(PanelCopy("Start.html")), folders.Read(page.string()));
}

// The desktop's link to a panel whose host stops (SIGSTOP, as a host the
// machine stalls, or a cable pulled) as the chunks of a copy of more than
// two whole chunks go out, or as the close that ends the copy of a file of
// whole chunks goes out, and stays stopped until the test lets it go on.
class StallingTarget : public devicelink::CEthDeploy {
 public:
  enum class At { kThirdChunk, kClose };
  StallingTarget(devicelink::EthDeployOptions options, pid_t host, std::atomic<bool>* stalled, At at)
      : CEthDeploy(std::move(options)), host_(host), stalled_(stalled), at_(at) {}
  HRESULT WriteContents(int fd, DWORD handle, bool* refused) override {
    struct stat status {};
    ::fstat(fd, &status);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (at_ == At::kThirdChunk && size > 2 * devicelink::kCopyChunkBytes && !stalled_->load()) Stall();
    if (size > 0 && size % devicelink::kCopyChunkBytes == 0) whole_ = handle;
    return CEthDeploy::WriteContents(fd, handle, refused);
  }
  bool CloseFile(DWORD handle) override {
    if (at_ == At::kClose && handle == whole_ && !stalled_->load()) Stall();
    return CEthDeploy::CloseFile(handle);
  }

 private:
  void Stall() {
    ::kill(host_, SIGSTOP);
    // The request goes out only once every thread of the host has stopped.
    EXPECT_TRUE(test_support::WaitUntil([&] { return Stopped(); }, kestro_test::kProcessLimit));
    stalled_->store(true);
  }
  bool Stopped() const {
    const std::string tasks = "/proc/" + std::to_string(host_) + "/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size()) return false;
      const char state = line[close + 2];
      if (state != 'T' && state != 't') return false;
    }
    return true;
  }

  const pid_t host_;
  std::atomic<bool>* stalled_;
  const At at_;
  DWORD whole_ = 0;  // the file that had a whole chunk written last
};

// Every hidden name in a folder: the host's files in the making.
std::vector<std::string> HiddenNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// A host stalled past the desktop's wait in the middle of a copy, or as
// the copy's close reaches it: the deploy says that files were not copied,
// the panel keeps its old file whole (the close it finds together with the
// desktop's end, once it goes on, is not carried out: the desktop has
// reported that copy as failed), and the next deploy copies the file.
TEST_F(EndToEndTest, AHostStalledPastTheRequestWaitKeepsItsFileSaysSoAndTheNextDeployCopiesIt) {
  // The first deploy copies the whole project but the file it stalls on and
  // the next; the second only the file (the rest is on the panel by then).
  const std::pair<StallingTarget::At, std::u16string> cases[] = {
      {StallingTarget::At::kThirdChunk, u"Copy Incomplete: "},
      {StallingTarget::At::kClose, u"Copy Failed: 0 of 1 files copied"},
  };
  for (const auto& [at, ending] : cases) {
    SCOPED_TRACE(at == StallingTarget::At::kClose ? "at the close" : "mid-copy");
    // The panel has an older copy of a file of four chunks (three whole
    // ones, where the close is stalled); the PC's is two days old, the
    // panel's ten.
    const std::string panelFolder = folders.root + "/Razuroduzi Files";
    fs::create_directories(panelFolder);
    const std::string old(3 * devicelink::kCopyChunkBytes + 100, 'o');
    folders.Write(panelFolder + "/big.bin", old);
    fs::last_write_time(panelFolder + "/big.bin", fs::file_time_type::clock::now() - std::chrono::hours(240));
    const std::string local = project + "/big.bin";
    folders.Write(local, std::string(at == StallingTarget::At::kClose ? 3 * devicelink::kCopyChunkBytes
                                                                      : 3 * devicelink::kCopyChunkBytes + 200,
                                     'n'));
    fs::last_write_time(local, fs::file_time_type::clock::now() - std::chrono::hours(48));

    // The desktop's waits run on the test's clock: nothing times out unless
    // the test moves it, which it does only while the host is stopped, so
    // what times out is exactly what the stopped host does not answer.
    platform::ManualClock clock;
    platform::ScopedClock useClock(clock);
    std::atomic<bool> stalled{false};
    std::atomic<bool> done{false};
    std::thread time([&] {
      while (!done) {
        if (stalled) clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const pid_t pid = host.process().Pid();
    const std::uint16_t discoveryPort = host.DiscoveryPort();
    const std::string panelCode = code;
    Deploy(
        [&] {
          devicelink::DeployTransports links;
          links.ethernet = new StallingTarget(
              devicelink::host_test::LoopbackOptions(discoveryPort, panelCode), pid, &stalled, at);
          return links;
        },
        ending);
    ASSERT_TRUE(stalled);
    // The copy whose write or close was never answered left the panel's
    // file as it was.
    EXPECT_TRUE(folders.Read(panelFolder + "/big.bin") == old) << "the panel's file was replaced";

    // The host goes on: what it still had of the cut copy comes to nothing.
    stalled = false;
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(
        test_support::WaitUntil([&] { return HiddenNames(panelFolder).empty(); }, kestro_test::kProcessLimit))
        << ::testing::PrintToString(HiddenNames(panelFolder));
    EXPECT_TRUE(folders.Read(panelFolder + "/big.bin") == old) << "the panel's file was replaced";

    // The next deploy copies the file, and every file is the PC's.
    const std::vector<std::u16string> copied = Deploy();
    EXPECT_NE(std::find(copied.begin(), copied.end(), u"big.bin"), copied.end());
    done = true;
    time.join();
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), project).generic_string();
      EXPECT_TRUE(folders.Read(panelFolder + "/" + relative) == folders.Read(entry.path().string()))
          << relative;
    }
  }
}

TEST_F(EndToEndTest, AWrongPairingCodeIsToldAsSuch) {
  devicelink::PairingSecret other;
  std::string error;
  ASSERT_TRUE(devicelink::PairingSecret::Generate(&other, &error));
  std::unique_ptr<devicelink::CDeployDialogModel> model;
  devicelink::UiAnswerSink sink([&](devicelink::DeployAnswer answer) { model->OnAnswer(std::move(answer)); });
  devicelink::CDeployThread thread(
      devicelink::host_test::LoopbackTransports(host.DiscoveryPort(), other.Code()), sink.Sink());
  devicelink::DeployEnvironment env;
  env.panelType = "Custom";
  model = std::make_unique<devicelink::CDeployDialogModel>(thread, project, env);
  std::vector<std::u16string> shown;
  model->showMessage = [&](const std::u16string& text, const std::u16string&) { shown.push_back(text); };
  thread.Start();
  model->Open();
  const auto pump = [](const std::function<bool()>& done) {
    return test_support::WaitUntil([&] {
      platform::RunQueueTasks();
      return done();
    });
  };
  ASSERT_TRUE(pump([&] { return !model->comboText.empty(); }));
  model->UseDevice();
  ASSERT_TRUE(pump([&] { return !shown.empty(); }));
  thread.Stop();
  EXPECT_NE(shown[0].find(u"The panel refused the pairing code"), std::u16string::npos)
      << platform::ToUtf8(shown[0]);
  EXPECT_EQ(shown[0].find(u"Check Cable"), std::u16string::npos);
  EXPECT_EQ(model->state(), devicelink::kStateChooseDevice);
}

TEST_F(EndToEndTest, SaveAndDeployCopiesTheEditedPageWithItsSaveTime) {
  // The dialog's deploy keeps the panel it used.
  Deploy();
  const std::u16string used = devicelink::ReadStoredDeviceName();
  ASSERT_FALSE(used.empty());

  const fs::path page = fs::path(project) / "Start.html";
  std::ofstream(page, std::ios::app) << "<!-- saved -->";
  const SYSTEMTIME saved{2025, 7, 0, 8, 9, 10, 11, 0};
  std::unique_ptr<devicelink::CSilentDeploy> silent;
  devicelink::UiAnswerSink sink(
      [&](devicelink::DeployAnswer answer) { silent->OnAnswer(std::move(answer)); });
  devicelink::CDeployThread thread(Transports(), sink.Sink());
  std::vector<std::string> log;
  bool done = false;
  silent = std::make_unique<devicelink::CSilentDeploy>(
      thread, project, devicelink::DeployEnvironment{}, [&](const std::string& line) { log.push_back(line); },
      [&] { done = true; });
  thread.Start();
  ASSERT_TRUE(silent->Begin(page.string(), saved));
  EXPECT_TRUE(test_support::WaitUntil([&] {
    platform::RunQueueTasks();
    return done;
  }));
  thread.Stop();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Connected to device " + platform::ToUtf8(used));
  EXPECT_EQ(log.back(), "File transfer completed");
  const std::string copy = PanelCopy("Start.html");
  EXPECT_EQ(folders.Read(copy), folders.Read(page.string()));
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1751965811);  // 2025-07-08 09:10:11 UTC
}

TEST_F(EndToEndTest, TheEditorsSaveAndDeployUsesTheDesktopsLinks) {
  Deploy();
  devicelink::OverrideDesktopTransports(Transports());
  const fs::path page = fs::path(project) / "Start.html";
  std::ofstream(page, std::ios::app) << "<!-- saved in the editor -->";
  const SYSTEMTIME saved{2025, 7, 0, 8, 9, 10, 11, 0};
  std::vector<std::string> log;
  {
    devicelink::CDesktopSaveAndDeploy deploy(project, "Custom",
                                             [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(deploy.Begin(page.string(), saved));
    EXPECT_TRUE(test_support::WaitUntil([&] {
      platform::RunQueueTasks();
      return deploy.finished();
    }));
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "File transfer completed");
  EXPECT_EQ(folders.Read(PanelCopy("Start.html")), folders.Read(page.string()));

  // A page outside the project is refused at once, and nothing is copied.
  log.clear();
  const std::string outside = desktop.path() + "/Elsewhere.html";
  std::ofstream(outside) << "<html></html>";
  {
    devicelink::CDesktopSaveAndDeploy deploy(project, "Custom",
                                             [&](const std::string& line) { log.push_back(line); });
    EXPECT_FALSE(deploy.Begin(outside, saved));
    EXPECT_TRUE(deploy.finished());
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log.front().find("lies outside the project folder"), std::string::npos);
  EXPECT_TRUE(PanelCopy("Elsewhere.html").empty());
  devicelink::OverrideDesktopTransports(nullptr);
}

}  // namespace
