// The watchdog program keeping the real panel application alive: it starts
// kestro beside it, a kestro that stops answering (kill -STOP) is killed
// and started again, so is one that hibernates, and a stop request
// (SIGTERM, as the service manager's stop sends) ends both in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "kestro/hibernation.h"
#include "kestro_test_env.h"
#include "panel_process.h"
#include "support/service_doubles.h"
#include "watchdog/protocol.h"

namespace {

using kestro_test::BusCatcher;
using kestro_test::kProcessLimit;
using kestro_test::PanelProcess;
using kestro_test::PrivateFolders;
using kestro_test::ScopedVariable;

// The periods of the application's timer (period, wait, refresh) and the
// watchdog's pauses (after the start, before the second try to open the
// timer, before a restart, before a reboot); a sanitizer's build starts
// slowly enough to need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr char kPeriods[] = "4000,3000,3500";
constexpr char kPauses[] = "--pauses=6000,4000,300,100";
#else
constexpr char kPeriods[] = "800,600,700";
constexpr char kPauses[] = "--pauses=1000,1000,300,100";
#endif

bool IsKestro(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename() == "kestro";
}

// Gone, or a zombie nobody has collected yet.
bool HasEnded(pid_t pid) {
  const std::string status = kestro_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (status.empty()) return true;
  const size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() && status[close + 2] == 'Z';
}

// The applications the watchdog started are its children, not the test's:
// killed by their ids at the end of the test.
class StrayApplications {
 public:
  void Add(pid_t pid) { pids_.insert(pid); }
  ~StrayApplications() {
    for (pid_t pid : pids_) {
      if (IsKestro(pid)) {
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
      }
    }
  }

 private:
  std::set<pid_t> pids_;
};

class WatchdogProcessTest : public ::testing::Test {
 protected:
  WatchdogProcessTest() {
    std::filesystem::copy(std::string(LV_EXAMPLES_DIR) + "/demo", folders_.Data() + "/Razuroduzi Files",
                          std::filesystem::copy_options::recursive);
    // A port of our own for the watchdog's log datagrams, never a
    // broadcast address.
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (udp_ >= 0 && ::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      udpPort_ = ntohs(address.sin_port);
    }
  }
  ~WatchdogProcessTest() override {
    if (udp_ >= 0) ::close(udp_);
  }

  // The application the announcement names once it answers "AreYouAlive";
  // 0 when none does within the bound. `not` is an application to pass by.
  pid_t AnsweringApplication(PanelProcess& watchdog, pid_t not_ = 0) {
    const auto end = std::chrono::steady_clock::now() + kProcessLimit;
    while (std::chrono::steady_clock::now() < end && !watchdog.Ended()) {
      const auto timer = watchdog_protocol::ReadTimerAnnouncement(folders_.Protocol());
      if (!timer || timer->application == not_ || !IsKestro(timer->application)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      strays_.Add(timer->application);
      platform::BroadcastMessage(watchdog_protocol::kAreYouAlive, 0, 0);
      if (bus_.Next(watchdog_protocol::kImAlive, std::nullopt, std::chrono::milliseconds(200))) {
        return timer->application;
      }
    }
    return 0;
  }

  PrivateFolders folders_;
  ScopedVariable platform_{"QT_QPA_PLATFORM", "offscreen"};
  ScopedVariable periods_{"LUMIVANE_WATCHDOG_PERIODS", kPeriods};
  BusCatcher bus_{{watchdog_protocol::kImAlive}};
  StrayApplications strays_;
  int udp_ = -1;
  int udpPort_ = 0;
};

TEST_F(WatchdogProcessTest, AHungApplicationIsKilledAndStartedAgain) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  ASSERT_NE(udpPort_, 0);
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                        {kPauses, "--hardware-watchdog=none", "--reboot-command=/bin/true",
                         "--udp-log=127.0.0.1:" + std::to_string(udpPort_)},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  // The watchdog started kestro from its own folder, and it came up.
  const pid_t first = AnsweringApplication(watchdog);
  ASSERT_NE(first, 0) << watchdog.Errors();
  // The UI stops: the watchdog kills it and starts a new one.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  const pid_t second = AnsweringApplication(watchdog, first);
  ASSERT_NE(second, 0) << watchdog.Errors();
  EXPECT_TRUE(test_support::WaitUntil([&] { return HasEnded(first); }, kProcessLimit));
  EXPECT_FALSE(watchdog.Ended());
  // It was a restart, not a panic start.
  const std::string cmdline = kestro_test::ReadWholeFile("/proc/" + std::to_string(second) + "/cmdline");
  EXPECT_EQ(cmdline.find("panic"), std::string::npos);
}

// Memory pressure (a FIFO the test writes into stands for the kernel's
// source) ends the application with "Hibernating", and the watchdog starts
// it again: a restart, not a panic start.
TEST_F(WatchdogProcessTest, AHibernatedApplicationIsStartedAgain) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  const std::string fifo = folders_.Root() + "/pressure";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch",
                                            platform::FromUtf8(fifo)));
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                        {kPauses, "--hardware-watchdog=none", "--reboot-command=/bin/true"},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t first = AnsweringApplication(watchdog);
  ASSERT_NE(first, 0) << watchdog.Errors();
  const int pressure = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  ASSERT_EQ(::write(pressure, "p", 1), 1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return HasEnded(first); }, kProcessLimit));
  const pid_t second = AnsweringApplication(watchdog, first);
  ::close(pressure);
  ASSERT_NE(second, 0) << watchdog.Errors();
  EXPECT_FALSE(watchdog.Ended());
  const std::string cmdline = kestro_test::ReadWholeFile("/proc/" + std::to_string(second) + "/cmdline");
  EXPECT_EQ(cmdline.find("panic"), std::string::npos);
  EXPECT_NE(kestro_test::ReadWholeFile(folders_.Data() + "/Exception.log").find("\t-\tHibernating\n"),
            std::string::npos);
}

// "systemctl stop watchdog.service": SIGTERM to the watchdog alone. It
// closes the application it watches, disarms the board's watchdog with the
// magic close (the service doubles' record: the node is a plain file) and
// ends well, instead of dying on the spot and leaving kestro to init and an
// armed board watchdog to reboot the panel.
TEST_F(WatchdogProcessTest, AStopRequestEndsTheApplicationAndDisarmsTheBoard) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  const std::string node = folders_.Root() + "/watchdog-node";
  std::ofstream(node).close();
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                        {kPauses, "--hardware-watchdog=" + node, "--reboot-command=/bin/true"},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t application = AnsweringApplication(watchdog);
  ASSERT_NE(application, 0) << watchdog.Errors();

  ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
  EXPECT_EQ(watchdog.WaitForExit(), 0) << watchdog.Errors();
  EXPECT_TRUE(test_support::WaitUntil([&] { return HasEnded(application); }, kProcessLimit));
  // Closed by its close routine, which sets the closing flag, not killed.
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  EXPECT_EQ(doubles.Record(platform::device::kHardwareWatchdogRecord),
            (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
  EXPECT_TRUE(doubles.Record(platform::device::kRebootRecord).empty());
}

}  // namespace
