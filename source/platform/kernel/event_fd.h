// An eventfd used as a wake-up for poll(): the one place where the kernel
// layer's events, threads, message queues and the local bus make, signal,
// empty and close one. Non-blocking and closed on exec; the calls that can
// be interrupted are retried.
//
// Threads: Signal and Drain from any thread while the object lives; making,
// moving and closing belong to its owner.
#pragma once

#include <atomic>

namespace platform {

class EventFd {
 public:
  // A new descriptor; invalid when the process has none to spare.
  EventFd();
  ~EventFd();
  EventFd(EventFd&& other) noexcept;
  EventFd& operator=(EventFd&& other) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  // What poll() watches (POLLIN: readable while signalled); -1 when
  // invalid. Never read or close it directly.
  int fd() const { return fd_; }

  // Makes it readable until the next Drain; signals add up to one wake-up.
  // False when it is invalid or the kernel refused the write.
  bool Signal() const;
  // Makes it not readable (signalled or not before).
  void Drain() const;
  // Closes the descriptor; it is then invalid.
  void Close();

 private:
  int fd_;
};

// An eventfd that shows a condition its owner keeps under a lock of its
// own: readable while the condition holds. It is emptied under the lock,
// but made readable only once the lock is let go, so that the thread the
// write wakes does not find the lock still held and sleep again on it. A
// write still on its way when the condition ends is emptied the next time
// the owner finds the condition false: it wakes a poller once for nothing
// at most, and never leaves the descriptor readable for good.
class EventFdLevel {
 public:
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.fd(); }

  // Under the owner's lock: the condition holds. True when Raise must
  // follow, once the lock is let go.
  bool Set();
  // Under the owner's lock: the condition does not hold. Called again
  // whenever the owner finds it false, it empties what came late.
  void Clear();
  // Without the lock, after Set answered true; the owner keeps the level
  // alive until it returns.
  void Raise();

 private:
  EventFd fd_;
  bool set_ = false;                  // under the owner's lock
  std::atomic<unsigned> raising_{0};  // Raise calls promised by Set
  std::atomic<unsigned> raised_{0};   // writes that have landed
  unsigned emptiedAt_ = 0;            // under the owner's lock: raised_ when last emptied
};

}  // namespace platform
