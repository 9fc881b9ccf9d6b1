#include "platform/device/timedate_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

namespace {

// How long a call waits for timedated (which asks polkit first).
constexpr std::uint64_t kTimedatedWaitUsec = 10 * 1000 * 1000;

int TimedateFail(std::string* reason, const std::string& text, int error) {
  if (reason) *reason = text;
  return error;
}

// Connects to `bus`, or to the system bus when it is empty.
int ConnectTimedateBus(const std::string& bus, sd_bus** out, std::string* reason) {
  sd_bus* connection = nullptr;
  int result = 0;
  if (bus.empty()) {
    result = ::sd_bus_open_system(&connection);
  } else if ((result = ::sd_bus_new(&connection)) >= 0 &&
             (result = ::sd_bus_set_address(connection, bus.c_str())) >= 0 &&
             (result = ::sd_bus_set_bus_client(connection, 1)) >= 0) {
    result = ::sd_bus_start(connection);
  }
  if (result < 0) {
    ::sd_bus_unref(connection);
    return TimedateFail(reason, std::string("cannot reach systemd-timedated: ") + std::strerror(-result),
                        -result);
  }
  ::sd_bus_set_method_call_timeout(connection, kTimedatedWaitUsec);
  *out = connection;
  return 0;
}

// Calls timedated's `method` with the arguments `append` adds.
template <typename Append>
int CallTimedated(const char* method, const std::string& bus, const std::string& what, std::string* reason,
                  Append append) {
  if (bus.empty() && ClockAndRebootDoublesOn()) {
    return TimedateFail(reason, "the machine's " + what + " is not changed here (machine changes are barred)",
                        EPERM);
  }
  sd_bus* connection = nullptr;
  if (const int error = ConnectTimedateBus(bus, &connection, reason)) return error;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  int result =
      ::sd_bus_message_new_method_call(connection, &call, "org.freedesktop.timedate1",
                                       "/org/freedesktop/timedate1", "org.freedesktop.timedate1", method);
  if (result >= 0) result = append(call);
  if (result >= 0) result = ::sd_bus_call(connection, call, kTimedatedWaitUsec, &failure, &reply);
  int error = 0;
  if (result < 0) {
    error = ::sd_bus_error_get_errno(&failure);
    if (error == 0) error = -result;
    if (reason) {
      *reason = "systemd-timedated did not set the " + what + ": " +
                (failure.message ? failure.message : std::strerror(-result));
    }
  }
  ::sd_bus_error_free(&failure);
  ::sd_bus_message_unref(reply);
  ::sd_bus_message_unref(call);
  ::sd_bus_flush_close_unref(connection);
  return error;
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
