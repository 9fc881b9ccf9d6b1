// The panel's device bodies of the application interface, called as the
// objects library calls them: through the main frame, which forwards to
// the panel device, over a registry in a temporary folder, with doubles of
// the board and the clock, a calibration program that is a script, and a
// network file written into a temporary folder.
//
// The addresses are only text stored and written into files: nothing is
// sent to them and no name is looked up. Name servers are taken from the
// ranges reserved for documentation (192.0.2.0/24, 198.51.100.0/24,
// 203.0.113.0/24), the panel's own addresses from private ranges.
#include "kestro/panel_device.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/call_failure.h"
#include "common/socket.h"
#include "frame/main_frame.h"
#include "platform/base/strings.h"
#include "platform/device/touch_calibration.h"
#include "platform/kernel/clock.h"
#include "platform/registry/reg_key.h"
#include "platform/script/script_test_util.h"
#include "support/scoped_env.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

struct ICommitProbe : IDispatch {};
LV_INTERFACE_ID(ICommitProbe, 0x2B7E51A4, 0x6C0D, 0x4E8F, 0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71);

namespace {

constexpr char16_t kAdapter[] = u"Comm\\DM9CE1\\Parms\\Tcpip";
constexpr char16_t kAppKey[] = u"Software\\Lumivane\\RazurOduzi";

class FakeBoard : public platform::device::IBoardDriver {
 public:
  explicit FakeBoard(std::optional<std::uint32_t> version) : version_(version) {}
  std::optional<std::uint32_t> ReadBootloaderVersion() override { return version_; }

 private:
  std::optional<std::uint32_t> version_;
};

class FakeClock : public platform::device::ClockService {
 public:
  bool SetLocalTime(const platform::device::LocalTime& time, std::string* error) override {
    if (during) during();
    times.push_back(time);
    if (!refusal.empty()) *error = refusal;
    return refusal.empty();
  }
  std::vector<platform::device::LocalTime> times;
  std::string refusal;
  // Runs as the clock is set (which may wait for timedated).
  std::function<void()> during;
};

class FakeCalibration : public platform::device::TouchCalibration {
 public:
  explicit FakeCalibration(std::function<void()> during) : during_(std::move(during)) {}
  bool Calibrate(std::string*, const platform::device::WaitTick&) override {
    during_();
    return true;
  }

 private:
  std::function<void()> during_;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process's file-size limit lowered to `bytes` for the life of the
// object (a write past it fails as on a full disk), with the signal it
// raises ignored, as the panel's programs ignore it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = std::min<rlim_t>(bytes, old_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

class PanelDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LUMIVANE_REGISTRY_DIR", folder_.File("hives").c_str(), 1);
    std::filesystem::create_directories(folder_.File("network"));
    // Open to others, as networkd's folders are (it runs as a user of its own).
    std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
    // The calibration screen: a script that leaves a mark when it ran and
    // ends as the test says.
    calibrator_ = folder_.File("calibrate.sh");
    std::ofstream(calibrator_) << "#!/bin/sh\ntouch \"" << folder_.File("calibrated") << "\"\nexit $1\n";
    ASSERT_EQ(::chmod(calibrator_.c_str(), 0700), 0);
  }

  void TearDown() override {
    if (frame_) frame_->Shutdown();
    frame_ = nullptr;
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
  }

  // The device with the doubles; the calibration program ends with
  // `calibrationStatus`.
  std::shared_ptr<PanelDevice> MakeDevice(int calibrationStatus = 0,
                                          std::optional<std::uint32_t> version = std::nullopt) {
    PanelDevice::Options options;
    options.board = std::make_shared<FakeBoard>(version);
    options.clock = clock_;
    platform::device::NetworkdSettings::Options network;
    network.interfaceName = "eth0";
    network.folder = folder_.File("network");
    network.reloadCommand = reloadCommand_;
    // networkd, as it answers once it has taken the file for the link.
    network.readLink = [this](const std::string& name) {
      platform::device::NetworkdLink link;
      link.exists = true;
      link.setupState = "configured";
      link.networkFile = folder_.File("network/10-" + name + ".network");
      link.stateStamp = ++networkdStamps_;
      link.ipv4Addresses = {"192.168.1.20/24"};
      link.ipv4Gateways = {"192.168.1.1"};
      if (duringNetworkdWait_) duringNetworkdWait_();
      return link;
    };
    options.network = std::make_shared<platform::device::NetworkdSettings>(network);
    options.calibration = std::make_shared<platform::device::ProgramTouchCalibration>(
        calibrator_ + " " + std::to_string(calibrationStatus));
    if (duringCalibration_) options.calibration = std::make_shared<FakeCalibration>(duringCalibration_);
    auto device = std::make_shared<PanelDevice>(std::move(options));
    device->SetHeartbeatHook([this](PanelDevice::Heartbeat beat) {
      // Whether the calibration screen had run by then.
      const bool ran = std::filesystem::exists(folder_.File("calibrated"));
      const char* name = beat == PanelDevice::Heartbeat::kStop    ? "stop"
                         : beat == PanelDevice::Heartbeat::kStart ? "start"
                                                                  : "renew";
      beats_.push_back(std::string(name) + (ran ? " after" : " before"));
    });
    return device;
  }

