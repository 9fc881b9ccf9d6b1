// The panel application's hibernation: on the panel's former system the
// system asked a program to give up its memory with WM_HIBERNATE, and the
// application ended on it, to be started again by the watchdog. On Linux
// the same request is the kernel's memory pressure (platform/device/
// memory_pressure.h): the watch posts WM_HIBERNATE to the UI thread, and
// the message filter in the UI thread's loop writes "Hibernating" to the
// crash log, sets the protocol's hibernation flag (watchdog/protocol.h)
// and posts the quit message with exit code 0. The closing flag stays
// unset, so the watchdog starts the application again; the hibernation
// flag makes that a planned restart, which it never counts as a failure.
// A panic instance (the watchdog's last resort) does not watch the
// pressure: it runs on whatever the memory does.
//
// Settings, HKEY_LOCAL_MACHINE\Software\Lumivane\RazurOduzi\MemoryPressure:
//   "Watch"     REG_SZ, the pressure source: a pressure file of the kernel
//               or a FIFO; missing: the application's cgroup's
//               "memory.pressure", else "/proc/pressure/memory" (none
//               with the service doubles on: a test gives its own
//               source); empty: no watch
//   "StallMs"   REG_DWORD, the stall of every task at once within a window
//               that counts (1200)
//   "WindowMs"  REG_DWORD, the window (2000; 2000 to 10000 in steps of 2000)
//
//   CHibernateMessageFilter filter(link.ProtocolFolder());   // in the UI loop
//   CHibernationWatch watch;
//   watch.Start(platform::GetCurrentThreadId(), &problem);   // once the loop runs
//   ...
//   watch.Stop();                                     // before the loop goes
//
// Threads: the UI thread; the watch's own thread only posts.
#pragma once

#include <string>
#include <utility>

#include "platform/base/types.h"
#include "platform/device/memory_pressure.h"
#include "platform/ui/message_loop.h"

// The system's request to give up memory.
inline constexpr UINT WM_HIBERNATE = 0x3FF;

inline constexpr char16_t kMemoryPressureKey[] = u"Software\\Lumivane\\RazurOduzi\\MemoryPressure";

// Never consumes a message. On WM_HIBERNATE (a thread message) it writes
// "Hibernating" to the crash log, sets the hibernation flag in the
// watchdog protocol's folder `protocolFolder` (none when empty) and posts
// the quit message with 0.
class CHibernateMessageFilter : public platform::ui::MessageFilter {
 public:
  explicit CHibernateMessageFilter(std::string protocolFolder = {})
      : protocolFolder_(std::move(protocolFolder)) {}
  bool PreTranslateMessage(platform::MSG& msg) override;

 private:
  std::string protocolFolder_;
};

// "Lumivane_KillApp" from the bus (the device build's answer to the
// network's close request, or another program's) ends the application at
// once; the panel's application is never left ended by it: the filter sets
// the hibernation flag first, so that the watchdog starts the application
// again as a planned restart (at a bounded rate, never counted as a
// failure). It never consumes the message: the frame ends on it.
class CRestartRequestFilter : public platform::ui::MessageFilter {
 public:
  explicit CRestartRequestFilter(std::string protocolFolder);
  bool PreTranslateMessage(platform::MSG& msg) override;

 private:
  std::string protocolFolder_;
  UINT killApp_;
};

// The watch's options from the settings. False (no watch) when "Watch" is
// empty, or missing with the service doubles on. A value out of its range, or of another type, takes its
// default, and `problem` says so on one line.
bool ReadMemoryPressureOptions(platform::device::MemoryPressureOptions* options, std::string* problem);

class CHibernationWatch {
 public:
  // Reads the settings and watches; the first report posts WM_HIBERNATE to
  // `uiThread` (the application ends on it: later ones post nothing). False when nothing is watched, with the
  // reason in `problem` (empty when the settings turn the watch off). `problem` may also hold a note on a
  // setting when it answers true.
  bool Start(DWORD uiThread, std::string* problem);
  void Stop() { watch_.Stop(); }

 private:
  platform::device::MemoryPressureWatch watch_;
};
