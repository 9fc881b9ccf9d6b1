#include "platform/kernel/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/kernel/event_fd.h"
#include "platform/kernel/wait.h"

namespace platform {

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1, std::memory_order_relaxed); }

// Linux keeps 15 bytes of a thread name; cut at a character boundary so a
// tool never shows half a UTF-8 sequence.
std::string LinuxThreadName(const char* name) {
  std::string cut(name ? name : "");
  if (cut.size() > 15) {
    size_t end = 15;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  return cut;
}

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(EventFd fd, DWORD id, ThreadRoutine routine, void* argument, const char* name)
      : fd_(std::move(fd)), id_(id), routine_(routine), argument_(argument), name_(LinuxThreadName(name)) {}
  ~ThreadObject() override {
    // The last reference may be the thread's own, let go as its routine
    // ends; nobody joined it, so it reaps itself.
    if (started_ && !joined_) pthread_detach(thread_);
  }

  bool IsSignalled() override { return finished_; }
  pollfd PollEntry() override { return pollfd{fd_.fd(), POLLIN, 0}; }

  bool Start() {
    AddRef();  // the thread's own, given back when its routine has returned
    if (pthread_create(&thread_, nullptr, &ThreadObject::Trampoline, this) != 0) {
      Release();
      return false;
    }
    started_ = true;
    return true;
  }

  DWORD Join(DWORD timeoutMs) {
    if (id_ == GetCurrentThreadId()) return WAIT_FAILED;
    DWORD result = WaitForSingle(this, timeoutMs);
    if (result != WAIT_OBJECT_0) return result;
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!joined_) {
      pthread_join(thread_, nullptr);
      joined_ = true;
    }
    return WAIT_OBJECT_0;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(Mutex());
    return finished_ ? exitCode_ : STILL_ACTIVE;
  }
  DWORD Id() const { return id_; }

 private:
  static void* Trampoline(void* self) {
    static_cast<ThreadObject*>(self)->Main();
    return nullptr;
  }

  void Main() {
    t_threadId = id_;
    if (!name_.empty()) pthread_setname_np(pthread_self(), name_.c_str());
    DWORD result = routine_(argument_);
    {
      std::lock_guard<std::mutex> lock(Mutex());
      exitCode_ = result;
      finished_ = true;
    }
    // A joiner checks the state under the mutex before it polls; it is woken
    // once the mutex is free, so that it does not sleep again on it.
    fd_.Signal();
    Release();
  }

  const EventFd fd_;
  const DWORD id_;
  const ThreadRoutine routine_;
  void* const argument_;
  const std::string name_;
  pthread_t thread_{};
  bool started_ = false;  // written before the thread exists
  bool finished_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  std::mutex joinMutex_;
  bool joined_ = false;  // under joinMutex_, or alone in the destructor
};

ThreadObject* AsThread(HANDLE handle) { return dynamic_cast<ThreadObject*>(handle); }

}  // namespace

HANDLE CreateThread(ThreadRoutine routine, void* argument, const char* name, DWORD* threadId) {
  if (!routine) return nullptr;
  EventFd fd;
  if (!fd.valid()) return nullptr;
  const DWORD id = NewThreadId();
  auto* thread = new ThreadObject(std::move(fd), id, routine, argument, name);
  if (!thread->Start()) {
    thread->Release();
    return nullptr;
  }
  if (threadId) *threadId = id;
  return thread;
}

DWORD JoinThread(HANDLE handle, DWORD timeoutMs) {
  ThreadObject* thread = AsThread(handle);
  return thread ? thread->Join(timeoutMs) : WAIT_FAILED;
}

bool GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  ThreadObject* thread = AsThread(handle);
  if (!thread || !exitCode) return false;
  *exitCode = thread->ExitCode();
  return true;
}

DWORD GetThreadId(HANDLE handle) {
  ThreadObject* thread = AsThread(handle);
  return thread ? thread->Id() : 0;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

void SetCurrentThreadName(const char* name) {
  pthread_setname_np(pthread_self(), LinuxThreadName(name).c_str());
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