  // The panel frame over `device`, never created: the application
  // interface, called on the frame's own thread, is all these tests use.
  CMainFrame* MakeFrame(std::shared_ptr<PanelDevice> device) {
    CMainFrame::Options options;
    options.panelDevice = std::move(device);
    options.listenOnBus = false;
    CSocketAddress loopback;
    loopback.SetLoopback(0);
    options.telnet.listenAddress = loopback;
    // The console restarts but never gets to listen within a test.
    options.telnet.startDelayMs = 600000;
    options.logObserver = [this](const std::string& entry) { entries_.push_back(entry); };
    frame_ = CMainFrame::Make(&settings_, std::move(options));
    return frame_.Get();
  }

  std::vector<std::string> TextLines() const {
    std::vector<std::string> lines;
    const std::string open = "<TextLogEntry>", close = "</TextLogEntry>";
    for (const std::string& entry : entries_) {
      if (entry.rfind(open, 0) == 0)
        lines.push_back(entry.substr(open.size(), entry.size() - open.size() - close.size()));
    }
    return lines;
  }

  static std::optional<DWORD> ReadDword(const char16_t* key, const char16_t* name) {
    platform::RegKey open;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, open.Out()) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(open.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      return std::nullopt;
    return value;
  }

  // A value's type and characters, terminators included.
  static std::pair<DWORD, std::u16string> ReadChars(const char16_t* name) {
    platform::RegKey open;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAdapter, 0, KEY_READ, open.Out()) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(open.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::u16string chars(size / 2, u'\0');
    RegQueryValueEx(open.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(chars.data()), &size);
    return {type, chars};
  }

  static void SetAdapterText(const char16_t* name, std::u16string_view text) {
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAdapter, name, text));
  }

  static std::string Get(HRESULT (CMainFrame::*getter)(BSTR*), CMainFrame* frame) {
    BSTR text = nullptr;
    EXPECT_EQ((frame->*getter)(&text), S_OK);
    const std::string result = platform::ToUtf8(platform::BstrString(text));
    SysFreeString(text);
    return result;
  }

  std::string NetworkFile() const { return ReadWhole(folder_.File("network/10-eth0.network")); }

  // The real network settings service, on a folder and reload commands of
  // the test's (the clock is a fake).
  test_support::ServiceDoublesOff real_;
  test_support::TempFolder folder_{"lv-panel-device"};
  std::string calibrator_;
  std::string reloadCommand_ = "touch " + folder_.File("reloaded");
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::vector<std::string> beats_;
  std::vector<std::string> entries_;
  std::int64_t networkdStamps_ = 0;
  std::function<void()> duringNetworkdWait_;
  // When set, the calibration screen is a fake that runs it and passes.
  std::function<void()> duringCalibration_;
  CAppSettings settings_;
  ComPtr<CMainFrame> frame_;
};

// ---------------------------------------------------------------- calibration

TEST_F(PanelDeviceTest, CalibrationPausesTheHeartbeatAndKeepsItsOutcome) {
  struct Case {
    const char* name;
    std::optional<DWORD> stored;  // "Calibrated" before; nothing: missing
    bool storedAsText;            // stored as REG_SZ instead
    LONG mode;
    int programStatus;
    bool runs;
    HRESULT result;
    DWORD storedAfter;
  } cases[] = {
      {"never calibrated: the screen comes up", std::nullopt, false, 0, 0, true, S_OK, 1},
      {"never calibrated, calibration fails", std::nullopt, false, 0, 1, true, S_FALSE, 0},
      {"calibrated before: nothing runs", 1, false, 0, 1, false, S_OK, 1},
      {"calibrated before, asked again", 1, false, -1, 0, true, S_OK, 1},
      {"calibrated before, asked again, fails", 1, false, -1, 1, true, S_FALSE, 0},
      {"not calibrated (0)", 0, false, 5, 0, true, S_OK, 1},
      {"a value that is not a DWORD counts as not calibrated", 1, true, 0, 0, true, S_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegKey app;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, app.Out(), nullptr),
              ERROR_SUCCESS);
    RegDeleteValue(app.Get(), u"Calibrated");
    if (c.stored && c.storedAsText) {
      ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kAppKey, u"Calibrated", u"1"));
    } else if (c.stored) {
      ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAppKey, u"Calibrated", *c.stored));
    }
    std::filesystem::remove(folder_.File("calibrated"));
    beats_.clear();
    entries_.clear();

    CMainFrame* frame = MakeFrame(MakeDevice(c.programStatus));
    EXPECT_EQ(frame->Calibrate(c.mode), c.result);
    EXPECT_EQ(std::filesystem::exists(folder_.File("calibrated")), c.runs);
    if (c.runs) {
      // Stopped before the screen came up, started again after it ended.
      EXPECT_EQ(beats_, (std::vector<std::string>{"stop before", "start after"}));
    } else {
      EXPECT_TRUE(beats_.empty());
    }
    EXPECT_EQ(ReadDword(kAppKey, u"Calibrated"), c.storedAfter);
    const std::string passed = c.result == S_OK ? "Calibration @Passed=true" : "Calibration @Passed=false";
    ASSERT_FALSE(TextLines().empty());
    EXPECT_EQ(TextLines().back(), passed);
    if (c.result == S_FALSE) {
      EXPECT_EQ(TextLines().front(),
                "The touch calibration program \"" + calibrator_ + "\" ended with status 1");
    }
    frame_->Shutdown();
    frame_ = nullptr;
  }
}

TEST_F(PanelDeviceTest, CalibrationWithoutAProgramFailsAndSaysSo) {
  PanelDevice device(PanelDevice::Options{});
  std::vector<PanelDevice::Heartbeat> beats;
  device.SetHeartbeatHook([&](PanelDevice::Heartbeat beat) { beats.push_back(beat); });
  std::u16string problem;
  EXPECT_FALSE(device.Calibrate(0, &problem));
  EXPECT_EQ(platform::ToUtf8(problem), "No touch calibration program is configured");
  EXPECT_EQ(beats, (std::vector<PanelDevice::Heartbeat>{PanelDevice::Heartbeat::kStop,
                                                        PanelDevice::Heartbeat::kStart}));
  EXPECT_EQ(ReadDword(kAppKey, u"Calibrated"), 0u);
}

