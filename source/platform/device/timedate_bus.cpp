#include "platform/device/timedate_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "platform/device/doubles/service_doubles.h"
#include "platform/device/system_bus.h"

namespace platform::device {

namespace {

int TimedateFail(std::string* reason, const std::string& text, int error) {
  if (reason) *reason = text;
  return error;
}

// Calls timedated's `method` with the arguments `append` adds, on `bus`,
// or on the system bus when it is empty: never the machine's own where
// machine changes are barred, but the test's stand-in for it when there is
// one (TestSystemBusAddress, system_bus.h).
int CallTimedated(const char* method, const std::string& bus, const std::string& what, std::string* reason,
                  const std::function<int(sd_bus_message*)>& append) {
  std::string address = bus;
  if (address.empty() && ClockAndRebootDoublesOn()) {
    address = TestSystemBusAddress();
    if (address.empty()) {
      return TimedateFail(
          reason, "the machine's " + what + " is not changed here (machine changes are barred)", EPERM);
    }
  }
  const SystemBusCall call{"org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                           "org.freedesktop.timedate1", method,
                           "systemd-timedated",         "systemd-timedated did not set the " + what};
  return CallOnSystemBus(call, address, append, reason);
}

}  // namespace

int AskTimedatedToSetTime(const timespec& moment, const std::string& bus, std::string* reason) {
  if (moment.tv_sec < 0) return TimedateFail(reason, "the time lies before 1970", EINVAL);
  const std::int64_t usec =
      static_cast<std::int64_t>(moment.tv_sec) * 1000000 + static_cast<std::int64_t>(moment.tv_nsec / 1000);
  // The moment in microseconds since 1970 in UTC, not relative, no
  // question asked of a user.
  return CallTimedated("SetTime", bus, "clock", reason, [&](sd_bus_message* call) {
    return ::sd_bus_message_append(call, "xbb", usec, 0, 0);
  });
}

int AskTimedatedToSetZone(const std::string& zoneId, const std::string& bus, std::string* reason) {
  return CallTimedated("SetTimezone", bus, "time zone", reason, [&](sd_bus_message* call) {
    return ::sd_bus_message_append(call, "sb", zoneId.c_str(), 0);
  });
}

}  // namespace platform::device
