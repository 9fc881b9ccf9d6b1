/*
 * Drives a screen backlight from timer, script and network events. BacklightController holds the
 * levels, the on/off state, the dim delay and the pause flag behind one mutex. User activity
 * raises the screen to the on level and restarts a periodic timer; when the timer expires it drops
 * the screen to the standby level, and the BacklightOn and BacklightOff Global events are raised
 * after the lock is released. Levels reach the hardware through backlight_device, which scales
 * 0–255 to a percentage of the sysfs max_brightness and writes the brightness attribute. Settings
 * come from a read-only registry key and are then overridden by the Global's configuration.
 * CBacklightController is the script object: it forwards to the controller and registers a
 * ResetSink for the Global's "Reset" event in Start, removing it again in Stop or Destroy.
 */
#include "objects/panel/backlight.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "objects/base/config.h"
#include "objects/base/settings_keys.h"
#include "objects/link/decoders.h"
#include "objects/link/packet_object.h"
#include "objects/security/security.h"
#include "platform/base/strings.h"
#include "platform/device/doubles/service_doubles.h"
#include "platform/registry/reg_key.h"

namespace {

constexpr char16_t kOnLevelName[] = u"Backlight_OnLevel";
constexpr char16_t kOffLevelName[] = u"Backlight_OffLevel";
constexpr char16_t kDelayName[] = u"Backlight_Delay";
constexpr char16_t kUseNetworkName[] = u"Backlight_UseOrbel";
constexpr char16_t kDeviceName[] = u"Backlight_Device";
constexpr char16_t kObeyName[] = u"ObeyBacklightOnPC";
constexpr char16_t kBacklightTimerName[] = u"Backlight Timer";
constexpr char kSystemBacklights[] = "/sys/class/backlight";

// Only read: the key is not created, so a process without write access to
// the machine's settings still gets the values.
class RegistryKey {
 public:
  // A key that cannot be opened stays null.
  RegistryKey() { RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRazurOduziKey, 0, KEY_QUERY_VALUE, key_.Out()); }

  // False (value untouched) when the key or a 32-bit value is missing.
  bool ReadDword(const char16_t* name, ULONG* value) const {
    // A key that failed to open is passed on as null. The read then fails, and the caller's value
    // keeps its default.
    const std::optional<DWORD> data = platform::ReadRegistryDword(key_.Get(), name);
    if (data) *value = *data;
    return data.has_value();
  }

  // Empty when missing or not text.
  std::u16string ReadText(const char16_t* name) const {
    if (!key_) return {};
    // A value longer than 1024 characters makes RegQueryValueEx fail, so it also reads as empty.
    std::vector<char16_t> buffer(1024);
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (RegQueryValueEx(key_.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return {};
    }
    // `size` is in bytes after the query. Stored terminators are trimmed in the next line, so
    // "intel_backlight\0" gives "intel_backlight".
    std::u16string text(buffer.data(), std::min<size_t>(size / sizeof(char16_t), buffer.size()));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }

 private:
  platform::RegKey key_;
};

// The configuration of the current Global, counted so that it may be used
// after the hold has ended; null without a Global, a backlight link or a
// configuration.
ComPtr<CConfigOb> ConfigOfGlobal(const GlobalHold& global) {
  if (!global) return nullptr;
  // Only a Global that also implements IGlobalBacklightLink supplies a configuration.
  auto* link = dynamic_cast<IGlobalBacklightLink*>(global.Get());
  return ComPtr<CConfigOb>(link ? link->BacklightConfig() : nullptr);
}

ComPtr<CSecurityOb> SecurityOfCurrentGlobal() {
  GlobalHold global;
  return ComPtr<CSecurityOb>(SecurityOfGlobal(global));
}

// A delay in seconds from the settings, in milliseconds: 0 stays 0 (never
// dim), anything else lies between the floor and the largest count a LONG
// holds.
LONG SecondsToDelay(ULONG seconds) {
  if (seconds == 0) return 0;
  // The multiplication is done in 64 bits, so even the largest ULONG times 1000 cannot overflow
  // before it is compared with the cap. For example, 30 seconds gives 30000 ms, raised to
  // kMinDelayMs if that is larger.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
  if (ms > static_cast<std::uint64_t>(BacklightController::kMaxDelayMs))
    return BacklightController::kMaxDelayMs;
  return std::max(static_cast<LONG>(ms), BacklightController::kMinDelayMs);
}

// Whether the screen may be driven: with a Global, only when its project
// asks for it.
bool MayDriveScreen() {
  GlobalHold global;
  // Without a Global nothing forbids driving the screen. With one, ObeyBacklightOnPC must be
  // present and nonzero.
  if (!global) return true;
  ComPtr<CConfigOb> config = ConfigOfGlobal(global);
  ULONG obey = 0;
  return config && config->GetLong(kObeyName, &obey) && obey != 0;
}

void ApplyLevel(BYTE level) {
  if (!MayDriveScreen()) return;
  // When no backlight device is found, the level is only stored.
  const std::string folder = backlight_device::FindFolder();
  if (!folder.empty()) backlight_device::Apply(folder, level);
}

// A whole non-negative number from a small sysfs attribute; -1 when none.
long long ReadNumber(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  // An unreadable or empty file, text that is not a number, and a negative number all give -1.
  if (!(in >> value) || value < 0) return -1;
  return value;
}

}  // namespace

