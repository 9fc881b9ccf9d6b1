// The backlight controller: dims the screen after a time without touches
// and brings it back on the next touch.
//
// Global owns one controller, shows it to script as `BacklightController`,
// starts it in its Start and stops it at teardown. The host calls
// UserActivity on every touch. The controller raises "BacklightOn" and
// "BacklightOff" through the current Global when the screen comes on or is
// dimmed, passes every touch on to the security object's auto-logout, and
// turns the screen on when a network "Reset" addressed to this panel
// arrives.
//
//   ComPtr<CBacklightController> backlight = platform::MakeComObject<CBacklightController>();
//   backlight->Start();          // Global's Start: settings, countdown, "Reset" listener
//   backlight->UserActivity();   // every touch
//   backlight->Destroy();        // Global's teardown, before the last release
//
// Settings: on level (255), standby level (2) and delay in ms (one hour; 0
// never dims), from the registry values "Backlight_OnLevel",
// "Backlight_OffLevel" and "Backlight_Delay" (seconds) under
// HKLM\Software\Lumivane\RazurOduzi, replaced by the configuration keys of
// the same names. A delay is at least 10 s and at most what a 32-bit
// millisecond count holds.
//
// The screen: on this build a Linux backlight class folder (its
// max_brightness and brightness files). The registry value
// "Backlight_Device" (text) names the folder; without it the first folder
// under /sys/class/backlight is used, and without any nothing is driven.
// With a Global, the screen is driven only when the configuration key
// "ObeyBacklightOnPC" is nonzero.
//
// Threads: free-threaded. The members run on the host's UI thread or a
// script thread, the countdown's expiry on the schedule thread and the
// "Reset" listener on a pool thread. Level, state and settings are guarded
// by the controller's lock, which is never held while an event is raised or
// the security object is called.
#pragma once

#include <mutex>
#include <string>

#include "common/refcounted.h"
#include "objects/base/data_context.h"
#include "objects/base/module_lock.h"
#include "objects/events/global_link.h"
#include "objects/timers/timers.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

class CConfigOb;

constexpr DISPID DISPID_BACKLIGHT_LEVEL = 1;
constexpr DISPID DISPID_BACKLIGHT_STATE = 2;
constexpr DISPID DISPID_BACKLIGHT_ONLEVEL = 3;
constexpr DISPID DISPID_BACKLIGHT_DELAY = 4;
constexpr DISPID DISPID_BACKLIGHT_START = 0x60020008;
constexpr DISPID DISPID_BACKLIGHT_STOP = 0x60020009;
constexpr DISPID DISPID_BACKLIGHT_USERACTIVITY = 0x6002000A;
constexpr DISPID DISPID_BACKLIGHT_SAVESETTINGS = 0x6002000B;
constexpr DISPID DISPID_BACKLIGHT_STANDBYLEVEL = 10;
constexpr DISPID DISPID_BACKLIGHT_PAUSE = 0x6002000E;
constexpr DISPID DISPID_BACKLIGHT_UNPAUSE = 0x6002000F;

struct IBacklightController : IDispatch {
  STDMETHOD(put_Level)(BYTE level) = 0;
  STDMETHOD(get_Level)(BYTE* level) = 0;
  STDMETHOD(put_State)(VARIANT_BOOL on) = 0;
  STDMETHOD(get_State)(VARIANT_BOOL* on) = 0;
  STDMETHOD(put_OnLevel)(BYTE level) = 0;
  STDMETHOD(get_OnLevel)(BYTE* level) = 0;
  STDMETHOD(put_Delay)(LONG ms) = 0;
  STDMETHOD(get_Delay)(LONG* ms) = 0;
  STDMETHOD(Start)() = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(UserActivity)() = 0;
  STDMETHOD(SaveSettings)() = 0;
  STDMETHOD(put_StandbyLevel)(BYTE level) = 0;
  STDMETHOD(get_StandbyLevel)(BYTE* level) = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Unpause)() = 0;
};
LV_INTERFACE_ID(IBacklightController, 0x1100CFE2, 0x772B, 0x4DC2, 0x9A, 0x61, 0x49, 0xEA, 0x5B, 0xD8, 0xD5,
                0x09);

// What the controller needs of Global beyond IGlobalLink. The Global class
// implements it; the controller finds it on the current Global through a
// GlobalHold. A Global without it offers no configuration and no "Reset".
class IGlobalBacklightLink {
 public:
  // The project's configuration; null when none. Valid for the hold.
  virtual CConfigOb* BacklightConfig() = 0;
  // Registers `callback` for every raise of the event `name` (no filter);
  // it is called on a pool thread with the event's parameter object.
  virtual HRESULT RegisterLibraryHandler(std::u16string_view name, IDispatch* callback, ULONG* handlerId) = 0;
  // Queues the removal of a handler registered above.
  virtual void UnRegisterLibraryHandler(ULONG handlerId) = 0;

