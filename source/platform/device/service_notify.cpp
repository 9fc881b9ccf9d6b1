#include "platform/device/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

namespace {

// The state to the manager, or with the service doubles on to the record.
bool NotifyManager(const char* state) {
  if (ServiceDoublesOn()) return RecordServiceCall(kServiceManagerRecord, state);
  return ::sd_notify(0, state) >= 0;
}

}  // namespace

bool SystemdServiceNotify::Ready() { return NotifyManager("READY=1"); }

bool SystemdServiceNotify::Alive() { return NotifyManager("WATCHDOG=1"); }

std::optional<DWORD> SystemdServiceNotify::AliveIntervalMs() const {
  std::uint64_t usec = 0;
  if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  const std::uint64_t half = usec / 2000;
  return static_cast<DWORD>(half == 0 ? 1 : (half > 0x7FFFFFFF ? 0x7FFFFFFF : half));
}

}  // namespace platform::device