// A calibration screen waits for the user as long as it takes: the
// waiting thread renews the pause meanwhile, until the screen ends.
TEST_F(PanelDeviceTest, ACalibrationScreenThatWaitsForTheUserRenewsThePause) {
  const std::string touched = folder_.File("touched");
  const std::string screen = folder_.File("screen.sh");
  std::ofstream(screen) << "#!/bin/sh\nwhile [ ! -e \"" << touched << "\" ]; do sleep 0.02; done\n";
  ASSERT_EQ(::chmod(screen.c_str(), 0700), 0);
  PanelDevice::Options options;
  options.calibration = std::make_shared<platform::device::ProgramTouchCalibration>(screen);
  options.heartbeatRenewMs = 20;
  PanelDevice device(std::move(options));
  std::vector<PanelDevice::Heartbeat> beats;
  device.SetHeartbeatHook([&](PanelDevice::Heartbeat beat) {
    beats.push_back(beat);
    // The user touches the screen once the pause was renewed twice.
    if (std::count(beats.begin(), beats.end(), PanelDevice::Heartbeat::kRenew) == 2)
      std::ofstream(touched).close();
  });
  std::u16string problem;
  EXPECT_TRUE(device.Calibrate(-1, &problem)) << platform::ToUtf8(problem);
  ASSERT_GE(beats.size(), 4u);
  EXPECT_EQ(beats.front(), PanelDevice::Heartbeat::kStop);
  EXPECT_EQ(beats.back(), PanelDevice::Heartbeat::kStart);
  EXPECT_EQ(std::count(beats.begin() + 1, beats.end() - 1, PanelDevice::Heartbeat::kRenew),
            static_cast<std::ptrdiff_t>(beats.size() - 2));
}

// ---------------------------------------------------------------- version

TEST_F(PanelDeviceTest, BootloaderVersionFromTheBoard) {
  struct Case {
    std::optional<std::uint32_t> version;
    const char* text;
  } cases[] = {
      {0x01020003u, "1.2.0.3"},
      {0u, "Unknown"},
      {std::nullopt, "Unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ToUtf8(MakeDevice(0, c.version)->BootloaderVersion()), c.text);
  // No board driver at all.
  PanelDevice bare(PanelDevice::Options{});
  EXPECT_EQ(platform::ToUtf8(bare.BootloaderVersion()), "Unknown");
}

// ---------------------------------------------------------------- network settings

TEST_F(PanelDeviceTest, DhcpDecidesWhichSettingsAreReadAndWritten) {
  struct Case {
    const char* name;
    enum { kMissing, kDword, kText } kind;
    DWORD enableDhcp;
    LONG dhcp;            // get_DHCP
    const char* address;  // get_IPAddress, get_Subnet, get_Gateway
    const char* subnet;
    const char* gateway;
    const char* gatewayStored;   // DefaultGateway after put_Gateway("10.9.9.9")
    const char16_t* serverList;  // where put_DNS1 writes
  } cases[] = {
      {"EnableDHCP missing counts as on", Case::kMissing, 0, 1, "10.0.0.5", "255.0.0.0", "10.0.0.1", "",
       u"DHCPDNS"},
      {"EnableDHCP 1", Case::kDword, 1, 1, "10.0.0.5", "255.0.0.0", "10.0.0.1", "", u"DHCPDNS"},
      {"EnableDHCP as text counts as on", Case::kText, 0, 1, "10.0.0.5", "255.0.0.0", "10.0.0.1", "",
       u"DHCPDNS"},
      {"EnableDHCP 0", Case::kDword, 0, 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "10.9.9.9",
       u"DNS"},
      {"EnableDHCP 2 is off", Case::kDword, 2, 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "10.9.9.9",
       u"DNS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::RegKey adapter;
      ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAdapter, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, adapter.Out(), nullptr),
                ERROR_SUCCESS);
      for (const char16_t* value : {u"EnableDHCP", u"DNS", u"DHCPDNS"}) RegDeleteValue(adapter.Get(), value);
    }
    if (c.kind == Case::kDword) {
      ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", c.enableDhcp));
    } else if (c.kind == Case::kText) {
      SetAdapterText(u"EnableDHCP", u"0");
    }
    SetAdapterText(u"IPAddress", u"192.168.1.20");
    SetAdapterText(u"SubnetMask", u"255.255.255.0");
    SetAdapterText(u"DefaultGateway", u"192.168.1.1");
    SetAdapterText(u"DHCPIPAddress", u"10.0.0.5");
    SetAdapterText(u"DHCPSubnetMask", u"255.0.0.0");
    SetAdapterText(u"DHCPDefaultGateway", u"10.0.0.1");

    CMainFrame* frame = MakeFrame(MakeDevice());
    LONG dhcp = -7;
    EXPECT_EQ(frame->get_DHCP(&dhcp), S_OK);
    EXPECT_EQ(dhcp, c.dhcp);
    EXPECT_EQ(Get(&CMainFrame::get_IPAddress, frame), c.address);
    EXPECT_EQ(Get(&CMainFrame::get_Subnet, frame), c.subnet);
    EXPECT_EQ(Get(&CMainFrame::get_Gateway, frame), c.gateway);

    // Addresses and masks are the static ones whatever DHCP says; the
    // gateway only without DHCP.
    EXPECT_EQ(frame->put_IPAddress(ComBSTR(u"192.168.7.7")), S_OK);
    EXPECT_EQ(frame->put_Subnet(ComBSTR(u"255.255.0.0")), S_OK);
    EXPECT_EQ(frame->put_Gateway(ComBSTR(u"10.9.9.9")), S_OK);
    EXPECT_EQ(ReadChars(u"IPAddress").second, std::u16string(u"192.168.7.7\0", 12));
    EXPECT_EQ(ReadChars(u"SubnetMask").second, std::u16string(u"255.255.0.0\0", 12));
    EXPECT_EQ(platform::ToUtf8(ReadChars(u"DefaultGateway").second), std::string(c.gatewayStored) + '\0');

    // The name servers go to the list the setting chooses.
    EXPECT_EQ(frame->put_DNS1(ComBSTR(u"192.0.2.53")), S_OK);
    EXPECT_EQ(ReadChars(c.serverList).first, REG_MULTI_SZ);
    EXPECT_EQ(Get(&CMainFrame::get_DNS1, frame), "192.0.2.53");
    frame_->Shutdown();
    frame_ = nullptr;
  }
}

