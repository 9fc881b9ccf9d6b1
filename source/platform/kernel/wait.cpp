#include "platform/kernel/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/kernel/wait_pump.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(DWORD timeoutMs) : infinite_(timeoutMs == INFINITE) {
    if (!infinite_) end_ = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  }
  bool Expired() const { return !infinite_ && SteadyClock::now() >= end_; }
  // For poll(): -1 for no limit; rounded up so that a wait never ends
  // before its time.
  int PollTimeout() const {
    if (infinite_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }

 private:
  bool infinite_;
  SteadyClock::time_point end_{};
};

// One pass over the objects with their locks held: either the wait is
// satisfied (the result) or `fds` is filled with what to watch.
class WaitSet {
 public:
  WaitSet(const HANDLE* objects, DWORD count, WaitMode mode)
      : objects_(objects, objects + count), mode_(mode), fds_(count) {
    if (mode_ == WaitMode::kAll) {
      // A fixed order of locking, so two kAll waits over the same objects
      // cannot deadlock each other.
      lockOrder_ = objects_;
      std::sort(lockOrder_.begin(), lockOrder_.end());
    }
  }

  bool Valid() const {
    if (objects_.empty() || objects_.size() > MAXIMUM_WAIT_OBJECTS) return false;
    if (std::find(objects_.begin(), objects_.end(), nullptr) != objects_.end()) return false;
    return mode_ == WaitMode::kAny ||
           std::adjacent_find(lockOrder_.begin(), lockOrder_.end()) == lockOrder_.end();
  }

  // WAIT_OBJECT_0 + i when satisfied, WAIT_TIMEOUT when not (yet).
  DWORD Check() { return mode_ == WaitMode::kAny ? CheckAny() : CheckAll(); }

  std::vector<pollfd>& Fds() { return fds_; }

 private:
  DWORD CheckAny() {
    for (size_t i = 0; i < objects_.size(); ++i) {
      KernelObject* object = objects_[i];
      std::lock_guard<std::mutex> lock(object->Mutex());
      if (object->IsSignalled()) {
        object->Acquire();
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      }
      fds_[i] = object->PollEntry();
    }
    return WAIT_TIMEOUT;
  }

  DWORD CheckAll() {
    for (KernelObject* object : lockOrder_) object->Mutex().lock();
    bool all = true;
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i]->IsSignalled()) {
        // Not watched: a signalled object would make poll() return at once.
        fds_[i] = pollfd{-1, 0, 0};
      } else {
        all = false;
        fds_[i] = objects_[i]->PollEntry();
      }
    }
    if (all) {
      for (KernelObject* object : objects_) object->Acquire();
    }
    for (auto it = lockOrder_.rbegin(); it != lockOrder_.rend(); ++it) (*it)->Mutex().unlock();
    return all ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  std::vector<KernelObject*> objects_;
  std::vector<KernelObject*> lockOrder_;
  WaitMode mode_;
  std::vector<pollfd> fds_;
};

}  // namespace

DWORD WaitForSingle(HANDLE object, DWORD timeoutMs) {
  return WaitForMultiple(&object, 1, WaitMode::kAny, timeoutMs);
}

DWORD WaitForMultiple(const HANDLE* objects, DWORD count, WaitMode mode, DWORD timeoutMs) {
  if (!objects) return WAIT_FAILED;
  WaitSet set(objects, count, mode);
  if (!set.Valid()) return WAIT_FAILED;
  const Deadline deadline(timeoutMs);
  const WaitPump* pump = GetThreadWaitPump();
  bool pumping = pump && pump->fd >= 0 && pump->pump;

  for (;;) {
    DWORD result = set.Check();
    if (result != WAIT_TIMEOUT) return result;
    if (deadline.Expired()) return WAIT_TIMEOUT;

    std::vector<pollfd>& fds = set.Fds();
    if (pumping) fds.push_back(pollfd{pump->fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), deadline.PollTimeout());
    bool pumpReady = false;
    if (pumping) {
      const short revents = n > 0 ? fds.back().revents : 0;
      fds.pop_back();
      // A pump whose descriptor was closed under it cannot be served; going
      // on watching it would spin.
      if (revents & POLLNVAL) {
        pumping = false;
      } else {
        pumpReady = revents != 0;
      }
    }
    if (n < 0 && errno != EINTR) return WAIT_FAILED;
    // Whatever woke us, the objects are checked again at the top: poll()
    // only says that something may have changed.
    if (pumpReady) pump->pump(pump->context);
  }
}

}  // namespace platform
