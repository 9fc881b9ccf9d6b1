// The hardware watchdog, the service manager's notifications and the
// reboot, on harmless stand-ins: a plain file where the watchdog device
// would be, a notification socket of the test's own, and a reboot command
// that writes a file (the service doubles off for these); and the doubles
// themselves, which record every call and change nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/device/clock_service.h"
#include "platform/device/hardware_watchdog.h"
#include "platform/device/network_settings.h"
#include "platform/device/reboot.h"
#include "platform/device/service_notify.h"
#include "platform/device/touch_calibration.h"
#include "support/clock_guard.h"
#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace platform::device {
namespace {

using test_support::TempFolder;

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using ServiceVariable = test_support::ScopedVariable;

TEST(HardwareWatchdogTest, NodeThatIsNoWatchdogIsRefusedAndLeftDisarmed) {
  test_support::ServiceDoublesOff real;
  TempFolder temp("lv-hwwd");
  LinuxHardwareWatchdog missing(temp.path() + "/watchdog");
  std::string error;
  EXPECT_FALSE(missing.Open(30, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.KeepAlive());

  // A plain file takes no time-out: the open fails, and the magic character
  // went out before the close, so a real device would have been disarmed.
  const std::string node = temp.path() + "/plain";
  std::ofstream(node).close();
  LinuxHardwareWatchdog plain(node);
  EXPECT_FALSE(plain.Open(30, &error));
  EXPECT_NE(error.find("time-out"), std::string::npos) << error;
  EXPECT_FALSE(plain.IsOpen());
  EXPECT_EQ(FileText(node), "V");
  EXPECT_EQ(plain.TimeoutSeconds(), 0);

  EXPECT_FALSE(plain.Open(0, &error));  // no time-out is no setting
  plain.Close();                        // closed: nothing happens
}

TEST(ServiceNotifyTest, ReadyAndAliveReachTheManagersSocket) {
  test_support::ServiceDoublesOff real;
  TempFolder temp("lv-notify");
  const std::string path = temp.path() + "/notify";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto receive = [&]() -> std::string {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return "(nothing)";
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "(error)";
  };

  SystemdServiceNotify notify;
  {
    ServiceVariable socket("NOTIFY_SOCKET", path);
    ServiceVariable usec("WATCHDOG_USEC", "4000000");
    ServiceVariable pid("WATCHDOG_PID", std::to_string(::getpid()));
    EXPECT_EQ(notify.AliveIntervalMs(), std::optional<DWORD>(2000));
    EXPECT_TRUE(notify.Ready());
    EXPECT_EQ(receive(), "READY=1");
    EXPECT_TRUE(notify.Alive());
    EXPECT_EQ(receive(), "WATCHDOG=1");
  }
  {
    // The manager watches another process: not this one's business.
    ServiceVariable usec("WATCHDOG_USEC", "4000000");
    ServiceVariable pid("WATCHDOG_PID", std::to_string(::getpid() + 1));
    EXPECT_EQ(notify.AliveIntervalMs(), std::nullopt);
  }
  ::unsetenv("WATCHDOG_USEC");
  EXPECT_EQ(notify.AliveIntervalMs(), std::nullopt);
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(notify.Ready());  // outside a manager: nothing, and no error
  ::close(fd);
}

TEST(RebootServiceTest, CommandRunsAfterTheRegistryIsFlushed) {
  test_support::ServiceDoublesOff real;
  TempFolder temp("lv-reboot");
  ServiceVariable registry("LUMIVANE_REGISTRY_DIR", temp.path());
  const std::string marker = temp.path() + "/rebooted";
  std::string error;
  LinuxRebootService command("touch \"" + marker + "\"");
  EXPECT_TRUE(command.Reboot(&error)) << error;
  EXPECT_TRUE(std::filesystem::exists(marker));

  struct Case {
    const char* command;
    const char* reason;  // a part of the error
  };
  const Case failing[] = {
      {"false", "status 1"},
      {"/nonexistent/reboot-tool now", "could not be started"},
      {"   ", "blank"},
      {"reboot \"now", "quote"},
  };
  for (const Case& c : failing) {
    LinuxRebootService service(c.command);
    error.clear();
    EXPECT_FALSE(service.Reboot(&error)) << c.command;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.command << ": " << error;
  }
}

// With the doubles on, every service answers as when it succeeds, records
// what it was asked, and leaves the machine and the stand-ins alone.
TEST(ServiceDoublesTest, EachServiceRecordsAndChangesNothing) {
  TempFolder temp("lv-doubles");
  test_support::ServiceDoublesIn doubles(temp.File("records"));
  ServiceVariable registry("LUMIVANE_REGISTRY_DIR", temp.path());
  std::string error;

  // The kernel's reboot and a reboot command: recorded, nothing run.
  const std::string marker = temp.File("rebooted");
  EXPECT_TRUE(LinuxRebootService().Reboot(&error)) << error;
  EXPECT_TRUE(LinuxRebootService("touch " + marker).Reboot(&error)) << error;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(doubles.Record(kRebootRecord), (std::vector<std::string>{"reboot", "reboot touch " + marker}));

  // The watchdog device is never opened (a plain file would take the magic
  // character), but the double stands open until the close. Only Close
  // disarms it: one that is let go of without it stays armed.
  const std::string node = temp.File("watchdog");
  std::ofstream(node).close();
  {
    LinuxHardwareWatchdog board(node);
    ASSERT_TRUE(board.Open(30, &error)) << error;
    EXPECT_TRUE(board.IsOpen());
    EXPECT_EQ(board.TimeoutSeconds(), 30);
    EXPECT_TRUE(board.KeepAlive());
    board.Close();
    EXPECT_FALSE(board.IsOpen());
  }
  {
    LinuxHardwareWatchdog board(node);
    ASSERT_TRUE(board.Open(10, &error)) << error;
  }
  EXPECT_EQ(FileText(node), "");
  EXPECT_EQ(doubles.Record(kHardwareWatchdogRecord),
            (std::vector<std::string>{"open " + node + " timeout 30", "magic close " + node,
                                      "open " + node + " timeout 10", "left armed " + node}));

  // The service manager's socket gets nothing.
  const std::string socketPath = temp.File("notify");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  {
    ServiceVariable socket("NOTIFY_SOCKET", socketPath);
    SystemdServiceNotify notify;
    EXPECT_TRUE(notify.Ready());
    EXPECT_TRUE(notify.Alive());
  }
  char buffer[64];
  EXPECT_LT(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);
  ::close(fd);
  EXPECT_EQ(doubles.Record(kServiceManagerRecord), (std::vector<std::string>{"READY=1", "WATCHDOG=1"}));

  // The calibration screen (every panel application a test starts asks
  // for it while the screen is not calibrated) is never shown.
  const std::string calibrated = temp.File("calibrated");
  EXPECT_TRUE(ProgramTouchCalibration("touch " + calibrated).Calibrate(&error)) << error;
  EXPECT_FALSE(std::filesystem::exists(calibrated));
  EXPECT_EQ(doubles.Record(kTouchCalibrationRecord), std::vector<std::string>{"touch " + calibrated});

  // System files below /etc and /sys move to the doubles' scratch root;
  // others stay where they are.
  EXPECT_EQ(ScratchRootPath("/etc/systemd/network/10-eth0.network"),
            doubles.folder() + "/etc/systemd/network/10-eth0.network");
  EXPECT_EQ(ScratchRootPath("/sys/class/backlight"), doubles.folder() + "/sys/class/backlight");
  EXPECT_EQ(ScratchRootPath("/etcetera/x"), "/etcetera/x");
  EXPECT_EQ(ScratchRootPath(temp.File("x")), temp.File("x"));
}

// A system file is known by what its path names, however it is spelt: a
// path that only looks like another (a doubled slash, "..", a link to /etc
// on the way) never reaches the machine's own /etc.
TEST(ServiceDoublesTest, SystemPathsAreKnownHoweverTheyAreSpelt) {
  TempFolder temp("lv-doubles");
  test_support::ServiceDoublesIn doubles(temp.File("records"));
  std::filesystem::create_directory_symlink("/etc", temp.File("etc-link"));
  const std::string etc = doubles.folder() + "/etc";
  struct Case {
    std::string path;
    std::string moved;
  } cases[] = {
      {"//etc/systemd/network/10-eth0.network", etc + "/systemd/network/10-eth0.network"},
      {"/./etc/localtime", etc + "/localtime"},
      {temp.path() + "/../../etc/localtime", etc + "/localtime"},
      {"/proc/self/root/etc/localtime", etc + "/localtime"},  // the link's own name, not its target
      {temp.File("etc-link") + "/systemd/network/x.network", etc + "/systemd/network/x.network"},
      {"//sys/class/backlight", doubles.folder() + "/sys/class/backlight"},
      {temp.File("etc/localtime"), temp.File("etc/localtime")},  // a folder of the test's own
  };
  for (const Case& c : cases) EXPECT_EQ(ScratchRootPath(c.path), c.moved) << c.path;

  // The network file of a folder setting that is spelt so.
  NetworkdSettings::Options options;
  options.folder = "//etc/systemd/network";
  EXPECT_EQ(NetworkdSettings(options).FilePath(), etc + "/systemd/network/10-eth0.network");
}

// A doubles' variable that names no absolute folder (empty, relative) is a
// test's mistake: the services fail and say why, and do nothing for real.
TEST(ServiceDoublesTest, AFolderThatIsNoAbsolutePathKeepsTheMachineAway) {
  TempFolder temp("lv-doubles");
  ServiceVariable registry("LUMIVANE_REGISTRY_DIR", temp.path());
  const std::string marker = temp.File("ran");
  const std::string node = temp.File("watchdog");
  std::ofstream(node).close();
  std::filesystem::create_directory(temp.File("network"));
  for (const char* folder : {"records", ""}) {
    SCOPED_TRACE(folder);
    ServiceVariable variable(kServiceDoublesVariable, folder);
    std::string error;
    EXPECT_FALSE(LinuxRebootService("touch " + marker).Reboot(&error));
    EXPECT_NE(error.find("is not an absolute path"), std::string::npos) << error;

    LinuxHardwareWatchdog board(node);
    EXPECT_FALSE(board.Open(30, &error));
    EXPECT_FALSE(board.IsOpen());

    NetworkdSettings::Options options;
    options.folder = temp.File("network");
    options.reloadCommand = "touch " + marker;
    EXPECT_FALSE(NetworkdSettings(options).Apply(NetworkConfig{}, &error));
    EXPECT_NE(error.find("is not an absolute path"), std::string::npos) << error;

    EXPECT_EQ(ScratchRootPath("/etc/localtime", &error), "");
    EXPECT_NE(error.find("is not an absolute path"), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(FileText(node), "");  // never opened, so never armed
}

// A doubles' variable that names no private scratch folder keeps the
// machine away too: the root folder (by any spelling, where the scratch
// root's /etc would be the machine's own), a folder others may enter, one
// of another user, a file. A missing folder is made, private.
TEST(ServiceDoublesTest, OnlyAPrivateScratchFolderIsTheDoubles) {
  TempFolder temp("lv-doubles");
  const std::string shared = temp.File("shared");
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::string file = temp.File("file");
  std::ofstream(file).close();
  const std::string marker = temp.File("ran");
  struct Case {
    std::string folder;
    const char* why;
  } cases[] = {
      {"/", "it is the root folder"},       {"//", "it is the root folder"},
      {"/tmp/..", "it is the root folder"}, {shared, "other users may enter it"},
      {file, "it is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ServiceVariable variable(kServiceDoublesVariable, c.folder);
    EXPECT_EQ(ServiceDoublesFolder(), "");
    std::string error;
    EXPECT_EQ(ScratchRootPath("/etc/localtime", &error), "");
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(RecordServiceCall(kClockRecord, "x", &error));
    EXPECT_FALSE(LinuxRebootService("touch " + marker).Reboot(&error));
    EXPECT_NE(error.find("is no private scratch folder"), std::string::npos) << error;
    const std::string notice = ServiceDoublesNotice();
    EXPECT_NE(notice.find("refuse to act"), std::string::npos) << notice;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A folder of another user, where the test may make one.
  if (::geteuid() == 0) {
    const std::string others = temp.File("others");
    std::filesystem::create_directory(others);
    std::filesystem::permissions(others, std::filesystem::perms::owner_all);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    ServiceVariable variable(kServiceDoublesVariable, others);
    std::string error;
    EXPECT_EQ(ScratchRootPath("/etc/localtime", &error), "");
    EXPECT_NE(error.find("it belongs to another user"), std::string::npos) << error;
  }

  // A missing one is made for the doubles, private; the programs say where
  // they record.
  const std::string fresh = temp.File("fresh/doubles");
  ServiceVariable variable(kServiceDoublesVariable, fresh);
  EXPECT_EQ(ServiceDoublesFolder(), fresh);
  struct stat status;
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(ServiceDoublesNotice(),
            "The service doubles are on (LUMIVANE_SERVICE_DOUBLES): the clock, the time zone, reboots, the "
            "network, the hardware watchdog, the service manager and the touch calibration are recorded in " +
                fresh + ", not carried out");
}

// A test that turns the doubles off to try another service's real code
// still cannot set the clock or reboot: the test kit bars both for the
// whole program, and they fail saying why instead.
TEST(ServiceDoublesTest, ClockAndRebootStayBarredWithTheDoublesOff) {
  ASSERT_NE(std::getenv(kMachineChangesBarredVariable), nullptr);
  test_support::ServiceDoublesOff real;
  const double before = test_support::WallClockOffset();
  std::string error;
  EXPECT_FALSE(LinuxRebootService("").Reboot(&error));
  EXPECT_NE(error.find("no service doubles folder"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(LinuxClockService().SetLocalTime({2001, 2, 3, 4, 5, 6, 7}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_NEAR(test_support::WallClockOffset(), before, 1.0);
}

// Neither can a test lift the bar by clearing its variable: once the
// program has seen it, it holds to the end, and a clock service made
// before the variable went is barred as one made after.
TEST(ServiceDoublesTest, ClearingTheBarsVariableLiftsNoBar) {
  ASSERT_TRUE(ClockAndRebootDoublesOn());
  LinuxClockService madeBefore;
  const double before = test_support::WallClockOffset();
  {
    test_support::ServiceDoublesOff real;
    test_support::ScopedVariable cleared(kMachineChangesBarredVariable, std::nullopt);
    ASSERT_EQ(std::getenv(kMachineChangesBarredVariable), nullptr);
    // Nothing below runs unless the bar holds: it guards the machine.
    ASSERT_TRUE(ClockAndRebootDoublesOn());
    std::string error;
    EXPECT_FALSE(LinuxRebootService("").Reboot(&error));
    EXPECT_NE(error.find("no service doubles folder"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(madeBefore.SetLocalTime({2001, 2, 3, 4, 5, 6, 7}, &error));
    EXPECT_FALSE(LinuxClockService().SetLocalTime({2001, 2, 3, 4, 5, 6, 7}, &error));
  }
  EXPECT_NEAR(test_support::WallClockOffset(), before, 1.0);
}

}  // namespace
}  // namespace platform::device
