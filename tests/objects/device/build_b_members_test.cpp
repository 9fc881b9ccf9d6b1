// Build B's members against a recording board driver and a mixer double:
// Global, Relay and AudioSwitching made by class ID as the frame and
// script make them, once build B's start-up has replaced the library's
// classes, over a registry in a temporary folder. Then the network reset
// actions on a timer the test runs out itself, with the reboot and the
// message bus recorded, and the power devices on files in a temporary
// folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "objects/base/class_registration.h"
#include "objects/device/build_b/backlight_power.h"
#include "objects/device/build_b/build_b.h"
#include "objects/device/build_b/global_b.h"
#include "objects/device/build_b/registry_values.h"
#include "objects/device/build_b/reset_filter.h"
#include "objects/global/module.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "objects/panel/relay_audio.h"
#include "platform/com/apartment_test_support.h"
#include "platform/device/board_driver_fake.h"
#include "platform/device/mixer_fake.h"
#include "platform/registry/reg_key.h"
#include "platform/script/script_test_util.h"
#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace build_b_members_test {

using network_test::RegistryFolder;
using objects_test::GetById;
using objects_test::NewPacket;
using objects_test::PutById;
using platform::device::FakeMixer;
using platform::device::RecordingBoardDriver;
using Call = RecordingBoardDriver::Call;

constexpr unsigned long kSerial = platform::device::kReadSerialNumberCode;
constexpr unsigned long kReadBox = platform::device::kReadBoxNumberCode;
constexpr unsigned long kWriteBox = platform::device::kWriteBoxNumberCode;
constexpr unsigned long kRelay = platform::device::kSetRelayCode;
constexpr unsigned long kSource = platform::device::kSetAudioSourceCode;

class RecordingReboot final : public platform::device::RebootService {
 public:
  std::atomic<int> reboots{0};
  bool Reboot(std::string*) override {
    ++reboots;
    return true;
  }
};

// A one-shot timer that runs out only when the test says so.
class HandTimer final : public OneShotTimer {
 public:
  explicit HandTimer(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}
  void Start(DWORD ms) override {
    running_ = true;
    lastMs_ = ms;
  }
  void Stop() override { running_ = false; }
  // The window runs out, if it is running.
  void RunOut() {
    if (!running_) return;
    running_ = false;
    onExpiry_();
  }
  bool Running() const { return running_; }
  DWORD LastMs() const { return lastMs_; }

 private:
  std::function<void()> onExpiry_;
  bool running_ = false;
  DWORD lastMs_ = 0;
};

// Build B started with doubles; the registry in a temporary folder.
// The rows of the tables below reach into the fixture.
class BuildB : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(CMyComModule::Instance().Attach(), S_OK);
    StartWith(std::make_shared<RecordingBoardDriver>(true));
  }
  void TearDown() override {
    DestroyGlobal();
    // The library's own classes again, for whatever runs next.
    CMyComModule::Instance().Attach();
  }

  void StartWith(std::shared_ptr<RecordingBoardDriver> board) {
    board_ = std::move(board);
    build_b::Services services;
    services.board = board_;
    services.mixer = mixer_;
    services.reboot = reboot_;
    services.broadcast = [this](std::u16string_view name) {
      std::lock_guard<std::mutex> lock(mutex_);
      broadcasts_.emplace_back(name);
    };
    services.powerUpDevices = [this] { ++powerUps_; };
    services.resetTimers = [this](std::function<void()> onExpiry) -> std::unique_ptr<OneShotTimer> {
      auto timer = std::make_unique<HandTimer>(std::move(onExpiry));
      timer_ = timer.get();
      return timer;
    };
    ASSERT_EQ(build_b::Start(std::move(services)), S_OK);
  }

  // Global as the frame makes it.
  void MakeGlobal() {
    DestroyGlobal();
    ASSERT_EQ(CoCreateInstance(GetLibraryClassInfo(LibraryClass::kGlobal).clsid, nullptr, CLSCTX_ALL,
                               IID_IGlobal, reinterpret_cast<void**>(global_.AddressOf())),
              S_OK);
    ASSERT_TRUE(global_);
  }
  void DestroyGlobal() {
    if (global_) ComPtr<IDestroy>::QueryFrom(global_.Get())->Destroy();
    global_.Reset();
  }
  CGlobalB& Global() { return *static_cast<CGlobalB*>(global_.Get()); }

  // An object of the library class `name` as script makes it.
  ComPtr<IDispatch> Make(const char16_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(object.AddressOf())),
              S_OK);
    return object;
  }

  std::vector<std::u16string> Broadcasts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broadcasts_;
  }

  RegistryFolder registry_;
  std::shared_ptr<RecordingBoardDriver> board_;
  std::shared_ptr<FakeMixer> mixer_ = std::make_shared<FakeMixer>();
  const std::shared_ptr<RecordingReboot> reboot_ = std::make_shared<RecordingReboot>();
  std::atomic<int> powerUps_{0};
  HandTimer* timer_ = nullptr;  // the reset window's, once made
  std::mutex mutex_;            // guards broadcasts_
  std::vector<std::u16string> broadcasts_;
  ComPtr<IGlobal> global_;
};

