/*
 * Ties the panel to the watchdog protocol's shared folder. Initialise decides, from the started
 * lock and the panic setting, which of three flags hold: a timer of its own, a refresh timer
 * wanted, a watchdog program started. Every later call checks those flags before sending a
 * command. Pause calls share a counter under a mutex so they may come from any thread; the other
 * calls belong to the UI thread.
 */
#include "kestro/watchdog_link.h"

#include <unistd.h>

#include "kestro/detached_start.h"
#include "platform/ui/timers.h"

using watchdog_protocol::TimerCommand;

CWatchdogLink::~CWatchdogLink() { Terminate(); }

CWatchdogLink::Result CWatchdogLink::Initialise(const Setup& setup, std::string* error) {
  // The flags are cleared first, so an early return leaves none of an earlier link's timer state
  // behind.
  refreshTimer_ = 0;
  wantsRefresh_ = false;
  startedWatchdog_ = false;
  hasTimer_ = false;
  panic_ = setup.panic;
  periods_ = setup.periods;
  if (!watchdog_protocol::PrepareProtocolFolder(&folder_, error)) return Result::kFailed;
  // The started lock: one application at a time.
  switch (lock_.Acquire(folder_, watchdog_protocol::kApplicationStarted, error)) {
    case watchdog_protocol::NamedLock::Result::kOwned:
      break;
    case watchdog_protocol::NamedLock::Result::kHeldElsewhere:
      return Result::kAlreadyRunning;
    case watchdog_protocol::NamedLock::Result::kFailed:
      return Result::kFailed;
  }
  // A panic start has no watchdog timer, starts no watchdog program and
  // refreshes nothing; only its pauses go out.
  if (setup.panic) return Result::kLinked;
  // The watchdog timer; without it, nothing more.
  watchdog_protocol::TimerAnnouncement timer;
  timer.application = ::getpid();
  timer.periods = periods_;
  if (!watchdog_protocol::AnnounceTimer(folder_, timer)) return Result::kLinked;
  hasTimer_ = true;
  // The watchdog program, unless it runs already.
  if (!watchdog_protocol::NamedLock::IsHeld(folder_, watchdog_protocol::kWatchdogStarted)) {
    std::string folder = setup.programFolder;
    // "/opt/k" becomes "/opt/k/" before the program name is appended; an empty folder stays empty,
    // giving the bare program name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    startedWatchdog_ = StartDetachedProgram(folder + watchdog_protocol::kWatchdogProgram, error);
    if (!startedWatchdog_) {
      // Nobody would watch the timer: it is withdrawn.
      watchdog_protocol::RemoveTimerAnnouncement(folder_);
      hasTimer_ = false;
    }
    // Set even when the start failed, so a refresh timer still runs; Refresh then sends nothing,
    // since hasTimer_ is false.
    wantsRefresh_ = true;
  }
  if (hasTimer_) watchdog_protocol::SendTimerCommand(TimerCommand::kStart);
  return Result::kLinked;
}

void CWatchdogLink::StartRefreshTimer() {
  if (!wantsRefresh_ || refreshTimer_) return;
  refreshTimer_ =
      platform::ui::SetTimer(nullptr, 0, periods_.refreshMs, [this](platform::HWND, platform::UINT_PTR id) {
        // A tick whose id is not the current refresh timer is ignored.
        if (id == refreshTimer_) Refresh();
      });
}

void CWatchdogLink::StopRefreshTimer() {
  if (!refreshTimer_) return;
  platform::ui::KillTimer(nullptr, refreshTimer_);
  refreshTimer_ = 0;
}

void CWatchdogLink::Refresh() {
  if (hasTimer_) watchdog_protocol::SendTimerCommand(TimerCommand::kRefresh);
}

void CWatchdogLink::StopTimer() {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  ++pauses_;
  // Each stop is sent, nested ones too, which renews the watchdog's bound.
  if (hasTimer_ || panic_) watchdog_protocol::SendTimerCommand(TimerCommand::kStop);
}

void CWatchdogLink::RenewPause() {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  if (pauses_ > 0 && (hasTimer_ || panic_)) watchdog_protocol::SendTimerCommand(TimerCommand::kStop);
}

void CWatchdogLink::StartTimer() {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  // A StartTimer with no pause on is ignored, so the count never goes below zero.
  if (pauses_ == 0) return;
  // After two StopTimer calls, the first StartTimer takes the count from 2 to 1 and sends nothing;
  // the second takes it to 0 and sends kStart.
  if (--pauses_ == 0 && (hasTimer_ || panic_)) watchdog_protocol::SendTimerCommand(TimerCommand::kStart);
}

void CWatchdogLink::SetClosing() {
  if (!folder_.empty()) watchdog_protocol::SetClosingNicely(folder_);
}

void CWatchdogLink::Terminate() {
  // No stop command is sent; the timer is only forgotten.
  StopRefreshTimer();
  lock_.Release();
  hasTimer_ = false;
  panic_ = false;
  wantsRefresh_ = false;
}
