// Auto-logout: the panel's user is logged out again when the panel has not
// been touched for a set number of seconds.
//
// The security object (objects/security/security.h) owns one AutoLogout and gives it
// the logout to run. Every touch (the backlight controller's UserActivity)
// restarts a full countdown; when it runs out, the logout runs and the
// Global event "AutoLogout" is raised, and nothing further happens until the
// next touch or arming call.
//
// Two delays are kept: the saved one (loaded from the registry value
// "AutoLogoff" and the configuration key "AutoLogoff_Delay", or saved by
// SaveSettings) and the active one, with which the timer is armed. A delay
// set from script without saving lasts until the first auto-logout, after
// which the saved one is active again. A delay of 0 means no auto-logout;
// negative delays count as 0, and delays are capped so that the period in
// milliseconds fits the timer.
//
// Threads: every method may be called from any thread (script, the UI
// thread through the backlight controller); the expiry runs on the schedule
// thread. The state is guarded by the object's own lock, which is never held
// while the logout runs or an event is raised. Arming relies on the timer's
// single entry: starting a running timer replaces its countdown.
#pragma once

#include <functional>
#include <mutex>

#include "common/refcounted.h"
#include "objects/timers/timers.h"
#include "platform/com/automation.h"

class CConfigOb;

class AutoLogout {
 public:
  static constexpr LONG kDefaultDelaySeconds = 30;
  // The largest delay whose period in milliseconds a LONG holds.
  static constexpr LONG kMaxDelaySeconds = 0x7FFFFFFF / 1000;

  // `logout` runs on the schedule thread at each expiry.
  explicit AutoLogout(std::function<void()> logout);
  // Stops the timer and cuts the timer's link to this object; an expiry in
  // progress on the schedule thread is waited for.
  ~AutoLogout();
  AutoLogout(const AutoLogout&) = delete;
  AutoLogout& operator=(const AutoLogout&) = delete;

  // Both delays from the registry value, replaced by the configuration key
  // when `config` (may be null) has it. Does not arm.
  void Load(const CConfigOb* config);
  // Both delays from the configuration key (30 when it or `config` is
  // missing), then arms.
  void Reset(const CConfigOb* config);

  LONG SavedDelay() const;
  LONG ActiveDelay() const;
  // Script's AutoLogout (put): the active delay, then arms. The saved delay
  // stays.
  void SetActiveDelay(LONG seconds);

  // A touch: a full new countdown (none with an active delay of 0).
  void Restart();
  // While paused, expiries do nothing.
  void Pause();
  // Ends a pause with a full new countdown when the timer was counting.
  void Resume();
  bool Paused() const;

  // Makes the active delay the saved one and writes it to the configuration
  // key of `config` (may be null: only the delays change).
  void SaveSettings(IDispatch* config);

  // For tests and diagnostics: the timer, empty until first armed.
  ref<TimerBase> Timer() const;

 private:
  class Handler;

  // Under lock_.
  void ArmLocked();
  // Schedule thread, through the handler.
  void Expire();

  const std::function<void()> logout_;
  mutable std::mutex lock_;
  LONG activeDelay_ = 0;
  LONG savedDelay_ = 0;
  bool paused_ = false;
  ref<TimerBase> timer_;
  ref<Handler> handler_;
};
