// The upgrade end to end, with real programs: the deploy dialog's
// controller, driven without a window, deploys the demo project with the
// upgrade on to a real zirovod-host on 127.0.0.1 (paired with the code the
// host prints), carrying the installer package that the build makes. The
// host's helper library unpacks it into the panel's program folder, the
// host starts the panel application from there, and that runs the deployed
// project offscreen: it names the project in the panel's registry and
// writes its log to the log port, a pseudo-terminal the test maps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/deploy/dialog_upgrade.h"
#include "devicelink/deploy/loopback_transports.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"
#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/process_lookup.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "support/offscreen_qt.h"
#include "support/pty_far_end.h"
#include "support/service_doubles.h"
#include "watchdog/protocol.h"

namespace {

namespace fs = std::filesystem;
using devicelink::host_test::HostProcess;
using devicelink::host_test::PanelFolders;
using test_support::ScopedVariable;

// The waits of this test are for events (an answer, the end of a step, a
// process), never for a time to pass; their bounds only tell a hang, so
// they lie far above what the slowest run needs: a deploy carries the
// whole installer package (some hundreds of megabytes in a sanitizer
// build, a minute's copy on a busy machine), each request may wait for the
// installer to unpack all of it, and discovery gives the host's answer
// seconds, not milliseconds.
constexpr std::chrono::minutes kDeployLimit(15);
constexpr DWORD kRequestLimitMs = 5 * 60 * 1000;
constexpr DWORD kDiscoveryQuietMs = 2000;

// Whether two files hold the same bytes, read a piece at a time (a package
// of some hundreds of megabytes is not read whole into memory).
bool SameContents(const std::string& a, const std::string& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() ||
        std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0)
      return false;
    if (left.gcount() == 0) return true;
  }
}

// The program files the package carries, by their names in the archive.
std::vector<std::string> PackageEntries(const std::string& package) {
  std::vector<std::string> names;
  std::ifstream in(package, std::ios::binary);
  char header[512];
  // A tar archive: 512-byte headers, each file's data padded to 512 bytes;
  // pax headers ('x', 'g') describe the entry after them.
  while (in.read(header, sizeof header) && header[0] != '\0') {
    const std::string name(header, strnlen(header, 100));
    const std::uint64_t size = std::stoull(std::string(header + 124, 12), nullptr, 8);
    if (header[156] == '0' || header[156] == '\0') names.push_back(name);
    in.seekg(static_cast<std::streamoff>((size + 511) / 512 * 512), std::ios::cur);
  }
  return names;
}

// This process's time zone for a scope: the variable TZ, read again at once
// and again when it is put back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : variable_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedZone() {
    variable_.reset();
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<ScopedVariable> variable_;
};

// What the thread checker of a ThreadSanitizer build is told in the
// programs this test starts (the host, and the panel application it
// starts): as well as what it was told already, that Qt's own threads (the
// painter's thread pool, which the panel application uses to draw its
// pages' images) are not to be reported. Qt is not built for the checker,
// which does not see Qt's own locks and reports each hand-over between
// Qt's threads as a race.
std::string ThreadCheckOptions(const std::string& folder) {
  const char* old = std::getenv("TSAN_OPTIONS");
  const std::string options = old ? old : "";
#if defined(__SANITIZE_THREAD__)
  const std::string file = folder + "/qt.tsan-suppressions";
  std::ofstream(file) << "race:libQt6Core.so\nrace:libQt6Gui.so\n";
  return options + (options.empty() ? "" : " ") + "suppressions=" + file;
#else
  (void)folder;
  return options;
#endif
}

class UpgradeEndToEndTest : public ::testing::Test {
 protected:
  ~UpgradeEndToEndTest() override { StopPanelApplication(); }

