#include "frame/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/script/script_engine.h"

namespace {

constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's write end while a watch is active, -1 otherwise; the handler
// reads it (a lock-free atomic is safe to read in a handler).
std::atomic<int> g_closeSignalPipe{-1};
// The grace thread's pipe while a watch is active, -1 otherwise.
std::atomic<int> g_gracePipe{-1};

void OnCloseSignal(int signal) {
  const int savedErrno = errno;
  const int fd = g_closeSignalPipe.load(std::memory_order_acquire);
  if (fd >= 0) {
    // Script that keeps the UI thread busy (a loop, timers that never end)
    // is stopped, so that the loop comes to the pipe.
    platform::HoldAllScripts();
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request; nothing is lost by dropping this.
    const ssize_t written = ::write(fd, &number, 1);
    static_cast<void>(written);
    // The close has kGrace from now.
    const int grace = g_gracePipe.load(std::memory_order_acquire);
    if (grace >= 0) {
      const char start = 's';
      const ssize_t told = ::write(grace, &start, 1);
      static_cast<void>(told);
    }
  }
  errno = savedErrno;
}

}  // namespace

void HoldCloseSignals() {
  sigset_t closeSet;
  sigemptyset(&closeSet);
  for (const int signal : kCloseSignals) sigaddset(&closeSet, signal);
  ::pthread_sigmask(SIG_BLOCK, &closeSet, nullptr);
}

void ReleaseCloseSignals() {
  sigset_t closeSet;
  sigemptyset(&closeSet);
  for (const int signal : kCloseSignals) sigaddset(&closeSet, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &closeSet, nullptr);
}

struct CCloseSignals::PreviousHandlers {
  struct sigaction actions[std::size(kCloseSignals)];
  bool installed[std::size(kCloseSignals)] = {};
};

CCloseSignals::CCloseSignals(std::function<void(int)> onRequest)
    : onRequest_(std::move(onRequest)), previous_(std::make_unique<PreviousHandlers>()) {
  if (g_closeSignalPipe.load() >= 0) return;  // another watch has the signals
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  if (::pipe2(gracePipe_, O_CLOEXEC) != 0) {
    gracePipe_[0] = gracePipe_[1] = -1;
    Release();
    return;
  }
  // Written from the handler: never blocks (the reader needs one byte).
  ::fcntl(gracePipe_[1], F_SETFL, O_NONBLOCK);
  // The grace thread is born with the close signals blocked, so that the
  // kernel never hands one to it: it waits in a read for the byte the
  // handler writes, and where the handler's run is put off until that read
  // returns (as ThreadSanitizer does with a signal that comes during a
  // call), a signal given to it would wait for itself for ever.
  sigset_t closeSet;
  sigemptyset(&closeSet);
  for (const int signal : kCloseSignals) sigaddset(&closeSet, signal);
  sigset_t creatorMask;
  const bool masked = ::pthread_sigmask(SIG_BLOCK, &closeSet, &creatorMask) == 0;
  grace_ = std::thread([this] { WatchTheClose(); });
  if (masked) ::pthread_sigmask(SIG_SETMASK, &creatorMask, nullptr);
  g_gracePipe.store(gracePipe_[1], std::memory_order_release);
  g_closeSignalPipe.store(pipe_[1], std::memory_order_release);
  watch_ = std::make_unique<platform::ui::DescriptorWatch>(pipe_[0], [this] { OnReadable(); });

  for (size_t i = 0; i < std::size(kCloseSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls go on; the handler is taken back when it runs, so a
    // second signal of the kind ends the process even if the close hangs.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(kCloseSignals[i], &action, &previous_->actions[i]) != 0) {
      Release();  // not watching: every handler set so far goes back
      return;
    }
    previous_->installed[i] = true;
  }
  watching_ = true;
}

CCloseSignals::~CCloseSignals() { Release(); }

void CCloseSignals::Release() {
  for (size_t i = 0; i < std::size(kCloseSignals); ++i) {
    if (previous_->installed[i]) ::sigaction(kCloseSignals[i], &previous_->actions[i], nullptr);
    previous_->installed[i] = false;
  }
  watching_ = false;
  watch_.reset();
  if (pipe_[1] >= 0) {
    // The handlers are gone, so nothing writes into the pipe any more.
    g_closeSignalPipe.store(-1, std::memory_order_release);
    ::close(pipe_[1]);
    ::close(pipe_[0]);
    platform::ReleaseScriptHold();
  }
  pipe_[0] = pipe_[1] = -1;
  if (gracePipe_[1] >= 0) {
    g_gracePipe.store(-1, std::memory_order_release);
    if (grace_.joinable()) {
      // Blocking for this one byte: a full pipe (signals by the thousand)
      // must not lose the end.
      ::fcntl(gracePipe_[1], F_SETFL, 0);
      const char end = 'q';
      while (::write(gracePipe_[1], &end, 1) < 0 && errno == EINTR) {
      }
      grace_.join();
    }
    ::close(gracePipe_[1]);
    ::close(gracePipe_[0]);
  }
  gracePipe_[0] = gracePipe_[1] = -1;
}

void CCloseSignals::WatchTheClose() {
  // Until the first signal, or the end of the watch.
  char what = 0;
  for (;;) {
    const ssize_t n = ::read(gracePipe_[0], &what, 1);
    if (n == 1) break;
    if (n == 0 || errno != EINTR) return;
  }
  if (what != 's') return;
  // The close has kGrace; signals that come meanwhile change nothing.
  const auto until = std::chrono::steady_clock::now() + kGrace;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{gracePipe_[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(gracePipe_[0], &what, 1);
    if (n == 1 && what == 'q') return;
    if (n == 0) return;
  }
  // Nothing that the UI thread holds is touched: it may be in the middle of
  // anything.
  const std::string line =
      "The program did not close within " + std::to_string(kGrace.count() / 1000) +
      " s of the request to stop; it ends now, without its close routine (settings, window "
      "placement and unsaved editor pages are not saved)\n";
  const ssize_t written = ::write(2, line.data(), line.size());
  static_cast<void>(written);
  // A program that was asked to stop and did so ends well.
  ::_exit(0);
}

void CCloseSignals::OnReadable() {
  unsigned char numbers[16];
  for (;;) {
    const ssize_t n = ::read(pipe_[0], numbers, sizeof numbers);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (received_ == 0) received_ = numbers[i];
      if (onRequest_) onRequest_(numbers[i]);
    }
  }
  // The request is in the loop's hands (the queue's messages come before
  // the next run of timers): script may run again, as the close itself
  // needs (pages' unload handlers).
  platform::ReleaseScriptHold();
}
