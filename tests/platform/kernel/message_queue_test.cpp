/*
 * Exercises the calling thread's message queue: posting with PostMessage and PostThreadMessage,
 * reading with GetMessage and PeekMessage under window and range filters, the quit message, the
 * pollable descriptors, the capacity limit, and tasks posted with PostThreadTask. The fixture
 * drains the runner thread's queue before and after each test because that queue persists from
 * test to test. Cross-thread cases start a poster thread and rely on the post alone to wake the
 * waiting call, with kBoundMs capping the waits.
 */
#include "platform/kernel/message_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue_test_support.h"
#include "platform/kernel/thread.h"
#include "support/wait_until.h"

namespace platform {
namespace {

// Long enough never to be reached by a working queue; only a broken one
// makes a test run into it (and fail instead of hanging).
constexpr int kBoundMs = 10000;

// A timeout of 0 makes this an instant check, so a wrong answer fails instead of blocking; true
// only when poll reports one ready descriptor with POLLIN set.
bool Readable(int fd, int timeoutMs = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

using test_support::WaitUntil;

// Makes distinct HWND values from integers; the tests only compare them.
HWND Window(uintptr_t n) { return reinterpret_cast<HWND>(n); }

class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { DrainOwnQueue(); }
  void TearDown() override { DrainOwnQueue(); }
};

TEST_F(MessageQueueTest, GetReturnsPostedMessagesInOrderWithTheirFields) {
  // The manual clock makes time stamps predictable: the first post is stamped 1234, the second
  // 1234 + 5 = 1239.
  ManualClock clock(1234);
  ScopedClock scoped(clock);
  ASSERT_TRUE(PostMessage(Window(7), WM_USER + 1, 11, -12));
  clock.Advance(5);
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 21, 22));

  MSG m{};
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.hwnd, Window(7));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, -12);
  EXPECT_EQ(m.time, 1234u);

  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  // A thread message carries no window.
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.message, WM_USER + 2);
  EXPECT_EQ(m.time, 1239u);
  // A null MSG is answered with -1, distinct from the FALSE that signals quit.
  EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
}

TEST_F(MessageQueueTest, PeekLeavesOrRemoves) {
  MSG m{};
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  PostMessage(nullptr, WM_USER, 1, 0);
  PostMessage(nullptr, WM_USER, 2, 0);

  // PM_NOREMOVE copies the oldest message but leaves it queued, so the next PM_REMOVE returns the
  // same one.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, FiltersSelectByWindowAndRange) {
  struct Case {
    const char* name;
    HWND hwnd;
    UINT min, max;
    WPARAM expected;  // wParam of the message found, 0 for none
  };
  // The loop posts (window 1, WM_USER+1, 1), (window 2, WM_USER+2, 2) and (window 1, WM_USER+3,
  // 3); a range of 0 to 0 means no range filter. The window-and-range case finds nothing because
  // WM_USER+3 was posted to window 1.
  const Case cases[] = {
      {"no filter takes the oldest", nullptr, 0, 0, 1},
      {"window filter", Window(2), 0, 0, 2},
      {"range filter, inclusive", nullptr, WM_USER + 3, WM_USER + 3, 3},
      {"window and range together", Window(2), WM_USER + 3, WM_USER + 3, 0},
      {"range nothing falls in", nullptr, WM_APP, WM_APP + 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes at most one message, so the queue is emptied before posting the three
    // again.
    DrainOwnQueue();
    PostMessage(Window(1), WM_USER + 1, 1, 0);
    PostMessage(Window(2), WM_USER + 2, 2, 0);
    PostMessage(Window(1), WM_USER + 3, 3, 0);
    MSG m{};
    BOOL found = PeekMessage(&m, c.hwnd, c.min, c.max, PM_REMOVE);
    EXPECT_EQ(found != FALSE, c.expected != 0);
    if (found) {
      EXPECT_EQ(m.wParam, c.expected);
    }
  }
}

TEST_F(MessageQueueTest, QuitComesAfterPendingMessagesAndOnlyOnce) {
  PostMessage(nullptr, WM_USER, 1, 0);
  PostQuitMessage(42);
  PostMessage(nullptr, WM_USER, 2, 0);

  MSG m{};
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 2u);
  // Quit is delivered only once no other message is waiting, even one posted after it; GetMessage
  // then returns FALSE with the exit code in wParam.
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 42u);
  // The quit is not delivered a second time.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageQueueTest, DescriptorIsReadableExactlyWhileSomethingIsQueued) {
  const int fd = GetMessageQueueFd();
  EXPECT_FALSE(Readable(fd));
  PostMessage(nullptr, WM_USER, 0, 0);
  EXPECT_TRUE(Readable(fd));
  MSG m;
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_TRUE(Readable(fd)) << "a peek that leaves the message leaves the queue readable";
  PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_FALSE(Readable(fd));

  PostQuitMessage(0);
  EXPECT_TRUE(Readable(fd));
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
  EXPECT_FALSE(Readable(fd));

  // A post from another thread wakes a poll() on the queue.
  const DWORD self = GetCurrentThreadId();
  // The poster runs while this thread blocks in poll, so readability has to come from the post
  // itself.
  std::thread poster([self] { PostThreadMessage(self, WM_APP, 5, 0); });
  EXPECT_TRUE(Readable(fd, kBoundMs));
  poster.join();
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(MessageQueueTest, GetMessageWaitsForAnAcceptedMessage) {
  // A queued message that the filter turns away must neither be returned
  // nor end the wait.
  PostMessage(nullptr, WM_USER, 1, 0);
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] { PostThreadMessage(self, WM_APP, 2, 0); });
  MSG m{};
  // The WM_USER message queued first lies outside WM_APP..WM_APP, so GetMessage must keep waiting
  // for the poster's message and leave the earlier one in place.
  ASSERT_EQ(GetMessage(&m, nullptr, WM_APP, WM_APP), TRUE);
  EXPECT_EQ(m.wParam, 2u);
  poster.join();
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
}

