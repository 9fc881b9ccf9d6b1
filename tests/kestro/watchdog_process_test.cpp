// The watchdog program keeping the real panel application alive: it starts
// kestro beside it, a kestro that stops answering (kill -STOP) is killed
// and started again, so is one that hibernates (ten times over, run by an
// unprivileged user as a panel runs them), a panic instance that stops
// answering reboots the panel, and a stop request (SIGTERM, as the service
// manager's stop sends) ends both in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "kestro/hibernation.h"
#include "kestro_test_env.h"
#include "panel_process.h"
#include "platform/device/silent_bus.h"
#include "platform/registry/reg_key.h"
#include "support/machine_load.h"
#include "support/offscreen_qt.h"
#include "support/proc_file.h"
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
// slowly enough to need more. Each test takes them times the machine's
// load as it starts (support/machine_load.h): a heartbeat that a quiet
// machine keeps within its period is kept on a busy one too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr char kPeriods[] = "4000,3000,3500";
constexpr char kPauseList[] = "6000,4000,300,100";
#else
constexpr char kPeriods[] = "800,600,700";
constexpr char kPauseList[] = "1000,1000,300,100";
#endif

// The load the running test measured as it started (its fixture sets it),
// and the bound of its waits for the programs' events, scaled by it as the
// periods are: a hang detected four periods late is still no hang.
double testLoad = 1;
std::chrono::milliseconds ProcessLimit() {
  return std::chrono::milliseconds(static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kProcessLimit).count() * testLoad));
}

bool IsKestro(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename() == "kestro";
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

// The application the announcement in `protocolFolder` names once it
// answers "AreYouAlive"; 0 when none does within the bound, or when the
// watchdog has ended. `not_` is an application to pass by (one that has
// ended or is stopped). What came before the application was announced is
// dropped: an answer does not say who sent it.
template <typename Process>
pid_t AnsweringApplicationOf(Process& watchdog, const std::string& protocolFolder, BusCatcher& bus,
                             StrayApplications& strays, pid_t not_) {
  const auto end = std::chrono::steady_clock::now() + ProcessLimit();
  pid_t asking = 0;
  while (std::chrono::steady_clock::now() < end && !watchdog.Ended()) {
    const auto timer = watchdog_protocol::ReadTimerAnnouncement(protocolFolder);
    if (!timer || timer->application == not_ || !IsKestro(timer->application)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    strays.Add(timer->application);
    if (timer->application != asking) {
      if (!bus.Restart()) {
        ADD_FAILURE() << bus.Error();
        return 0;
      }
      asking = timer->application;
    }
    platform::BroadcastMessage(watchdog_protocol::kAreYouAlive, 0, 0);
    if (bus.Next(watchdog_protocol::kImAlive, std::nullopt, std::chrono::milliseconds(200))) {
      return timer->application;
    }
  }
  return 0;
}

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

  pid_t AnsweringApplication(PanelProcess& watchdog, pid_t not_ = 0) {
    return AnsweringApplicationOf(watchdog, folders_.Protocol(), bus_, strays_, not_);
  }

  // The watchdog's pauses, scaled as the periods are.
  std::string Pauses() const { return "--pauses=" + test_support::ScaledMilliseconds(kPauseList, load_); }

  // The periods above hold with two programs to a core (./test.sh runs
  // two tests to a core); a busier machine stretches them by the rest.
  const double load_ = testLoad = std::max(1.0, test_support::LoadFactor() / 2);
  PrivateFolders folders_;
  test_support::OffscreenQtForPrograms platform_;
  ScopedVariable periods_{"LUMIVANE_WATCHDOG_PERIODS", test_support::ScaledMilliseconds(kPeriods, load_)};
  BusCatcher bus_{{watchdog_protocol::kImAlive}};
  StrayApplications strays_;
  int udp_ = -1;
  int udpPort_ = 0;
};

// Every failure restarts (no failure counts as soon after the start: the
// limit is 1 ms), so that the outcome does not hang on the machine's speed:
// a start that a busy machine makes too slow for the timer is one more
// restart, never the second quick failure that would end the run, and the
// waits are for the events themselves (an application that answers, the
// hung one's end) within bounds far above any real need.
TEST_F(WatchdogProcessTest, AHungApplicationIsKilledAndStartedAgain) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  ASSERT_NE(udpPort_, 0);
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                        {Pauses(), "--panel-supervisor", "--limits=1,1", "--hardware-watchdog=none",
                         "--reboot-command=/bin/true", "--udp-log=127.0.0.1:" + std::to_string(udpPort_)},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  // The watchdog started kestro from its own folder, and it came up.
  const pid_t first = AnsweringApplication(watchdog);
  ASSERT_NE(first, 0) << watchdog.Errors();
  // The UI stops: the watchdog kills it and starts a new one.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  const pid_t second = AnsweringApplication(watchdog, first);
  ASSERT_NE(second, 0) << watchdog.Errors() << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  EXPECT_TRUE(test_support::WaitUntil([&] { return test_support::ProcessEnded(first); }, ProcessLimit()));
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
  PanelProcess watchdog(
      std::string(LV_PANEL_FOLDER) + "/watchdog",
      {Pauses(), "--panel-supervisor", "--hardware-watchdog=none", "--reboot-command=/bin/true"},
      folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t first = AnsweringApplication(watchdog);
  ASSERT_NE(first, 0) << watchdog.Errors();
  const int pressure = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  ASSERT_EQ(::write(pressure, "p", 1), 1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return test_support::ProcessEnded(first); }, ProcessLimit()));
  const pid_t second = AnsweringApplication(watchdog, first);
  ::close(pressure);
  ASSERT_NE(second, 0) << watchdog.Errors();
  EXPECT_FALSE(watchdog.Ended());
  const std::string cmdline = kestro_test::ReadWholeFile("/proc/" + std::to_string(second) + "/cmdline");
  EXPECT_EQ(cmdline.find("panic"), std::string::npos);
  EXPECT_NE(kestro_test::ReadWholeFile(folders_.Data() + "/Exception.log").find("\t-\tHibernating\n"),
            std::string::npos);
}