TEST_F(PanelDeviceTest, PutDhcpTurnsItOnWithoutAStaticGateway) {
  SetAdapterText(u"DefaultGateway", u"192.168.1.1");
  CMainFrame* frame = MakeFrame(MakeDevice());
  EXPECT_EQ(frame->put_DHCP(0), S_OK);
  EXPECT_EQ(ReadDword(kAdapter, u"EnableDHCP"), 0u);
  EXPECT_EQ(Get(&CMainFrame::get_Gateway, frame), "192.168.1.1");
  // A script's true is -1.
  EXPECT_EQ(frame->put_DHCP(-1), S_OK);
  EXPECT_EQ(ReadDword(kAdapter, u"EnableDHCP"), 1u);
  EXPECT_EQ(ReadChars(u"DefaultGateway").second, std::u16string(1, u'\0'));
}

// A value is stored only when it is what the setting says (empty clears
// it); junk (a name, a second line, a value beyond the buffer) is refused
// and the stored value stays.
TEST_F(PanelDeviceTest, SettersRefuseJunkAndKeepTheValue) {
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", 0));
  CMainFrame* frame = MakeFrame(MakeDevice());
  const std::u16string tooLong(IPanelDevice::kMaxSettingLength + 1, u'7');
  using Put = HRESULT (CMainFrame::*)(BSTR);
  using GetText = HRESULT (CMainFrame::*)(BSTR*);
  struct Case {
    const char* name;
    Put put;
    GetText get;
    const char16_t* good;
    std::vector<std::u16string> junk;
  } cases[] = {
      {"IPAddress",
       &CMainFrame::put_IPAddress,
       &CMainFrame::get_IPAddress,
       u"10.1.2.3",
       {u"10.1.2.3\nDNS=192.0.2.66", u"panel", u"10.1.2", u" 10.1.2.3", u"10.1.2.3/24", u"2001:db8::1"}},
      {"Subnet",
       &CMainFrame::put_Subnet,
       &CMainFrame::get_Subnet,
       u"255.255.254.0",
       {u"255.0.255.0", u"24", u"255.255.255.0\r\n[Route]"}},
      {"Gateway",
       &CMainFrame::put_Gateway,
       &CMainFrame::get_Gateway,
       u"10.1.2.1",
       {u"router", u"10.1.2.1\n"}},
      {"DNS1",
       &CMainFrame::put_DNS1,
       &CMainFrame::get_DNS1,
       u"2001:db8::53",
       {u"dns.example", u"192.0.2.53\n[Route]", std::u16string(u"192.0.2.53\0x", 12)}},
      {"DNS2", &CMainFrame::put_DNS2, &CMainFrame::get_DNS2, u"198.51.100.53", {u"198.51.100.53 192.0.2.1"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.junk.push_back(tooLong);
    ASSERT_EQ((frame->*c.put)(ComBSTR(c.good)), S_OK);
    for (const std::u16string& junk : c.junk) {
      EXPECT_EQ((frame->*c.put)(ComBSTR(junk)), E_INVALIDARG) << platform::ToUtf8(junk);
      EXPECT_EQ(Get(c.get, frame), platform::ToUtf8(c.good));
    }
    EXPECT_EQ((frame->*c.put)(ComBSTR(u"")), S_OK);
    EXPECT_EQ(Get(c.get, frame), "");
    EXPECT_EQ((frame->*c.put)(nullptr), E_INVALIDARG);
    EXPECT_EQ((frame->*c.get)(nullptr), E_POINTER);
  }
  EXPECT_EQ(frame->get_DHCP(nullptr), E_POINTER);
}

// A setting whose file cannot be saved (a full disk; here the file-size
// limit, which any user may lower) is not kept: the setter fails to the
// script with the registry's reason, and the setting reads as it was, so
// that a commit after it is not taken for one of the new settings.
TEST_F(PanelDeviceTest, ASettingThatIsNotKeptFailsWithTheReason) {
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", 0));
  SetAdapterText(u"IPAddress", u"10.0.0.5");
  SetAdapterText(u"SubnetMask", u"255.255.255.0");
  SetAdapterText(u"DefaultGateway", u"10.0.0.1");
  CMainFrame* frame = MakeFrame(MakeDevice());
  ASSERT_EQ(frame->put_DNS1(ComBSTR(u"10.0.0.53")), S_OK);
  ASSERT_EQ(frame->put_DNS2(ComBSTR(u"10.0.0.54")), S_OK);
  struct Case {
    const char* name;
    std::function<HRESULT()> put;
    std::function<std::string()> get;
    std::string kept;
  } cases[] = {
      {"DHCP", [&] { return frame->put_DHCP(1); },
       [&] {
         LONG on = -5;
         frame->get_DHCP(&on);
         return std::to_string(on);
       },
       "0"},
      {"IPAddress", [&] { return frame->put_IPAddress(ComBSTR(u"10.9.8.2")); },
       [&] { return Get(&CMainFrame::get_IPAddress, frame); }, "10.0.0.5"},
      {"SubnetMask", [&] { return frame->put_Subnet(ComBSTR(u"255.255.0.0")); },
       [&] { return Get(&CMainFrame::get_Subnet, frame); }, "255.255.255.0"},
      {"DefaultGateway", [&] { return frame->put_Gateway(ComBSTR(u"10.9.8.1")); },
       [&] { return Get(&CMainFrame::get_Gateway, frame); }, "10.0.0.1"},
      {"DNS1", [&] { return frame->put_DNS1(ComBSTR(u"10.9.8.53")); },
       [&] { return Get(&CMainFrame::get_DNS1, frame); }, "10.0.0.53"},
      {"DNS2", [&] { return frame->put_DNS2(ComBSTR(u"")); },
       [&] { return Get(&CMainFrame::get_DNS2, frame); }, "10.0.0.54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr;
    {
      FileSizeLimit full(16);
      hr = c.put();
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    const std::string why = platform::ToUtf8(TakeCallFailure(hr));
    EXPECT_NE(why.find(std::string("The setting ") + c.name + " was not kept: "), std::string::npos) << why;
    EXPECT_NE(why.find("could not be saved"), std::string::npos) << why;
    EXPECT_EQ(c.get(), c.kept);
  }
  // With room again, the same setting is kept.
  EXPECT_EQ(frame->put_IPAddress(ComBSTR(u"10.9.8.2")), S_OK);
  EXPECT_EQ(Get(&CMainFrame::get_IPAddress, frame), "10.9.8.2");
}

TEST_F(PanelDeviceTest, NameServersKeepTheirPlaces) {
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", 0));
  CMainFrame* frame = MakeFrame(MakeDevice());
  // Only the second on a panel that has none: the first string stays empty.
  EXPECT_EQ(frame->put_DNS2(ComBSTR(u"203.0.113.53")), S_OK);
  EXPECT_EQ(ReadChars(u"DNS"), std::make_pair(REG_MULTI_SZ, std::u16string(u"\000203.0.113.53\0\0", 15)));
  EXPECT_EQ(Get(&CMainFrame::get_DNS1, frame), "");
  EXPECT_EQ(Get(&CMainFrame::get_DNS2, frame), "203.0.113.53");
  // Then the first: the second keeps its place.
  EXPECT_EQ(frame->put_DNS1(ComBSTR(u"192.168.1.2")), S_OK);
  EXPECT_EQ(ReadChars(u"DNS").second, std::u16string(u"192.168.1.2\000203.0.113.53\0\0", 26));
  EXPECT_EQ(Get(&CMainFrame::get_DNS2, frame), "203.0.113.53");
}

TEST_F(PanelDeviceTest, CommitWritesTheNetworkFileAndReloads) {
  struct Case {
    const char* name;
    std::optional<DWORD> enableDhcp;
    std::u16string servers;  // the "DNS" multi-string
    const char* file;
  } cases[] = {
      {"DHCP", std::nullopt, std::u16string(u"192.0.2.53\0\0", 12),
       "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n"},
      {"fixed address, two name servers", 0, std::u16string(u"192.168.1.2\000198.51.100.53\0\0", 27),
       "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\n"
       "DNS=192.168.1.2\nDNS=198.51.100.53\n"},
      {"fixed address, the first name server empty", 0, std::u16string(u"\000203.0.113.53\0\0", 15),
       "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.1.20/24\nGateway=192.168.1.1\nDNS=203.0.113.53\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::RegKey adapter;
      ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAdapter, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, adapter.Out(), nullptr),
                ERROR_SUCCESS);
      RegDeleteValue(adapter.Get(), u"EnableDHCP");
      if (c.enableDhcp) {
        const DWORD value = *c.enableDhcp;
        RegSetValueEx(adapter.Get(), u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
      }
      RegSetValueEx(adapter.Get(), u"DNS", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(c.servers.data()),
                    static_cast<DWORD>(c.servers.size() * 2));
    }
    SetAdapterText(u"IPAddress", u"192.168.1.20");
    SetAdapterText(u"SubnetMask", u"255.255.255.0");
    SetAdapterText(u"DefaultGateway", u"192.168.1.1");
    std::filesystem::remove(folder_.File("reloaded"));
    entries_.clear();

    beats_.clear();
    CMainFrame* frame = MakeFrame(MakeDevice());
    EXPECT_EQ(frame->CommitIPSettings(), S_OK);
    EXPECT_EQ(NetworkFile(), c.file);
    EXPECT_TRUE(std::filesystem::exists(folder_.File("reloaded")));
    EXPECT_EQ(TextLines(), (std::vector<std::string>{"Changing IP Address", "IPAddress Changed"}));
    // The reload runs on the UI thread with the watchdog's heartbeat paused,
    // so that a slow one is not taken for a hung application.
    EXPECT_EQ(beats_, (std::vector<std::string>{"stop before", "start before"}));
    frame_->Shutdown();
    frame_ = nullptr;
  }
}

// A commit that did not apply the settings says why, puts the network file
// back as it was and answers S_FALSE, so that the script's
// RazurOduzi.CommitIPSettings() answers 0.
TEST_F(PanelDeviceTest, CommitReportsAFailureAndCarriesOn) {
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", 0));
  SetAdapterText(u"IPAddress", u"192.168.1.20");
  SetAdapterText(u"SubnetMask", u"255.255.255.0");
  const std::string previous = "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n";
  std::ofstream(folder_.File("network/10-eth0.network")) << previous;
  reloadCommand_ = "/bin/false";
  CMainFrame* frame = MakeFrame(MakeDevice());
  EXPECT_EQ(frame->CommitIPSettings(), S_FALSE);
  EXPECT_EQ(TextLines(),
            (std::vector<std::string>{"Changing IP Address",
                                      "The network reload command \"/bin/false\" ended with status "
                                      "1: the previous network settings were put back"}));
  EXPECT_EQ(NetworkFile(), previous);
  EXPECT_EQ(beats_, (std::vector<std::string>{"stop before", "start before"}));
  // A setting that is no address never reaches the file.
  SetAdapterText(u"IPAddress", u"192.168.1.20\n[Route]");
  std::filesystem::remove(folder_.File("network/10-eth0.network"));
  entries_.clear();
  EXPECT_EQ(frame->CommitIPSettings(), S_FALSE);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("network/10-eth0.network")));
  ASSERT_EQ(TextLines().size(), 2u);
  // The log line stays one line, whatever the value holds.
  EXPECT_EQ(TextLines()[1], "\"192.168.1.20\\n[Route]\" is not an IP address");
}

// Script's way to the frame's waits, as RazurOduzi.CommitIPSettings(),
// SetLocalTime(date) and Calibrate(-1) take it: each answers the frame's
// result (S_OK 0, S_FALSE 1).
class CommitProbe : public platform::DispatchObject<CommitProbe, ICommitProbe> {
 public:
  static platform::DispTable<CommitProbe> DispatchMembers() {
    static const platform::DispMember<CommitProbe> kMembers[] = {
        platform::DispMethod(u"Commit", 1, &CommitProbe::Commit),
        platform::DispMethod(u"SetClock", 2, &CommitProbe::SetClock),
        platform::DispMethod(u"Calibrate", 3, &CommitProbe::Calibrate),
    };
    return kMembers;
  }
  HRESULT Commit(LONG* answer) {
    *answer = frame->CommitIPSettings();
    return S_OK;
  }
  HRESULT SetClock(IDispatch* date, LONG* answer) {
    *answer = frame->SetLocalTime(date);
    return S_OK;
  }
  HRESULT Calibrate(LONG* answer) {
    *answer = frame->Calibrate(-1);
    return S_OK;
  }
  CMainFrame* frame = nullptr;
};

// A wait of the device's longer than the script time limit (networkd takes
// its time, the reload may take up to 20 s; timedated or the clock's unit up
// to theirs; a person at the calibration screen as long as they like)
// answers the script that called it, which goes on: the wait is not the
// script's time.
TEST_F(PanelDeviceTest, AWaitLongerThanTheScriptTimeLimitAnswersTheScript) {
  platform::ManualClock ticks(5000);
  platform::ScopedClock scopedTicks(ticks);
  const DWORD previousLimit = platform::GetScriptTimeLimit();
  platform::SetScriptTimeLimit(1000);
  const auto takeLong = [&] { ticks.Advance(3000); };
  duringNetworkdWait_ = takeLong;
  clock_->during = takeLong;
  duringCalibration_ = takeLong;
  SetAdapterText(u"IPAddress", u"192.168.1.20");
  SetAdapterText(u"SubnetMask", u"255.255.255.0");
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kAdapter, u"EnableDHCP", 0));
  ComPtr<CommitProbe> probe = platform::MakeComObject<CommitProbe>();
  probe->frame = MakeFrame(MakeDevice());
  for (const char16_t* call :
       {u"Panel.Commit()", u"Panel.SetClock(new Date(2020, 0, 1))", u"Panel.Calibrate()"}) {
    SCOPED_TRACE(platform::ToUtf8(call));
    script_test::TestEngine e;
    e.AddItem(u"Panel", probe.Get());
    EXPECT_EQ(e.Run(u"var answer = " + std::u16string(call) +
                    u";\nvar i = 0; while (i < 1000) ++i;\nvar after = 'went on';"),
              S_OK);
    EXPECT_TRUE(e.site->errors.empty());
    EXPECT_EQ(e.EvalText(u"answer"), "0");
    EXPECT_EQ(e.EvalText(u"after"), "went on");
  }
  platform::SetScriptTimeLimit(previousLimit);
}

