// The kernel's memory pressure, watched on a thread of its own: when every
// task of the watched group stalls for memory at once (the kernel's "full"
// pressure) longer than a threshold within a time window, a callback runs.
// The panel application ends on it, to be started again with its memory
// fresh.
//
// The threshold is one that only a real shortage crosses: "full" rather
// than "some" (one task waiting while the others run, which a busy machine
// reaches without any shortage, through page-cache churn and other
// programs' reclaim), and by default 1200 ms of every task stalled within
// 2000 ms, the 60 % of full pressure at which the system's out-of-memory
// daemon starts to act. The kernel takes a trigger from a process without
// the right to tune it (the panel's programs run unprivileged) only for
// windows of whole multiples of 2000 ms, so those are the windows allowed.
//
// The source is a file:
//   - a memory pressure file of the kernel (a cgroup's "memory.pressure",
//     or "/proc/pressure/memory" for the whole system): the trigger "full
//     <stall us> <window us>" is written to it, and the kernel reports each
//     time the stall passed the threshold within a window (at most once per
//     window);
//   - a FIFO: every write into it is one report (for a supervisor that
//     watches the pressure itself and passes it on, and for tests).
// Any other file is refused, the other pressure files of the kernel and
// every other file of /proc or of a cgroup among them: a trigger is never
// written into anything else, and a device node is refused without being
// opened (opening one may act: a watchdog device arms).
//
//   platform::device::MemoryPressureWatch watch;
//   platform::device::MemoryPressureOptions options;
//   options.source = platform::device::DefaultMemoryPressureSource();
//   if (!watch.Start(options, [] { ... post a message to the UI thread ... }, &error)) log(error);
//   ...
//   watch.Stop();   // joins the thread; also the destructor
//
// Threads: Start and Stop on one thread; the callback runs on the watch's
// own thread, which Stop joins.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform::device {

struct MemoryPressureOptions {
  std::string source;
  // The stall of every task at once that counts as pressure within each
  // window, in milliseconds: the window 2000 to 10000 in whole multiples of
  // 2000, the stall 1 to the window.
  unsigned stallMs = 1200;
  unsigned windowMs = 2000;
};

// The pressure file of this process's cgroup ("<cgroupRoot><path>/memory.pressure",
// the path from the "0::" line of `ownCgroups`) when it exists, else the
// system's "/proc/pressure/memory".
std::string DefaultMemoryPressureSource(const std::string& ownCgroups = "/proc/self/cgroup",
                                        const std::string& cgroupRoot = "/sys/fs/cgroup");

// The trigger's text ("full 1200000 2000000"); false, with the reason, for
// thresholds out of their ranges.
bool MemoryPressureTrigger(const MemoryPressureOptions& options, std::string* trigger, std::string* error);

class MemoryPressureWatch {
 public:
  MemoryPressureWatch() = default;
  ~MemoryPressureWatch();  // stops
  MemoryPressureWatch(const MemoryPressureWatch&) = delete;
  MemoryPressureWatch& operator=(const MemoryPressureWatch&) = delete;

  // Opens the source, arms it and starts the thread. False, with the
  // reason on one line, when the source cannot be watched (nothing runs
  // then).
  bool Start(const MemoryPressureOptions& options, std::function<void()> onPressure, std::string* error);
  // Ends the thread and closes the source; nothing while not started.
  void Stop();
  bool IsWatching() const { return thread_.joinable(); }

 private:
  void Run(std::function<void()> onPressure);

  int source_ = -1;
  short events_ = 0;
  bool drain_ = false;  // a FIFO: what was written is read away
  int stop_ = -1;       // an eventfd
  std::thread thread_;
};

}  // namespace platform::device