// The network's close request (the reset window armed, then the close
// command, on the panel's line: a pseudo-terminal here) ends the application
// of either device build, and its watchdog starts it again as a planned
// restart: the panel is never left without its application by a frame on
// its line, and the request counts as no failure (the limits make any
// failure within the first minute final).
TEST_F(WatchdogProcessTest, TheNetworksCloseRequestRestartsTheApplicationInEitherBuild) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  for (const char16_t* build : {u"A", u"B"}) {
    SCOPED_TRACE(platform::ToUtf8(build));
    std::filesystem::remove(folders_.Data() + "/Watchdog.log");
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi",
                                              u"ObjectsLibrary", build));
    // The network port of either build on COM7, build A's auxiliary port
    // on a device that is not there.
    ASSERT_TRUE(
        platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi", u"Port0", 7));
    ASSERT_TRUE(
        platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi", u"Port1", 8));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string line = ::ttyname(slave);
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_CURRENT_USER,
                                              u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM7",
                                              platform::FromUtf8(line)));
    PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                          {Pauses(), "--limits=60000,60000", "--hardware-watchdog=none"},
                          folders_.Root() + "/watchdog");
    ASSERT_TRUE(watchdog.Started());
    const pid_t first = AnsweringApplication(watchdog);
    ASSERT_NE(first, 0) << watchdog.Errors();
    // The window armed and the close request, for box 0 and box 1 (the
    // board's box and the project's), until the application has ended: the
    // line may open after the first frames.
    const auto frame = [](BYTE box, BYTE b3, BYTE b4, BYTE b5) {
      std::vector<BYTE> bytes = {0x5C, 0x20, box, b3, b4, b5, 0};
      unsigned sum = 0;
      for (BYTE b : bytes) sum += b;
      bytes.push_back(static_cast<BYTE>(0x100 - (sum & 0xFF)));
      return bytes;
    };
    const bool ended = test_support::WaitUntil(
        [&] {
          for (BYTE box : {0, 1}) {
            for (const auto& bytes : {frame(box, 1, 0x3E, 1), frame(box, 2, 0x21, 0)}) {
              if (::write(master, bytes.data(), bytes.size()) < 0) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
          }
          char drain[256];
          while (::read(master, drain, sizeof drain) > 0) {
          }
          return test_support::ProcessEnded(first);
        },
        kProcessLimit);
    ASSERT_TRUE(ended) << watchdog.Errors();
    const pid_t second = AnsweringApplication(watchdog, first);
    ::close(master);
    ASSERT_NE(second, 0) << watchdog.Errors()
                         << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
    EXPECT_FALSE(watchdog.Ended());
    const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
    EXPECT_NE(log.find("Touch Panel application hibernated. Restarting it"), std::string::npos) << log;
    EXPECT_EQ(log.find("closed unexpectedly"), std::string::npos) << log;
    const std::string cmdline = kestro_test::ReadWholeFile("/proc/" + std::to_string(second) + "/cmdline");
    EXPECT_EQ(cmdline.find("panic"), std::string::npos);
    ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
    EXPECT_EQ(watchdog.WaitForExit(), 0) << watchdog.Errors();
  }
}

