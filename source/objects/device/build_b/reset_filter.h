// Build B's network reset actions, as a filter on the network port's
// incoming list (after the library's BlockLongExceptMe), so the frames it
// handles never reach the library's own reset window:
//
//   5C <box> 01 3E 01   arm the reset window of this panel (30 s; arming
//                       again starts it anew)              consumed
//   5C <box> 01 3E 00   disarm it                          consumed
//   5C <box> 02 21 00 00, armed
//                       the close request: the window's timer stops and
//                       "Lumivane_KillApp" goes to the panel application
//                       (it ends, and its watchdog starts it again as
//                       planned)                           consumed
//   5C .. 02 00 00 00   the network reset: the window's timer stops and,
//                       when armed, the registry is flushed and the panel
//                       reboots; the frame goes on, so the library still
//                       raises "Reset"
//
// (<box> is byte 2, this panel's box number.) The window running out
// disarms it. A frame too short to hold the bytes a test reads never
// matches.
//
// Threads: the port's dispatch thread runs the filter, the timer's thread
// the expiry; the armed flag is atomic and the timer has its own lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "objects/device/build_b/build_b.h"
#include "objects/link/filters.h"

namespace build_b {

inline constexpr char16_t kKillAppMessage[] = u"Lumivane_KillApp";

class ResetFilter final : public FilterBase {
 public:
  explicit ResetFilter(std::shared_ptr<const Services> services);
  ~ResetFilter() override;

  // 1 for the frames it consumes (above), else 0.
  LONG FilterPacket(const ref<PacketBase>& packet) override;

  bool Armed() const { return armed_.load(std::memory_order_acquire); }
  // The window ran out.
  void OnWindowExpired();

 private:
  void Arm();
  void StopWindow();
  // Flushes the registry's hives and asks for the reboot.
  void RebootPanel();

  const std::shared_ptr<const Services> services_;
  std::atomic<bool> armed_{false};
  std::mutex timerMutex_;                // guards timer_'s creation, start and stop
  std::unique_ptr<OneShotTimer> timer_;  // made on the first arm
};

}  // namespace build_b
