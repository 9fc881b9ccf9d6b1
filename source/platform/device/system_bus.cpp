/*
 * Makes one method call on the system bus, with the connection, the handshake and the answer all
 * bounded by one deadline fixed when the call begins. A process-wide wait hook, guarded by a
 * mutex, is copied at the start of each call and told when that call begins and ends. The limit
 * comes from an environment variable that can only shorten it. A test bus address is accepted only
 * when its socket's folder, with links resolved, lies inside the doubles' folder.
 */
#include "platform/device/system_bus.h"

#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

namespace {

// The ceiling of the call limit, in microseconds (10 s).
constexpr std::uint64_t kLongestCallUsec = 10 * 1000 * 1000;

std::mutex g_hookMutex;
SystemBusWaitHook g_hook;  // guarded by g_hookMutex

// Monotonic, so a clock set by the panel during a call does not move its deadline.
std::uint64_t NowUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Tells the hook that a call waits, for as long as it lives.
class WaitNotice {
 public:
  // The hook is copied under the lock, so the hook told true is the one told false, even if it is
  // replaced meanwhile.
  WaitNotice() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook_ = g_hook;
    if (hook_) hook_(true);
  }
  ~WaitNotice() {
    if (hook_) hook_(false);
  }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  SystemBusWaitHook hook_;
};

// 10000000 gives "10 s"; 2500000 gives "2500 ms".
std::string LimitText(std::uint64_t usec) {
  if (usec % 1000000 == 0) return std::to_string(usec / 1000000) + " s";
  return std::to_string(usec / 1000) + " ms";
}

int BusFail(std::string* reason, const std::string& text, int error) {
  if (reason) *reason = text;
  return error;
}

// The canonical form of an existing folder; empty when it cannot be told.
std::string CanonicalFolder(const std::string& path) {
  // realpath resolves links and "..", so a path that only looks inside a folder is not taken as
  // inside it.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

}  // namespace

std::uint64_t SystemBusCallLimitUsec() {
  const char* text = std::getenv("LUMIVANE_BUS_CALL_LIMIT_MS");
  if (!text || !*text) return kLongestCallUsec;
  char* end = nullptr;
  errno = 0;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  // "2000" gives 2000000 µs; "10000", "0", "abc" or "5x" keep 10 s.
  if (errno != 0 || *end != '\0' || ms == 0 || ms * 1000 >= kLongestCallUsec) return kLongestCallUsec;
  return ms * 1000;
}

void SetSystemBusWaitHook(SystemBusWaitHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

std::string TestSystemBusAddress() {
  if (!ServiceDoublesOn()) return {};
  const std::string doubles = ServiceDoublesFolder();
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  static const std::string kPrefix = "unix:path=";
  if (doubles.empty() || !address) return {};
  const std::string text = address;
  if (text.rfind(kPrefix, 0) != 0) return {};
  const std::string socket = text.substr(kPrefix.size());
  // One address of one key, an absolute path without escapes.
  if (socket.empty() || socket[0] != '/' || socket.find_first_of(",;%") != std::string::npos) return {};
  const size_t slash = socket.rfind('/');
  // "unix:path=/tmp/d/bus" gives the folder "/tmp/d"; "/bus" gives "/".
  const std::string folder = CanonicalFolder(slash == 0 ? "/" : socket.substr(0, slash));
  const std::string root = CanonicalFolder(doubles);
  // The "/" suffix keeps "/tmp/dx" from passing as inside the root "/tmp/d".
  if (folder.empty() || root.empty() || (folder != root && folder.rfind(root + "/", 0) != 0)) return {};
  return text;
}

int CallOnSystemBus(const SystemBusCall& call, const std::string& address,
                    const std::function<int(sd_bus_message*)>& append, std::string* reason) {
  const std::uint64_t limit = SystemBusCallLimitUsec();
  // Every later wait uses only what is left of this one deadline.
  const std::uint64_t deadline = NowUsec() + limit;
  const std::string late = call.service + " did not answer within " + LimitText(limit);
  // Lives until the function returns, so the hook hears false on every return path.
  WaitNotice notice;

  // 1. The connection: made, its handshake started; nothing waits yet.
  sd_bus* bus = nullptr;
  int result = 0;
  const auto unreachable = [&](int failed) {
    ::sd_bus_close_unref(bus);
    // sd-bus returns negative errno values; they are negated to the errno convention.
    return BusFail(reason, "cannot reach " + call.service + ": " + std::strerror(-failed), -failed);
  };
  if (address.empty()) {
    result = ::sd_bus_open_system(&bus);
  } else if ((result = ::sd_bus_new(&bus)) >= 0 &&
             (result = ::sd_bus_set_address(bus, address.c_str())) >= 0 &&
             (result = ::sd_bus_set_bus_client(bus, 1)) >= 0) {
    result = ::sd_bus_start(bus);
  }
  if (result < 0) return unreachable(result);
  // 2. The handshake, within the limit (sd-bus would wait for it 90 s).
  for (;;) {
    result = ::sd_bus_is_ready(bus);
    if (result > 0) break;
    // Zero from sd_bus_is_ready means not yet ready: process pending work. A positive result means
    // work was done, so it loops without waiting.
    if (result == 0) result = ::sd_bus_process(bus, nullptr);
    if (result < 0) return unreachable(result);
    if (result > 0) continue;
    const std::uint64_t now = NowUsec();
    if (now >= deadline) {
      ::sd_bus_close_unref(bus);
      return BusFail(reason, late, ETIMEDOUT);
    }
    // The wait is bounded by the time left; an interrupted wait loops again.
    result = ::sd_bus_wait(bus, deadline - now);
    if (result < 0 && result != -EINTR) return unreachable(result);
  }
  // 3. The call, with what is left of the limit.
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  result = ::sd_bus_message_new_method_call(bus, &message, call.destination, call.path, call.interface,
                                            call.member);
  if (result >= 0 && append) result = append(message);
  const std::uint64_t now = NowUsec();
  if (result >= 0) {
    // Zero would be sd-bus's default time-out, not none.
    result = now >= deadline ? -ETIMEDOUT : ::sd_bus_call(bus, message, deadline - now, &failure, &reply);
  }
  int error = 0;
  if (result < 0) {
    // The service's own error (a refusal gives EACCES) is preferred; else the local failure is
    // used.
    error = ::sd_bus_error_get_errno(&failure);
    if (error == 0) error = -result;
    if (reason) {
      *reason = error == ETIMEDOUT && !failure.message
                    ? late
                    : call.refused + ": " + (failure.message ? failure.message : std::strerror(-result));
    }
  }
  ::sd_bus_error_free(&failure);
  ::sd_bus_message_unref(reply);
  ::sd_bus_message_unref(message);
  // Closed without a flush: a flush waits for a bus that does not read.
  ::sd_bus_close_unref(bus);
  return error;
}

}  // namespace platform::device
