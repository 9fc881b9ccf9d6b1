#include "platform/kernel/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// The state lives in `signalled_`; the eventfd only mirrors it for poll():
// readable exactly while the event is signalled. Both change together under
// the object's mutex, so a waiter that checks the state and then polls
// cannot miss a Set made in between.
class EventObject final : public KernelObject {
 public:
  EventObject(int fd, EventReset reset) : fd_(fd), reset_(reset) {}
  ~EventObject() override { ::close(fd_); }

  bool IsSignalled() override { return signalled_; }
  void Acquire() override {
    if (reset_ == EventReset::kAuto) Clear();
  }
  pollfd PollEntry() override { return pollfd{fd_, POLLIN, 0}; }

  void Set() {
    std::lock_guard<std::mutex> lock(Mutex());
    if (signalled_) return;
    signalled_ = true;
    const std::uint64_t one = 1;
    ssize_t n;
    do {
      n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(Mutex());
    Clear();
  }

 private:
  void Clear() {
    if (!signalled_) return;
    signalled_ = false;
    std::uint64_t value;
    ssize_t n;
    do {
      n = ::read(fd_, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
  }

  const int fd_;
  const EventReset reset_;
  bool signalled_ = false;
};

EventObject* AsEvent(HANDLE handle) { return dynamic_cast<EventObject*>(handle); }

}  // namespace

HANDLE CreateEvent(EventReset reset, EventState initial) {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* event = new EventObject(fd, reset);
  if (initial == EventState::kSignalled) event->Set();
  return event;
}

bool SetEvent(HANDLE handle) {
  EventObject* event = AsEvent(handle);
  if (!event) return false;
  event->Set();
  return true;
}

bool ResetEvent(HANDLE handle) {
  EventObject* event = AsEvent(handle);
  if (!event) return false;
  event->Reset();
  return true;
}

}  // namespace platform
