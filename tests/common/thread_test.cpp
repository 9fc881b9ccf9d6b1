/*
 * Tests the Thread base class, whose Start runs the overridden Run on a new named OS thread and
 * whose Stop sets a stop event and then joins with no time limit. Run polls or blocks on that
 * event through WaitForStop. A Record, declared before its worker, collects what each Run saw, and
 * the test thread polls its counters with WaitUntil before checking state. The tests cover
 * restart, Stop with no thread, Stop from inside Run, joining on destruction, name limits and
 * process-wide stop event numbering. They also check that a joining Stop keeps serving the
 * caller's wait pump.
 */
#include "common/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common_test_util.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/kernel/wait_pump.h"

namespace {

using common_test::kLongWaitMs;
using common_test::WaitUntil;

// What a worker's runs did; outlives the worker.
struct Record {
  // Counts Runs that got past their setup; tests wait for it to reach 1 or 2 before checking that
  // the thread is running.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // True would mean Start left the stop event set from an earlier Stop.
  std::atomic<bool> sawStopAtStart{false};
  // Starts at E_FAIL, so a Run that never reached CoInitializeEx fails the S_FALSE check.
  std::atomic<HRESULT> apartment{E_FAIL};
  // 32 bytes holds the 31-character name limit plus the terminator.
  char osName[32] = {};
};

// Runs until asked to stop, as every Run of the system does.
class Worker : public Thread {
 public:
  explicit Worker(Record* record, const char* name = "Worker") : Thread(name), record_(record) {}
  // Joins before the Record the worker points to goes out of scope.
  ~Worker() override { Stop(); }

 protected:
  DWORD Run() override {
    // A zero timeout only polls: true only if the stop was already requested.
    record_->sawStopAtStart = WaitForStop(0);
    pthread_getname_np(pthread_self(), record_->osName, sizeof record_->osName);
    // Already in the multithreaded apartment: a second join answers S_FALSE.
    record_->apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE counts as success, so each successful join is paired with one uninitialize.
    if (SUCCEEDED(record_->apartment)) CoUninitialize();
    record_->started.fetch_add(1);
    // finished rises only after this returns, so finished == 1 right after Stop shows the join
    // waited for Run.
    WaitForStop(platform::INFINITE);
    record_->finished.fetch_add(1);
    return 0;
  }

 private:
  Record* record_;
};

TEST(ThreadTest, StartRunsAndStopJoins) {
  Record record;
  Worker worker(&record);
  EXPECT_EQ(worker.GetState(), Thread::kStopped);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 1; }));
  EXPECT_EQ(worker.GetState(), Thread::kRunning);
  EXPECT_FALSE(worker.WaitForStop(0));
  EXPECT_FALSE(record.sawStopAtStart.load());
  EXPECT_EQ(record.apartment.load(), S_FALSE);
  EXPECT_EQ(std::string(record.osName), "Worker");
  EXPECT_NE(worker.ThreadId(), 0u);

  // Nonzero because a thread was joined; compare the zero returned when there is none.
  EXPECT_NE(worker.Stop(), 0);
  // Joined: Run has returned, the handle is gone.
  EXPECT_EQ(record.finished.load(), 1);
  EXPECT_EQ(worker.ThreadHandle(), nullptr);
  EXPECT_EQ(worker.GetState(), Thread::kStopped);
  // The event stays set after the join until the next Start resets it.
  EXPECT_TRUE(worker.WaitForStop(0));
}

TEST(ThreadTest, RestartAfterStopResetsTheStopEvent) {
  Record record;
  Worker worker(&record);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 1; }));
  // Leaves the stop event set; the second Start must clear it, or the next Run would see it at
  // entry.
  worker.Stop();
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 2; }));
  EXPECT_FALSE(record.sawStopAtStart.load());
  worker.Stop();
  EXPECT_EQ(record.finished.load(), 2);
}

