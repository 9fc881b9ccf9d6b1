// The board's hardware watchdog (the Linux watchdog device): once opened it
// reboots the board unless it is fed within its time-out, so a program that
// feeds it from its own loop reboots the board when that loop hangs.
// Closing it with the magic character disarms it first; only Close does
// that. A program that dies, or ends without Close (after asking for a
// reboot, say), leaves it armed, on purpose: should the board not come
// back by itself, the watchdog reboots it. With the service doubles on
// (service_doubles.h) the device is never opened: opening, the magic close
// and an end that leaves it armed are recorded.
//
//   platform::device::LinuxHardwareWatchdog board("/dev/watchdog");
//   if (board.Open(30, &error)) { ... board.KeepAlive(); ... board.Close(); }
//
// Threads: one thread at a time.
#pragma once

#include <string>

namespace platform::device {

inline constexpr char kDefaultWatchdogNode[] = "/dev/watchdog";

class HardwareWatchdog {
 public:
  virtual ~HardwareWatchdog() = default;
  // Opens the device and sets its time-out (seconds). False, with the
  // reason, when it cannot; the device is then left disarmed and closed.
  virtual bool Open(int timeoutSeconds, std::string* error) = 0;
  virtual bool IsOpen() const = 0;
  // The time-out the device took (it may round it); 0 while closed.
  virtual int TimeoutSeconds() const = 0;
  // Feeds it. False when it is not open or the device refused.
  virtual bool KeepAlive() = 0;
  // Disarms it with the magic close and closes it. Nothing while closed.
  virtual void Close() = 0;
};

class LinuxHardwareWatchdog final : public HardwareWatchdog {
 public:
  explicit LinuxHardwareWatchdog(std::string node = kDefaultWatchdogNode);
  ~LinuxHardwareWatchdog() override;  // lets go of the device without disarming it
  LinuxHardwareWatchdog(const LinuxHardwareWatchdog&) = delete;
  LinuxHardwareWatchdog& operator=(const LinuxHardwareWatchdog&) = delete;

  bool Open(int timeoutSeconds, std::string* error) override;
  bool IsOpen() const override { return fd_ >= 0 || fd_ == kRecordedOpen; }
  int TimeoutSeconds() const override { return IsOpen() ? timeout_ : 0; }
  bool KeepAlive() override;
  void Close() override;

 private:
  // fd_ while the service doubles' stand-in is open.
  static constexpr int kRecordedOpen = -2;

  std::string node_;
  int fd_ = -1;
  int timeout_ = 0;
};

}  // namespace platform::device
