// The watchdog protocol between the panel application (kestro) and the
// watchdog program (watchdog), two processes of the same user.
//
// The objects of the protocol, on Linux primitives, all in the protocol
// folder (the local bus's folder, platform/kernel/local_bus.h: private to
// the user, made and checked there):
//
//   "Kestro_Started"        a lock file held (flock) while an application runs
//   "Garvok_Started"        a lock file held while a watchdog program runs
//   "Kestro_ClosingNicely"  a flag file: set by the application just before a
//                           requested close, cleared by the watchdog at its
//                           start; setting it also posts the bus message of the
//                           same name, so a waiting watchdog wakes at once
//   "Kestro_Hibernating"    a flag file holding the application's process id:
//                           set by the application just before it ends to give
//                           its memory back (the system's hibernation request),
//                           so that the watchdog takes that end for a planned
//                           restart, not a failure; the watchdog clears it
//   "Garvok"                the watchdog timer: the application announces it
//                           (a small file with its periods and the
//                           application's process id), then starts, stops
//                           and refreshes it with the bus message "Garvok"
//                           (wParam a TimerCommand, lParam the process id);
//                           the watchdog program keeps the time and acts when
//                           the refreshes stop
//   "AreYouAlive"/"ImAlive" bus messages: the watchdog's question (wParam its
//                           process id) and the application's answer
//
// A lock file is released by the kernel when its process ends, however it
// ends, so a crashed application never looks as if it still ran.
//
// Threads: every function may be called from any thread; a NamedLock is
// used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/kernel/message_queue.h"

namespace watchdog_protocol {

inline constexpr char16_t kApplicationStarted[] = u"Kestro_Started";
inline constexpr char16_t kWatchdogStarted[] = u"Garvok_Started";
inline constexpr char16_t kClosingNicely[] = u"Kestro_ClosingNicely";
inline constexpr char16_t kHibernating[] = u"Kestro_Hibernating";
inline constexpr char16_t kWatchdogTimer[] = u"Garvok";
inline constexpr char16_t kAreYouAlive[] = u"AreYouAlive";
inline constexpr char16_t kImAlive[] = u"ImAlive";
// The request to the application to close as its Exit command does (the
// same message the deploy broadcasts before it replaces the programs).
inline constexpr char16_t kShutdownNicely[] = u"Lumivane_Shutdown_Nicely";

// The program names: the watchdog starts the application found beside it
// under this name and recognises a running one by it, exactly.
inline constexpr char kApplicationProgram[] = "kestro";
inline constexpr char kWatchdogProgram[] = "watchdog";

// Why the watchdog starts the application in panic mode: the environment
// variable of that start alone, which the panic page shows (one line or
// several, at most kLongestPanicReason bytes).
inline constexpr char kPanicReasonVariable[] = "LUMIVANE_PANIC_REASON";
inline constexpr size_t kLongestPanicReason = 2000;

// The panel's data folder (its logs, "Exception.log" and "Watchdog.log",
// and the project folder "Razuroduzi Files"): the environment variable
// "LUMIVANE_DATA" when set, else "/var/lib/lumivane".
std::string DataFolder();

// The timer's periods as the application creates it, and its refresh.
struct TimerPeriods {
  DWORD periodMs = 6000;   // not refreshed within it: the timer expires
  DWORD waitMs = 4000;     // after an expiry, left unrefreshed this long too: the default action
  DWORD refreshMs = 5000;  // the application's refresh interval (UI thread)
};

// The periods, shortened for tests by the environment variable
// "LUMIVANE_WATCHDOG_PERIODS" = "<period>,<wait>,<refresh>" in milliseconds
// (both programs read it; a malformed value is ignored).
TimerPeriods PeriodsFromEnvironment();

// wParam of the "Garvok" message.
enum class TimerCommand : platform::WPARAM { kStart = 1, kStop = 2, kRefresh = 3 };

// The folder of the protocol's files: the local bus's folder, made and
// checked as the bus does. False, with the reason, when it cannot be used.
bool PrepareProtocolFolder(std::string* folder, std::string* error);

// A named mutex as a lock file "<folder>/<name>.lock".
class NamedLock {
 public:
  enum class Result { kOwned, kHeldElsewhere, kFailed };
  NamedLock() = default;
  ~NamedLock();  // releases
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates or opens the file and takes the lock without waiting.
  Result Acquire(const std::string& folder, std::u16string_view name, std::string* error);
  void Release();
  bool Owned() const { return fd_ >= 0; }

  // The lock file of `name` in `folder`.
  static std::string Path(const std::string& folder, std::u16string_view name);

  // Whether another process holds it now (a probe: takes and drops it).
  static bool IsHeld(const std::string& folder, std::u16string_view name);

 private:
  int fd_ = -1;
};

// The closing flag. Set also posts "Kestro_ClosingNicely" on the bus.
bool SetClosingNicely(const std::string& folder);
bool ResetClosingNicely(const std::string& folder);
bool IsClosingNicely(const std::string& folder);

// The hibernation flag, set with this process's id (written atomically).
bool SetHibernating(const std::string& folder);
bool ResetHibernating(const std::string& folder);
// The process that set it; none when it is not set (or is not a flag of
// the format).
std::optional<pid_t> HibernatingApplication(const std::string& folder);

// The timer's announcement, written atomically by the application when it
// creates the timer; the watchdog "opens" the timer by reading it.
struct TimerAnnouncement {
  pid_t application = 0;
  TimerPeriods periods;
};
bool AnnounceTimer(const std::string& folder, const TimerAnnouncement& timer);
std::optional<TimerAnnouncement> ReadTimerAnnouncement(const std::string& folder);
bool RemoveTimerAnnouncement(const std::string& folder);
// The announcement's file in `folder` (for tests and diagnostics).
std::string TimerAnnouncementPath(const std::string& folder);

// Posts the "Garvok" message with the command and this process's id.
bool SendTimerCommand(TimerCommand command);

}  // namespace watchdog_protocol
