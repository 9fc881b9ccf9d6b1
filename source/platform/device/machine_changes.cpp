#include "platform/device/machine_changes.h"

#include <linux/reboot.h>
#include <sys/reboot.h>

#include <cerrno>
#include <string>

#include "platform/device/clock_service.h"
#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

int SetMachineClock(clockid_t clock, const timespec* moment) {
  if (ClockAndRebootDoublesOn()) {
    errno = EPERM;
    return -1;
  }
  if (::clock_settime(clock, moment) == 0) return 0;
  // A program that may not set the clock itself (a panel program or the
  // link host, each a user of its own) starts the clock's unit, which has
  // timedated set it (polkit lets its user start that unit).
  if (errno != EPERM || clock != CLOCK_REALTIME) return -1;
  if (SetClockThroughUnit(*moment, nullptr) == 0) return 0;
  errno = EPERM;
  return -1;
}

void RestartMachine() {
  if (ClockAndRebootDoublesOn()) {
    errno = EPERM;
    return;
  }
  ::reboot(LINUX_REBOOT_CMD_RESTART);
}

}  // namespace platform::device
