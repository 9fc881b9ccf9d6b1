#include "platform/device/machine_changes.h"

#include <linux/reboot.h>
#include <sys/reboot.h>

#include <cerrno>

#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

int SetMachineClock(clockid_t clock, const timespec* moment) {
  if (ClockAndRebootDoublesOn()) {
    errno = EPERM;
    return -1;
  }
  return ::clock_settime(clock, moment);
}

void RestartMachine() {
  if (ClockAndRebootDoublesOn()) {
    errno = EPERM;
    return;
  }
  ::reboot(LINUX_REBOOT_CMD_RESTART);
}

}  // namespace platform::device
