// Calls on the system bus are bounded as a whole: against a bus that takes
// the connection and never answers, a call ends with the call limit, not
// with sd-bus's own 90 s handshake, and the wait hook is told of it. And
// the test's stand-in for the system bus is only ever one inside the
// service doubles' private folder.
#include "platform/device/system_bus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/silent_bus.h"
#include "platform/device/timedate_bus.h"
#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace platform::device {
namespace {

using test_support::ScopedVariable;

TEST(SystemBusTest, ABusThatNeverAnswersEndsTheCallWithinItsLimit) {
  test_support::TempFolder temp("lv-system-bus");
  SilentBus bus(temp.File("bus"));
  ASSERT_TRUE(bus.Listening());
  ScopedVariable limit("LUMIVANE_BUS_CALL_LIMIT_MS", "300");
  EXPECT_EQ(SystemBusCallLimitUsec(), 300000u);
  std::mutex mutex;
  std::vector<bool> told;
  SetSystemBusWaitHook([&](bool waiting) {
    std::lock_guard<std::mutex> lock(mutex);
    told.push_back(waiting);
  });
  std::atomic<bool> ended{false};
  int result = 0;
  std::string reason;
  std::thread call([&] {
    result = AskTimedatedToSetZone("Europe/Berlin", bus.Address(), &reason);
    ended = true;
  });
  // Far below sd-bus's own 90 s, far above the limit.
  const bool inTime = test_support::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(30));
  call.join();
  SetSystemBusWaitHook(nullptr);
  EXPECT_TRUE(inTime);
  EXPECT_EQ(bus.Connections(), 1);
  EXPECT_EQ(result, ETIMEDOUT);
  EXPECT_EQ(reason, "systemd-timedated did not answer within 300 ms");
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST(SystemBusTest, TheLimitIsShortenedNeverLengthened) {
  const struct {
    const char* value;
    std::uint64_t usec;
  } cases[] = {
      {"250", 250000},    {"9999", 9999000}, {"10000", 10000000}, {"60000", 10000000}, {"0", 10000000},
      {"soon", 10000000}, {"12x", 10000000}, {"", 10000000},      {"-5", 10000000},
  };
  for (const auto& c : cases) {
    ScopedVariable limit("LUMIVANE_BUS_CALL_LIMIT_MS", c.value);
    EXPECT_EQ(SystemBusCallLimitUsec(), c.usec) << c.value;
  }
}

TEST(SystemBusTest, TheTestsStandInIsOnlyABusInsideTheDoublesFolder) {
  test_support::TempFolder temp("lv-system-bus");
  test_support::ServiceDoublesIn doubles(temp.path() + "/doubles");
  std::filesystem::create_directories(doubles.folder() + "/inner");
  std::filesystem::create_directories(temp.path() + "/outside");
  std::filesystem::create_directory_symlink(temp.path() + "/outside", doubles.folder() + "/link");
  const struct {
    std::string address;
    bool taken;
  } cases[] = {
      {"unix:path=" + doubles.folder() + "/bus", true},
      {"unix:path=" + doubles.folder() + "/inner/bus", true},
      {"unix:path=" + doubles.folder() + "/link/bus", false},  // a link out of it
      {"unix:path=" + doubles.folder() + "/../outside/bus", false},
      {"unix:path=" + temp.path() + "/outside/bus", false},
      {"unix:path=/run/dbus/system_bus_socket", false},  // the machine's
      {"unix:path=" + doubles.folder() + "/bus,guid=0", false},
      {"unix:path=" + doubles.folder() + "/bus;unix:path=/run/dbus/system_bus_socket", false},
      {"tcp:host=127.0.0.1,port=1", false},
      {"unix:abstract=bus", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", c.address);
    EXPECT_EQ(TestSystemBusAddress(), c.taken ? c.address : std::string()) << c.address;
  }
  // Without the doubles, none at all.
  ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + doubles.folder() + "/bus");
  ScopedVariable off(kServiceDoublesVariable, std::nullopt);
  EXPECT_EQ(TestSystemBusAddress(), "");
}

}  // namespace
}  // namespace platform::device