// Ctrl-C on a kestro started from a terminal (SIGINT; a SIGTERM alike) asks
// it to close: the end is wanted, so its watchdog ends with it instead of
// taking it for a failure and starting it again.
TEST_F(WatchdogProcessTest, AnInterruptedApplicationEndsWithItsWatchdog) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog", {Pauses(), "--hardware-watchdog=none"},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t application = AnsweringApplication(watchdog);
  ASSERT_NE(application, 0) << watchdog.Errors();
  ASSERT_EQ(::kill(application, SIGINT), 0);
  EXPECT_EQ(watchdog.WaitForExit(), 0) << watchdog.Errors();
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return test_support::ProcessEnded(application); }, kProcessLimit));
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  EXPECT_NE(log.find("Touch Panel application closed nicely"), std::string::npos) << log;
  EXPECT_EQ(log.find("closed unexpectedly"), std::string::npos) << log;
}

// The kestro the watchdog started in panic mode, once it answers
// "AreYouAlive" (it has no timer to announce: the only kestro left, a child
// of the watchdog with "-panic" on its command line); 0 when none does
// within the bound.
pid_t AnsweringPanicInstance(PanelProcess& watchdog, BusCatcher& bus, StrayApplications& strays) {
  const auto end = std::chrono::steady_clock::now() + ProcessLimit();
  pid_t found = 0;
  while (std::chrono::steady_clock::now() < end && !watchdog.Ended()) {
    if (!found) {
      for (const pid_t pid : test_support::ChildrenOf(watchdog.Pid())) {
        if (!IsKestro(pid) ||
            kestro_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline").find("-panic") ==
                std::string::npos)
          continue;
        found = pid;
        strays.Add(pid);
        if (!bus.Restart()) {
          ADD_FAILURE() << bus.Error();
          return 0;
        }
        break;
      }
      if (!found) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
    }
    platform::BroadcastMessage(watchdog_protocol::kAreYouAlive, 0, 0);
    if (bus.Next(watchdog_protocol::kImAlive, std::nullopt, std::chrono::milliseconds(200))) return found;
  }
  return 0;
}

