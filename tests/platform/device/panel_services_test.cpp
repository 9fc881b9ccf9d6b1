// The hardware watchdog, the service manager's notifications and the
// reboot, on harmless stand-ins: a plain file where the watchdog device
// would be, a notification socket of the test's own, and a reboot command
// that writes a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/device/hardware_watchdog.h"
#include "platform/device/reboot.h"
#include "platform/device/service_notify.h"
#include "support/scoped_env.h"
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

}  // namespace
}  // namespace platform::device
