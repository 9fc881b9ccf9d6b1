/*
 * Exercises the thread wrapper by starting routines that record what the new thread sees, then
 * checking that record against what the creator gets back. Observe is the usual routine: it stores
 * the thread's id and name and can be held on a gate event, so a test can look at a thread that is
 * still running. Every test reads the record only after a wait or join on the thread's handle has
 * succeeded. The tests also check how a join behaves with thread-local cleanup, with the thread's
 * own handle, with non-thread handles and with a handle closed while its thread runs.
 */
#include "platform/kernel/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "support/wait_until.h"

namespace platform {
namespace {

using test_support::kLongWaitMs;

// Filled in on the new thread by Observe. A null gate lets the routine return at once.
struct Seen {
  HANDLE gate = nullptr;  // the routine waits for it before returning
  DWORD id = 0;
  char name[32] = {};
};

// Returns 42 rather than 0, so a test can tell a real exit code from an unset one.
DWORD Observe(void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  seen->id = GetCurrentThreadId();
  // Reads the name the system stores for the thread, which may be shorter than the name that was
  // passed in.
  pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
  if (seen->gate) WaitForSingle(seen->gate, kLongWaitMs);
  return 42;
}

TEST(ThreadTest, HandleIsSignalledWhenTheRoutineReturns) {
  Seen seen;
  seen.gate = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  DWORD id = 0;
  HANDLE thread = CreateThread(&Observe, &seen, "a thread name longer than fifteen", &id);
  ASSERT_NE(thread, nullptr);

  // The gate is not yet set, so the routine is still blocked. A zero-timeout wait and a
  // zero-timeout join therefore both time out, and the exit code reads STILL_ACTIVE.
  EXPECT_EQ(WaitForSingle(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(JoinThread(thread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // Releasing the gate lets Observe return 42, which signals the handle.
  SetEvent(seen.gate);
  EXPECT_EQ(WaitForSingle(thread, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(JoinThread(thread, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(JoinThread(thread, 0), WAIT_OBJECT_0);  // joining twice is harmless
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);

  // The id given to the creator is the one the thread sees, and differs
  // from ours.
  EXPECT_EQ(seen.id, id);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(std::string(seen.name), "a thread name l");  // Linux keeps 15 bytes
  CloseHandle(thread);
  CloseHandle(seen.gate);
}

TEST(ThreadTest, CurrentThreadIdIsStableAndNonZero) {
  const DWORD id = GetCurrentThreadId();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetCurrentThreadId(), id);
}

TEST(ThreadTest, NameIsCutAtACharacterBoundary) {
  Seen seen;
  // 14 ASCII bytes and a two-byte character that would straddle byte 15.
  HANDLE thread = CreateThread(&Observe, &seen, "abcdefghijklmn\xC3\xA9z", nullptr);
  ASSERT_NE(thread, nullptr);
  // A successful join means Observe has finished writing seen.name before it is read below.
  ASSERT_EQ(JoinThread(thread, kLongWaitMs), WAIT_OBJECT_0);
  // Keeping 15 bytes would split the two-byte character. The name is cut to the 14 whole ASCII
  // bytes instead.
  EXPECT_EQ(std::string(seen.name), "abcdefghijklmn");
  CloseHandle(thread);
}

// After a join nothing of the thread runs any more, not even the
// destructors of its thread-local objects.
std::atomic<bool> g_threadLocalDestroyed{false};
struct MarksItsEnd {
  ~MarksItsEnd() { g_threadLocalDestroyed.store(true); }
};
// Constructed separately on each thread that touches it, and destroyed when that thread exits.
thread_local MarksItsEnd t_mark;

TEST(ThreadTest, JoinWaitsForThreadLocalCleanup) {
  // The flag is global, so it is cleared first in case the test runs more than once in a process.
  g_threadLocalDestroyed = false;
  HANDLE thread = CreateThread(
      [](void*) -> DWORD {
        (void)&t_mark;  // construct it on this thread
        return 0;
      },
      nullptr, "tls", nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(JoinThread(thread, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_TRUE(g_threadLocalDestroyed.load());
  CloseHandle(thread);
}

// The thread must not read context.self until the creator has stored it. It waits on ready, which
// is set only after the assignment.
TEST(ThreadTest, AThreadCannotJoinItself) {
  std::atomic<DWORD> result{0};
  struct Context {
    HANDLE self;
    std::atomic<DWORD>* result;
    HANDLE ready;
  } context{nullptr, &result, CreateEvent(EventReset::kManual, EventState::kNotSignalled)};
  HANDLE thread = CreateThread(
      [](void* argument) -> DWORD {
        auto* c = static_cast<Context*>(argument);
        WaitForSingle(c->ready, kLongWaitMs);
        c->result->store(JoinThread(c->self, 0));
        return 0;
      },
      &context, "self", nullptr);
  ASSERT_NE(thread, nullptr);
  // This line must come before SetEvent on the next line; otherwise the thread could join a null
  // handle.
  context.self = thread;
  SetEvent(context.ready);
  ASSERT_EQ(JoinThread(thread, kLongWaitMs), WAIT_OBJECT_0);
  // A thread joining itself gets WAIT_FAILED straight away instead of waiting for itself forever.
  EXPECT_EQ(result.load(), WAIT_FAILED);
  CloseHandle(thread);
  CloseHandle(context.ready);
}

TEST(ThreadTest, ClosingTheHandleOfARunningThreadLetsItFinish) {
  HANDLE gate = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  HANDLE finished = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  HANDLE pair[2] = {gate, finished};
  // pair lives on this test's stack. The test does not return until finished is signalled, which
  // is the thread's last use of pair.
  HANDLE thread = CreateThread(
      [](void* argument) -> DWORD {
        auto* events = static_cast<HANDLE*>(argument);
        WaitForSingle(events[0], kLongWaitMs);
        SetEvent(events[1]);
        return 0;
      },
      pair, "detached", nullptr);
  ASSERT_NE(thread, nullptr);
  CloseHandle(thread);  // the thread keeps its own reference
  SetEvent(gate);
  EXPECT_EQ(WaitForSingle(finished, kLongWaitMs), WAIT_OBJECT_0);
  CloseHandle(gate);
  CloseHandle(finished);
}

// Each thread query fails in its own way on a non-thread handle: false, id 0, or WAIT_FAILED.
TEST(ThreadTest, HandleQueriesRefuseOtherObjects) {
  HANDLE event = CreateEvent(EventReset::kManual, EventState::kNotSignalled);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetThreadId(event), 0u);
  EXPECT_EQ(JoinThread(event, 0), WAIT_FAILED);
  EXPECT_EQ(JoinThread(nullptr, 0), WAIT_FAILED);
  CloseHandle(event);
}

}  // namespace
}  // namespace platform
