#include "objects/security/auto_logout.h"

#include <utility>

#include "objects/base/config.h"
#include "objects/base/settings_keys.h"
#include "objects/events/global_link.h"
#include "platform/registry/reg_key.h"

namespace {

constexpr char16_t kRegistryValue[] = u"AutoLogoff";
constexpr char16_t kConfigKey[] = u"AutoLogoff_Delay";
constexpr char16_t kAutoLogoutTimerName[] = u"AutoLogout Timer";

LONG ClampDelay(LONGLONG seconds) {
  if (seconds < 0) return 0;
  if (seconds > AutoLogout::kMaxDelaySeconds) return AutoLogout::kMaxDelaySeconds;
  return static_cast<LONG>(seconds);
}

// The registry value, or 0 when there is none. Only read: the key is not
// created, so a process without write access to the machine's settings
// still gets the value.
LONG RegistryDelay() {
  // Four bytes of any type, read whole; anything above the cap (a negative
  // number written as unsigned included) is no usable delay.
  const std::optional<DWORD> value = platform::ReadRegistryDword(
      HKEY_LOCAL_MACHINE, kRazurOduziKey, kRegistryValue, platform::DwordCheck::kSizeOnly);
  if (!value || *value > static_cast<DWORD>(AutoLogout::kMaxDelaySeconds)) return 0;
  return static_cast<LONG>(*value);
}

}  // namespace

// The timer's handler. The timer counts it, so it can outlive the
// AutoLogout; the link back is cut under the handler's lock, which an
// expiry holds for its whole run.
class AutoLogout::Handler final : public TimeoutHandler {
 public:
  explicit Handler(AutoLogout* owner) : owner_(owner) {}

  void OnTimeout(ref<TimerBase>) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (owner_) owner_->Expire();
  }
  void Detach() {
    std::lock_guard<std::mutex> guard(mutex_);
    owner_ = nullptr;
  }

 private:
  std::mutex mutex_;
  AutoLogout* owner_;  // guarded by mutex_; the AutoLogout detaches before it goes
};

AutoLogout::AutoLogout(std::function<void()> logout)
    : logout_(std::move(logout)), handler_(new Handler(this)) {}

AutoLogout::~AutoLogout() {
  ref<TimerBase> timer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    timer = std::move(timer_);
  }
  if (timer) {
    timer->Stop();
    timer->ReleaseHandler();
  }
  handler_->Detach();
}

void AutoLogout::Load(const CConfigOb* config) {
  LONG delay = RegistryDelay();
  ULONG configured = 0;
  if (config && config->GetLong(kConfigKey, &configured)) delay = ClampDelay(configured);
  std::lock_guard<std::mutex> guard(lock_);
  activeDelay_ = savedDelay_ = delay;
}

void AutoLogout::Reset(const CConfigOb* config) {
  ULONG configured = kDefaultDelaySeconds;
  if (config) config->GetLong(kConfigKey, &configured);
  std::lock_guard<std::mutex> guard(lock_);
  activeDelay_ = savedDelay_ = ClampDelay(configured);
  ArmLocked();
}

LONG AutoLogout::SavedDelay() const {
  std::lock_guard<std::mutex> guard(lock_);
  return savedDelay_;
}

LONG AutoLogout::ActiveDelay() const {
  std::lock_guard<std::mutex> guard(lock_);
  return activeDelay_;
}

void AutoLogout::SetActiveDelay(LONG seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  activeDelay_ = ClampDelay(seconds);
  ArmLocked();
}

void AutoLogout::Restart() {
  std::lock_guard<std::mutex> guard(lock_);
  if (timer_) timer_->Stop();
  ArmLocked();
}

void AutoLogout::Pause() {
  std::lock_guard<std::mutex> guard(lock_);
  paused_ = true;
}

void AutoLogout::Resume() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!paused_) return;
  paused_ = false;
  if (timer_ && timer_->Enabled() != 0) {
    timer_->Stop();
    ArmLocked();
  }
}

bool AutoLogout::Paused() const {
  std::lock_guard<std::mutex> guard(lock_);
  return paused_;
}

void AutoLogout::SaveSettings(IDispatch* config) {
  LONG delay;
  {
    std::lock_guard<std::mutex> guard(lock_);
    savedDelay_ = activeDelay_;
    delay = activeDelay_;
  }
  // Outside the lock: the put may reach script.
  if (config) PutUIntPropertyByName(config, kConfigKey, static_cast<ULONG>(delay));
}

ref<TimerBase> AutoLogout::Timer() const {
  std::lock_guard<std::mutex> guard(lock_);
  return timer_;
}

void AutoLogout::ArmLocked() {
  if (!timer_) {
    ref<TimerBase> timer(new TimerBase());
    timer->Init();
    timer->SetHandler(ref<TimeoutHandler>(handler_.Get()));
    timer->SetName(kAutoLogoutTimerName,
                   static_cast<UINT>(std::char_traits<char16_t>::length(kAutoLogoutTimerName)));
    timer->SetOneShot(0);
    timer_ = std::move(timer);
  }
  if (activeDelay_ == 0) return;
  timer_->SetPeriod(activeDelay_ * 1000);
  // A running countdown is replaced, never doubled: the timer keeps one
  // entry, so an earlier arming cannot log the user out early.
  timer_->Start();
}

void AutoLogout::Expire() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The periodic timer comes round again one period later.
    if (paused_) return;
    activeDelay_ = savedDelay_;
    // Stopped before the logout, so that a touch during it starts a
    // countdown that stays.
    if (timer_) timer_->Stop();
  }
  if (logout_) logout_();
  RaiseGlobalEvent(u"AutoLogout", nullptr);
}
