// The panel's own bodies of the application-interface methods that act on
// the device (touch calibration, version information, the network
// adapter's settings, the clock). The panel application gives the frame one
// through its options; the desktop gives none and keeps its own bodies.
//
// The frame keeps what belongs to the application interface: the argument
// checks, reading the script objects (the version object, the script Date),
// the log lines, and, after the network settings are applied, the telnet
// console's restart and the UDP log's new socket. The device does the rest.
//
// Threads: the frame calls every method on its UI thread.
#pragma once

#include <optional>
#include <string>

#include "frame/network_settings.h"
#include "platform/com/automation.h"

// A local date and time for the panel's clock; month 1-12, day 1-31.
struct PanelTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

class IPanelDevice {
 public:
  // Addresses and name servers are kept in buffers of this many characters;
  // a longer value is refused.
  static constexpr size_t kMaxSettingLength = 1024;

  virtual ~IPanelDevice() = default;

  // ---- Touch calibration ----
  // Calibrates the screen when it has not been calibrated yet, or always
  // with mode -1, and remembers the outcome. True when the screen counts as
  // calibrated afterwards. `problem` receives why a calibration failed.
  virtual bool Calibrate(long mode, std::u16string* problem) = 0;

  // ---- Version information ----
  // The folder that holds the stored version object "RazurOduziVersion".
  virtual std::u16string VersionFolder() = 0;
  // The bootloader's version ("1.2.0.3"), "Unknown" when the board does not say.
  virtual std::u16string BootloaderVersion() = 0;

  // ---- The network adapter's settings ----
  // Nothing: the settings cannot be reached (the caller's output is left
  // as it is).
  virtual std::optional<bool> DhcpOn() = 0;
  // 0 turns DHCP off; anything else turns it on and empties the static
  // gateway. The setters answer a failure, with the reason in `problem`,
  // when the value was not kept (the settings cannot be reached, or their
  // file could not be saved: a full disk), so that a commit after them
  // never applies the old settings as if they were the new ones.
  virtual HRESULT SetDhcp(long on, std::u16string* problem) = 0;
  // The DHCP value while DHCP is on, else the static one; empty when it
  // cannot be read.
  virtual std::optional<std::u16string> GetNetworkSetting(NetworkSetting setting) = 0;
  // E_INVALIDARG, storing nothing, for a value longer than kMaxSettingLength.
  virtual HRESULT SetNetworkSetting(NetworkSetting setting, const std::u16string& value,
                                    std::u16string* problem) = 0;
  virtual std::optional<std::u16string> GetNameServer(NameServer which) = 0;
  virtual HRESULT SetNameServer(NameServer which, const std::u16string& value, std::u16string* problem) = 0;
  // Stores the settings for good and applies them to the adapter. False,
  // with the reason in `problem`, when they could not be applied.
  virtual bool CommitNetworkSettings(std::u16string* problem) = 0;

  // ---- The clock ----
  // False, with the reason in `problem`, when the clock was not set. True
  // when it was; `problem` then receives a note when the clock was set to
  // another wall time than asked (a time the zone skips), else nothing.
  virtual bool SetLocalTime(const PanelTime& time, std::u16string* problem) = 0;

  // ---- The display ----
  // The display's size as the device's settings give it: each of the two
  // replaces the screen's own where the settings have it.
  virtual void AdjustDisplaySize(LONG* width, LONG* height) = 0;
};