// ---- backlight_device ----

namespace backlight_device {

int LevelToPercent(int level) {
  if (level <= 0) return 0;
  // Level 1 gives (2+4)/5 = 1, level 128 gives 260/5 = 52, and 255 gives 100. Level 254 computes
  // (508+4)/5 = 102, which min caps at 100.
  if (level > 254) return 100;
  return std::min(100, (2 * level + 4) / 5);  // the smallest integer not below 2 x level / 5
}

std::string FindFolder() {
  const std::u16string named = RegistryKey().ReadText(kDeviceName);
  // A device named in the registry is used as given, without checking that it exists.
  if (!named.empty()) return platform::ToUtf8(named);
  std::error_code error;
  std::vector<std::string> found;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::device::ScratchRootPath(kSystemBacklights), error)) {
    // is_directory follows symlinks, so the sysfs links under the backlight class count as
    // directories. Iteration errors leave only what was found so far.
    if (entry.is_directory(error)) found.push_back(entry.path().string());
  }
  if (found.empty()) return {};
  // With several devices, the name that sorts first is chosen, so the choice is stable from call
  // to call.
  std::sort(found.begin(), found.end());
  return found.front();
}

bool Apply(const std::string& folder, int level) {
  const long long max = ReadNumber(folder + "/max_brightness");
  // A missing or zero max_brightness means the level cannot be scaled, so nothing is written.
  if (max <= 0) return false;
  // Rounded to the nearest step. With max 255 and level 128 (52%), (13260+50)/100 gives 133.
  const long long value = (max * LevelToPercent(level) + 50) / 100;
  const std::string text = std::to_string(value) + "\n";
  // A device attribute, not a saved file: written in place (a sysfs file
  // cannot be replaced by a rename), and never created.
  const int fd = ::open((folder + "/brightness").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written;
  do {
    // A signal before any byte is written retries the call. A short write counts as failure.
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

}  // namespace backlight_device

// ---- BacklightController ----

BacklightController::BacklightController() : timer_(new TimerBase()) {
  timer_->Init();
  timer_->SetHandler(ref<TimeoutHandler>(this));
  timer_->SetName(kBacklightTimerName,
                  static_cast<UINT>(std::char_traits<char16_t>::length(kBacklightTimerName)));
  // Periodic, not one-shot. OnTimeout skips the expiries that follow once the screen is dimmed.
  timer_->SetOneShot(0);
  timer_->SetPeriod(delay_);
  ULONG useNetwork = 0;
  // Read only here: LoadSettings does not take this key again.
  RegistryKey().ReadDword(kUseNetworkName, &useNetwork);
  useNetwork_ = useNetwork != 0;
}

void BacklightController::LoadSettings() {
  // Each value starts from the current setting, so a key missing from both sources leaves it
  // unchanged.
  ULONG on, off, seconds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    on = onLevel_;
    off = standbyLevel_;
    seconds = static_cast<ULONG>(delay_ / 1000);
  }
  {
    RegistryKey key;
    key.ReadDword(kOnLevelName, &on);
    key.ReadDword(kOffLevelName, &off);
    key.ReadDword(kDelayName, &seconds);
  }
  {
    GlobalHold global;
    // The configuration is read after the registry, so its values take precedence.
    if (ComPtr<CConfigOb> config = ConfigOfGlobal(global)) {
      config->GetLong(kOnLevelName, &on);
      config->GetLong(kOffLevelName, &off);
      config->GetLong(kDelayName, &seconds);
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the low byte is kept, so a stored 300 becomes 44.
    onLevel_ = static_cast<BYTE>(on & 0xFF);
    standbyLevel_ = static_cast<BYTE>(off & 0xFF);
    // The settings name seconds: the floor and the cap apply to them too.
    delay_ = SecondsToDelay(seconds);
  }
  // Applies the new on level and restarts the countdown with the new delay.
  UserActivity();
}

bool BacklightController::SetLevelLocked(BYTE level) {
  bool switchedOn = false;
  // Only a level above standby switches the state on, and only from off. The caller raises
  // BacklightOn when this returns true.
  if (!state_ && level > standbyLevel_) {
    state_ = true;
    switchedOn = true;
  }
  level_ = level;
  // Under the lock: two threads setting levels reach the screen in the
  // order they stored them.
  ApplyLevel(level);
  return switchedOn;
}

void BacklightController::SetLevel(BYTE level) {
  bool switchedOn;
  {
    std::lock_guard<std::mutex> guard(lock_);
    switchedOn = SetLevelLocked(level);
  }
  if (switchedOn) RaiseGlobalEvent(u"BacklightOn", nullptr);
}

void BacklightController::RestartCountdownLocked() {
  timer_->Stop();
  if (delay_ == 0) return;
  timer_->SetPeriod(delay_);
  timer_->Start();
}

void BacklightController::UserActivity() {
  bool switchedOn = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The screen is raised only when it is off or at or below standby. A level the user set above
    // standby is kept.
    if (!state_ || level_ <= standbyLevel_) switchedOn = SetLevelLocked(onLevel_);
    RestartCountdownLocked();
  }
  if (switchedOn) RaiseGlobalEvent(u"BacklightOn", nullptr);
  if (ComPtr<CSecurityOb> security = SecurityOfCurrentGlobal()) security->RestartAutoLogout();
}

void BacklightController::OnTimeout(ref<TimerBase>) {
  bool dimmed = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Periodic: later expiries while dimmed find nothing to do.
    if ((level_ > standbyLevel_ || state_) && !paused_) {
      state_ = false;
      SetLevelLocked(standbyLevel_);
      dimmed = true;
    }
  }
  if (dimmed) RaiseGlobalEvent(u"BacklightOff", nullptr);
}