TEST(ThreadTest, StartOnARunningThreadJoinsTheOldOneFirst) {
  Record record;
  Worker worker(&record);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 1; }));
  const DWORD firstId = worker.ThreadId();
  // Start on a running thread stops and joins it first, so the first Run has finished by the time
  // Start returns.
  ASSERT_TRUE(worker.Start());
  EXPECT_EQ(record.finished.load(), 1);  // the first run ended before the second began
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 2; }));
  EXPECT_NE(worker.ThreadId(), firstId);
}

TEST(ThreadTest, StopWithoutAThreadAnswersZeroAndLeavesTheEventSet) {
  Record record;
  Worker worker(&record);
  // With no thread, Stop answers 0 but still sets the event, which the following Start must reset.
  EXPECT_EQ(worker.Stop(), 0);
  EXPECT_TRUE(worker.WaitForStop(0));
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 1; }));
  EXPECT_FALSE(record.sawStopAtStart.load());
}

// The join has no time limit: a Run that is slow to notice the stop is
// still waited for, so nothing it uses is freed under it.
class SlowToStop : public Thread {
 public:
  SlowToStop(platform::HANDLE gate, std::atomic<bool>* done)
      : Thread("SlowToStop"), gate_(gate), done_(done) {}
  ~SlowToStop() override { Stop(); }

 protected:
  DWORD Run() override {
    // Waits on the gate only, so Run ends only after the opener sets it, or after kLongWaitMs.
    platform::WaitForSingle(gate_, kLongWaitMs);  // deaf to the stop event until the gate opens
    done_->store(true);
    return 0;
  }

 private:
  platform::HANDLE gate_;
  std::atomic<bool>* done_;
};

TEST(ThreadTest, StopWaitsForARunSlowToNoticeIt) {
  CManualEvent gate;
  std::atomic<bool> done{false};
  SlowToStop thread(gate.Handle(), &done);
  ASSERT_TRUE(thread.Start());
  // The gate is opened from another thread because Stop blocks this one until Run returns.
  std::thread opener([&] {
    // Open the gate only once Stop has begun.
    ASSERT_TRUE(WaitUntil([&] { return thread.GetState() == Thread::kStopRequested; }));
    gate.Set();
  });
  EXPECT_NE(thread.Stop(), 0);
  // Already true when Stop returns: the join waited out the slow Run.
  EXPECT_TRUE(done.load());
  opener.join();
}

TEST(ThreadTest, DestroyingARunningThreadJoinsIt) {
  Record record;
  auto worker = std::make_unique<Worker>(&record);
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(WaitUntil([&] { return record.started.load() == 1; }));
  // The destructor's Stop joins, so finished is 1 once reset returns.
  worker.reset();
  EXPECT_EQ(record.finished.load(), 1);
}

TEST(ThreadTest, BaseRunEndsByItselfAndStopStillJoins) {
  Thread thread("Plain");
  ASSERT_TRUE(thread.Start());
  // The base Run returns at once; this waits for the thread itself to exit.
  ASSERT_EQ(platform::WaitForSingle(thread.ThreadHandle(), kLongWaitMs), platform::WAIT_OBJECT_0);
  // The state reaches kStopped when Run ends, even with no Stop call.
  EXPECT_TRUE(WaitUntil([&] { return thread.GetState() == Thread::kStopped; }));
  EXPECT_NE(thread.Stop(), 0);
}

TEST(ThreadTest, StopFromTheThreadItselfOnlyAsks) {
  struct SelfStopping : Thread {
    SelfStopping() : Thread("SelfStopping") {}
    ~SelfStopping() override { Stop(); }
    std::atomic<BOOL> result{-1};
    DWORD Run() override {
      // Stop from the thread itself only sets the event and answers 0, since a thread joining
      // itself would never return.
      result = Stop();
      return WaitForStop(0) ? 0 : 1;
    }
  } thread;
  ASSERT_TRUE(thread.Start());
  // -1 is the sentinel for a Run that has not yet called Stop.
  ASSERT_TRUE(WaitUntil([&] { return thread.result.load() != -1; }));
  EXPECT_EQ(thread.result.load(), 0);
  EXPECT_TRUE(thread.WaitForStop(0));
  EXPECT_NE(thread.Stop(), 0);  // the owner's Stop joins
}

