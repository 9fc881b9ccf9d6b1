// A watch of the wall clock: tells when the system's clock was set (by
// another program: the link host at a deploy, a time service at boot, an
// administrator), so that what was planned on the old clock is planned
// again at once. The kernel says so through a timer on the wall clock that
// is cancelled whenever the clock is set (timerfd, TFD_TIMER_CANCEL_ON_SET);
// a gradual adjustment is no setting and is not told.
//
//   WallClockWatch watch;
//   watch.Start([&] { scheduler.ReplanAll(); }, &error);
//   ...
//   watch.Stop();                         // joins; no call after it
//
// Threads: Start, Stop and the destructor on the owner's thread; the
// callback runs on the watch's own thread, once for each setting seen (two
// settings close together may be told once). SimulateSetForTesting from any
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class WallClockWatch {
 public:
  WallClockWatch() = default;
  ~WallClockWatch() { Stop(); }
  WallClockWatch(const WallClockWatch&) = delete;
  WallClockWatch& operator=(const WallClockWatch&) = delete;

  // False, with the reason, when the kernel's timer or the thread cannot be
  // made (nothing is then watched), or it already runs.
  bool Start(std::function<void()> onSet, std::string* error);
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

  // Tells the callback as a setting of the clock would: a test steps its
  // own clock and says so, never touching the machine's.
  void SimulateSetForTesting();

 private:
  bool Arm();
  void Run();

  std::function<void()> onSet_;
  int timerFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