void BacklightController::SetState(bool on) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = on;
    SetLevelLocked(on ? onLevel_ : standbyLevel_);
  }
  // Every time, also when the state did not change.
  RaiseGlobalEvent(on ? u"BacklightOn" : u"BacklightOff", nullptr);
}

void BacklightController::SetDelay(LONG ms) {
  bool restart;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Any nonzero value is raised to the floor, and so is a negative one.
    delay_ = ms == 0 ? 0 : std::max(ms, kMinDelayMs);
    // 0 cancels the countdown at once (and it is not started again).
    restart = ms == 0 || state_;
  }
  // When the state is off and ms is 0, UserActivity also switches the screen to the on level.
  if (restart) UserActivity();
}

void BacklightController::StopCountdown() {
  bool switchedOn;
  {
    std::lock_guard<std::mutex> guard(lock_);
    timer_->Stop();
    // Full brightness with the timer stopped. The state switches on only if it was off.
    switchedOn = SetLevelLocked(255);
  }
  if (switchedOn) RaiseGlobalEvent(u"BacklightOn", nullptr);
}

void BacklightController::Pause() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    paused_ = true;
    timer_->Stop();
  }
  if (ComPtr<CSecurityOb> security = SecurityOfCurrentGlobal()) security->PauseAutoLogout();
}

void BacklightController::Unpause() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (paused_) {
      paused_ = false;
      // The timer resumes with the period it already had and is not restarted from a new delay.
      if (delay_ != 0) timer_->Start();
    }
  }
  if (ComPtr<CSecurityOb> security = SecurityOfCurrentGlobal()) security->ResumeAutoLogout();
}

void BacklightController::SaveSettings() {
  ComPtr<CConfigOb> config;
  ComPtr<CSecurityOb> security;
  {
    GlobalHold global;
    // Without a Global there is nowhere to save, so neither the levels nor the security settings
    // are written.
    if (!global) return;
    config = ConfigOfGlobal(global);
    security = ComPtr<CSecurityOb>(SecurityOfGlobal(global));
  }
  ULONG on, off, seconds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    on = onLevel_;
    off = standbyLevel_;
    // Whole seconds, rounded down: 1500 ms is saved as 1.
    seconds = static_cast<ULONG>(delay_ / 1000);
  }
  // Outside every lock: the puts may reach script.
  if (config) {
    IDispatch* target = static_cast<IConfig*>(config.Get());
    PutUIntPropertyByName(target, kOnLevelName, on);
    PutUIntPropertyByName(target, kOffLevelName, off);
    PutUIntPropertyByName(target, kDelayName, seconds);
  }
  if (security) security->SaveSettings();
}

