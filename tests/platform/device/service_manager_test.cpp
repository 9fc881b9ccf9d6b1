// Starting and stopping units: with the service doubles on, recorded and
// nothing sent; with them off, against a stand-in of systemd's manager on
// a bus socket of this test's own (never the machine's bus), the calls
// systemd's manager takes, and its refusal reported.
#include "platform/device/service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace platform::device {
namespace {

using test_support::ScopedVariable;
using test_support::TempFolder;

// A listening Unix socket at `path`; -1 when it cannot be made.
int Listen(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServiceUnitNameTest, OnlyServiceUnitNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"watchdog.service", true},
      {"kestro.service", true},
      {"getty@tty1.service", true},
      {"a-b_c:d\\x2d.service", true},
      {".service", false},                     // no name before the ending
      {"watchdog", false},                     // no ending
      {"watchdog.socket", false},              // another kind of unit
      {"watchdog.service ", false},            // a blank
      {"../watchdog.service", false},          // a path
      {"watch dog.service", false},            // a blank inside
      {"watchdog.service\nx.service", false},  // a line end
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsServiceUnitName(c.name), c.valid) << c.name;
  EXPECT_TRUE(IsServiceUnitName(std::string(247, 'a') + ".service"));
  EXPECT_FALSE(IsServiceUnitName(std::string(248, 'a') + ".service"));  // 256 characters
  EXPECT_FALSE(IsServiceUnitName(std::string("a\0b.service", 11)));
}

TEST(ServiceManagerDoublesTest, StartAndStopAreRecordedAndReachNoBus) {
  TempFolder temp("lv-units");
  test_support::ServiceDoublesIn doubles(temp.File("records"));
  // A bus of the test's own, which nothing may connect to.
  const int bus = Listen(temp.File("bus"));
  ASSERT_GE(bus, 0) << std::strerror(errno);
  ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + temp.File("bus"));

  SystemdServiceManager manager;
  std::string error;
  EXPECT_EQ(manager.StartUnit("watchdog.service", &error), 0) << error;
  EXPECT_EQ(manager.StopUnit("watchdog.service", &error), 0) << error;
  EXPECT_EQ(manager.StopUnit("watchdog.service; reboot", &error), EINVAL);
  EXPECT_NE(error.find("no service unit"), std::string::npos) << error;

  EXPECT_EQ(doubles.Record(kServiceManagerRecord),
            (std::vector<std::string>{"start watchdog.service", "stop watchdog.service"}));
  EXPECT_LT(::accept4(bus, nullptr, nullptr, SOCK_CLOEXEC), 0);
  EXPECT_EQ(errno, EAGAIN);
  ::close(bus);
}

// A stand-in for systemd's manager on a bus socket of its own: it answers
// the connection's greeting as a bus does, takes StartUnit and StopUnit,
// writes down what each asked for, and answers with a job, or refuses as
// the manager does when the caller lacks the right.
class FakeManager {
 public:
  explicit FakeManager(const std::string& path) : listener_(Listen(path)) {
    if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  bool Listening() const { return listener_ >= 0; }
  void Refuse() { refuse_ = true; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  static int Hello(sd_bus_message* message, void*, sd_bus_error*) {
    return ::sd_bus_reply_method_return(message, "s", ":1.42");
  }

  static int Unit(sd_bus_message* message, void* self, sd_bus_error* error) {
    auto* fake = static_cast<FakeManager*>(self);
    const char* unit = nullptr;
    const char* mode = nullptr;
    const int read = ::sd_bus_message_read(message, "ss", &unit, &mode);
    if (read < 0) return read;
    {
      std::lock_guard<std::mutex> hold(fake->lock_);
      fake->calls_.push_back(std::string(::sd_bus_message_get_member(message)) + " " + unit + " " + mode);
    }
    if (fake->refuse_) return ::sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
    return ::sd_bus_reply_method_return(message, "o", "/org/freedesktop/systemd1/job/7");
  }

  // One connection at a time, until the test ends.
  void Serve() {
    static const sd_bus_vtable kBus[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Hello", "", "s", Hello, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("StartUnit", "ss", "o", Unit, 0),
        SD_BUS_METHOD("StopUnit", "ss", "o", Unit, 0),
        SD_BUS_VTABLE_END,
    };
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;
      sd_bus* bus = nullptr;
      sd_id128_t id;
      if (::sd_bus_new(&bus) < 0 || ::sd_id128_randomize(&id) < 0 ||
          ::sd_bus_set_fd(bus, connection, connection) < 0 || ::sd_bus_set_server(bus, 1, id) < 0 ||
          ::sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/DBus", "org.freedesktop.DBus", kBus,
                                     this) < 0 ||
          ::sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", kManager, this) < 0 ||
          ::sd_bus_start(bus) < 0) {
        if (bus)
          ::sd_bus_close_unref(bus);
        else
          ::close(connection);
        continue;
      }
      // Until the caller hangs up.
      while (!stop_) {
        const int result = ::sd_bus_process(bus, nullptr);
        if (result < 0) break;
        if (result == 0) ::sd_bus_wait(bus, 20 * 1000);
      }
      ::sd_bus_flush_close_unref(bus);
    }
  }

  int listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

TEST(SystemdServiceManagerTest, AsksTheManagerAndReportsItsRefusal) {
  test_support::ServiceDoublesOff real;
  TempFolder temp("lv-units");
  FakeManager fake(temp.File("bus"));
  ASSERT_TRUE(fake.Listening()) << std::strerror(errno);
  ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + temp.File("bus"));

  SystemdServiceManager manager;
  std::string error;
  EXPECT_EQ(manager.StopUnit("watchdog.service", &error), 0) << error;
  EXPECT_EQ(manager.StartUnit("watchdog.service", &error), 0) << error;
  // A name that is no unit's is never sent.
  EXPECT_EQ(manager.StartUnit("--all", &error), EINVAL);
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"StopUnit watchdog.service replace",
                                                    "StartUnit watchdog.service replace"}));

  fake.Refuse();
  error.clear();
  EXPECT_EQ(manager.StartUnit("watchdog.service", &error), EACCES);
  EXPECT_NE(error.find("start watchdog.service"), std::string::npos) << error;
  EXPECT_NE(error.find("Access denied"), std::string::npos) << error;

  // No manager at all.
  ScopedVariable nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + temp.File("none"));
  error.clear();
  EXPECT_NE(manager.StopUnit("watchdog.service", &error), 0);
  EXPECT_NE(error.find("cannot reach the service manager"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform::device