// ---- Results as text, so a table row can state them ----

std::string HResultText(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "S_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    default: {
      std::ostringstream text;
      text << "0x" << std::hex << static_cast<unsigned>(hr);
      return text.str();
    }
  }
}

std::string ValueText(const VARIANT& value) {
  std::ostringstream text;
  switch (value.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_BSTR:
      return platform::ToUtf8(objects_test::Text(value.bstrVal));
    case VT_BOOL:
      return value.boolVal == VARIANT_TRUE ? "true" : "false";
    case VT_I4:
      text << value.lVal;
      return text.str();
    case VT_UI2:
      text << "0x" << std::hex << value.uiVal;
      return text.str();
    default:
      text << "vt " << value.vt;
      return text.str();
  }
}

std::string Get(IDispatch* object, const char16_t* member) {
  ComVariant value;
  const HRESULT hr = GetById(object, objects_test::IdOf(object, member), &value);
  return HResultText(hr) + " " + ValueText(value);
}

std::string Put(IDispatch* object, const char16_t* member, ComVariant value) {
  return HResultText(PutById(object, objects_test::IdOf(object, member), value));
}

// Relay(index) = value, as script writes it.
std::string PutRelay(IDispatch* relay, LONG index, ComVariant value) {
  VARIANT args[2];
  args[0] = value;  // the value: last first
  VariantInit(&args[1]);
  args[1].vt = VT_I4;
  args[1].lVal = index;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &named, 2, 1};
  return HResultText(relay->Invoke(DISPID_RELAY_RELAY, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                                   nullptr, nullptr));
}

std::string RegistryDword(const char16_t* name) {
  std::optional<DWORD> value = build_b::ReadVolumeDword(name);
  if (!value) return "none";
  std::ostringstream text;
  text << "0x" << std::hex << *value;
  return text.str();
}

ComVariant Bool(bool on) {
  ComVariant value;
  value.vt = VT_BOOL;
  value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
}

ComVariant Text(const char16_t* text) {
  ComVariant value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text);
  return value;
}

// ---- The members ----