// How the settings are applied is a setting too: the interface, the folder
// and the reload command, read at each commit (the service doubles keep the
// defaults' file in their scratch root and record the reload). Junk there
// refuses the commit with a line of its own, writing and running nothing.
TEST(PanelNetworkSettingsTest, InterfaceFolderAndReloadCommandAreSettings) {
  test_support::TempFolder folder("lv-panel-network");
  test_support::ScopedVariable registry("LUMIVANE_REGISTRY_DIR", folder.File("hives"));
  test_support::ServiceDoublesIn doubles(folder.File("doubles"));
  constexpr char16_t kNetwork[] = u"Software\\Lumivane\\RazurOduzi\\Network";
  platform::device::NetworkConfig dhcp;
  const std::string dhcpFile = "\n\n[Network]\nDHCP=yes\n";
  PanelNetworkSettings network;
  std::string error;

  // The defaults.
  ASSERT_TRUE(network.Apply(dhcp, &error)) << error;
  EXPECT_EQ(ReadWhole(doubles.folder() + "/etc/systemd/network/10-eth0.network"),
            "[Match]\nName=eth0" + dhcpFile);
  EXPECT_EQ(doubles.Record(platform::device::kNetworkRecord), std::vector<std::string>{"networkctl reload"});

  // Each of its own.
  std::filesystem::create_directories(folder.File("networkd"));
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"Interface", u"enp2s0"));
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"Folder",
                                            platform::FromUtf8(folder.File("networkd"))));
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"ReloadCommand",
                                            u"networkctl reconfigure enp2s0"));
  ASSERT_TRUE(network.Apply(dhcp, &error)) << error;
  EXPECT_EQ(ReadWhole(folder.File("networkd/10-enp2s0.network")), "[Match]\nName=enp2s0" + dhcpFile);
  EXPECT_EQ(doubles.Record(platform::device::kNetworkRecord),
            (std::vector<std::string>{"networkctl reload", "networkctl reconfigure enp2s0"}));

  // Junk.
  struct Case {
    const char16_t* name;
    std::u16string value;
    std::string reason;
  } cases[] = {
      {u"Interface", u"eth0\n[Route]", "\"eth0\\n[Route]\" is not a network interface name"},
      {u"Interface", u"", "\"\" is not a network interface name"},
      {u"Folder", u"networkd", "The network folder \"networkd\" is not an absolute path"},
      {u"Folder", platform::FromUtf8(folder.File("networkd")) + u"\n",
       "The network folder \"" + folder.File("networkd") + "\\n\" is not an absolute path"},
      {u"ReloadCommand", u"networkctl reload\r\nreboot",
       "The network reload command \"networkctl reload\\r\\nreboot\" holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::filesystem::remove_all(folder.File("networkd"));
    std::filesystem::create_directories(folder.File("networkd"));
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, c.name, c.value));
    EXPECT_FALSE(network.Apply(dhcp, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_TRUE(std::filesystem::is_empty(folder.File("networkd")));
    EXPECT_EQ(doubles.Record(platform::device::kNetworkRecord).size(), 2u);
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"Interface", u"enp2s0"));
    ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"Folder",
                                              platform::FromUtf8(folder.File("networkd"))));
    ASSERT_TRUE(
        platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kNetwork, u"ReloadCommand", u"networkctl reload"));
  }
  // A value that is no text.
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kNetwork, u"Interface", 1));
  EXPECT_FALSE(network.Apply(dhcp, &error));
  EXPECT_EQ(error,
            "The setting Interface under HKEY_LOCAL_MACHINE\\Software\\Lumivane\\RazurOduzi\\Network is not "
            "a text");
}

