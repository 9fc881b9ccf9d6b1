// The millisecond tick. GetTickCount reads the process-wide current clock,
// which is the system's monotonic clock unless a test has put its own in
// place. The tick is 32 bits and wraps after 2^32 ms (about 49.7 days), so
// callers compare ticks by unsigned difference, never by `<`.
#pragma once

#include <atomic>

#include "platform/base/types.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DWORD TickCount() const = 0;
};

// CLOCK_MONOTONIC in milliseconds, taken modulo 2^32.
const Clock& SystemClock();

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(DWORD start = 0) : now_(start) {}
  DWORD TickCount() const override { return now_.load(std::memory_order_acquire); }
  void Set(DWORD tick) { now_.store(tick, std::memory_order_release); }
  void Advance(DWORD ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }  // wraps like the real tick

 private:
  std::atomic<DWORD> now_;
};

const Clock& CurrentClock();
// Puts `clock` in place (null: the system clock) and returns the previous
// one. The caller keeps its clock alive while it is current and until no
// thread can still be reading it.
const Clock* SetCurrentClock(const Clock* clock);

DWORD GetTickCount();

// Puts a clock in place for a scope (a test) and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock) : previous_(SetCurrentClock(&clock)) {}
  ~ScopedClock() { SetCurrentClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace platform
