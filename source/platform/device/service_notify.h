// Telling the service manager how the program does: that it is ready, and,
// when the manager watches it (its unit has a watchdog time-out, passed in
// WATCHDOG_USEC), that it still lives. Outside a service manager every call
// does nothing and succeeds. With the service doubles on
// (service_doubles.h) each call is recorded instead.
//
// Threads: any thread.
#pragma once

#include <optional>

#include "platform/base/types.h"

namespace platform::device {

class ServiceNotify {
 public:
  virtual ~ServiceNotify() = default;
  virtual bool Ready() = 0;
  virtual bool Alive() = 0;
  // How often Alive is to be called (half the manager's time-out), or none
  // when the manager does not watch this process.
  virtual std::optional<DWORD> AliveIntervalMs() const = 0;
};

// Through the manager's notification socket (NOTIFY_SOCKET).
class SystemdServiceNotify final : public ServiceNotify {
 public:
  bool Ready() override;
  bool Alive() override;
  std::optional<DWORD> AliveIntervalMs() const override;
};

}  // namespace platform::device