void BacklightController::Shutdown() {
  timer_->Stop();
  // The timer stops calling back into this controller.
  timer_->ReleaseHandler();
}

void BacklightController::OnReset(IDispatch* packet) {
  ComPtr<IPacket> fields = ComPtr<IPacket>::QueryFrom(packet);
  // A packet without IPacket, or one whose fields cannot be read, is ignored.
  if (!fields) return;
  BYTE deviceCode = 0;
  LONG box = 0;
  if (FAILED(fields->get_DeviceCode(&deviceCode)) || FAILED(fields->get_BoxNumber(&box))) return;
  // Only the box number's low byte, together with 0, decides whether the reset is meant for this
  // device.
  if (!IsOwnAddressOfGlobal(0, static_cast<BYTE>(box & 0xFF))) return;
  SetLevel(OnLevel());
}

BYTE BacklightController::Level() const {
  std::lock_guard<std::mutex> guard(lock_);
  return level_;
}
bool BacklightController::State() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}
BYTE BacklightController::OnLevel() const {
  std::lock_guard<std::mutex> guard(lock_);
  return onLevel_;
}
void BacklightController::SetOnLevel(BYTE level) {
  std::lock_guard<std::mutex> guard(lock_);
  onLevel_ = level;
}
BYTE BacklightController::StandbyLevel() const {
  std::lock_guard<std::mutex> guard(lock_);
  return standbyLevel_;
}
void BacklightController::SetStandbyLevel(BYTE level) {
  std::lock_guard<std::mutex> guard(lock_);
  standbyLevel_ = level;
}
LONG BacklightController::Delay() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delay_;
}
bool BacklightController::Paused() const {
  std::lock_guard<std::mutex> guard(lock_);
  return paused_;
}
bool BacklightController::UseNetwork() const {
  std::lock_guard<std::mutex> guard(lock_);
  return useNetwork_;
}

// ---- The "Reset" listener ----

// Called by the event machinery (a pool thread) with the event's packet.
class CBacklightController::ResetSink final
    : public platform::DispatchObject<CBacklightController::ResetSink, IDispatch, IAgileObject> {
 public:
  // The counted reference keeps the controller alive for as long as the event machinery holds the
  // sink.
  explicit ResetSink(ref<BacklightController> owner) : owner_(std::move(owner)) {}

  static platform::DispTable<ResetSink> DispatchMembers() {
    static const platform::DispMember<ResetSink> kMembers[] = {
        platform::DispMethod(u"OnEvent", DISPID_VALUE, &ResetSink::OnEvent),
    };
    return kMembers;
  }

  HRESULT OnEvent(IDispatch* packet, VARIANT_BOOL* result) {
    *result = VARIANT_FALSE;
    owner_->OnReset(packet);
    return S_OK;
  }

 private:
  const ref<BacklightController> owner_;
};

// ---- CBacklightController ----

CBacklightController::CBacklightController()
    : controller_(new BacklightController()), sink_(platform::MakeComObject<ResetSink>(controller_)) {}

// The same teardown as an explicit Destroy, which may already have run.
CBacklightController::~CBacklightController() { Destroy(); }

platform::DispTable<CBacklightController> CBacklightController::DispatchMembers() {
  using C = CBacklightController;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"Level", DISPID_BACKLIGHT_LEVEL, &C::get_Level, &C::put_Level),
      platform::DispProp(u"State", DISPID_BACKLIGHT_STATE, &C::get_State, &C::put_State),
      platform::DispProp(u"OnLevel", DISPID_BACKLIGHT_ONLEVEL, &C::get_OnLevel, &C::put_OnLevel),
      platform::DispProp(u"Delay", DISPID_BACKLIGHT_DELAY, &C::get_Delay, &C::put_Delay),
      platform::DispMethod(u"Start", DISPID_BACKLIGHT_START, &C::Start),
      platform::DispMethod(u"Stop", DISPID_BACKLIGHT_STOP, &C::Stop),
      platform::DispMethod(u"UserActivity", DISPID_BACKLIGHT_USERACTIVITY, &C::UserActivity),
      platform::DispMethod(u"SaveSettings", DISPID_BACKLIGHT_SAVESETTINGS, &C::SaveSettings),
      platform::DispProp(u"StandbyLevel", DISPID_BACKLIGHT_STANDBYLEVEL, &C::get_StandbyLevel,
                         &C::put_StandbyLevel),
      platform::DispMethod(u"Pause", DISPID_BACKLIGHT_PAUSE, &C::Pause),
      platform::DispMethod(u"Unpause", DISPID_BACKLIGHT_UNPAUSE, &C::Unpause),
  };
  return kMembers;
}