  // What the panel's programs find about them, inherited by the host and
  // so by the application it starts: the data folder is the host's root,
  // the message bus a private folder, no display, no hardware watchdog, and
  // the service doubles in a folder of the test's (the clock the deploy
  // sets among them).
  bool PreparePanel() {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The helper library as a panel has it installed: beside the host, in a
    // folder of its own, not in the program folder its installer unpacks
    // into (which the host writes); only its user may write the folder,
    // whatever the umask, as the host asks of it.
    fs::create_directories(fs::path(helper).parent_path());
    fs::permissions(fs::path(helper).parent_path(), fs::perms(0755));
    fs::copy_file(LV_REAPEX_LIBRARY, helper);
    // The panel's registry: no serial port of this machine is ever opened;
    // the log port (COM4) is the pseudo-terminal.
    ScopedVariable panelRegistry("LUMIVANE_REGISTRY_DIR", folders.registry);
    for (int port = 1; port <= 9; ++port) {
      const std::string device = port == 4 ? logPort.path() : folders.temp.path() + "/no-such-tty";
      platform::WriteRegistryString(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices",
                                    (u"COM" + platform::FromUtf8(std::to_string(port))).c_str(),
                                    platform::FromUtf8(device));
    }
    test_support::DrainThreadQueue();
    // A watchdog stands in as running, so the application starts none.
    std::string folder, error;
    return watchdog_protocol::PrepareProtocolFolder(&folder, &error) &&
           watchdogLock.Acquire(folder, watchdog_protocol::kWatchdogStarted, &error) ==
               watchdog_protocol::NamedLock::Result::kOwned;
  }

  std::function<devicelink::DeployTransports()> Transports() {
    return devicelink::host_test::LoopbackTransports(host.DiscoveryPort(), code, kRequestLimitMs,
                                                     kDiscoveryQuietMs);
  }

  // The panel application the host started, when it runs.
  std::vector<pid_t> PanelApplications() const {
    std::vector<pid_t> found;
    platform::FindProcessesOfProgram("/proc", "kestro", &found);
    std::vector<pid_t> ours;
    for (pid_t pid : found) {
      if (platform::ReadProcessLink("/proc/" + std::to_string(pid) + "/exe") == folders.programs + "/kestro")
        ours.push_back(pid);
    }
    return ours;
  }

  // Closes it as the panel's programs do (the shutdown message on its
  // bus), telling it again each second until it has ended: an application
  // still starting up, not listening yet, misses a message; what has not
  // ended by the bound is killed.
  void StopPanelApplication() {
    if (PanelApplications().empty()) return;
    auto told = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool ended = test_support::WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() - told >= std::chrono::seconds(1)) {
            platform::BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0);
            told = std::chrono::steady_clock::now();
          }
          return PanelApplications().empty();
        },
        kestro_test::kProcessLimit);
    if (!ended) {
      for (pid_t pid : PanelApplications()) ::kill(pid, SIGKILL);
      test_support::WaitUntil([&] { return PanelApplications().empty(); }, kestro_test::kProcessLimit);
    }
  }

  // The panel as installed, before its first deploy: its data folder is
  // empty.
  PanelFolders folders{PanelFolders::Root::kEmpty};
  const std::string runtime = folders.temp.path() + "/run";
  const std::string helper = folders.temp.path() + "/host/libreapex.so";
  ScopedVariable data{"LUMIVANE_DATA", folders.root};
  ScopedVariable bus{"XDG_RUNTIME_DIR", runtime};
  test_support::OffscreenQtForPrograms display;
  test_support::ServiceDoublesIn doubles{folders.temp.path() + "/doubles"};
  ScopedVariable hardwareWatchdog{"LUMIVANE_HARDWARE_WATCHDOG", "none"};
  ScopedVariable threadChecks{"TSAN_OPTIONS", ThreadCheckOptions(folders.temp.path())};
  test_support::PtyFarEnd logPort;
  watchdog_protocol::NamedLock watchdogLock;
  bool prepared = PreparePanel();
  HostProcess host{folders, {"--helper", helper}};
  std::string code = devicelink::host_test::PairingCodeOf(folders);
  test_support::TempFolder desktop{"upgrade-e2e"};
  // The desktop's time zone, far from the panel's.
  ScopedZone desktopZone{"EST5EDT"};
  ScopedVariable desktopRegistry{"LUMIVANE_REGISTRY_DIR", desktop.path()};
  std::string project = desktop.path() + "/demo";
};

