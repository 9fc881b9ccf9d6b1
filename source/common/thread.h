// The system's worker thread: a named thread with a manual-reset stop event.
//
// Threads: Start, Stop and the destructor belong to the owner's thread.
// Run and the hooks run on the new thread; WaitForStop and StopEvent may be
// used from any thread.
//
// A stopped thread has always been joined: Stop sets the stop event and
// waits until the thread has ended, so the owner may free what Run uses as
// soon as Stop returns. Run must therefore watch the stop event (through
// WaitForStop, or with StopEvent() in its own multi-object waits). A
// subclass whose Run uses the subclass's own members calls Stop in its own
// destructor; the base destructor joins too, but by then those members are
// gone.
#pragma once

#include <atomic>
#include <string>

#include "common/event.h"
#include "common/handle.h"
#include "platform/base/types.h"

class Thread {
 public:
  enum State : LONG {
    kRunning = 1,
    kStopped = 2,  // also: created, never started
    kStopRequested = 3,
  };

  // At most 31 characters of the name are kept.
  explicit Thread(const char* name);
  // The stop event gets `stopEventName` (see NextStopEventName).
  Thread(const char* name, const OLECHAR* stopEventName);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // "<name>KillEvent_<n>", n counting from 1 across the process: the stop
  // event names of the desktop's deploy and discovery threads.
  static std::u16string NextStopEventName(const char* name);

  // Stops (and joins) a thread that still runs, resets the stop event and
  // starts a new thread on this object. False when the thread cannot be
  // created; the object then holds no thread and keeps its state.
  bool Start();

  // Asks the thread to end and joins it. The join has no time limit: a
  // thread given up on while it runs would go on using what its owner is
  // about to free or restart. The wait serves the calling thread's wait
  // pump, so an apartment thread that stops a worker keeps serving the
  // worker's calls into it. Nonzero when a thread was held and has been
  // joined; 0 when none was held. Called from the thread itself, it only
  // asks (it cannot join itself) and answers 0.
  virtual BOOL Stop();

  // Waits at most `ms` for the stop event; true when it is set (or the wait
  // fails), false when the time ran out. Run calls it with 0 to poll.
  bool WaitForStop(DWORD ms);

  LONG GetState() const { return state_.load(std::memory_order_acquire); }
  const char* Name() const { return name_; }
  const std::u16string& StopEventName() const { return stopEventName_; }
  DWORD ThreadId() const { return threadId_.load(std::memory_order_acquire); }
  // The running thread (signalled when it has ended), or null.
  platform::HANDLE ThreadHandle() const { return thread_.Get(); }
  // First in a Run's own multi-object waits.
  platform::HANDLE StopEvent() const { return stopEvent_.Handle(); }

 protected:
  // The thread's body and exit code. The base returns 0 at once.
  virtual DWORD Run();
  // On the new thread around Run: joining and leaving the multithreaded
  // apartment.
  virtual void OnThreadStart();
  virtual void OnThreadExit();

 private:
  static DWORD ThreadRoutine(void* self);
  BOOL Join();

  std::atomic<LONG> state_{kStopped};
  COwnedHandle thread_;
  std::atomic<DWORD> threadId_{0};
  CEvent_ stopEvent_;
  std::u16string stopEventName_;
  char name_[32] = {};
};