TEST_F(MessageQueueTest, PostsFailToThreadsWithoutAQueue) {
  // A thread that never used a queue, and one whose queue ended with it.
  std::atomic<DWORD> idle{0};
  std::thread never([&] { idle = GetCurrentThreadId(); });
  never.join();
  EXPECT_FALSE(PostThreadMessage(idle, WM_USER, 0, 0));

  DWORD ended = 0;
  std::thread user([&] {
    ended = GetCurrentThreadId();
    // Using the descriptor is enough to give this thread a queue, which ends with the thread.
    GetMessageQueueFd();
  });
  user.join();
  EXPECT_FALSE(PostThreadMessage(ended, WM_USER, 0, 0));
  // A thread id no thread is expected to have.
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, AFullQueueRefusesFurtherPosts) {
  // Fills the queue to exactly kMaxPostedMessages.
  for (size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(PostMessage(nullptr, WM_USER, i, 0));
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  MSG m;
  // Removing one message frees one slot.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PostMessage(nullptr, WM_USER, 0, 0));
}

// Records where it ran (or that it was abandoned).
class ProbeTask : public QueueTask {
 public:
  // Atomic because Run and Abandon can execute on threads other than the test's.
  struct Log {
    std::atomic<int> runs{0};
    std::atomic<int> abandons{0};
    std::atomic<DWORD> ranOn{0};
  };
  explicit ProbeTask(Log* log) : log_(log) {}
  void Run() override {
    log_->ranOn = GetCurrentThreadId();
    ++log_->runs;
  }
  void Abandon() override { ++log_->abandons; }

 private:
  Log* log_;
};

TEST_F(MessageQueueTest, TasksRunInsideGetAndPeekAndNeverReachTheCaller) {
  ProbeTask::Log log;
  const DWORD self = GetCurrentThreadId();
  // Readable only while tasks are pending, not messages.
  const int taskFd = GetQueueTaskFd();
  std::thread poster([&] {
    PostThreadTask(self, std::make_unique<ProbeTask>(&log));
    PostThreadMessage(self, WM_USER, 9, 0);
  });
  poster.join();
  EXPECT_TRUE(Readable(taskFd));
  MSG m{};
  // GetMessage runs the pending task on this thread before returning the message posted after it.
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.ranOn, self);
  EXPECT_FALSE(Readable(taskFd));

  PostThreadTask(self, std::make_unique<ProbeTask>(&log));
  // A task alone is not a message: Peek runs it and still reports nothing.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(log.runs, 2);
  EXPECT_EQ(log.abandons, 0);
}

TEST_F(MessageQueueTest, TaskDescriptorIgnoresMessages) {
  // A wait pump watching the task descriptor must not be woken by messages
  // that are left for the thread's own loop.
  const int taskFd = GetQueueTaskFd();
  PostMessage(nullptr, WM_USER, 0, 0);
  EXPECT_FALSE(Readable(taskFd));
  EXPECT_TRUE(Readable(GetMessageQueueFd()));
  ProbeTask::Log log;
  PostThreadTask(GetCurrentThreadId(), std::make_unique<ProbeTask>(&log));
  EXPECT_TRUE(Readable(taskFd));
  // RunQueueTasks runs pending tasks and leaves messages queued.
  RunQueueTasks();
  EXPECT_EQ(log.runs, 1);
  EXPECT_FALSE(Readable(taskFd));
  EXPECT_TRUE(Readable(GetMessageQueueFd())) << "the message is still there";
}

TEST_F(MessageQueueTest, TasksThatCannotRunAreAbandoned) {
  ProbeTask::Log log;
  // Posted to a thread that has no queue.
  EXPECT_FALSE(PostThreadTask(0xFFFFFFF0u, std::make_unique<ProbeTask>(&log)));
  EXPECT_EQ(log.abandons, 1);

  // Still pending when the queue's thread ends.
  std::atomic<DWORD> id{0};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    GetMessageQueueFd();
    id = GetCurrentThreadId();
    // Keeps the owner thread alive until the task has been posted to it.
    WaitUntil([&] { return release.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return id != 0; }));
  EXPECT_TRUE(PostThreadTask(id, std::make_unique<ProbeTask>(&log)));
  release = true;
  owner.join();
  // The ending thread abandons its pending task rather than running it.
  EXPECT_EQ(log.abandons, 2);
  EXPECT_EQ(log.runs, 0);
}

}  // namespace
}  // namespace platform
