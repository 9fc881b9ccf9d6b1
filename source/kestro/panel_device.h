// The panel's device bodies of the application interface (see
// frame/panel_device.h): its settings in the local-machine registry, its
// services (platform/device) and the watchdog's heartbeat.
//
// Registry, below HKEY_LOCAL_MACHINE (each key opened for reading and
// writing, created when missing, and closed again on every call):
//
//   Software\Lumivane\RazurOduzi     "Calibrated" REG_DWORD, non-zero once the
//                                    screen has been calibrated
//   Comm\DM9CE1\Parms\Tcpip          the Ethernet adapter's settings:
//     EnableDHCP                     REG_DWORD 1 = on; missing or not a DWORD counts as on
//     IPAddress, SubnetMask,
//     DefaultGateway                 text, the static settings
//     DHCPIPAddress, DHCPSubnetMask,
//     DHCPDefaultGateway             text, what DHCP gave
//     DNS                            REG_MULTI_SZ, the static name servers: first and second
//     DHCPDNS                        REG_MULTI_SZ, the name servers from DHCP
//   Drivers\Display\PXA27x\Config    "CxScreen", "CyScreen" REG_DWORD: the display's size
//   Software\Lumivane\RazurOduzi\Network
//                                    how the settings are applied (PanelNetworkSettings):
//     Interface                      REG_SZ, the Ethernet interface (default "eth0")
//     Folder                         REG_SZ, the networkd folder (default "/etc/systemd/network")
//     ReloadCommand                  REG_SZ, run after the file is written (default
//                                    "networkctl reload"; empty: none)
//
// An address, mask, gateway or name server is taken only when it is what it
// says (empty clears it): anything else (a name, a second line) is refused
// with E_INVALIDARG and the stored value stays.
//
// Texts are read from REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ values and
// written as REG_SZ. The name-server pair is always written in the same
// form, first server, its terminator, second server, its terminator, one
// more terminator, also when the first is empty; so the pair is read as
// the first string and the string after its terminator, and the network
// file that CommitNetworkSettings writes lists the servers that are set,
// in order.
//
//   PanelDevice::Options options = PanelDevice::LinuxOptions();
//   auto device = std::make_shared<PanelDevice>(std::move(options));
//   device->SetHeartbeatHook([&link](PanelDevice::Heartbeat beat) { ... stop or start the timer ... });
//   frameOptions.panelDevice = device;
//
// Threads: the frame calls it on its UI thread; SetHeartbeatHook may be
// called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "frame/panel_device.h"
#include "platform/device/board_driver.h"
#include "platform/device/clock_service.h"
#include "platform/device/network_settings.h"
#include "platform/device/touch_calibration.h"

// The panel's network settings applied as a networkd file: its interface,
// folder and reload command are read from the registry (see above) at each
// commit, a value missing takes its default, and a value that is not a
// text, or is junk (a control character, a folder that is no absolute
// path, an interface that is no interface name), refuses the commit with a
// message of one line.
//
// Threads: the frame's UI thread.
class PanelNetworkSettings : public platform::device::NetworkSettings {
 public:
  bool Apply(const platform::device::NetworkConfig& config, std::string* error) override;
  // The options the registry gives now; false, with the reason, for a value
  // that is not a text.
  static bool ReadOptions(platform::device::NetworkdSettings::Options* options, std::string* error);
  // At a start: puts back the file of a commit that a killed run left
  // unfinished (NetworkdSettings::RecoverUnfinishedCommit). False when
  // there was none; `report` says what was done.
  static bool RecoverUnfinishedCommit(std::string* report);
};

class PanelDevice : public IPanelDevice {
 public:
  struct Options {
    // A service left null counts as absent: no board answers, the clock
    // and the network cannot be set, the screen cannot be calibrated.
    std::shared_ptr<platform::device::IBoardDriver> board;
    std::shared_ptr<platform::device::ClockService> clock;
    std::shared_ptr<platform::device::NetworkSettings> network;
    std::shared_ptr<platform::device::TouchCalibration> calibration;
    // Where the stored version object "RazurOduziVersion" lies.
    std::u16string versionFolder = u"/etc/lumivane";
    // How often a pause that waits for the user is renewed.
    unsigned heartbeatRenewMs = 5000;
  };

  // The watchdog's heartbeat around a calibration, a network commit and a
  // clock set: kStop before the calibration screen takes over (or the
  // network's reload runs, or the clock is set, which may wait for
  // timedated), kStart once it has ended, so the watchdog does not take
  // the wait for the user (or for the reload or timedated, each bounded by
  // its time limit) for a hung application. While the calibration screen
  // waits for the user, kRenew comes every `heartbeatRenewMs` from the
  // waiting thread: the pause is renewed while the application lives, so
  // the watchdog's bound on a pause catches only one that hung in it.
  enum class Heartbeat { kStop, kStart, kRenew };
  using HeartbeatHook = std::function<void(Heartbeat beat)>;

  // The Linux services with their defaults: the board node
  // "/dev/lumivane-board", clock_settime, the network settings of
  // PanelNetworkSettings, "ts_calibrate".
  static Options LinuxOptions();

  explicit PanelDevice(Options options);

  // Null: no watchdog to pause.
  void SetHeartbeatHook(HeartbeatHook hook);

  bool Calibrate(long mode, std::u16string* problem) override;
  std::u16string VersionFolder() override { return options_.versionFolder; }
  std::u16string BootloaderVersion() override;
  std::optional<bool> DhcpOn() override;
  HRESULT SetDhcp(long on, std::u16string* problem) override;
  std::optional<std::u16string> GetNetworkSetting(NetworkSetting setting) override;
  HRESULT SetNetworkSetting(NetworkSetting setting, const std::u16string& value,
                            std::u16string* problem) override;
  std::optional<std::u16string> GetNameServer(NameServer which) override;
  HRESULT SetNameServer(NameServer which, const std::u16string& value, std::u16string* problem) override;
  bool CommitNetworkSettings(std::u16string* problem) override;
  bool SetLocalTime(const PanelTime& time, std::u16string* problem) override;
  void AdjustDisplaySize(LONG* width, LONG* height) override;

 private:
  void Beat(Heartbeat beat);

  const Options options_;
  std::mutex hookMutex_;
  HeartbeatHook heartbeat_;
};