TEST_F(BuildB, MembersOnTheBoardDriverAndTheMixer) {
  struct Row {
    const char* name;
    bool driver;  // false: no board driver on the panel
    // Runs the member on the objects; answers what it gave, as text.
    std::function<std::string(BuildB& t, IDispatch* global, IDispatch* relay, IDispatch* audio)> act;
    std::string answer;
    std::vector<Call> calls;  // what the board received, in order
  } rows[] = {
      // The serial number: ten digits, zero padded.
      {"serial 42",
       true,
       [](BuildB& t, IDispatch* g, IDispatch*, IDispatch*) {
         t.board_->serialNumber = 42;
         return Get(g, u"SerialNumber");
       },
       "S_OK 0000000042",
       {{kSerial}}},
      {"the largest serial",
       true,
       [](BuildB& t, IDispatch* g, IDispatch*, IDispatch*) {
         t.board_->serialNumber = 4294967295u;
         return Get(g, u"SerialNumber");
       },
       "S_OK 4294967295",
       {{kSerial}}},
      // The box number: read from the board each time, written to it and
      // to the address the decoders compare with.
      {"box number read each time",
       true,
       [](BuildB& t, IDispatch* g, IDispatch*, IDispatch*) {
         t.board_->boxNumber = 17;
         return Get(g, u"BoxNumber");
       },
       "S_OK 17",
       {{kReadBox}}},
      {"box number written",
       true,
       [](BuildB& t, IDispatch* g, IDispatch*, IDispatch*) {
         const std::string put = Put(g, u"BoxNumber", ComVariant(LONG{9}));
         return put + (t.Global().Inner().IsOwnAddress(0, 9) ? " own 9" : " not own 9");
       },
       "S_OK own 9",
       {{kWriteBox, 9}}},
      // Relays 0 to 2; 3 and negative indexes are refused, as is a value
      // that is no Boolean.
      {"relay count",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return Get(r, u"Count"); },
       "S_OK 3",
       {}},
      {"relay 2 on",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return PutRelay(r, 2, Bool(true)); },
       "S_OK",
       {{kRelay, 2, 1}}},
      {"relay 0 off",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return PutRelay(r, 0, Bool(false)); },
       "S_OK",
       {{kRelay, 0, 0}}},
      {"relay 3 refused",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return PutRelay(r, 3, Bool(true)); },
       "E_INVALIDARG",
       {}},
      {"relay -1 refused",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return PutRelay(r, -1, Bool(true)); },
       "E_INVALIDARG",
       {}},
      {"relay value not a Boolean",
       true,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch*) { return PutRelay(r, 1, Text(u"maybe")); },
       "E_INVALIDARG",
       {}},
      // Line and Intercom: the same switch, seen from either side (1 line,
      // 0 intercom).
      {"Line = true",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Line", Bool(true)); },
       "S_OK",
       {{kSource, 1}}},
      {"Line = false",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Line", Bool(false)); },
       "S_OK",
       {{kSource, 0}}},
      {"Intercom = true",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Intercom", Bool(true)); },
       "S_OK",
       {{kSource, 0}}},
      {"Intercom = false",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Intercom", Bool(false)); },
       "S_OK",
       {{kSource, 1}}},
      {"Line not a Boolean",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Line", Text(u"maybe")); },
       "E_INVALIDARG",
       {}},
      // The volume: both channels, in the registry and on the mixer.
      {"volume 0x8000",
       true,
       [](BuildB& t, IDispatch*, IDispatch*, IDispatch* a) {
         const std::string put = Put(a, u"Volume", ComVariant(LONG{0x8000}));
         const std::string registry = RegistryDword(build_b::kVolumeValue);
         std::ostringstream mixer;
         for (std::uint32_t v : t.mixer_->Settings()) mixer << " mixer 0x" << std::hex << v;
         const std::string read = Get(a, u"Volume");
         return put + " registry " + registry + mixer.str() + " read " + read;
       },
       "S_OK registry 0x80008000 mixer 0x80008000 read S_OK 0x8000",
       {}},
      // A volume that does not fit 16 bits is refused and changes nothing.
      {"volume 0x10000",
       true,
       [](BuildB& t, IDispatch*, IDispatch*, IDispatch* a) {
         const std::string put = Put(a, u"Volume", ComVariant(LONG{0x10000}));
         return put + " registry " + RegistryDword(build_b::kVolumeValue) + " mixer settings " +
                std::to_string(t.mixer_->Settings().size());
       },
       "E_INVALIDARG registry none mixer settings 0",
       {}},
      {"volume -1",
       true,
       [](BuildB& t, IDispatch*, IDispatch*, IDispatch* a) {
         const std::string put = Put(a, u"Volume", ComVariant(LONG{-1}));
         return put + " mixer settings " + std::to_string(t.mixer_->Settings().size());
       },
       "E_INVALIDARG mixer settings 0",
       {}},
      {"volume null",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) { return Put(a, u"Volume", objects_test::Null()); },
       "E_INVALIDARG",
       {}},
      {"volume the mixer refuses",
       true,
       [](BuildB& t, IDispatch*, IDispatch*, IDispatch* a) {
         t.mixer_->refuse = true;
         const std::string put = Put(a, u"Volume", ComVariant(LONG{0x10}));
         const std::string registry = RegistryDword(build_b::kVolumeValue);
         return put + " registry " + registry + " read " + Get(a, u"Volume");
       },
       "S_FALSE registry 0x100010 read S_FALSE empty",
       {}},
      // TapClick: the registry's "Screen"; off until set.
      {"tap click",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) {
         const std::string before = Get(a, u"TapClick");
         const std::string put = Put(a, u"TapClick", ComVariant(LONG{1}));
         const std::string registry = RegistryDword(build_b::kTapClickValue);
         return before + " / " + put + " " + registry + " " + Get(a, u"TapClick");
       },
       "S_OK false / S_OK 0x1 S_OK true",
       {}},
      {"tap click null",
       true,
       [](BuildB&, IDispatch*, IDispatch*, IDispatch* a) {
         const std::string put = Put(a, u"TapClick", objects_test::Null());
         return put + " " + RegistryDword(build_b::kTapClickValue);
       },
       "E_INVALIDARG none",
       {}},
      // Without a board driver: the defaults, and every script call S_OK
      // but the relay's, which says that it was not switched (the device
      // is not ready).
      {"no driver: serial",
       false,
       [](BuildB&, IDispatch* g, IDispatch*, IDispatch*) { return Get(g, u"SerialNumber"); },
       "S_OK 0000000000",
       {{kSerial}}},
      {"no driver: box number",
       false,
       [](BuildB& t, IDispatch* g, IDispatch*, IDispatch*) {
         const std::string put = Put(g, u"BoxNumber", ComVariant(LONG{4}));
         const std::string get = Get(g, u"BoxNumber");
         return get + " / " + put + (t.Global().Inner().IsOwnAddress(0, 4) ? " own 4" : " not own 4");
       },
       "S_OK 0 / S_OK own 4",
       {{kWriteBox, 4}, {kReadBox}}},
      {"no driver: relay and source",
       false,
       [](BuildB&, IDispatch*, IDispatch* r, IDispatch* a) {
         const std::string relay = PutRelay(r, 1, Bool(true));
         return relay + " " + Put(a, u"Line", Bool(true));
       },
       "0x80070015 S_OK",
       {{kRelay, 1, 1}, {kSource, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto board = std::make_shared<RecordingBoardDriver>(row.driver);
    board->boxNumber = 12;
    mixer_ = std::make_shared<FakeMixer>();
    StartWith(board);
    RegDeleteKey(HKEY_CURRENT_USER, build_b::kVolumeKey);
    MakeGlobal();
    ComPtr<IDispatch> relay = Make(u"Lumivane.Relay");
    ComPtr<IDispatch> audio = Make(u"Lumivane.AudioSwitching");
    ASSERT_TRUE(relay && audio);
    board_->ClearCalls();
    EXPECT_EQ(row.act(*this, ComPtr<IDispatch>::QueryFrom(global_.Get()).Get(), relay.Get(), audio.Get()),
              row.answer);
    EXPECT_EQ(board_->Calls(), row.calls);
  }
}

// Page script switches the relays through the script engine, as a page
// does. The relay is a property that can only be set, with an index: the
// forms that work are the call with the new value last, Relay(1, true),
// and the indexed put, Relay[1] = true. The JScript pages' assignment to a
// call, Relay(1) = true, cannot work in this engine (it calls first, with
// no value to set): it raises an error and switches nothing, as does a
// relay that is not there.
TEST_F(BuildB, PageScriptSwitchesTheRelays) {
  apartment_test::StaThread sta;
  std::unique_ptr<script_test::TestEngine> engine;
  sta.Run([&] { engine = std::make_unique<script_test::TestEngine>(); });
  const auto run = [&](const std::u16string& code) { return sta.Run([&] { return engine->Run(code); }); };
  ASSERT_EQ(run(u"var r = new ActiveXObject('Lumivane.Relay');"), S_OK);
  struct Row {
    const char16_t* code;
    bool works;
    std::vector<Call> calls;
  } rows[] = {
      {u"r.Relay(1, true);", true, {{kRelay, 1, 1}}},
      {u"r.Relay(2, 1); r.Relay(2, false);", true, {{kRelay, 2, 1}, {kRelay, 2, 0}}},
      {u"r.Relay[0] = true;", true, {{kRelay, 0, 1}}},
      {u"var relays = r.Relay; relays[1] = false; relays(2, true);", true, {{kRelay, 1, 0}, {kRelay, 2, 1}}},
      {u"r.Relay(1) = true;", false, {}},
      {u"r.Relay(3, true);", false, {}},
      {u"r.Relay[3] = true;", false, {}},
      {u"r.Relay('x', true);", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.code));
    board_->ClearCalls();
    sta.Run([&] { engine->site->errors.clear(); });
    const HRESULT hr = run(row.code);
    EXPECT_EQ(SUCCEEDED(hr), row.works) << std::hex << hr;
    EXPECT_EQ(sta.Run([&] { return engine->site->errors.size(); }), row.works ? 0u : 1u);
    EXPECT_EQ(board_->Calls(), row.calls);
  }
  sta.Run([&] { engine.reset(); });
}

