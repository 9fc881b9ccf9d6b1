/*
 * Tests for the event, handle and lock wrappers. Auto-reset events lose their signal after one
 * successful wait, while manual ones stay signalled until Reset. Closed handles report failure,
 * and Detach, Attach and COwnedHandle move ownership of a handle. CLockGuard pairs Lock with
 * Unlock. Each wait uses a zero timeout, so it polls the state without blocking.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/event.h"
#include "common/handle.h"
#include "common/lock.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"

namespace {

using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForSingle;

TEST(EventWrapperTest, ResetModesFollowTheClass) {
  CAutoEvent autoEvent;
  CAutoEvent initiallySet(TRUE);
  CManualEvent manual;
  CEvent_ defaultEvent;  // manual, not signalled

  EXPECT_EQ(WaitForSingle(autoEvent.Handle(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingle(initiallySet.Handle(), 0), WAIT_OBJECT_0);
  // The first successful wait used up the initial signal, so a second zero-timeout poll times out.
  EXPECT_EQ(WaitForSingle(initiallySet.Handle(), 0), WAIT_TIMEOUT);

  for (CEvent_* event : {static_cast<CEvent_*>(&manual), &defaultEvent}) {
    EXPECT_EQ(WaitForSingle(event->Handle(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(event->Set());
    EXPECT_EQ(WaitForSingle(event->Handle(), 0), WAIT_OBJECT_0);
    // A manual-reset event keeps its signal through repeated waits.
    EXPECT_EQ(WaitForSingle(event->Handle(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(WaitForSingle(event->Handle(), 0), WAIT_TIMEOUT);
  }
  EXPECT_TRUE(autoEvent.Set());
  EXPECT_EQ(WaitForSingle(autoEvent.Handle(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingle(autoEvent.Handle(), 0), WAIT_TIMEOUT);
}

TEST(EventWrapperTest, AClosedEventReportsFailure) {
  CManualEvent event;
  event.Close();
  EXPECT_EQ(event.Handle(), nullptr);
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Reset());
  // With a null handle, the wait fails instead of timing out.
  EXPECT_EQ(WaitForSingle(event.Handle(), 0), platform::WAIT_FAILED);
}

TEST(EventWrapperTest, DetachAndAttachMoveOwnership) {
  CManualEvent a;
  platform::HANDLE handle = a.Detach();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(a.Handle(), nullptr);
  CAutoEvent b;
  b.Attach(handle);  // b's own event is closed; b now owns a's old one
  EXPECT_EQ(b.Handle(), handle);
  EXPECT_TRUE(b.Set());
  EXPECT_EQ(WaitForSingle(handle, 0), WAIT_OBJECT_0);
  // The reset mode belongs to the kernel object made for a, not to b's class.
  EXPECT_EQ(WaitForSingle(handle, 0), WAIT_OBJECT_0);  // still manual reset
}

TEST(OwnedHandleTest, ClosesDetachesAndResets) {
  COwnedHandle holder(
      platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled));
  EXPECT_NE(holder.Get(), nullptr);
  platform::HANDLE other =
      platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled);
  holder.Reset(other);
  EXPECT_EQ(holder.Get(), other);
  holder.Reset(other);  // the same handle: kept, not closed
  // SetEvent succeeding shows that other stayed open after being reset onto itself.
  EXPECT_TRUE(platform::SetEvent(other));
  EXPECT_EQ(holder.Detach(), other);
  EXPECT_EQ(holder.Close(), FALSE);  // nothing held
  COwnedHandle again(other);
  EXPECT_EQ(again.Close(), TRUE);
}

// Counts calls, so the guard's pairing can be seen.
class CountingLock : public CLockable {
 public:
  void Lock() override { ++locks; }
  void Unlock() override { ++unlocks; }
  // The test reads these counters after each guard step to see how calls pair.
  int locks = 0;
  int unlocks = 0;
};

TEST(LockGuardTest, PairsLockAndUnlockOnEveryWayOut) {
  CountingLock lock;
  {
    CLockGuard guard(&lock);
    EXPECT_EQ(lock.locks, 1);
    guard.Release();
    guard.Release();  // a second release does nothing
    EXPECT_EQ(lock.unlocks, 1);
  }
  // Leaving the scope after Release adds no second Unlock.
  EXPECT_EQ(lock.unlocks, 1);
  try {
    CLockGuard guard(&lock);
    throw std::runtime_error("fails while locked");
  } catch (const std::runtime_error&) {
  }
  // The guard is destroyed during unwinding, so the throw still yields one Unlock, bringing both
  // counts to 2.
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(lock.unlocks, 2);

  CLockGuard none(nullptr);  // neither locks nor unlocks
  none.Release();
  CLockable plain;  // a lock that never blocks
  CLockGuard nonBlocking(&plain);
}

TEST(LockGuardTest, CriticalSectionIsRecursiveAndExcludesOthers) {
  CCriticalSectionEx section;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 5000; ++i) {
      CLockGuard outer(&section);
      CLockGuard inner(&section);  // the holder may lock again
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads each add 5000 under the lock, so 10000 means no increment was lost. The inner
  // guard shows that the holder can lock again.
  EXPECT_EQ(counter, 10000);
}

}  // namespace
