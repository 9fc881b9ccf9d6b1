/*
 * Tests events, single and multiple waits, descriptor waitables and the per-thread wait pump.
 * Handles are closed when the test ends. Auto-reset events are consumed by exactly one successful
 * wait. Manual events and descriptor waitables stay signalled while their condition holds.
 * PumpTest registers a pump that is driven by an eventfd, then checks that a blocked wait on the
 * same thread calls that pump and keeps waiting.
 */
#include "platform/kernel/wait.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait_pump.h"
#include "support/wait_until.h"

namespace platform {
namespace {

using test_support::kLongWaitMs;
using test_support::WaitUntil;

// Closes the handles of a test however it ends.
struct Handles {
  std::vector<HANDLE> list;
  // Returns h unchanged, so a create call can be wrapped and kept in one expression.
  HANDLE Add(HANDLE h) {
    list.push_back(h);
    return h;
  }
  // Runs even when an ASSERT leaves the test early, so handles are closed on failure too.
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

TEST(EventTest, ManualEventStaysSignalledUntilReset) {
  Handles h;
  HANDLE event = h.Add(CreateEvent(EventReset::kManual, EventState::kNotSignalled));
  ASSERT_NE(event, nullptr);
  // Zero-timeout waits only poll, and a successful wait does not reset a manual event.
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoEventIsConsumedByOneWaitAndSetsDoNotAccumulate) {
  Handles h;
  HANDLE event = h.Add(CreateEvent(EventReset::kAuto, EventState::kSignalled));
  // Created signalled, so the first wait succeeds and consumes the signal, and the second times
  // out.
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  SetEvent(event);  // already signalled: no second signal
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_TIMEOUT);
}

TEST(EventTest, SetAndResetRefuseWhatIsNotAnEvent) {
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  // A thread handle is a valid handle but not an event, so SetEvent refuses it.
  HANDLE thread = CreateThread([](void*) -> DWORD { return 0; }, nullptr, "t", nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(SetEvent(thread));
  EXPECT_EQ(JoinThread(thread, kLongWaitMs), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// Each Set of an auto-reset event wakes exactly one of several waiters: the
// event must be consumed once per Set, never twice and never not at all.
TEST(EventTest, EachSetOfAnAutoEventWakesExactlyOneOfSeveralWaiters) {
  Handles h;
  HANDLE event = h.Add(CreateEvent(EventReset::kAuto, EventState::kNotSignalled));
  constexpr int kWaiters = 6;
  std::atomic<int> woken{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> waiters;
  // ready is counted before each thread waits, not once it is blocked. A Set that comes before any
  // thread waits stays signalled until one wait consumes it, so the count still rises by one per
  // Set.
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      ready.fetch_add(1);
      // A waiter that times out is not counted, which would leave woken short of kWaiters.
      if (WaitForSingle(event, kLongWaitMs) == WAIT_OBJECT_0) woken.fetch_add(1);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return ready.load() == kWaiters; }));
  // Each Set waits for woken to reach i before the next, so a Set that woke two waiters shows up
  // as a surplus. For example, after set 3 woken must be at least 3.
  for (int i = 1; i <= kWaiters; ++i) {
    SetEvent(event);
    ASSERT_TRUE(WaitUntil([&] { return woken.load() >= i; })) << "set " << i;
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  // A Set that woke two waiters would have left a later Set unconsumed.
  EXPECT_EQ(WaitForSingle(event, 0), WAIT_TIMEOUT);
}

// With kAny the result is WAIT_OBJECT_0 plus the lowest signalled index. With objects 1 and 2 both
// set it gives +1. Manual events are not consumed, so both stay set between polls.
TEST(WaitTest, AnyReturnsTheLowestSignalledIndex) {
  Handles h;
  HANDLE objects[3];
  for (HANDLE& o : objects) o = h.Add(CreateEvent(EventReset::kManual, EventState::kNotSignalled));
  EXPECT_EQ(WaitForMultiple(objects, 3, WaitMode::kAny, 0), WAIT_TIMEOUT);
  // A 20 ms timed wait with nothing set times out just as a zero-timeout poll does.
  EXPECT_EQ(WaitForMultiple(objects, 3, WaitMode::kAny, 20), WAIT_TIMEOUT);
  SetEvent(objects[2]);
  EXPECT_EQ(WaitForMultiple(objects, 3, WaitMode::kAny, 0), WAIT_OBJECT_0 + 2);
  SetEvent(objects[1]);
  EXPECT_EQ(WaitForMultiple(objects, 3, WaitMode::kAny, 0), WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, AnyWakesWhenAnotherThreadSetsAnObject) {
  Handles h;
  HANDLE objects[2] = {h.Add(CreateEvent(EventReset::kAuto, EventState::kNotSignalled)),
                       h.Add(CreateEvent(EventReset::kAuto, EventState::kNotSignalled))};
  // The setter may run before or during the wait; either way the wait returns index 1.
  std::thread setter([&] { SetEvent(objects[1]); });
  EXPECT_EQ(WaitForMultiple(objects, 2, WaitMode::kAny, kLongWaitMs), WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_EQ(WaitForSingle(objects[1], 0), WAIT_TIMEOUT);  // consumed by the wait
}

TEST(WaitTest, AllWaitsForEveryObjectAndConsumesThemTogether) {
  Handles h;
  HANDLE autoEvent = h.Add(CreateEvent(EventReset::kAuto, EventState::kSignalled));
  HANDLE manual = h.Add(CreateEvent(EventReset::kManual, EventState::kNotSignalled));
  HANDLE objects[2] = {autoEvent, manual};
  EXPECT_EQ(WaitForMultiple(objects, 2, WaitMode::kAll, 0), WAIT_TIMEOUT);
  // A partial kAll wait consumes nothing.
  EXPECT_EQ(WaitForSingle(autoEvent, 0), WAIT_OBJECT_0);
  // The poll on the line before consumed autoEvent, so it is set again before the blocking kAll
  // wait.
  SetEvent(autoEvent);

  std::thread setter([&] { SetEvent(manual); });
  EXPECT_EQ(WaitForMultiple(objects, 2, WaitMode::kAll, kLongWaitMs), WAIT_OBJECT_0);
  setter.join();
  // A successful kAll wait consumes the auto event but leaves the manual one signalled.
  EXPECT_EQ(WaitForSingle(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingle(manual, 0), WAIT_OBJECT_0);
}

TEST(WaitTest, RejectsInvalidObjectLists) {
  Handles h;
  HANDLE event = h.Add(CreateEvent(EventReset::kManual, EventState::kSignalled));
  HANDLE twice[2] = {event, event};
  HANDLE withNull[2] = {event, nullptr};
  // One more than the limit; every entry is the same signalled event.
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
  // "no objects" passes a valid array with a count of 0, so only the count is tested. The
  // duplicate kAny case succeeds because the shared manual event is signalled.
  struct Case {
    const char* what;
    const HANDLE* objects;
    DWORD count;
    WaitMode mode;
    DWORD expected;
  } cases[] = {
      {"no objects", twice, 0, WaitMode::kAny, WAIT_FAILED},
      {"null array", nullptr, 1, WaitMode::kAny, WAIT_FAILED},
      {"null object", withNull, 2, WaitMode::kAny, WAIT_FAILED},
      {"too many", tooMany.data(), MAXIMUM_WAIT_OBJECTS + 1, WaitMode::kAny, WAIT_FAILED},
      {"duplicate in kAll", twice, 2, WaitMode::kAll, WAIT_FAILED},
      {"duplicate in kAny is fine", twice, 2, WaitMode::kAny, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitForMultiple(c.objects, c.count, c.mode, 0), c.expected) << c.what;
  }
  EXPECT_EQ(WaitForSingle(nullptr, 0), WAIT_FAILED);
}

TEST(WaitTest, FdWaitableIsSignalledWhileItsDescriptorIsReady) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Created with POLLIN, so the handle is signalled while fds[0] has data to read or has hung up.
  HANDLE readable = CreateFdWaitable(fds[0], POLLIN, FdOwnership::kOwned);
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(WaitForSingle(readable, 0), WAIT_TIMEOUT);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(WaitForSingle(readable, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(readable, 0), WAIT_OBJECT_0);  // level-triggered
  char c;
  // Reading the only byte empties the pipe, so the waitable is no longer signalled.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(WaitForSingle(readable, 0), WAIT_TIMEOUT);
  close(fds[1]);  // a hang-up counts as signalled
  EXPECT_EQ(WaitForSingle(readable, 0), WAIT_OBJECT_0);
  CloseHandle(readable);  // closes fds[0]
  // A negative descriptor is refused with null whatever the ownership.
  EXPECT_EQ(CreateFdWaitable(-1, POLLIN, FdOwnership::kBorrowed), nullptr);
}

// A wait serves the waiting thread's pump on that thread, and goes on
// waiting afterwards until its object is signalled.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, so the pump's read returns at once even when the counter is already zero.
    pumpFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(pumpFd_, 0);
    done_ = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
    pump_.fd = pumpFd_;
    pump_.context = this;
    pump_.pump = [](void* context) {
      auto* self = static_cast<PumpTest*>(context);
      std::uint64_t value;
      (void)!read(self->pumpFd_, &value, sizeof value);
      self->pumpThread_ = GetCurrentThreadId();
      // fetch_add returns the old count, so old + 1 is this call's number. The second call sets
      // done_.
      if (self->calls_.fetch_add(1) + 1 == 2) SetEvent(self->done_);
    };
    // Registered from SetUp, which runs on the same thread as the test body, so waits in the test
    // body use this pump.
    SetThreadWaitPump(&pump_);
  }
  void TearDown() override {
    // Unregistered before the descriptor is closed, so no later wait polls a closed fd.
    SetThreadWaitPump(nullptr);
    CloseHandle(done_);
    close(pumpFd_);
  }
  // Adds 1 to the eventfd counter, which makes pumpFd_ readable.
  void Kick() {
    const std::uint64_t one = 1;
    ASSERT_EQ(write(pumpFd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }

  int pumpFd_ = -1;
  HANDLE done_ = nullptr;
  WaitPump pump_;
  std::atomic<int> calls_{0};
  std::atomic<DWORD> pumpThread_{0};
};

TEST_F(PumpTest, WaitRunsThePumpOnTheWaitingThreadAndKeepsWaiting) {
  // The second Kick comes only after the first pump call. Two writes before one read would add up
  // in the counter and be served by a single call.
  std::thread kicker([&] {
    Kick();
    ASSERT_TRUE(WaitUntil([&] { return calls_.load() == 1; }));
    Kick();
  });
  // done_ is set by the pump inside this same wait. The wait then sees its own object signalled
  // and returns.
  EXPECT_EQ(WaitForSingle(done_, kLongWaitMs), WAIT_OBJECT_0);
  kicker.join();
  EXPECT_EQ(calls_.load(), 2);
  EXPECT_EQ(pumpThread_.load(), GetCurrentThreadId());
}

TEST_F(PumpTest, ATimedOutWaitStillServedThePump) {
  HANDLE never = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  // The kick happens before the wait starts, so the wait finds the pump already ready. It serves
  // it once and still times out after 50 ms.
  Kick();
  EXPECT_EQ(WaitForSingle(never, 50), WAIT_TIMEOUT);
  EXPECT_EQ(calls_.load(), 1);
  CloseHandle(never);
}

}  // namespace
}  // namespace platform