STDMETHODIMP CBacklightController::put_Level(BYTE level) {
  controller_->SetLevel(level);
  return S_OK;
}
STDMETHODIMP CBacklightController::get_Level(BYTE* level) {
  if (!level) return E_POINTER;
  *level = controller_->Level();
  return S_OK;
}
STDMETHODIMP CBacklightController::put_State(VARIANT_BOOL on) {
  controller_->SetState(on == VARIANT_TRUE);
  return S_OK;
}
STDMETHODIMP CBacklightController::get_State(VARIANT_BOOL* on) {
  if (!on) return E_POINTER;
  *on = controller_->State() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
STDMETHODIMP CBacklightController::put_OnLevel(BYTE level) {
  controller_->SetOnLevel(level);
  return S_OK;
}
STDMETHODIMP CBacklightController::get_OnLevel(BYTE* level) {
  if (!level) return E_POINTER;
  *level = controller_->OnLevel();
  return S_OK;
}
STDMETHODIMP CBacklightController::put_Delay(LONG ms) {
  controller_->SetDelay(ms);
  return S_OK;
}
STDMETHODIMP CBacklightController::get_Delay(LONG* ms) {
  if (!ms) return E_POINTER;
  *ms = controller_->Delay();
  return S_OK;
}
STDMETHODIMP CBacklightController::put_StandbyLevel(BYTE level) {
  controller_->SetStandbyLevel(level);
  return S_OK;
}
STDMETHODIMP CBacklightController::get_StandbyLevel(BYTE* level) {
  if (!level) return E_POINTER;
  *level = controller_->StandbyLevel();
  return S_OK;
}

STDMETHODIMP CBacklightController::Start() {
  // LoadSettings also restarts the countdown. The previous registration is removed first, so
  // calling Start twice leaves one handler.
  controller_->LoadSettings();
  UnregisterSink();
  GlobalHold global;
  auto* link = global ? dynamic_cast<IGlobalBacklightLink*>(global.Get()) : nullptr;
  if (!link) return S_OK;
  std::lock_guard<std::mutex> guard(sinkLock_);
  // After Destroy the sink is null and no handler is registered.
  if (!sink_) return S_OK;  // destroyed
  ULONG id = 0;
  // When registration fails, `registered_` stays false and a later Stop has nothing to remove.
  if (SUCCEEDED(link->RegisterLibraryHandler(u"Reset", sink_.Get(), &id))) {
    handlerId_ = id;
    registered_ = true;
  }
  return S_OK;
}

STDMETHODIMP CBacklightController::Stop() {
  controller_->StopCountdown();
  UnregisterSink();
  return S_OK;
}

STDMETHODIMP CBacklightController::UserActivity() {
  controller_->UserActivity();
  return S_OK;
}
STDMETHODIMP CBacklightController::SaveSettings() {
  controller_->SaveSettings();
  return S_OK;
}
STDMETHODIMP CBacklightController::Pause() {
  controller_->Pause();
  return S_OK;
}
STDMETHODIMP CBacklightController::Unpause() {
  controller_->Unpause();
  return S_OK;
}

void CBacklightController::UnregisterSink() {
  ULONG id;
  {
    std::lock_guard<std::mutex> guard(sinkLock_);
    // The flag is cleared under the lock and the Global is called outside it. Two concurrent
    // callers therefore unregister only once.
    if (!registered_) return;
    registered_ = false;
    id = handlerId_;
  }
  GlobalHold global;
  // If the Global has gone, the handler is forgotten without an unregister call.
  if (auto* link = global ? dynamic_cast<IGlobalBacklightLink*>(global.Get()) : nullptr) {
    link->UnRegisterLibraryHandler(id);
  }
}

STDMETHODIMP CBacklightController::Destroy() {
  UnregisterSink();
  {
    std::lock_guard<std::mutex> guard(sinkLock_);
    // Dropping the sink here means a later Start cannot register again.
    sink_ = nullptr;
  }
  controller_->Shutdown();
  return S_OK;
}

// Only checks the pointer; the DISPID is left as given.
STDMETHODIMP CBacklightController::TestInvoke(DISPID* id, DISPPARAMS*, WORD*) {
  return id ? S_OK : E_POINTER;
}

STDMETHODIMP CBacklightController::TestResult(DISPID) { return E_FAIL; }