TEST_F(BuildB, GlobalStartsWithTheBoardsBoxNumberAndItsOwnPort) {
  struct Row {
    const char* name;
    bool driver;
    std::optional<DWORD> port0;  // the local-machine "Port0"
    LONG ownBox;                 // the box number the decoders answer to
    ULONG portNumber;
  } rows[] = {
      // In this order: the last row sets the value.
      {"the board's box number, port 5 without a setting", true, std::nullopt, 12, 5},
      {"no driver: box 0", false, std::nullopt, 0, 5},
      {"Port0 names the port", true, 7, 12, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto board = std::make_shared<RecordingBoardDriver>(row.driver);
    board->boxNumber = 12;
    StartWith(board);
    if (row.port0) {
      ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi\\",
                                               u"Port0", *row.port0));
    }
    // The desktop's setting says nothing about the panel's port.
    ASSERT_TRUE(registry_.SetDword(u"Software\\Lumivane\\RazurOduzi\\", u"Port0", 3));
    const int powerUpsBefore = powerUps_;
    MakeGlobal();
    EXPECT_TRUE(Global().Inner().IsOwnAddress(0, static_cast<BYTE>(row.ownBox)));
    ULONG number = 0;
    ASSERT_EQ(Global().Inner().NetworkHandler()->Port()->get_PortNumber(&number), S_OK);
    EXPECT_EQ(number, row.portNumber);
    // The backlight's power devices come on with each Global.
    EXPECT_EQ(powerUps_, powerUpsBefore + 1);
  }
}