TEST(ThreadTest, NamesAreKeptToThirtyOneCharacters) {
  // 40 characters are cut to the first 31; exactly 31 are kept whole.
  const std::string longName(40, 'n');
  Thread thread(longName.c_str());
  EXPECT_EQ(std::string(thread.Name()), longName.substr(0, 31));
  Thread exact(std::string(31, 'x').c_str());
  EXPECT_EQ(std::string(exact.Name()), std::string(31, 'x'));
}

TEST(ThreadTest, StopEventNamesCountAcrossTheProcess) {
  // The counter is shared by every prefix: the second name takes n + 1 even with a different
  // prefix.
  const std::u16string first = Thread::NextStopEventName("DeployThread");
  const std::u16string second = Thread::NextStopEventName("CEthDiscover");
  const std::string a = platform::ToUtf8(first);
  const std::string prefix = "DeployThreadKillEvent_";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  // n is not fixed, since earlier calls in the process may have used numbers; only the step of one
  // is checked.
  const int n = std::stoi(a.substr(prefix.size()));
  EXPECT_GE(n, 1);
  EXPECT_EQ(platform::ToUtf8(second), "CEthDiscoverKillEvent_" + std::to_string(n + 1));

  Thread named("DeployThread", first.c_str());
  EXPECT_EQ(named.StopEventName(), first);
  EXPECT_NE(named.StopEvent(), nullptr);
}

// Stop on a thread that serves calls (an apartment thread with a wait pump)
// keeps serving them while it joins: a worker that needs the stopping
// thread before it can end does not deadlock it.
TEST(ThreadTest, StopServesTheCallersWaitPump) {
  struct Pump {
    // Non-blocking, so the pump's read never stalls when there is nothing to read.
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    CManualEvent served;
    ~Pump() { close(fd); }
  } pump;
  ASSERT_GE(pump.fd, 0);
  platform::WaitPump waitPump;
  waitPump.fd = pump.fd;
  waitPump.context = &pump;
  // Reads to drain the counter so the fd stops being readable, then marks the call as served.
  waitPump.pump = [](void* context) {
    auto* p = static_cast<Pump*>(context);
    std::uint64_t value;
    (void)!read(p->fd, &value, sizeof value);
    p->served.Set();
  };

  struct NeedsTheOwner : Thread {
    explicit NeedsTheOwner(Pump* pump) : Thread("NeedsTheOwner"), pump_(pump) {}
    ~NeedsTheOwner() override { Stop(); }
    DWORD Run() override {
      // Ends only after Stop, then calls into the owner and waits for an answer. If the owner's
      // Stop blocked on the join without running its pump, served would never be set and this
      // would time out.
      WaitForStop(platform::INFINITE);
      // A last call into the owner's apartment before ending.
      const std::uint64_t one = 1;
      (void)!write(pump_->fd, &one, sizeof one);
      return platform::WaitForSingle(pump_->served.Handle(), kLongWaitMs) == platform::WAIT_OBJECT_0 ? 0 : 1;
    }
    Pump* pump_;
  } worker(&pump);

  // Installed on the test thread before Stop and removed after it, so later tests on this thread
  // do not pump into a closed fd.
  platform::SetThreadWaitPump(&waitPump);
  ASSERT_TRUE(worker.Start());
  worker.Stop();
  platform::SetThreadWaitPump(nullptr);
  // Set already, so the pump ran while Stop was joining.
  EXPECT_EQ(platform::WaitForSingle(pump.served.Handle(), 0), platform::WAIT_OBJECT_0);
}

}  // namespace