TEST_F(UpgradeEndToEndTest, UpgradesThePanelWhichThenRunsTheDeployedProject) {
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(host.Serving()) << host.process().Errors();
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(fs::exists(LV_PANEL_PACKAGE)) << LV_PANEL_PACKAGE;
  const std::vector<std::string> programs = PackageEntries(LV_PANEL_PACKAGE);
  ASSERT_NE(std::find(programs.begin(), programs.end(), "kestro"), programs.end());
  fs::copy(LV_DEMO_PROJECT, project, fs::copy_options::recursive);

  // Open, detect, use the listed device, deploy with the upgrade on.
  deploy_test::DialogUpgrade deploy(Transports(), project, LV_PANEL_PACKAGE);
  ASSERT_NO_FATAL_FAILURE(deploy.Run(kDeployLimit));

  // The host's root holds the project and the package; the program folder
  // holds what the package carried, unpacked.
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), project).generic_string();
    EXPECT_EQ(folders.Read(folders.root + "/Razuroduzi Files/" + relative),
              folders.Read(entry.path().string()))
        << relative;
  }
  EXPECT_TRUE(SameContents(folders.root + "/temp/installer.cab", LV_PANEL_PACKAGE));
  // The deploy set the panel's clock once, through the helper library's
  // clock service: its double, which records the moment. The panel is in
  // Japan (JST-9) and this desktop in New York (EST5EDT): the moment is the
  // deploy's all the same, not one off by the zones' difference.
  const std::vector<std::string> clock = doubles.Record(platform::device::kClockRecord);
  ASSERT_EQ(clock.size(), 1u);
  const std::regex moment("CLOCK_REALTIME ([0-9]+)\\.[0-9]+");
  std::smatch set;
  ASSERT_TRUE(std::regex_search(clock[0], set, moment)) << clock[0];
  const long long difference = std::stoll(set[1]) - static_cast<long long>(::time(nullptr));
  EXPECT_LE(std::llabs(difference), 300)
      << "the panel's clock was set " << difference << " s from the deploy's";
  for (const std::string& name : programs) {
    struct stat status {};
    ASSERT_EQ(::stat((folders.programs + "/" + name).c_str(), &status), 0) << name;
    EXPECT_GT(status.st_size, 0) << name;
  }

  // The application the host started runs the deployed project: it names
  // it in the panel's registry, and its log reaches the log port.
  // The start is the last request of the sequence, posted as it completes:
  // the thread stays until the application runs.
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return !PanelApplications().empty(); }, kestro_test::kProcessLimit))
      << host.process().Errors() << folders.Read(folders.root + "/Installer.out");
  deploy.Stop();
  const auto projectName = [&] {
    ScopedVariable panelRegistry("LUMIVANE_REGISTRY_DIR", folders.registry);
    platform::RegKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\Zovivovezov", 0, KEY_QUERY_VALUE, key.Out()) !=
        ERROR_SUCCESS)
      return std::string();
    char16_t text[256] = {};
    DWORD size = sizeof text - sizeof(char16_t);
    DWORD type = 0;
    if (RegQueryValueEx(key.Get(), u"ProjectName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
      return std::string();
    return platform::ToUtf8(std::u16string(text, platform::WideLength(text)));
  };
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return projectName() == "Demo House"; }, kestro_test::kProcessLimit))
      << projectName() << "\n"
      << host.process().Errors();
  std::string logged;
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        const test_support::PtyFarEnd::Bytes bytes = logPort.ReadAvailable();
        logged.append(bytes.begin(), bytes.end());
        return logged.find("no-such-tty") != std::string::npos;
      },
      kestro_test::kProcessLimit))
      << logged;
  StopPanelApplication();
  EXPECT_TRUE(PanelApplications().empty());
}

}  // namespace
