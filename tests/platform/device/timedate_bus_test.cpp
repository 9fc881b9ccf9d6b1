// Setting the clock and the time zone through systemd-timedated: against a
// stand-in of timedated on a bus socket of this test's own (never the
// machine's bus), the calls timedated takes and its refusal reported; and
// the machine's own bus never asked while machine changes are barred.
#include "platform/device/timedate_bus.h"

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

#include "support/temp_folder.h"

namespace platform::device {
namespace {

// A stand-in for timedated on a socket of its own: it answers the bus's
// greeting, takes SetTime and SetTimezone, writes down what each asked for,
// and answers, or refuses as timedated does when polkit says no.
class FakeTimedated {
 public:
  explicit FakeTimedated(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 4) == 0) {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~FakeTimedated() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FakeTimedated(const FakeTimedated&) = delete;
  FakeTimedated& operator=(const FakeTimedated&) = delete;

  bool Listening() const { return thread_.joinable(); }
  void Refuse() { refuse_ = true; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  static int Hello(sd_bus_message* message, void*, sd_bus_error*) {
    return ::sd_bus_reply_method_return(message, "s", ":1.42");
  }
  static int SetTime(sd_bus_message* message, void* self, sd_bus_error* error) {
    std::int64_t usec = 0;
    int relative = -1, interactive = -1;
    const int read = ::sd_bus_message_read(message, "xbb", &usec, &relative, &interactive);
    if (read < 0) return read;
    return static_cast<FakeTimedated*>(self)->Answer(message, error,
                                                     "SetTime " + std::to_string(usec) + " " +
                                                         std::to_string(relative) + " " +
                                                         std::to_string(interactive));
  }
  static int SetTimezone(sd_bus_message* message, void* self, sd_bus_error* error) {
    const char* zone = nullptr;
    int interactive = -1;
    const int read = ::sd_bus_message_read(message, "sb", &zone, &interactive);
    if (read < 0) return read;
    return static_cast<FakeTimedated*>(self)->Answer(
        message, error, std::string("SetTimezone ") + zone + " " + std::to_string(interactive));
  }
  int Answer(sd_bus_message* message, sd_bus_error* error, const std::string& call) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(call);
    }
    if (refuse_) return ::sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
    return ::sd_bus_reply_method_return(message, "");
  }

  // One connection at a time, until the test ends.
  void Serve() {
    static const sd_bus_vtable kBus[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Hello", "", "s", Hello, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable kTimedate[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetTime", "xbb", "", SetTime, 0),
        SD_BUS_METHOD("SetTimezone", "sb", "", SetTimezone, 0),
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
          ::sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                     kTimedate, this) < 0 ||
          ::sd_bus_start(bus) < 0) {
        if (bus)
          ::sd_bus_close_unref(bus);
        else
          ::close(connection);
        continue;
      }
      while (!stop_) {
        const int result = ::sd_bus_process(bus, nullptr);
        if (result < 0) break;
        if (result == 0) ::sd_bus_wait(bus, 20 * 1000);
      }
      ::sd_bus_flush_close_unref(bus);
    }
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

TEST(TimedateBusTest, AsksTimedatedForTheMomentAndTheZoneAndReportsItsRefusal) {
  test_support::TempFolder temp("lv-timedate");
  FakeTimedated fake(temp.File("bus"));
  ASSERT_TRUE(fake.Listening()) << std::strerror(errno);
  const std::string bus = "unix:path=" + temp.File("bus");

  std::string reason;
  EXPECT_EQ(AskTimedatedToSetTime({1451606398, 500000000}, bus, &reason), 0) << reason;
  EXPECT_EQ(AskTimedatedToSetZone("Australia/Hobart", bus, &reason), 0) << reason;
  // The moment in microseconds in UTC, not relative; no user is asked.
  EXPECT_EQ(fake.Calls(),
            (std::vector<std::string>{"SetTime 1451606398500000 0 0", "SetTimezone Australia/Hobart 0"}));

  fake.Refuse();
  EXPECT_EQ(AskTimedatedToSetTime({1451606398, 0}, bus, &reason), EACCES);
  EXPECT_NE(reason.find("did not set the clock: Permission denied"), std::string::npos) << reason;
  EXPECT_EQ(AskTimedatedToSetTime({-1, 0}, bus, &reason), EINVAL);  // before 1970: never asked
  EXPECT_EQ(fake.Calls().size(), 3u);

  // No timedated at all.
  EXPECT_NE(AskTimedatedToSetTime({1451606398, 0}, "unix:path=" + temp.File("none"), &reason), 0);
  EXPECT_NE(reason.find("cannot reach systemd-timedated"), std::string::npos) << reason;
}

TEST(TimedateBusTest, TheMachinesBusIsNeverAskedWhereMachineChangesAreBarred) {
  // Every test program bars them (and the bar holds once seen).
  std::string reason;
  EXPECT_EQ(AskTimedatedToSetTime({1451606398, 0}, "", &reason), EPERM);
  EXPECT_NE(reason.find("barred"), std::string::npos) << reason;
  EXPECT_EQ(AskTimedatedToSetZone("Europe/Berlin", "", &reason), EPERM);
}

}  // namespace
}  // namespace platform::device