TEST_F(PanelDeviceTest, CommitReadsTheUdpLoggingSettingAgain) {
  // The log's datagrams go to a socket of this test, never to the
  // broadcast address.
  Socket receiver;
  ASSERT_TRUE(receiver.CreateDatagram());
  CSocketAddress address;
  address.SetLoopback(0);
  ASSERT_TRUE(receiver.Bind(address));
  ASSERT_TRUE(receiver.GetLocalAddress(&address));
  platform::HANDLE readable = receiver.SelectEvents(FD_READ);  // makes Recv non-blocking

  CMainFrame* frame = MakeFrame(MakeDevice());
  frame->AppLog().UdpConnection().SetDestination(address);
  ASSERT_FALSE(frame->AppLog().UdpLogging());
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi\\Options",
                                           u"UDPLogging", 1));
  EXPECT_EQ(frame->CommitIPSettings(), S_OK);
  EXPECT_TRUE(frame->AppLog().UdpLogging());
  std::string datagram;
  EXPECT_TRUE(test_support::WaitUntil([&] {
    char buffer[512];
    const int n = receiver.Recv(buffer, sizeof buffer);
    if (n < 0) return false;
    datagram.assign(buffer, static_cast<size_t>(n));
    return true;
  }));
  EXPECT_EQ(datagram, "<TextLogEntry>IPAddress Changed</TextLogEntry>");
  platform::CloseHandle(readable);
}

