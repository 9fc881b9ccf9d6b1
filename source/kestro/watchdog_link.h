// The panel application's side of the watchdog protocol
// (watchdog/protocol.h).
//
//   CWatchdogLink link;
//   switch (link.Initialise(setup, &error)) { ... }   // at start, before the frame
//   link.StartRefreshTimer();                          // once the UI loop exists
//   ...                                                // the loop runs
//   link.StopRefreshTimer();                           // before the loop goes
//   link.Terminate();                                  // at the end (also the destructor)
//
// At start the link takes the lock "Kestro_Started" (a second instance
// finds it held and is told so). A panic start stops there: it has no
// timer of its own, but its pauses go out all the same, since the watchdog
// that started it keeps a timer for it (refreshed by its answers), which a
// calibration screen or a call on the system bus must not run out. Otherwise it
// announces the watchdog timer "Garvok" with the periods, and when no
// watchdog program runs yet (its lock "Garvok_Started" is free) it starts
// the program "watchdog" from the application's own folder; when that
// fails, the timer is withdrawn. Then the timer is started. The refresh
// timer, set only when this instance started the watchdog program or
// tried to, refreshes the watchdog timer from the UI thread's loop, so a
// UI thread that hangs stops refreshing. Where the watchdog program was
// already running, the application's liveness rests on its answers to the
// watchdog's "AreYouAlive" alone.
//
// The closing flag: it is missing (not set) unless an application set it
// on its way out, and the watchdog program clears it when it starts, so
// the link leaves it alone at start. SetClosing sets it just before a
// requested close.
//
// Threads: the UI thread, but for StopTimer and StartTimer.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/window_messages.h"
#include "watchdog/protocol.h"

class CWatchdogLink {
 public:
  struct Setup {
    // The folder the program "watchdog" is started from: the
    // application's own.
    std::string programFolder;
    bool panic = false;
    watchdog_protocol::TimerPeriods periods;
  };
  enum class Result {
    kLinked,          // the lock is held (and, without panic, the rest done)
    kAlreadyRunning,  // another application holds the lock: nothing was done
    kFailed,          // the protocol's folder or lock cannot be used: nothing was done
  };

  CWatchdogLink() = default;
  ~CWatchdogLink();
  CWatchdogLink(const CWatchdogLink&) = delete;
  CWatchdogLink& operator=(const CWatchdogLink&) = delete;

  Result Initialise(const Setup& setup, std::string* error);

  // The refresh timer on the calling thread's loop (platform/ui/timers.h),
  // when the start asked for one.
  void StartRefreshTimer();
  void StopRefreshTimer();
  // What the refresh timer does: refreshes the watchdog timer while the
  // link holds one.
  void Refresh();

  // Pauses the watchdog timer and ends the pause (touch calibration, a
  // network commit and a call on the system bus pause it); nothing without
  // a timer, but for a panic start, whose watchdog keeps one for it. Pauses
  // nest: each stops the timer (a stop inside a pause renews the
  // watchdog's bound on it), the end of the last starts it again.
  // RenewPause renews a pause that is on, for a thread that waits in it
  // for the user and so shows that it lives. Any thread.
  void StopTimer();
  void StartTimer();
  void RenewPause();

  // The close routine's step: the closing flag is set.
  void SetClosing();

  // Releases the lock and forgets the timer (without stopping it).
  void Terminate();

  bool HoldsLock() const { return lock_.Owned(); }
  bool HasTimer() const { return hasTimer_; }
  bool WantsRefreshTimer() const { return wantsRefresh_; }
  bool StartedWatchdog() const { return startedWatchdog_; }
  platform::UINT_PTR RefreshTimerId() const { return refreshTimer_; }
  const std::string& ProtocolFolder() const { return folder_; }

 private:
  watchdog_protocol::NamedLock lock_;
  std::string folder_;
  watchdog_protocol::TimerPeriods periods_;
  bool hasTimer_ = false;
  bool panic_ = false;
  std::mutex pauseMutex_;
  int pauses_ = 0;  // guarded by pauseMutex_
  bool wantsRefresh_ = false;
  bool startedWatchdog_ = false;
  platform::UINT_PTR refreshTimer_ = 0;
};
