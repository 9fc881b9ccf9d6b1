// The database thread left to a call the database never answers: its
// owner goes without waiting for it beyond the time after which the call
// counts as hung, and the thread ends on its own once the call does, which
// the program's end can wait for (or know that it has not).
#include "factorytest/database_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace fabrio {
namespace {

using Clock = DatabaseThread::Clock;

// A call that blocks until the test lets it go, as one the database does
// not answer.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void Pass() {
    std::unique_lock<std::mutex> hold(mu);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> hold(mu);
    changed.wait(hold, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mu);
    open = true;
    changed.notify_all();
  }
};

TEST(DatabaseThreadTest, AThreadLeftToAHungCallEndsWithItAndIsWaitedFor) {
  ASSERT_TRUE(DatabaseThread::WaitForAllEnded(Clock::now() + std::chrono::seconds(10)));
  auto gate = std::make_shared<Gate>();
  bool queuedRan = false;
  {
    DatabaseThread thread;
    thread.SetHungAfter(std::chrono::milliseconds(10));
    thread.Queue([gate] { gate->Pass(); });
    thread.Queue([&queuedRan] { queuedRan = true; });
    gate->WaitEntered();
    // An idle wait ends once the call has run past the hung time.
    EXPECT_FALSE(thread.WaitIdle(Clock::now() + std::chrono::seconds(60), std::chrono::milliseconds(10)));
    // The thread goes on without its owner.
  }
  EXPECT_FALSE(DatabaseThread::WaitForAllEnded(Clock::now()));
  gate->Open();
  EXPECT_TRUE(DatabaseThread::WaitForAllEnded(Clock::now() + std::chrono::seconds(60)));
  // What was queued behind the hung call was dropped with its owner.
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace fabrio
