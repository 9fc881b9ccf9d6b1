// The current Global: holds on it, its registration and replacement, and the
// thread pool that belongs to it.
#include "objects/events/global_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/common_test_util.h"
#include "common/event.h"
#include "objects/base/thread_pool.h"
#include "objects/global_stand_in.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/wait.h"

namespace {

using apartment_test::Worker;
using common_test::WaitUntil;
using objects_test::GlobalStandIn;

class GlobalLinkTest : public testing::Test {
 protected:
  // No stand-in of a failed test stays the current Global.
  void TearDown() override { SetCurrentGlobal(nullptr); }
};

class CountTask : public ThreadPoolTask {
 public:
  CountTask(std::atomic<int>& ran, std::atomic<int>& destroyed) : ran_(ran), destroyed_(destroyed) {}
  ~CountTask() override { ++destroyed_; }
  void Run() override { ++ran_; }

 private:
  std::atomic<int>& ran_;
  std::atomic<int>& destroyed_;
};

TEST_F(GlobalLinkTest, CurrentGlobalOwnsThePool) {
  GlobalStandIn first;
  GlobalStandIn second;
  std::atomic<int> ran{0}, destroyed{0};

  // No Global: nothing is logged, raised or run.
  EXPECT_FALSE(LogToGlobal(u"lost"));
  EXPECT_FALSE(QueueCurrentGlobalTask(std::make_unique<CountTask>(ran, destroyed)));
  EXPECT_EQ(destroyed, 1);

  ASSERT_TRUE(SetCurrentGlobal(&first));
  std::shared_ptr<CThreadPool> firstPool = CurrentGlobalThreadPool();
  ASSERT_TRUE(firstPool);
  EXPECT_TRUE(firstPool->Running());
  EXPECT_TRUE(LogToGlobal(u"line\r\n"));
  EXPECT_TRUE(RaiseGlobalEvent(u"Preset", nullptr));
  EXPECT_EQ(first.Lines(), std::vector<std::u16string>{u"line\r\n"});
  ASSERT_EQ(first.Events().size(), 1u);
  EXPECT_EQ(first.Events()[0].name, u"Preset");
  EXPECT_TRUE(QueueCurrentGlobalTask(std::make_unique<CountTask>(ran, destroyed)));
  ASSERT_TRUE(WaitUntil([&] { return ran == 1; }));

  // The same Global again keeps its pool.
  EXPECT_TRUE(SetCurrentGlobal(&first));
  EXPECT_EQ(CurrentGlobalThreadPool(), firstPool);

  // A second Global replaces the first: the first pool has been stopped
  // (its workers joined) by the time the second one runs.
  ASSERT_TRUE(SetCurrentGlobal(&second));
  std::shared_ptr<CThreadPool> secondPool = CurrentGlobalThreadPool();
  ASSERT_TRUE(secondPool);
  EXPECT_NE(secondPool, firstPool);
  EXPECT_FALSE(firstPool->Running());
  EXPECT_EQ(firstPool->LiveWorkerCount(), 0u);
  EXPECT_EQ(secondPool->LiveWorkerCount(), CThreadPool::kWorkerCount);
  EXPECT_TRUE(secondPool->Running());
  EXPECT_TRUE(LogToGlobal(u"to the second"));
  EXPECT_EQ(first.Lines().size(), 1u);
  EXPECT_EQ(second.Lines().size(), 1u);

  // The first one's teardown changes nothing any more; the second's ends
  // the pool.
  EXPECT_FALSE(ReleaseCurrentGlobal(&first));
  EXPECT_EQ(CurrentGlobalThreadPool(), secondPool);
  EXPECT_TRUE(ReleaseCurrentGlobal(&second));
  EXPECT_FALSE(CurrentGlobalThreadPool());
  EXPECT_FALSE(secondPool->Running());
  EXPECT_FALSE(LogToGlobal(u"lost"));
}

TEST_F(GlobalLinkTest, TeardownWaitsForThreadsUsingTheGlobal) {
  GlobalStandIn global;
  ASSERT_TRUE(SetCurrentGlobal(&global));
  CManualEvent holding, finish;
  std::atomic<bool> holdEnded{false};
  std::atomic<bool> endedBeforeTeardownReturned{false};

  Worker user([&] {
    GlobalHold hold;
    ASSERT_TRUE(hold);
    holding.Set();
    platform::WaitForSingle(finish.Handle(), common_test::kLongWaitMs);
    hold->Log(u"still here");
    holdEnded = true;
  });
  ASSERT_EQ(platform::WaitForSingle(holding.Handle(), common_test::kLongWaitMs), platform::WAIT_OBJECT_0);
  Worker teardown([&] {
    EXPECT_TRUE(ReleaseCurrentGlobal(&global));
    endedBeforeTeardownReturned = holdEnded.load();
  });
  // A new hold already finds no Global, while the old one is still held.
  ASSERT_TRUE(WaitUntil([] { return !GlobalHold(); }));
  finish.Set();
  teardown.Join();
  user.Join();
  EXPECT_TRUE(endedBeforeTeardownReturned);
  EXPECT_EQ(global.Lines().size(), 1u);

  // A thread that tears down the Global it holds does not wait for itself.
  ASSERT_TRUE(SetCurrentGlobal(&global));
  {
    GlobalHold hold;
    EXPECT_TRUE(ReleaseCurrentGlobal(&global));
    EXPECT_EQ(hold.Get(), &global);
  }
}

}  // namespace