// The watchdog's last resort hangs: two quick failures start kestro in
// panic mode, and that instance's UI stops (kill -STOP). The watchdog asks
// it as it asks the application, gives it up after the same expiries, and
// reboots the panel (the service doubles' record), with the board's
// watchdog left armed: never fed on for an instance that no longer answers.
TEST_F(WatchdogProcessTest, AHungPanicInstanceRebootsThePanel) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  const std::string node = folders_.Root() + "/watchdog-node";
  std::ofstream(node).close();
  // Every second failure is final and panic-starts, however slow the
  // machine makes the starts.
  PanelProcess watchdog(std::string(LV_PANEL_FOLDER) + "/watchdog",
                        {Pauses(), "--panel-supervisor", "--limits=600000,600000",
                         "--hardware-watchdog=" + node, "--reboot-command=/bin/true"},
                        folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t first = AnsweringApplication(watchdog);
  ASSERT_NE(first, 0) << watchdog.Errors();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const pid_t second = AnsweringApplication(watchdog, first);
  ASSERT_NE(second, 0) << watchdog.Errors();
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  const pid_t panic = AnsweringPanicInstance(watchdog, bus_, strays_);
  ASSERT_NE(panic, 0) << watchdog.Errors() << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");

  ASSERT_EQ(::kill(panic, SIGSTOP), 0);
  EXPECT_EQ(watchdog.WaitForExit(ProcessLimit()), 1)
      << watchdog.Errors() << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  EXPECT_NE(log.find("Not a false alarm"), std::string::npos) << log;
  EXPECT_NE(log.find("<WatchdogReboot>"), std::string::npos) << log;
  EXPECT_FALSE(doubles.Record(platform::device::kRebootRecord).empty());
  EXPECT_EQ(doubles.Record(platform::device::kHardwareWatchdogRecord),
            (std::vector<std::string>{"open " + node + " timeout 30", "left armed " + node}));
  // The hung instance was ended before the reboot.
  EXPECT_TRUE(test_support::WaitUntil([&] { return test_support::ProcessEnded(panic); }, ProcessLimit()));
}

// A panel whose application cannot run (its objects library setting names
// no build: every normal start ends with 1) and that was never calibrated:
// the panic instance shows the calibration screen first (here the service
// doubles' record of it is a FIFO nobody reads, so the calibration lasts
// until the test reads it). Its heartbeat is paused meanwhile, as the
// application's is: the watchdog does not give the instance up as hung and
// reboot the panel while somebody calibrates, and once the screen is done
// the instance answers and is watched as before.
TEST_F(WatchdogProcessTest, APanicInstanceOnItsCalibrationScreenIsNotGivenUp) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  const std::string calibration = doubles.folder() + "/" + platform::device::kTouchCalibrationRecord;
  ASSERT_EQ(::mkfifo(calibration.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi",
                                            u"ObjectsLibrary", u"C"));
  PanelProcess watchdog(
      std::string(LV_PANEL_FOLDER) + "/watchdog",
      {Pauses(), "--panel-supervisor", "--hardware-watchdog=none", "--reboot-command=/bin/true"},
      folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const std::string exceptionLog = folders_.Data() + "/Exception.log";
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return kestro_test::ReadWholeFile(exceptionLog).find("Panic mode:") != std::string::npos; },
      ProcessLimit()))
      << watchdog.Errors() << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  // Far longer than the four expiries after which a silent instance is
  // given up (scaled as they are): the watchdog goes on, and nothing is
  // rebooted.
  const std::chrono::milliseconds calibrating(static_cast<long>(10000 * load_));
  EXPECT_FALSE(test_support::WaitUntil([&] { return watchdog.Ended(); }, calibrating))
      << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  // The calibration ends; the instance answers.
  const int reader = ::open(calibration.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char line[256];
  EXPECT_TRUE(test_support::WaitUntil([&] { return ::read(reader, line, sizeof line) > 0; }, ProcessLimit()));
  ::close(reader);
  EXPECT_NE(AnsweringPanicInstance(watchdog, bus_, strays_), 0) << watchdog.Errors();
  const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  EXPECT_EQ(log.find("did not respond"), std::string::npos) << log;
  EXPECT_EQ(log.find("WatchdogReboot"), std::string::npos) << log;
  EXPECT_TRUE(doubles.Record(platform::device::kRebootRecord).empty());
  ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
  EXPECT_EQ(watchdog.WaitForExit(ProcessLimit()), 0) << watchdog.Errors();
}

