#include "platform/kernel/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() { Close(); }

EventFd::EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool EventFd::Signal() const {
  if (fd_ < 0) return false;
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // The counter is full only after 2^64 - 2 signals without a drain; it is
  // readable then all the same.
  return n == static_cast<ssize_t>(sizeof one) || (n < 0 && errno == EAGAIN);
}

void EventFd::Drain() const {
  if (fd_ < 0) return;
  // One read empties the counter; an empty one answers EAGAIN.
  std::uint64_t value;
  ssize_t n;
  do {
    n = ::read(fd_, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

void EventFd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool EventFdLevel::Set() {
  if (set_) return false;
  set_ = true;
  raising_.fetch_add(1);
  return true;
}

void EventFdLevel::Clear() {
  set_ = false;
  // Emptied when a write has landed since the last time, or one is still
  // on its way (it may have landed without being counted yet). Whatever
  // is raised after this, under the lock, lands after it.
  const unsigned raised = raised_.load();
  if (raised == emptiedAt_ && raising_.load() == raised) return;
  fd_.Drain();
  emptiedAt_ = raised;
}

void EventFdLevel::Raise() {
  fd_.Signal();
  raised_.fetch_add(1);
}

}  // namespace platform
