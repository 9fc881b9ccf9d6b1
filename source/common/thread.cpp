/*
 * Runs a named worker thread around a manual-reset stop event. Start resets the event and creates
 * the thread; ThreadRoutine records the thread's id and calls OnThreadStart, Run and OnThreadExit
 * in that order. Stop sets the event and then joins. state_ becomes kRunning in Start,
 * kStopRequested in Stop, and kStopped when Run returns or Join ends.
 */
#include "common/thread.h"

#include <cstdio>
#include <cstring>

#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

Thread::Thread(const char* name) : Thread(name, nullptr) {}

Thread::Thread(const char* name, const OLECHAR* stopEventName)
    : stopEvent_(nullptr, TRUE, FALSE, stopEventName), stopEventName_(stopEventName ? stopEventName : u"") {
  // name_ is zero-filled and strncpy copies at most 31 bytes, so the last byte always stays the
  // terminator.
  if (name) std::strncpy(name_, name, sizeof name_ - 1);
}

Thread::~Thread() { Thread::Stop(); }

std::u16string Thread::NextStopEventName(const char* name) {
  static std::atomic<int> counter{0};
  // Relaxed order is enough because only distinct numbers are needed. A second call with "Deploy"
  // gives "DeployKillEvent_2".
  const int n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  char number[16];
  std::snprintf(number, sizeof number, "%d", n);
  return platform::FromUtf8(std::string(name ? name : "") + "KillEvent_" + number);
}

bool Thread::Start() {
  if (thread_.Get()) Stop();
  // The event is reset before the new thread exists, so its Run does not see the signal left by
  // the previous Stop.
  stopEvent_.Reset();
  const LONG previous = state_.exchange(kRunning);
  DWORD id = 0;
  platform::HANDLE thread = platform::CreateThread(&Thread::ThreadRoutine, this, name_, &id);
  if (!thread) {
    // A failed create puts back the state that kRunning replaced.
    state_.store(previous);
    return false;
  }
  threadId_.store(id, std::memory_order_release);
  thread_.Reset(thread);
  return true;
}

BOOL Thread::Stop() {
  state_.store(kStopRequested);
  stopEvent_.Set();
  if (ThreadId() == platform::GetCurrentThreadId()) return 0;
  return Join();
}

BOOL Thread::Join() {
  if (!thread_.Get()) {
    state_.store(kStopped);
    return 0;
  }
  platform::JoinThread(thread_.Get(), platform::INFINITE);
  state_.store(kStopped);
  return thread_.Close();
}

bool Thread::WaitForStop(DWORD ms) {
  return platform::WaitForSingle(stopEvent_.Handle(), ms) != platform::WAIT_TIMEOUT;
}

DWORD Thread::Run() { return 0; }

void Thread::OnThreadStart() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void Thread::OnThreadExit() { CoUninitialize(); }

DWORD Thread::ThreadRoutine(void* argument) {
  if (!argument) return 0xFFFFFFFF;
  auto* self = static_cast<Thread*>(argument);
  // Also stored by Start, which may not have done so yet; Stop relies on it
  // to tell a call from the thread itself.
  self->threadId_.store(platform::GetCurrentThreadId(), std::memory_order_release);
  self->OnThreadStart();
  const DWORD result = self->Run();
  self->OnThreadExit();
  self->state_.store(kStopped);
  return result;
}
