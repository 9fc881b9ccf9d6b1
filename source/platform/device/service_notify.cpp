#include "platform/device/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform::device {

bool SystemdServiceNotify::Ready() { return ::sd_notify(0, "READY=1") >= 0; }

bool SystemdServiceNotify::Alive() { return ::sd_notify(0, "WATCHDOG=1") >= 0; }

std::optional<DWORD> SystemdServiceNotify::AliveIntervalMs() const {
  std::uint64_t usec = 0;
  if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  const std::uint64_t half = usec / 2000;
  return static_cast<DWORD>(half == 0 ? 1 : (half > 0x7FFFFFFF ? 0x7FFFFFFF : half));
}

}  // namespace platform::device