 protected:
  ~IGlobalBacklightLink() = default;
};

// The screen's brightness through a Linux backlight class folder.
namespace backlight_device {

// The percent (0 to 100) that a level (0 to 255) stands for.
int LevelToPercent(int level);
// The folder named by the registry value, else the first one under
// /sys/class/backlight; empty when there is none.
std::string FindFolder();
// Writes the level, scaled to the folder's max_brightness, into its
// brightness file. False (nothing written) when the folder has no usable
// max_brightness or the write fails.
bool Apply(const std::string& folder, int level);

}  // namespace backlight_device

// The state machine, and the countdown's handler.
class BacklightController final : public TimeoutHandler {
 public:
  static constexpr BYTE kDefaultOnLevel = 255;
  static constexpr BYTE kDefaultStandbyLevel = 2;
  static constexpr LONG kDefaultDelayMs = 3600000;
  static constexpr LONG kMinDelayMs = 10000;
  // The largest whole number of seconds whose milliseconds a LONG holds.
  static constexpr LONG kMaxDelayMs = (0x7FFFFFFF / 1000) * 1000;

  BacklightController();

  // Settings from the registry and the configuration, then a touch.
  void LoadSettings();
  // Stores the level and applies it; dimmed and above the standby level
  // switches on ("BacklightOn").
  void SetLevel(BYTE level);
  // A touch: on (when dimmed or at standby level), a new countdown, and the
  // auto-logout's countdown restarted.
  void UserActivity();
  void SetState(bool on);
  void SetDelay(LONG ms);
  // Countdown off, full brightness.
  void StopCountdown();
  void Pause();
  void Unpause();
  void SaveSettings();
  // Stops the countdown and lets the timer go (it no longer holds this).
  void Shutdown();
  // "Reset" from the network: on at the on level when it names this panel.
  void OnReset(IDispatch* packet);

  BYTE Level() const;
  bool State() const;
  BYTE OnLevel() const;
  void SetOnLevel(BYTE level);
  BYTE StandbyLevel() const;
  void SetStandbyLevel(BYTE level);
  LONG Delay() const;
  bool Paused() const;
  bool UseNetwork() const;

  // For tests: the countdown.
  ref<TimerBase> Timer() const { return timer_; }

  // Schedule thread.
  void OnTimeout(ref<TimerBase> timer) override;

 private:
  // Under lock_: stores and applies the level; true when it switched on.
  bool SetLevelLocked(BYTE level);
  // Under lock_: stop, and start again with the delay unless it is 0.
  void RestartCountdownLocked();

  mutable std::mutex lock_;  // guards every field below but timer_
  BYTE level_ = 0;
  bool state_ = false;
  BYTE onLevel_ = kDefaultOnLevel;
  BYTE standbyLevel_ = kDefaultStandbyLevel;
  bool paused_ = false;
  bool useNetwork_ = false;
  LONG delay_ = kDefaultDelayMs;
  const ref<TimerBase> timer_;
};

class CBacklightController final : public platform::DispatchObject<CBacklightController, IBacklightController,
                                                                   IDestroy, IReadOnlyTest, IAgileObject> {
 public:
  CBacklightController();

  static platform::DispTable<CBacklightController> DispatchMembers();

  BacklightController& Controller() { return *controller_; }

  // ---- IBacklightController ----
  STDMETHODIMP put_Level(BYTE level) override;
  STDMETHODIMP get_Level(BYTE* level) override;
  STDMETHODIMP put_State(VARIANT_BOOL on) override;
  STDMETHODIMP get_State(VARIANT_BOOL* on) override;
  STDMETHODIMP put_OnLevel(BYTE level) override;
  STDMETHODIMP get_OnLevel(BYTE* level) override;
  STDMETHODIMP put_Delay(LONG ms) override;
  STDMETHODIMP get_Delay(LONG* ms) override;
  // Settings, countdown, and the "Reset" listener (replacing an earlier
  // registration).
  STDMETHODIMP Start() override;
  // Countdown off, full brightness, listener off.
  STDMETHODIMP Stop() override;
  STDMETHODIMP UserActivity() override;
  STDMETHODIMP SaveSettings() override;
  STDMETHODIMP put_StandbyLevel(BYTE level) override;
  STDMETHODIMP get_StandbyLevel(BYTE* level) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Unpause() override;

  // ---- IDestroy: listener off, countdown cancelled and let go ----
  STDMETHODIMP Destroy() override;

  // ---- IReadOnlyTest: every call allowed, no result wrapped ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 private:
  class ResetSink;
  ~CBacklightController() override;

  void UnregisterSink();

  CModuleObjectLock moduleLock_;
  const ref<BacklightController> controller_;
  ComPtr<ResetSink> sink_;
  std::mutex sinkLock_;  // guards handlerId_, registered_
  ULONG handlerId_ = 0;
  bool registered_ = false;
};
