// Kernel objects: everything a wait can watch. Each object is backed by a
// file descriptor (or a state that its own descriptor mirrors), so that one
// poll() can wait on several objects together with the thread's wait pump.
//
// A HANDLE is a counted reference to an object: the creating function hands
// the caller one reference and CloseHandle gives it back. An object that
// another part still needs (a running thread its own, a socket its event
// selection) holds a reference of its own, so closing a handle never frees
// what is still in use.
#pragma once

#include <poll.h>

#include <atomic>
#include <mutex>

#include "platform/base/types.h"

namespace platform {

class KernelObject {
 public:
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // The wait functions call the three operations below with Mutex() held.
  // IsSignalled tells whether a wait on the object is satisfied now.
  virtual bool IsSignalled() = 0;
  // A satisfied wait consumes what it waited for (an auto-reset event goes
  // back to not signalled); level-triggered objects keep their state.
  virtual void Acquire() {}
  // What poll() must watch while the object is not signalled; fd -1 when
  // nothing can change its state from outside (it then changes only through
  // a call on the object, which writes a descriptor of its own).
  virtual pollfd PollEntry() = 0;

  std::mutex& Mutex() { return mutex_; }

 protected:
  KernelObject() = default;
  virtual ~KernelObject() = default;

 private:
  std::atomic<int> refs_{1};
  std::mutex mutex_;
};

using HANDLE = KernelObject*;

// Gives back the caller's reference; false for a null handle.
bool CloseHandle(HANDLE handle);

enum class FdOwnership {
  kBorrowed,  // the caller keeps the descriptor open while the object is in use
  kOwned,     // the object closes the descriptor when it is destroyed
};

// A level-triggered object that is signalled while poll() reports any of
// `events` (or an error or hang-up) on `fd`. Null when fd is negative.
HANDLE CreateFdWaitable(int fd, short events, FdOwnership ownership);

}  // namespace platform
