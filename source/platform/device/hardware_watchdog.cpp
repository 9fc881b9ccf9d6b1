#include "platform/device/hardware_watchdog.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device/doubles/service_doubles.h"

namespace platform::device {

namespace {

bool WriteWatchdogByte(int fd, char byte) {
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

}  // namespace

LinuxHardwareWatchdog::LinuxHardwareWatchdog(std::string node) : node_(std::move(node)) {}

LinuxHardwareWatchdog::~LinuxHardwareWatchdog() {
  // Without the magic character the device stays armed: nobody feeds it
  // any more, so it reboots the board unless something else does first.
  if (fd_ == kRecordedOpen) {
    RecordServiceCall(kHardwareWatchdogRecord, "left armed " + node_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool LinuxHardwareWatchdog::Open(int timeoutSeconds, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (IsOpen()) return true;
  if (timeoutSeconds <= 0) {
    *error = "the hardware watchdog's time-out must be at least one second";
    return false;
  }
  if (ServiceDoublesOn()) {
    // A test: the device is never opened (opening arms it); the arming is
    // recorded and the double stands open until it is closed.
    if (!RecordServiceCall(kHardwareWatchdogRecord,
                           "open " + node_ + " timeout " + std::to_string(timeoutSeconds), error))
      return false;
    fd_ = kRecordedOpen;
    timeout_ = timeoutSeconds;
    return true;
  }
  int fd;
  do {
    fd = ::open(node_.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = "cannot open the hardware watchdog \"" + node_ + "\": " + std::strerror(errno);
    return false;
  }
  // Opening has armed it: from here on a failure disarms it before closing,
  // so a node that turns out not to be a watchdog never reboots the board.
  int timeout = timeoutSeconds;
  if (::ioctl(fd, WDIOC_SETTIMEOUT, &timeout) != 0) {
    *error = "cannot set the time-out of the hardware watchdog \"" + node_ + "\": " + std::strerror(errno);
    WriteWatchdogByte(fd, 'V');
    ::close(fd);
    return false;
  }
  fd_ = fd;
  timeout_ = timeout > 0 ? timeout : timeoutSeconds;
  KeepAlive();
  return true;
}

bool LinuxHardwareWatchdog::KeepAlive() {
  if (fd_ == kRecordedOpen) return true;
  if (fd_ < 0) return false;
  return ::ioctl(fd_, WDIOC_KEEPALIVE, 0) == 0;
}

void LinuxHardwareWatchdog::Close() {
  if (!IsOpen()) return;
  if (fd_ == kRecordedOpen) {
    RecordServiceCall(kHardwareWatchdogRecord, "magic close " + node_);
  } else {
    WriteWatchdogByte(fd_, 'V');
    ::close(fd_);
  }
  fd_ = -1;
  timeout_ = 0;
}

}  // namespace platform::device
