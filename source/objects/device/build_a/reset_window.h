// Build A's network reset window: the panel's own actions on the network's
// reset commands, run by a filter in the network port's incoming list
// (ahead of the decoders, so that the commands it takes never reach the
// desktop build's restart request).
//
// For a correct 8-byte 0x5C frame:
// - byte 3 = 1, byte 4 = 0x3E, for this panel (byte 2): byte 5 = 1 arms the
//   window (its one-shot timer of 30000 ms started, or started again),
//   byte 5 = 0 disarms it (timer stopped). Consumed. Any other byte 5 is
//   left alone.
// - byte 3 = 2, bytes 4 to 6 zero (the network reset, for every panel):
//   the window's timer is stopped and, when the window is armed, the panel
//   is reset: the registry's hives are flushed and the panel reboots. The
//   frame goes on to the decoders, which raise "Reset" to script.
// - byte 3 = 2, byte 4 = 0x21, bytes 5 and 6 zero, for this panel, while
//   armed (the close request): the timer is stopped and the registered
//   message "Lumivane_KillApp" goes to the panel application this library
//   runs in (no other program of the local message bus hears it); the
//   application ends, and its watchdog starts it again as a planned restart,
//   as in build B: a frame on the line never leaves the panel without its
//   application. Consumed.
// - The window runs out: it is disarmed; nothing else happens.
//
// Threads: the filter runs on the network port's dispatch thread, the
// expiry where the timer runs it (the schedule thread). The armed flag is
// an atomic; the timer's creation, start and stop are guarded by a lock
// that the expiry never takes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "objects/link/decoders.h"
#include "objects/link/filters.h"
#include "platform/device/reboot.h"

struct BuildAResetServices {
  // Asks for the reboot; not owned, outlives the window. Null: the reset is
  // logged and nothing reboots.
  platform::device::RebootService* reboot = nullptr;
  // Flushes the registry's hives before the reboot. Null: the panel's
  // order (platform::device::PrepareForReboot).
  std::function<void()> flushRegistry;
  // Posts a registered message (wParam 0, lParam 0) to the program this
  // library runs in, on the local message bus. Null:
  // platform::PostMessageToProcess with this process.
  std::function<void(std::u16string_view name)> broadcast;
  // The window's timer. Null: a timer of the current Global's scheduler.
  OneShotTimerFactory makeTimer;
  // Whether high x 256 + low is this panel's box number. Null: the current
  // Global's.
  std::function<bool(BYTE high, BYTE low)> isOwnAddress;
};

class BuildAResetWindow final : public FilterBase {
 public:
  explicit BuildAResetWindow(BuildAResetServices services);
  // Stops the timer (waiting for an expiry under way).
  ~BuildAResetWindow() override;

  // The whole decision and its action; 1 when the frame is consumed.
  LONG FilterPacket(const ref<PacketBase>& packet) override;

  bool Armed() const { return armed_.load(std::memory_order_acquire); }
  // The window ran out: disarmed. Runs where the timer runs its expiry.
  void OnExpired();

 private:
  void Arm();
  void StopTimer();
  void ResetDevice();

  BuildAResetServices services_;
  std::atomic<bool> armed_{false};
  std::mutex timerMutex_;                // guards the timer's creation, start and stop
  std::unique_ptr<OneShotTimer> timer_;  // made on the first arm
};