// A system bus that takes the connection and never answers (a hung bus
// daemon; here a socket of the test's, the doubles' stand-in for the
// system bus) while build A applies the project's time zone at start
// through timedated: the call ends with its limit, the heartbeat is paused
// meanwhile (the pause is sent while the watchdog still waits to open the
// timer, and holds once it has), and the application comes up as the one
// first started: no question, no kill, no restart, no reboot.
TEST_F(WatchdogProcessTest, ABusThatNeverAnswersAtTheStartHoldsNothingUp) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  platform::device::SilentBus systemBus(doubles.folder() + "/system_bus_socket");
  ASSERT_TRUE(systemBus.Listening());
  ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address());
  // Longer than the timer's four expiries after the watchdog opens it: an
  // unpaused heartbeat would be taken for a hang (a sanitizer's build, with
  // its long periods, only runs the path).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  ScopedVariable limit("LUMIVANE_BUS_CALL_LIMIT_MS", test_support::ScaledMilliseconds("9000", load_));
  const std::string pauses = "--pauses=" + test_support::ScaledMilliseconds("8000,4000,300,100", load_);
#else
  ScopedVariable limit("LUMIVANE_BUS_CALL_LIMIT_MS", test_support::ScaledMilliseconds("8000", load_));
  const std::string pauses = "--pauses=" + test_support::ScaledMilliseconds("2500,1000,300,100", load_);