TEST_F(BuildB, PagesSeeTheBoardMembersThroughTheReadOnlyView) {
  board_->serialNumber = 7;
  MakeGlobal();
  ComPtr<IDispatch> view;
  ASSERT_EQ(global_->get_ReadOnly(&view), S_OK);
  EXPECT_EQ(Get(view.Get(), u"SerialNumber"), "S_OK 0000000007");
  // Everything else is the library Global's.
  EXPECT_EQ(Get(view.Get(), u"PacketDelay"), "S_OK 50");
  ComPtr<IDestroy>::QueryFrom(view.Get())->Destroy();
}

// ---- The network reset actions ----

// Arm, disarm, close and reset frames for box 12 (or 13), checked at the
// filter on the network port, with the reboot and the bus recorded.
TEST_F(BuildB, ResetActions) {
  using Bytes = std::vector<BYTE>;
  const Bytes arm = network_test::Frame({0x5C, 0x00, 12, 0x01, 0x3E, 0x01, 0x00});
  const Bytes disarm = network_test::Frame({0x5C, 0x00, 12, 0x01, 0x3E, 0x00, 0x00});
  const Bytes armOther = network_test::Frame({0x5C, 0x00, 13, 0x01, 0x3E, 0x01, 0x00});
  const Bytes close = network_test::Frame({0x5C, 0x00, 12, 0x02, 0x21, 0x00, 0x00});
  const Bytes reset = network_test::Frame({0x5C, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  struct Row {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<LONG> consumed;  // per frame
    int reboots;
    size_t killApps;
    bool armedAfter;
  } rows[] = {
      {"armed, then the network reset: reboot", {arm, reset}, {1, 0}, 1, 0, true},
      {"the network reset unarmed: nothing", {reset}, {0}, 0, 0, false},
      {"armed, then the close request: the application ends", {arm, close}, {1, 1}, 0, 1, true},
      {"the close request unarmed: nothing", {close}, {0}, 0, 0, false},
      {"disarmed again, then the reset: nothing", {arm, disarm, reset}, {1, 1, 0}, 0, 0, false},
      {"another panel's arm: nothing", {armOther, reset}, {0, 0}, 0, 0, false},
      // Frames too short for the bytes read are left alone.
      {"short frames never match",
       {Bytes(arm.begin(), arm.begin() + 5), Bytes(close.begin(), close.begin() + 6)},
       {0, 0},
       0,
       0,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartWith(board_);
    board_->boxNumber = 12;
    MakeGlobal();  // the current Global, box 12
    reboot_->reboots = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      broadcasts_.clear();
    }
    ref<build_b::ResetFilter> filter(new build_b::ResetFilter(build_b::CurrentServices()));
    for (size_t i = 0; i < row.frames.size(); ++i)
      EXPECT_EQ(filter->FilterPacket(NewPacket(row.frames[i])), row.consumed[i]) << "frame " << i;
    EXPECT_EQ(reboot_->reboots, row.reboots);
    const std::vector<std::u16string> sent = Broadcasts();
    EXPECT_EQ(sent.size(), row.killApps);
    for (const std::u16string& name : sent) EXPECT_EQ(name, u"Lumivane_KillApp");
    EXPECT_EQ(filter->Armed(), row.armedAfter);
  }
}

TEST_F(BuildB, TheResetWindowRunsOutAfterThirtySeconds) {
  board_->boxNumber = 12;
  MakeGlobal();
  ref<build_b::ResetFilter> filter(new build_b::ResetFilter(build_b::CurrentServices()));
  const auto arm = network_test::Frame({0x5C, 0x00, 12, 0x01, 0x3E, 0x01, 0x00});
  ASSERT_EQ(filter->FilterPacket(NewPacket(arm)), 1);
  ASSERT_TRUE(timer_ && timer_->Running());
  EXPECT_EQ(timer_->LastMs(), 30000u);
  timer_->RunOut();
  EXPECT_FALSE(filter->Armed());
  // A reset after the window: no reboot.
  EXPECT_EQ(filter->FilterPacket(NewPacket(network_test::Frame({0x5C, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}))),
            0);
  EXPECT_EQ(reboot_->reboots, 0);
}

// ---- The power devices ----

TEST(BuildBPowerDevices, WrittenWhereThePanelHasThem) {
  test_support::TempFolder folder("lv-power");
  const std::string backlight = folder.File("backlight");
  const std::string codec = folder.File("codec");
  std::filesystem::create_directories(backlight);
  std::filesystem::create_directories(codec + "/power");
  std::ofstream(backlight + "/bl_power") << "4\n";
  std::ofstream(codec + "/power/control") << "auto\n";
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(build_b::PowerUpDevices(backlight, codec), 2);
  EXPECT_EQ(read(backlight + "/bl_power"), "0\n");
  EXPECT_EQ(read(codec + "/power/control"), "on\n");
  // A device the panel lacks is neither written nor made.
  EXPECT_EQ(build_b::PowerUpDevices(folder.File("none"), ""), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.File("none")));
}

// Folders the settings name below /sys are the service doubles' in a test,
// however they are spelt: the machine's own devices are never written.
TEST(BuildBPowerDevices, UnderTheDoublesSysIsTheirs) {
  test_support::TempFolder folder("lv-power");
  test_support::ServiceDoublesIn doubles(folder.File("doubles"));
  const std::string backlight = "/sys/class/backlight/lumivane-test";
  const std::string codec = "//sys/devices/platform/lumivane-test-codec";
  const std::string scratch = doubles.folder() + "/sys";
  std::filesystem::create_directories(scratch + "/class/backlight/lumivane-test");
  std::filesystem::create_directories(scratch + "/devices/platform/lumivane-test-codec/power");
  std::ofstream(scratch + "/class/backlight/lumivane-test/bl_power") << "4\n";
  std::ofstream(scratch + "/devices/platform/lumivane-test-codec/power/control") << "auto\n";
  EXPECT_EQ(build_b::PowerUpDevices(backlight, codec), 2);
  std::ifstream screen(scratch + "/class/backlight/lumivane-test/bl_power");
  std::string text;
  std::getline(screen, text);
  EXPECT_EQ(text, "0");
}

}  // namespace build_b_members_test
