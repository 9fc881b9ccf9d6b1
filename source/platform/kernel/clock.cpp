/*
 * Supplies the process tick from CLOCK_MONOTONIC and keeps an atomic pointer to the clock that
 * GetTickCount reads.
 */
#include "platform/kernel/clock.h"

#include <time.h>

namespace platform {

namespace {

class MonotonicClock final : public Clock {
 public:
  DWORD TickCount() const override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250,000,000 ns give 5250 ms.
    const auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000u +
                    static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);  // the wrap of a 32-bit tick
  }
};

const MonotonicClock g_monotonic{};
std::atomic<const Clock*> g_current{&g_monotonic};

}  // namespace

const Clock& SystemClock() { return g_monotonic; }

const Clock& CurrentClock() { return *g_current.load(std::memory_order_acquire); }

const Clock* SetCurrentClock(const Clock* clock) {
  // Null puts the monotonic clock back, so the current pointer is never null.
  return g_current.exchange(clock ? clock : &g_monotonic, std::memory_order_acq_rel);
}

DWORD GetTickCount() { return CurrentClock().TickCount(); }

}  // namespace platform
