/*
 * Tests CriticalSection recursion and exclusion, the return values and atomicity of the
 * Interlocked functions, and the replaceable tick clock with ScopedClock nesting. Threads run
 * fixed loops and are joined before totals are checked, so a lost update shows as a wrong count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/interlocked.h"

namespace platform {
namespace {

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());  // the holder may enter again
  // Reports whether another thread could enter, leaving at once so the section is not left held.
  auto tryFromOtherThread = [&] {
    bool entered = false;
    std::thread other([&] {
      entered = section.TryEnter();
      if (entered) section.Leave();
    });
    other.join();
    return entered;
  };
  EXPECT_FALSE(tryFromOtherThread());
  section.Leave();
  // Entered twice and left once, the section still excludes others.
  EXPECT_FALSE(tryFromOtherThread());  // still held once
  section.Leave();
  EXPECT_TRUE(tryFromOtherThread());
}

TEST(CriticalSectionTest, GuardsACounterAcrossThreads) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        section.Enter();
        // Entering twice per iteration checks that recursion does not weaken exclusion; 4 threads
        // × 10000 = 40000.
        section.Enter();
        ++counter;
        section.Leave();
        section.Leave();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(InterlockedTest, OperationsReturnWhatTheirCallersExpect) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(value, 9);
  // Arguments are destination, new value, comparand; the old value is returned whether or not the
  // swap happens.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);
  // Returns the old value 1; 1 + (-3) leaves -2.
  EXPECT_EQ(InterlockedExchangeAdd(&value, -3), 1);
  EXPECT_EQ(value, -2);
}

TEST(InterlockedTest, ConcurrentIncrementsAndDecrementsBalance) {
  volatile LONG value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2) {
          InterlockedIncrement(&value);
        } else {
          InterlockedExchangeAdd(&value, 2);
          InterlockedDecrement(&value);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Odd threads add 1 per iteration, even threads +2 then -1; four threads × 20000 × 1 = 80000.
  EXPECT_EQ(value, 80000);
}

TEST(ClockTest, TickCountFollowsTheCurrentClockAndWrapsAt32Bits) {
  ManualClock clock(0xFFFFFFF0u);
  {
    ScopedClock scoped(clock);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    const DWORD before = GetTickCount();
    clock.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    // Unsigned subtraction 0x10 - 0xFFFFFFF0 wraps to 0x20.
    EXPECT_EQ(GetTickCount() - before, 0x20u);  // elapsed time survives the wrap
    clock.Set(7);
    EXPECT_EQ(GetTickCount(), 7u);
  }
  // Once the scope ends the current clock falls back to the system clock.
  EXPECT_EQ(&CurrentClock(), &SystemClock());
}

TEST(ClockTest, ScopedClocksNestAndRestore) {
  ManualClock outer(100), inner(200);
  ScopedClock a(outer);
  {
    ScopedClock b(inner);
    EXPECT_EQ(GetTickCount(), 200u);
  }
  EXPECT_EQ(GetTickCount(), 100u);
  // SetCurrentClock returns the previous clock, and nullptr selects the system clock.
  EXPECT_EQ(SetCurrentClock(nullptr), &outer);
  EXPECT_EQ(&CurrentClock(), &SystemClock());
  SetCurrentClock(&outer);  // for `a` to restore
}

TEST(ClockTest, ManualClockIsSafeToReadWhileAdvanced) {
  ManualClock clock;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    DWORD last = 0;
    while (!stop.load()) {
      DWORD now = clock.TickCount();
      // Advance only ever moves forward, so no read may be lower than the last.
      EXPECT_GE(now, last);
      last = now;
    }
  });
  for (int i = 0; i < 10000; ++i) clock.Advance(1);
  stop = true;
  reader.join();
  EXPECT_EQ(clock.TickCount(), 10000u);
}

}  // namespace
}  // namespace platform
