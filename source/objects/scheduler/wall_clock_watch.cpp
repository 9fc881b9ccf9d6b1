#include "objects/scheduler/wall_clock_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

// The timer is set this far ahead: it is there only to be cancelled. A
// clock set past it makes it expire, which is told as a setting too.
constexpr std::time_t kFarAheadSeconds = 10LL * 366 * 24 * 3600;

}  // namespace

bool WallClockWatch::Start(std::function<void()> onSet, std::string* error) {
  if (thread_.joinable()) {
    if (error) *error = "the wall clock is watched already";
    return false;
  }
  onSet_ = std::move(onSet);
  stopping_.store(false);
  timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (timerFd_ < 0 || wakeFd_ < 0 || !Arm()) {
    if (error) *error = std::string("the wall clock cannot be watched: ") + std::strerror(errno);
    Stop();
    return false;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    if (error) *error = "the wall clock cannot be watched: no thread";
    Stop();
    return false;
  }
  return true;
}

void WallClockWatch::Stop() {
  stopping_.store(true);
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // An eventfd's counter cannot overflow from here; nothing to do.
    }
    thread_.join();
  }
  if (timerFd_ >= 0) ::close(timerFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  timerFd_ = wakeFd_ = -1;
}

void WallClockWatch::SimulateSetForTesting() {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
    // As above.
  }
}

bool WallClockWatch::Arm() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  itimerspec spec{};
  spec.it_value.tv_sec = now.tv_sec + kFarAheadSeconds;
  return ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void WallClockWatch::Run() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool set = false;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      if (::read(wakeFd_, &count, sizeof count) > 0 && !stopping_.load()) set = true;
    }
    if (stopping_.load()) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t expirations = 0;
      const ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
      // Cancelled (the clock was set) or expired (it was set past the
      // timer): either way the clock jumped; the timer is set again from
      // the clock as it is now.
      if (n > 0 || (n < 0 && errno == ECANCELED)) {
        set = true;
        Arm();
      }
    }
    if (set && onSet_) onSet_();
  }
}
