// Test doubles of the panel services that must never act for real in a
// test: the board's hardware watchdog, the service manager's watchdog and
// the reboot. Each records what it was asked to do.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/device/hardware_watchdog.h"
#include "platform/device/reboot.h"
#include "platform/device/service_notify.h"

namespace platform::device {

class FakeHardwareWatchdog final : public HardwareWatchdog {
 public:
  bool refuseOpen = false;  // set before use
  std::atomic<int> opens{0};
  std::atomic<int> keepAlives{0};
  std::atomic<int> magicCloses{0};
  std::atomic<int> timeout{0};

  bool Open(int timeoutSeconds, std::string* error) override {
    if (refuseOpen) {
      if (error) *error = "no hardware watchdog";
      return false;
    }
    ++opens;
    timeout = timeoutSeconds;
    return true;
  }
  bool IsOpen() const override { return timeout > 0; }
  int TimeoutSeconds() const override { return timeout; }
  bool KeepAlive() override {
    if (!IsOpen()) return false;
    ++keepAlives;
    return true;
  }
  void Close() override {
    if (!IsOpen()) return;
    ++magicCloses;
    timeout = 0;
  }
};

class FakeServiceNotify final : public ServiceNotify {
 public:
  std::optional<DWORD> interval;
  std::atomic<int> readies{0};
  std::atomic<int> alives{0};

  bool Ready() override {
    ++readies;
    return true;
  }
  bool Alive() override {
    ++alives;
    return true;
  }
  std::optional<DWORD> AliveIntervalMs() const override { return interval; }
};

class FakeRebootService final : public RebootService {
 public:
  bool succeed = true;
  std::atomic<int> reboots{0};

  bool Reboot(std::string* error) override {
    ++reboots;
    if (!succeed && error) *error = "the reboot was refused";
    return succeed;
  }
};

}  // namespace platform::device
