#include "kestro/panel_device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/network_settings.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kPanelAppKey[] = u"Software\\Lumivane\\RazurOduzi";
constexpr char16_t kCalibratedValue[] = u"Calibrated";
constexpr char16_t kAdapterKey[] = u"Comm\\DM9CE1\\Parms\\Tcpip";
constexpr char16_t kDisplayKey[] = u"Drivers\\Display\\PXA27x\\Config";
constexpr char16_t kNetworkKey[] = u"Software\\Lumivane\\RazurOduzi\\Network";

// One registry key of the panel, opened (created when missing) for reading
// and writing for one call. A key that cannot be opened stays closed: reads
// then fail and writes do nothing.
class PanelRegistryKey {
 public:
  explicit PanelRegistryKey(const char16_t* path) {
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                   nullptr, key_.Out(), nullptr);
  }

  bool IsOpen() const { return static_cast<bool>(key_); }

  bool ReadRaw(const char16_t* name, DWORD* type, std::vector<BYTE>* data) const {
    if (!key_) return false;
    DWORD size = 0;
    if (RegQueryValueEx(key_.Get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueEx(key_.Get(), name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
  }

  std::optional<DWORD> ReadDword(const char16_t* name) const {
    return platform::ReadRegistryDword(key_.Get(), name);
  }

  // The characters of a text value (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ),
  // terminators included; nothing for a value of another type.
  std::optional<std::u16string> ReadChars(const char16_t* name) const {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!ReadRaw(name, &type, &data)) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    return text;
  }

  // The writes answer whether the value was kept; a key that cannot be
  // opened keeps nothing.
  LONG WriteDword(const char16_t* name, DWORD value) const {
    if (!key_) return ERROR_FILE_NOT_FOUND;
    return RegSetValueEx(key_.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

  LONG WriteText(const char16_t* name, const std::u16string& text) const {
    if (!key_) return ERROR_FILE_NOT_FOUND;
    return RegSetValueEx(key_.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  // First, its terminator, second, its terminator, one more terminator.
  LONG WriteServerPair(const char16_t* name, const std::u16string& first,
                       const std::u16string& second) const {
    if (!key_) return ERROR_FILE_NOT_FOUND;
    const std::u16string list = ServerPairChars(first, second);
    return RegSetValueEx(key_.Get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                         static_cast<DWORD>(list.size() * sizeof(char16_t)));
  }

 private:
  platform::RegKey key_;
};

// The adapter's settings.
class AdapterSettings {
 public:
  AdapterSettings() : key_(kAdapterKey) {}

  bool IsOpen() const { return key_.IsOpen(); }

  // Missing, not a DWORD, or 1: on.
  bool DhcpOn() const {
    const std::optional<DWORD> value = key_.ReadDword(u"EnableDHCP");
    return !value || *value == 1;
  }

  // A text up to its first terminator; empty when it cannot be read or is
  // longer than its buffer.
  std::u16string ReadText(const char16_t* name) const {
    std::u16string text = key_.ReadChars(name).value_or(std::u16string());
    text.resize(std::min(text.find(u'\0'), text.size()));
    if (text.size() > IPanelDevice::kMaxSettingLength) text.clear();
    return text;
  }

  LONG WriteText(const char16_t* name, const std::u16string& text) const {
    return key_.WriteText(name, text);
  }
  LONG WriteDword(const char16_t* name, DWORD value) const { return key_.WriteDword(name, value); }

  // The list the name servers are read from and written to.
  const char16_t* ServerListName() const { return DhcpOn() ? u"DHCPDNS" : u"DNS"; }

  // The first string and the string after its terminator; both empty when
  // nothing could be read. A server longer than its buffer reads as empty.
  void ReadServers(const char16_t* list, std::u16string* first, std::u16string* second) const {
    SplitServerPair(key_.ReadChars(list).value_or(std::u16string()), first, second);
    if (first->size() > IPanelDevice::kMaxSettingLength) first->clear();
    if (second->size() > IPanelDevice::kMaxSettingLength) second->clear();
  }

  LONG WriteServers(const char16_t* list, const std::u16string& first, const std::u16string& second) const {
    return key_.WriteServerPair(list, first, second);
  }

 private:
  PanelRegistryKey key_;
};

// The answer of a setter: S_OK when its writes were kept; otherwise E_FAIL
// with the reason, which is the registry's own (the file that could not be
// saved, and why) when a save of the writes failed.
class SettingWrites {
 public:
  SettingWrites() : failuresBefore_(platform::LastRegistryFileFailure().count) {}

  HRESULT Answer(LONG status, const char16_t* setting, std::u16string* problem) const {
    if (status == ERROR_SUCCESS) return S_OK;
    if (problem) {
      const platform::RegistryFileFailure failure = platform::LastRegistryFileFailure();
      std::u16string why =
          failure.count != failuresBefore_ && !failure.text.empty() ? platform::FromUtf8(failure.text)
          : status == ERROR_FILE_NOT_FOUND
              ? u"the network settings cannot be reached"
              : platform::FormatW(u"the registry answered error %ld", static_cast<long>(status));
      *problem = u"The setting " + std::u16string(setting) + u" was not kept: " + why;
    }
    return E_FAIL;
  }

 private:
  unsigned long long failuresBefore_;
};

// Whether `value` may be stored as the setting: empty (cleared), or an
// address of its kind.
bool IsAddressSetting(NetworkSetting setting, const std::u16string& value) {
  if (value.empty()) return true;
  const std::string text = platform::ToUtf8(value);
  switch (setting) {
    case NetworkSetting::kIPAddress:
    case NetworkSetting::kGateway:
      return platform::device::IsIpv4Address(text);
    case NetworkSetting::kSubnet:
      return platform::device::PrefixFromSubnetMask(text) >= 0;
  }
  return false;
}

bool IsNameServerSetting(const std::u16string& value) {
  return value.empty() || platform::device::IsNameServerAddress(platform::ToUtf8(value));
}

}  // namespace

// ---------------------------------------------------------------- how the network settings are applied

bool PanelNetworkSettings::ReadOptions(platform::device::NetworkdSettings::Options* options,
                                       std::string* error) {
  PanelRegistryKey key(kNetworkKey);
  const struct {
    const char16_t* name;
    std::string* value;
  } settings[] = {
      {u"Interface", &options->interfaceName},
      {u"Folder", &options->folder},
      {u"ReloadCommand", &options->reloadCommand},
  };
  for (const auto& setting : settings) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!key.ReadRaw(setting.name, &type, &data)) continue;  // missing: the default
    const std::optional<std::u16string> chars = key.ReadChars(setting.name);
    if (!chars || type == REG_MULTI_SZ) {
      if (error)
        *error = "The setting " + platform::ToUtf8(setting.name) +
                 " under HKEY_LOCAL_MACHINE\\Software\\Lumivane\\RazurOduzi\\Network is not a text";
      return false;
    }
    std::u16string text = *chars;
    text.resize(std::min(text.find(u'\0'), text.size()));
    *setting.value = platform::ToUtf8(text);
  }
  return true;
}

bool PanelNetworkSettings::Apply(const platform::device::NetworkConfig& config, std::string* error) {
  platform::device::NetworkdSettings::Options options;
  if (!ReadOptions(&options, error)) return false;
  // The service checks the folder, the interface and the command.
  return platform::device::NetworkdSettings(options).Apply(config, error);
}

bool PanelNetworkSettings::RecoverUnfinishedCommit(std::string* report) {
  platform::device::NetworkdSettings::Options options;
  std::string ignored;
  if (!ReadOptions(&options, &ignored)) return false;
  return platform::device::NetworkdSettings(options).RecoverUnfinishedCommit(report);
}

PanelDevice::Options PanelDevice::LinuxOptions() {
  Options options;
  options.board = std::make_shared<platform::device::CBoardDriver>();
  options.clock = std::make_shared<platform::device::LinuxClockService>();
  options.network = std::make_shared<PanelNetworkSettings>();
  options.calibration = std::make_shared<platform::device::ProgramTouchCalibration>("ts_calibrate");
  return options;
}

PanelDevice::PanelDevice(Options options) : options_(std::move(options)) {}

void PanelDevice::SetHeartbeatHook(HeartbeatHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  heartbeat_ = std::move(hook);
}

void PanelDevice::Beat(Heartbeat beat) {
  HeartbeatHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook = heartbeat_;
  }
  if (hook) hook(beat);
}

// ---------------------------------------------------------------- calibration

bool PanelDevice::Calibrate(long mode, std::u16string* problem) {
  // Whether the screen was calibrated before; a value that cannot be
  // read counts as not.
  PanelRegistryKey key(kPanelAppKey);
  DWORD calibrated = key.ReadDword(kCalibratedValue).value_or(0);
  // Calibrate when it was not, or when asked to in any case. The
  // calibration screen holds the user for as long as it takes, so the
  // watchdog's heartbeat is paused meanwhile.
  if (calibrated == 0 || mode == -1) {
    std::string error;
    bool passed = false;
    Beat(Heartbeat::kStop);
    if (options_.calibration) {
      const platform::device::WaitTick renew{std::chrono::milliseconds(options_.heartbeatRenewMs),
                                             [this] { Beat(Heartbeat::kRenew); }};
      passed = options_.calibration->Calibrate(&error, renew);
    } else {
      error = "No touch calibration program is configured";
    }
    Beat(Heartbeat::kStart);
    calibrated = passed ? 1 : 0;
    if (!passed && problem) *problem = platform::FromUtf8(error);
  }
  // The outcome is kept (a key that cannot be opened keeps nothing).
  key.WriteDword(kCalibratedValue, calibrated);
  return calibrated != 0;
}

// ---------------------------------------------------------------- version

std::u16string PanelDevice::BootloaderVersion() {
  std::optional<std::uint32_t> version;
  if (options_.board) version = options_.board->ReadBootloaderVersion();
  return platform::FromUtf8(platform::device::BootloaderVersionText(version));
}

// ---------------------------------------------------------------- network settings

std::optional<bool> PanelDevice::DhcpOn() {
  AdapterSettings adapter;
  if (!adapter.IsOpen()) return std::nullopt;
  return adapter.DhcpOn();
}

HRESULT PanelDevice::SetDhcp(long on, std::u16string* problem) {
  SettingWrites writes;
  AdapterSettings adapter;
  if (on == 0) return writes.Answer(adapter.WriteDword(u"EnableDHCP", 0), u"DHCP", problem);
  if (const HRESULT kept = writes.Answer(adapter.WriteDword(u"EnableDHCP", 1), u"DHCP", problem);
      FAILED(kept))
    return kept;
  // The gateway comes from DHCP from now on.
  return writes.Answer(adapter.WriteText(u"DefaultGateway", u""), u"DHCP", problem);
}

std::optional<std::u16string> PanelDevice::GetNetworkSetting(NetworkSetting setting) {
  AdapterSettings adapter;
  if (!adapter.IsOpen()) return std::nullopt;
  return adapter.ReadText(adapter.DhcpOn() ? DhcpSettingName(setting) : StaticSettingName(setting));
}

HRESULT PanelDevice::SetNetworkSetting(NetworkSetting setting, const std::u16string& value,
                                       std::u16string* problem) {
  if (value.size() > kMaxSettingLength || !IsAddressSetting(setting, value)) return E_INVALIDARG;
  SettingWrites writes;
  AdapterSettings adapter;
  const char16_t* name = StaticSettingName(setting);
  // With DHCP on the gateway is DHCP's: the static one stays empty.
  if (setting == NetworkSetting::kGateway && adapter.DhcpOn())
    return writes.Answer(adapter.WriteText(name, u""), name, problem);
  return writes.Answer(adapter.WriteText(name, value), name, problem);
}

std::optional<std::u16string> PanelDevice::GetNameServer(NameServer which) {
  AdapterSettings adapter;
  if (!adapter.IsOpen()) return std::nullopt;
  std::u16string first, second;
  adapter.ReadServers(adapter.ServerListName(), &first, &second);
  return which == NameServer::kFirst ? first : second;
}

HRESULT PanelDevice::SetNameServer(NameServer which, const std::u16string& value, std::u16string* problem) {
  if (value.size() > kMaxSettingLength || !IsNameServerSetting(value)) return E_INVALIDARG;
  SettingWrites writes;
  AdapterSettings adapter;
  const char16_t* name = which == NameServer::kFirst ? u"DNS1" : u"DNS2";
  if (!adapter.IsOpen()) return writes.Answer(ERROR_FILE_NOT_FOUND, name, problem);
  const char16_t* list = adapter.ServerListName();
  std::u16string first, second;
  adapter.ReadServers(list, &first, &second);
  (which == NameServer::kFirst ? first : second) = value;
  return writes.Answer(adapter.WriteServers(list, first, second), name, problem);
}

bool PanelDevice::CommitNetworkSettings(std::u16string* problem) {
  // Every change is already on disk; the flush makes sure of it.
  RegFlushKey(HKEY_LOCAL_MACHINE);
  if (!options_.network) {
    if (problem) *problem = u"The network settings cannot be applied on this system";
    return false;
  }
  AdapterSettings adapter;
  platform::device::NetworkConfig config;
  config.dhcp = adapter.DhcpOn();
  config.address = platform::ToUtf8(adapter.ReadText(u"IPAddress"));
  config.subnetMask = platform::ToUtf8(adapter.ReadText(u"SubnetMask"));
  config.gateway = platform::ToUtf8(adapter.ReadText(u"DefaultGateway"));
  // The servers that are set, in order: an empty first one does not hide
  // the second.
  std::u16string first, second;
  adapter.ReadServers(u"DNS", &first, &second);
  for (const std::u16string* server : {&first, &second}) {
    if (!server->empty()) config.dnsServers.push_back(platform::ToUtf8(*server));
  }
  // The reload runs on this (the UI) thread, bounded by its time limit;
  // meanwhile the watchdog's heartbeat is paused, as for a calibration, so
  // that a slow reload is not taken for a hung application.
  std::string error;
  Beat(Heartbeat::kStop);
  const bool applied = options_.network->Apply(config, &error);
  Beat(Heartbeat::kStart);
  if (applied) return true;
  if (problem) *problem = platform::FromUtf8(error);
  return false;
}

// ---------------------------------------------------------------- clock

bool PanelDevice::SetLocalTime(const PanelTime& time, std::u16string* problem) {
  if (!options_.clock) {
    if (problem) *problem = u"The clock cannot be set on this system";
    return false;
  }
  const platform::device::LocalTime local{time.year,   time.month,  time.day,         time.hour,
                                          time.minute, time.second, time.milliseconds};
  // Setting the clock may wait for timedated (up to its call limit) on
  // this thread: the heartbeat is paused meanwhile.
  std::string error;
  Beat(Heartbeat::kStop);
  const bool set = options_.clock->SetLocalTime(local, &error);
  Beat(Heartbeat::kStart);
  if (!set) {
    if (problem) *problem = platform::FromUtf8(error);
    return false;
  }
  // A time the zone shows twice (the clocks go back) was set to its first
  // moment, and one it skips (the clocks go forward) to the wall time its
  // moment shows: the log says so.
  if (problem) *problem = platform::FromUtf8(platform::device::LocalTimeNote(local));
  return true;
}

// ---------------------------------------------------------------- display

void PanelDevice::AdjustDisplaySize(LONG* width, LONG* height) {
  PanelRegistryKey key(kDisplayKey);
  if (!key.IsOpen()) return;
  if (const std::optional<DWORD> cx = key.ReadDword(u"CxScreen")) *width = static_cast<LONG>(*cx);
  if (const std::optional<DWORD> cy = key.ReadDword(u"CyScreen")) *height = static_cast<LONG>(*cy);
}