// ---------------------------------------------------------------- clock

TEST_F(PanelDeviceTest, SetLocalTimeFromAScriptDate) {
  CMainFrame* frame = MakeFrame(MakeDevice());
  script_test::TestEngine engine;
  // 31 December 2015 23:59:58.5 (a script's months count from 0).
  ComPtr<IDispatch> date = DispatchFromVariant(engine.Eval(u"new Date(2015, 11, 31, 23, 59, 58, 500)"));
  ASSERT_TRUE(date);
  // The clock is set with the heartbeat paused: it may wait for timedated.
  std::vector<std::string> beatsWhileSetting;
  clock_->during = [&] { beatsWhileSetting = beats_; };
  EXPECT_EQ(frame->SetLocalTime(date.Get()), S_OK);
  ASSERT_EQ(clock_->times.size(), 1u);
  EXPECT_EQ(clock_->times[0], (platform::device::LocalTime{2015, 12, 31, 23, 59, 58, 500}));
  EXPECT_EQ(beatsWhileSetting, std::vector<std::string>{"stop before"});
  EXPECT_EQ(beats_, (std::vector<std::string>{"stop before", "start before"}));

  // A date whose parts cannot all be read sets nothing.
  ComPtr<IDispatch> broken = DispatchFromVariant(engine.Eval(
      u"({getDate: function () { return 1; }, getMonth: function () { throw new Error('no month'); },"
      u" getFullYear: function () { return 2020; }, getHours: function () { return 1; },"
      u" getMinutes: function () { return 1; }, getSeconds: function () { return 1; },"
      u" getMilliseconds: function () { return 1; }})"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(frame->SetLocalTime(broken.Get()), S_FALSE);
  ComPtr<IDispatch> notADate = DispatchFromVariant(engine.Eval(u"({})"));
  EXPECT_EQ(frame->SetLocalTime(notADate.Get()), S_FALSE);
  EXPECT_EQ(frame->SetLocalTime(nullptr), S_FALSE);
  EXPECT_EQ(clock_->times.size(), 1u);

  // A clock that refuses: still S_OK, and the log says why.
  clock_->refusal =
      "The clock was not set: this program may not set it, and its clock unit did not either (timedated "
      "refuses while NTP keeps the clock; the unit's journal says why)";
  EXPECT_EQ(frame->SetLocalTime(date.Get()), S_OK);
  ASSERT_FALSE(TextLines().empty());
  EXPECT_EQ(TextLines().back(), clock_->refusal);
}

// A date that sets nothing, and a time the zone shows twice or skips, say
// so in the log.
TEST_F(PanelDeviceTest, SetLocalTimeLogsInvalidDatesAndTimesTheZoneShowsTwiceOrSkips) {
  CMainFrame* frame = MakeFrame(MakeDevice());
  script_test::TestEngine engine;
  // A date of the given parts, whatever the script's own zone makes of them.
  const auto parts = [&](const std::u16string& year, int month, int day, int hour, int minute) {
    return DispatchFromVariant(engine.Eval(
        u"({getDate: function () { return " + platform::FromUtf8(std::to_string(day)) +
        u"; }, getMonth: function () { return " + platform::FromUtf8(std::to_string(month)) +
        u"; }, getFullYear: function () { return " + year + u"; }, getHours: function () { return " +
        platform::FromUtf8(std::to_string(hour)) + u"; }, getMinutes: function () { return " +
        platform::FromUtf8(std::to_string(minute)) +
        u"; }, getSeconds: function () { return 0; }, getMilliseconds: function () { return 0; }})"));
  };
  struct Case {
    const char* name;
    ComPtr<IDispatch> date;
    const char* line;
  } cases[] = {
      {"not a date", DispatchFromVariant(engine.Eval(u"new Date(NaN)")),
       "The clock was not set: the date's getDate() gave no usable number"},
      {"beyond the script's dates", DispatchFromVariant(engine.Eval(u"new Date(1e12, 0, 1)")),
       "The clock was not set: the date's getDate() gave no usable number"},
      {"a year beyond any clock", parts(u"1e12", 0, 1, 12, 0),
       "The clock was not set: the date's getFullYear() gave no usable number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.date);
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(c.date.Get()), S_FALSE);
    EXPECT_EQ(TextLines(), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(clock_->times.empty());

  // 02:30 on the night the clocks go forward in Berlin does not exist: the
  // moment the zone's rules give it shows 03:30, and the log says so.
  {
    test_support::ScopedVariable zone("TZ", "Europe/Berlin");
    ::tzset();
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(parts(u"2026", 2, 29, 2, 30).Get()), S_OK);
    ASSERT_EQ(clock_->times.size(), 1u);
    EXPECT_EQ(TextLines(), std::vector<std::string>{
                               "The time 2026-03-29 02:30:00.000 does not exist in the panel's time zone "
                               "(the clocks go forward then): the clock was set to 2026-03-29 03:30:00.000"});
    // An hour later it exists, and nothing is logged.
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(parts(u"2026", 2, 29, 3, 30).Get()), S_OK);
    EXPECT_TRUE(TextLines().empty());
    // 02:30 on the night they go back comes twice: the first is set, and
    // the log says so.
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(parts(u"2026", 9, 25, 2, 30).Get()), S_OK);
    EXPECT_EQ(TextLines(), std::vector<std::string>{
                               "The time 2026-10-25 02:30:00.000 comes twice in the panel's time zone (the "
                               "clocks go back then): the clock was set to the first, at UTC+02:00 (summer "
                               "time)"});
  }
  // The same two edges in the southern hemisphere.
  {
    test_support::ScopedVariable zone("TZ", "Australia/Hobart");
    ::tzset();
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(parts(u"2026", 3, 5, 2, 30).Get()), S_OK);
    EXPECT_EQ(TextLines(), std::vector<std::string>{
                               "The time 2026-04-05 02:30:00.000 comes twice in the panel's time zone (the "
                               "clocks go back then): the clock was set to the first, at UTC+11:00 (summer "
                               "time)"});
    entries_.clear();
    EXPECT_EQ(frame->SetLocalTime(parts(u"2026", 9, 4, 2, 30).Get()), S_OK);
    EXPECT_EQ(TextLines(), std::vector<std::string>{
                               "The time 2026-10-04 02:30:00.000 does not exist in the panel's time zone "
                               "(the clocks go forward then): the clock was set to 2026-10-04 03:30:00.000"});
  }
  ::tzset();
}

// ---------------------------------------------------------------- display

TEST_F(PanelDeviceTest, DisplaySizeFromTheSettingsWhereTheyHaveIt) {
  PanelDevice device(PanelDevice::Options{});
  LONG width = 1024, height = 768;
  device.AdjustDisplaySize(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\PXA27x\\Config",
                                           u"CxScreen", 800));
  ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\PXA27x\\Config",
                                            u"CyScreen", u"480"));
  device.AdjustDisplaySize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 768);  // not a DWORD
}

}  // namespace