#endif
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi",
                                            u"ObjectsLibrary", u"A"));
  PanelProcess watchdog(
      std::string(LV_PANEL_FOLDER) + "/watchdog",
      {pauses, "--panel-supervisor", "--hardware-watchdog=none", "--reboot-command=/bin/true"},
      folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t application = AnsweringApplication(watchdog);
  const std::string log = kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  ASSERT_NE(application, 0) << watchdog.Errors() << log;
  EXPECT_GE(systemBus.Connections(), 1);                                   // it asked timedated there
  EXPECT_TRUE(doubles.Record(platform::device::kTimeZoneRecord).empty());  // and got no answer
  EXPECT_EQ(log.find("did not respond"), std::string::npos) << log;
  EXPECT_EQ(log.find("WatchdogError"), std::string::npos) << log;
  size_t starts = 0;
  for (size_t at = log.find("Starting Touch Panel application"); at != std::string::npos;
       at = log.find("Starting Touch Panel application", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
  EXPECT_TRUE(doubles.Record(platform::device::kRebootRecord).empty());
  ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
  EXPECT_EQ(watchdog.WaitForExit(ProcessLimit()), 0) << watchdog.Errors();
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
  PanelProcess watchdog(
      std::string(LV_PANEL_FOLDER) + "/watchdog",
      {Pauses(), "--panel-supervisor", "--hardware-watchdog=" + node, "--reboot-command=/bin/true"},
      folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());
  const pid_t application = AnsweringApplication(watchdog);
  ASSERT_NE(application, 0) << watchdog.Errors();

  ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
  EXPECT_EQ(watchdog.WaitForExit(ProcessLimit()), 0) << watchdog.Errors();
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return test_support::ProcessEnded(application); }, ProcessLimit()));
  // Closed by its close routine, which sets the closing flag, not killed.
  EXPECT_TRUE(watchdog_protocol::IsClosingNicely(folders_.Protocol()));
  EXPECT_EQ(doubles.Record(platform::device::kHardwareWatchdogRecord),
            (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
  EXPECT_TRUE(doubles.Record(platform::device::kRebootRecord).empty());
}

// The user the panel's programs run as in a test: an unprivileged one
// ("nobody") when the test runs as root, as CI does, else the test's own.
// As root, the test itself takes the user's identity as its effective one
// for the test's time (its folders, its bus and its FIFO are then the
// user's, as a panel's are), and the programs it starts drop root
// altogether before they run.
class UnprivilegedUser {
 public:
  UnprivilegedUser() {
    tried_ = ::geteuid() == 0;
    if (::geteuid() != 0) return;
    const passwd* user = ::getpwnam("nobody");
    if (!user) return;
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    if (::setegid(gid_) != 0) return;
    if (::seteuid(uid_) != 0) {
      ::setegid(0);
      return;
    }
    // The user must be able to run the panel's programs where the build
    // put them; where it cannot, the run stays the test's own.
    if (::faccessat(AT_FDCWD, (std::string(LV_PANEL_FOLDER) + "/kestro").c_str(), X_OK, AT_EACCESS) != 0) {
      Restore();
      return;
    }
    dropped_ = true;
  }
  ~UnprivilegedUser() { Restore(); }
  UnprivilegedUser(const UnprivilegedUser&) = delete;
  UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

  bool Dropped() const { return dropped_; }
  // The test runs as root, but the user could not take over (no such user,
  // or it cannot run the build's programs).
  bool StayedRoot() const { return tried_ && !dropped_; }
  uid_t Uid() const { return dropped_ ? uid_ : ::geteuid(); }

  // In a child after fork, before exec: root is dropped for good. Only
  // system calls, as a child of a threaded process may make.
  void DropForGoodInChild() const {
    if (!dropped_) return;
    if (::syscall(SYS_setresuid, -1, 0, -1) != 0 || ::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, gid_, gid_, gid_) != 0 || ::syscall(SYS_setresuid, uid_, uid_, uid_) != 0)
      ::_exit(126);
  }

 private:
  void Restore() {
    if (!dropped_ && ::geteuid() == 0) return;
    if (::seteuid(0) == 0) ::setegid(0);
    dropped_ = false;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool tried_ = false;
  bool dropped_ = false;
};

// A program started as the unprivileged user, with its output in files;
// killed and collected when the object goes.
class UnprivilegedProcess {
 public:
  UnprivilegedProcess(const UnprivilegedUser& user, const std::string& program,
                      const std::vector<std::string>& arguments, const std::string& outputBase)
      : err_(outputBase + ".err") {
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = ::open((outputBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      user.DropForGoodInChild();
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~UnprivilegedProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  UnprivilegedProcess(const UnprivilegedProcess&) = delete;
  UnprivilegedProcess& operator=(const UnprivilegedProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  bool Ended() {
    if (status_) return true;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  std::optional<int> WaitForExit() {
    if (!test_support::WaitUntil([this] { return Ended(); }, kProcessLimit)) return std::nullopt;
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  std::string Errors() const { return kestro_test::ReadWholeFile(err_); }

 private:
  std::string err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The real user of a process, from its status.
std::optional<uid_t> ProcessUser(pid_t pid) {
  std::istringstream status(kestro_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0;
    if (ids >> real) return static_cast<uid_t>(real);
  }
  return std::nullopt;
}

// The periods of the application's timer here are long enough that no
// start, however slow the machine, is taken for a hang: this run is about
// memory pressure, not hangs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr char kGenerousPeriods[] = "20000,10000,15000";
#else
constexpr char kGenerousPeriods[] = "10000,5000,8000";
#endif

class UnprivilegedPanelTest : public ::testing::Test {
 protected:
  UnprivilegedPanelTest() {
    std::filesystem::copy(std::string(LV_EXAMPLES_DIR) + "/demo", folders_.Data() + "/Razuroduzi Files",
                          std::filesystem::copy_options::recursive);
  }

  pid_t AnsweringApplication(UnprivilegedProcess& watchdog, pid_t not_) {
    return AnsweringApplicationOf(watchdog, folders_.Protocol(), bus_, strays_, not_);
  }

  size_t LinesWith(const std::string& file, const std::string& text) const {
    std::istringstream lines(kestro_test::ReadWholeFile(folders_.Data() + "/" + file));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  UnprivilegedUser user_;  // first: the rest is made, and goes, as the user
  PrivateFolders folders_;
  test_support::OffscreenQtForPrograms platform_;
  ScopedVariable periods_{"LUMIVANE_WATCHDOG_PERIODS", kGenerousPeriods};
  ScopedVariable cache_{"XDG_CACHE_HOME", folders_.Root() + "/cache"};
  ScopedVariable home_{"HOME", folders_.Root()};
  BusCatcher bus_{{watchdog_protocol::kImAlive}};
  StrayApplications strays_;
};

// The panel left alone under memory pressure: the real watchdog and kestro,
// run unprivileged, with every machine service on its double, and the
// pressure reported ten times through a FIFO (a monitor's, as the setting
// "Watch" may name). Each report ends the application to give its memory
// back, and the watchdog restarts it as planned: an application runs at
// the end, there was no panic start and no reboot, and the board's
// watchdog stayed armed throughout (opened once, closed only by the orderly
// stop at the end, after the application had ended).
TEST_F(UnprivilegedPanelTest, AnApplicationRunsThroughTenMemoryPressureReports) {
  ASSERT_TRUE(bus_.Started()) << bus_.Error();
  if (user_.StayedRoot())
    std::fprintf(stderr, "note: the user nobody cannot run %s here: the programs run as root\n",
                 LV_PANEL_FOLDER);
  test_support::ServiceDoublesIn doubles(folders_.Root() + "/doubles");
  const std::string node = folders_.Root() + "/watchdog-node";
  std::ofstream(node).close();
  const std::string fifo = folders_.Root() + "/pressure";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kMemoryPressureKey, u"Watch",
                                            platform::FromUtf8(fifo)));
  // The test's end of the FIFO stays open, so that a report written while
  // no application reads it waits for the next one.
  const int pressure = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pressure, 0);
  UnprivilegedProcess watchdog(user_, std::string(LV_PANEL_FOLDER) + "/watchdog",
                               {"--panel-supervisor", "--pauses=100,100,10,100",
                                "--hardware-watchdog=" + node, "--reboot-command=/bin/true"},
                               folders_.Root() + "/watchdog");
  ASSERT_TRUE(watchdog.Started());

  pid_t running = 0;
  for (int report = 1; report <= 10; ++report) {
    SCOPED_TRACE("report " + std::to_string(report));
    running = AnsweringApplication(watchdog, running);
    ASSERT_NE(running, 0) << watchdog.Errors()
                          << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
    // Both programs run as the unprivileged user.
    EXPECT_EQ(ProcessUser(running), user_.Uid());
    EXPECT_EQ(ProcessUser(watchdog.Pid()), user_.Uid());
    ASSERT_EQ(::write(pressure, "p", 1), 1);
    ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::ProcessEnded(running); }, kProcessLimit));
  }
  const pid_t last = AnsweringApplication(watchdog, running);
  ::close(pressure);
  ASSERT_NE(last, 0) << watchdog.Errors() << kestro_test::ReadWholeFile(folders_.Data() + "/Watchdog.log");
  EXPECT_FALSE(watchdog.Ended());
  EXPECT_EQ(kestro_test::ReadWholeFile("/proc/" + std::to_string(last) + "/cmdline").find("panic"),
            std::string::npos);
  EXPECT_EQ(LinesWith("Exception.log", "\t-\tHibernating"), 10u);
  EXPECT_EQ(LinesWith("Watchdog.log", "hibernated"), 10u);
  EXPECT_EQ(LinesWith("Watchdog.log", "panic mode"), 0u);
  EXPECT_EQ(LinesWith("Watchdog.log", "WatchdogReboot"), 0u);
  EXPECT_EQ(LinesWith("Watchdog.log", "WatchdogError"), 0u);
  EXPECT_TRUE(doubles.Record(platform::device::kRebootRecord).empty());
  EXPECT_EQ(doubles.Record(platform::device::kHardwareWatchdogRecord),
            std::vector<std::string>{"open " + node + " timeout 30"});

  // The orderly stop: the application first, then the board's watchdog.
  ASSERT_EQ(::kill(watchdog.Pid(), SIGTERM), 0);
  EXPECT_EQ(watchdog.WaitForExit(), 0) << watchdog.Errors();
  EXPECT_TRUE(test_support::ProcessEnded(last));
  EXPECT_EQ(doubles.Record(platform::device::kHardwareWatchdogRecord),
            (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node}));
}

}  // namespace
