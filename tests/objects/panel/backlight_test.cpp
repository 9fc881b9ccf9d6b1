/*
 * Drives CBacklightController through its COM methods against a temporary brightness folder and a
 * settings folder of the test's own. Each test checks the level the controller reports, the value
 * written to the brightness file and the BacklightOn and BacklightOff events it raises.
 * BacklightGlobal is set as the module's Global, so the controller finds its scheduler,
 * configuration, security object and event handlers there. BacklightGlobal also records raised
 * events, and NewEvents hands them out in slices. Time moves only through the manual clock, and
 * Advance waits until the schedule thread has acted on it, so countdowns are deterministic.
 */
#include "objects/panel/backlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "common/object_xml_test_util.h"
#include "objects/base/config.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/link/decoders.h"
#include "objects/link/frames.h"
#include "objects/link/packet.h"
#include "objects/link/packet_object.h"
#include "objects/objects_test_support.h"
#include "objects/security/security.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"

namespace {

using common_test::WaitUntil;
using objects_test::kSecond;
using objxml_test::TempFolder;

// The key under HKEY_LOCAL_MACHINE that BacklightRegistry writes its values into;
// SettingsFromRegistryThenConfiguration shows that the controller reads values put here.
constexpr char16_t kKey[] = u"Software\\Lumivane\\RazurOduzi";

// The machine's settings in a folder of the test's own, set before any
// controller reads them.
class BacklightRegistry {
 public:
  // Points the registry layer at this object's own temporary folder through the environment; the
  // last argument 1 overwrites any value already set, so nothing left over from elsewhere is read.
  BacklightRegistry() { ::setenv("LUMIVANE_REGISTRY_DIR", folder_.Path().c_str(), 1); }
  // Unsets the variable so later tests without a BacklightRegistry do not find a folder that is
  // removed along with folder_.
  ~BacklightRegistry() { ::unsetenv("LUMIVANE_REGISTRY_DIR"); }

  // Creates or opens the key, then stores the four bytes of value as a REG_DWORD.
  void SetDword(const char16_t* name, DWORD value) {
    HKEY key = Create();
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
  // The byte count includes the terminating null: a 10-character path is stored as (10 + 1) * 2 =
  // 22 bytes.
  void SetText(const char16_t* name, const std::u16string& text) {
    HKEY key = Create();
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }

 private:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  HKEY Create() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  TempFolder folder_;
};

// The Global as far as the controller sees it: events and log recorded, a
// scheduler on a manual clock, the configuration, the security object, the
// panel's box number and the library's event handlers.
class BacklightGlobal final : public objects_test::GlobalStandIn,
                              public IGlobalSchedulerLink,
                              public IGlobalBacklightLink,
                              public IGlobalDecoderLink,
                              public IGlobalSecurityLink {
 public:
  // Registers itself as the module's Global when built and releases it when destroyed, so it must
  // outlive any controller built against it; in the fixture it is declared after the scheduler,
  // configuration and security objects it points at.
  BacklightGlobal(ITimerScheduler* scheduler, CConfigOb* config, CSecurityOb* security)
      : scheduler_(scheduler), config_(config), security_(security) {
    CMyComModule::Instance().SetGlobal(this);
  }
  ~BacklightGlobal() { CMyComModule::Instance().ReleaseGlobal(this); }

  ITimerScheduler* TimerScheduler() override { return scheduler_; }
  CConfigOb* BacklightConfig() override { return config_; }
  CSecurityOb* Security() override { return security_; }
  // Ids come from lastId_ as 1, 2, 3 and so on, and are never reused after an unregister; each
  // entry keeps the event name and a counted reference to the callback.
  HRESULT RegisterLibraryHandler(std::u16string_view name, IDispatch* callback, ULONG* id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    *id = ++lastId_;
    handlers_[*id] = {std::u16string(name), ComPtr<IDispatch>(callback)};
    return S_OK;
  }
  void UnRegisterLibraryHandler(ULONG id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    handlers_.erase(id);
  }
  // Only address 5 (high byte 0, low byte 5) is this panel's; ResetForThisPanelTurnsTheScreenOn
  // sends box 6 and box 5 to tell the two apart.
  bool IsOwnAddress(BYTE high, BYTE low) override { return high * 256 + low == 5; }
  void EnableSchedulesByEvent(LONG, bool) override {}
  size_t RunSchedulesByEvent(LONG) override { return 0; }

  // What the event thread would do with a raise of `name`.
  void Deliver(const std::u16string& name, IDispatch* parameters) {
    // The matching callbacks are copied out under the lock and called after it is released, so a
    // callback that registers or unregisters a handler does not block on the non-recursive mutex.
    std::vector<ComPtr<IDispatch>> callbacks;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (auto& [id, handler] : handlers_) {
        if (handler.first == name) callbacks.push_back(handler.second);
      }
    }
    for (auto& callback : callbacks) {
      ComVariant result;
      // Each matching handler must run without error and answer a boolean.
      EXPECT_EQ(CallScriptCallback(callback.Get(), ComVariant(parameters), &result), S_OK);
      EXPECT_EQ(result.vt, VT_BOOL);
    }
  }
  // Locked because the controller adds and removes handlers from its own calls while tests read
  // the count.
  size_t HandlerCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return handlers_.size();
  }
  // Returns the recorded events in the order they were raised; NewEvents takes slices of this
  // list.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const Event& e : Events()) names.push_back(e.name);
    return names;
  }

 private:
  ITimerScheduler* const scheduler_;
  CConfigOb* const config_;
  CSecurityOb* const security_;
  std::mutex mutex_;
  ULONG lastId_ = 0;
  std::map<ULONG, std::pair<std::u16string, ComPtr<IDispatch>>> handlers_;
};

using Names = std::vector<std::u16string>;

// Members are built in declaration order: the registry folder first, so every later object sees
// it, and the Global after the objects it points at. Destruction runs in reverse.
class BacklightTest : public ::testing::Test {
 protected:
  // A full scale of 1000 makes a percentage read as tens: 40 percent is 400. Brightness starts at
  // 0, so a file the controller never wrote stays visible. ObeyBacklightOnPC is set to 1 before
  // the controller exists.
  void SetUp() override {
    device_.Write("max_brightness", "1000\n");
    device_.Write("brightness", "0\n");
    registry_.SetText(u"Backlight_Device", device_.Folder());
    ASSERT_TRUE(scheduler_.Start());
    Configure(u"ObeyBacklightOnPC", 1);
    backlight_ = platform::MakeComObject<CBacklightController>();
  }
  void TearDown() override {
    // Destroy runs first so the controller's timer and handler registration are released while the
    // schedule thread is still running.
    backlight_->Destroy();
    // The schedule thread goes before anything a timer could reach.
    scheduler_.Stop();
  }

  // Writes a whole-number setting into the shared CConfigOb, which the controller reaches through
  // the Global's BacklightConfig.
  void Configure(const char16_t* key, ULONG value) {
    ASSERT_TRUE(PutUIntPropertyByName(static_cast<IConfig*>(config_.Get()), key, value));
  }
  // Moves the clock, then waits for two whole passes of the schedule
  // thread, so that whatever came due has fired.
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    // The count is read after the clock moves. A pass already under way may have read the old
    // time, so only the second pass from here is sure to have begun after the move.
    const size_t passes = scheduler_.ThreadObject().PassCount();
    ASSERT_TRUE(WaitUntil([&] {
      // Wakes the thread on every poll so it does not sleep out its own wait before it sees the
      // new time.
      scheduler_.Wake();
      return scheduler_.ThreadObject().PassCount() >= passes + 2;
    }));
  }
  std::string Brightness() const { return device_.Read("brightness"); }
  BYTE Level() {
    BYTE level = 0;
    EXPECT_EQ(backlight_->get_Level(&level), S_OK);
    return level;
  }
  bool On() {
    VARIANT_BOOL on = 0;
    EXPECT_EQ(backlight_->get_State(&on), S_OK);
    return on == VARIANT_TRUE;
  }
  // The events raised since the last call.
  Names NewEvents() {
    Names all = global_.Names();
    // seen_ counts the events already returned. The slice runs from there to the end, then seen_
    // moves to the end, so no event is returned twice.
    Names fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  // Started with a one-minute delay; the screen came on.
  void StartWithMinuteDelay() {
    // The configuration holds seconds: 60 becomes a delay of 60000 ms.
    Configure(u"Backlight_Delay", 60);
    ASSERT_EQ(backlight_->Start(), S_OK);
    // Start raises BacklightOn at once; it is consumed here so that tests see only later events.
    ASSERT_EQ(NewEvents(), Names{u"BacklightOn"});
  }
  void Dim() {
    // Advances one millisecond past the minute so the expiry has surely come due.
    Advance(60 * kSecond + 1);
    ASSERT_FALSE(On());
    ASSERT_EQ(NewEvents(), Names{u"BacklightOff"});
  }

  BacklightRegistry registry_;
  TempFolder device_;
  TempFolder project_;
  platform::ManualClock clock_{0x100};
  CTimerScheduler scheduler_{&clock_};
  ComPtr<CConfigOb> config_ = platform::MakeComObject<CConfigOb>();
  ComPtr<CSecurityOb> security_ = platform::MakeComObject<CSecurityOb>();
  BacklightGlobal global_{&scheduler_, config_.Get(), security_.Get()};
  ComPtr<CBacklightController> backlight_;
  // The number of events NewEvents has already handed out.
  size_t seen_ = 0;
};

TEST_F(BacklightTest, DimsAfterTheDelayAndATouchBringsItBack) {
  StartWithMinuteDelay();
  EXPECT_TRUE(On());
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(Brightness(), "1000\n");

  // Touches restart the countdown.
  Advance(50 * kSecond);
  // A touch at 50 s restarts the countdown, so 59 s later (109 s after Start) the screen is still
  // on, although more than a minute has passed since Start.
  ASSERT_EQ(backlight_->UserActivity(), S_OK);
  Advance(59 * kSecond);
  EXPECT_TRUE(On());
  EXPECT_EQ(NewEvents(), Names{});

  Advance(1 * kSecond + 1);  // just past a minute after the last touch
  EXPECT_FALSE(On());
  // The dimmed level is the standby level, 2 by default; LevelToPercent maps 2 to 1 percent, and 1
  // percent of 1000 is 10.
  EXPECT_EQ(Level(), 2);
  EXPECT_EQ(Brightness(), "10\n");  // level 2 is 1 percent
  EXPECT_EQ(NewEvents(), Names{u"BacklightOff"});

  // The countdown comes round again while dimmed: nothing more happens.
  Advance(60 * kSecond + 1);
  // No second BacklightOff is raised while the screen is already dimmed.
  EXPECT_EQ(NewEvents(), Names{});

  // A touch while dimmed restores the on level and raises BacklightOn in the same call, without
  // waiting for the scheduler.
  ASSERT_EQ(backlight_->UserActivity(), S_OK);
  EXPECT_TRUE(On());
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(Brightness(), "1000\n");
  EXPECT_EQ(NewEvents(), Names{u"BacklightOn"});
}

// Loading the security object creates no auto-logout timer; the first UserActivity arms it, which
// shows that touches reach the security object the Global returns.
TEST_F(BacklightTest, TouchRestartsTheAutoLogoutCountdown) {
  security_->Load(project_.Folder());
  EXPECT_FALSE(security_->AutoLogoutState().Timer());
  ASSERT_EQ(backlight_->UserActivity(), S_OK);
  EXPECT_TRUE(security_->AutoLogoutState().Timer());  // armed (made on the first arming)
}

TEST_F(BacklightTest, SettingsFromRegistryThenConfiguration) {
  ASSERT_EQ(backlight_->Start(), S_OK);
  // With nothing configured, the on level is 255, standby is 2 and the delay is one hour, 3600000
  // ms.
  BYTE on = 0, standby = 0;
  LONG delay = 0;
  backlight_->get_OnLevel(&on);
  backlight_->get_StandbyLevel(&standby);
  backlight_->get_Delay(&delay);
  EXPECT_EQ(on, 255);
  EXPECT_EQ(standby, 2);
  EXPECT_EQ(delay, 3600000);

  // 0x1C8 is 456; only its low byte, 0xC8 = 200, is used as the level.
  registry_.SetDword(u"Backlight_OnLevel", 0x1C8);  // low byte 200
  registry_.SetDword(u"Backlight_OffLevel", 5);
  registry_.SetDword(u"Backlight_Delay", 30);
  // The configuration wins over the registry, so standby is 7, not 5. The on level and delay are
  // set only in the registry and come from there, with 30 s becoming 30000 ms.
  Configure(u"Backlight_OffLevel", 7);
  ASSERT_EQ(backlight_->Start(), S_OK);
  backlight_->get_OnLevel(&on);
  backlight_->get_StandbyLevel(&standby);
  backlight_->get_Delay(&delay);
  EXPECT_EQ(on, 200);
  EXPECT_EQ(standby, 7);
  EXPECT_EQ(delay, 30000);
}

TEST_F(BacklightTest, LoadedDelayIsFlooredAndCapped) {
  struct Case {
    ULONG seconds;
    LONG expected;
  };
  // Worked limits: 3 s is raised to the 10 s floor. 2147483 s * 1000 = 2147483000 ms, the largest
  // multiple of 1000 not above 2147483647. 4294967 * 1000 = 4294967000 lies beyond that, so it and
  // 0xFFFFFFFF both give kMaxDelayMs.
  const Case cases[] = {
      {0, 0},                                           // never dims
      {3, 10000},                                       // below the 10 s floor
      {20, 20000},                                      //
      {0x7FFFFFFF / 1000, (0x7FFFFFFF / 1000) * 1000},  // the largest that fits
      {4294967, BacklightController::kMaxDelayMs},      // x 1000 overflows 32 bits
      {0xFFFFFFFF, BacklightController::kMaxDelayMs},
  };
  for (const Case& c : cases) {
    Configure(u"Backlight_Delay", c.seconds);
    ASSERT_EQ(backlight_->Start(), S_OK);
    LONG delay = -1;
    backlight_->get_Delay(&delay);
    EXPECT_EQ(delay, c.expected) << c.seconds;
    // Even with a delay of 0 the timer keeps a positive period; DelayPut uses Enabled to show
    // whether it runs.
    EXPECT_GT(backlight_->Controller().Timer()->Period(), 0) << c.seconds;
  }
}

TEST_F(BacklightTest, DelayPut) {
  StartWithMinuteDelay();
  struct Case {
    LONG put;
    LONG stored;
  };
  // put_Delay takes milliseconds. 5000 and -5 are raised to the 10000 floor, 20000 is kept, and 0
  // is stored as 0.
  for (const Case& c : {Case{5000, 10000}, Case{-5, 10000}, Case{20000, 20000}, Case{0, 0}}) {
    ASSERT_EQ(backlight_->put_Delay(c.put), S_OK);
    LONG delay = -1;
    backlight_->get_Delay(&delay);
    EXPECT_EQ(delay, c.stored) << c.put;
  }
  // 0: the countdown is cancelled, the screen never dims.
  EXPECT_EQ(backlight_->Controller().Timer()->Enabled(), 0);
  // A whole hour passes and the screen stays on.
  Advance(3600 * kSecond);
  EXPECT_TRUE(On());

  // A new delay applies at once.
  ASSERT_EQ(backlight_->put_Delay(20000), S_OK);
  Advance(20 * kSecond + 1);
  EXPECT_FALSE(On());
}

// Pause holds the countdown rather than merely blocking the dim: after Unpause a full 60 s must
// pass again before the screen dims.
TEST_F(BacklightTest, PausedCountdownDimsNothingUntilUnpaused) {
  StartWithMinuteDelay();
  ASSERT_EQ(backlight_->Pause(), S_OK);
  Advance(120 * kSecond);
  EXPECT_TRUE(On());
  // An expiry that reaches the controller while paused changes nothing.
  backlight_->Controller().OnTimeout(backlight_->Controller().Timer());
  EXPECT_TRUE(On());
  EXPECT_EQ(NewEvents(), Names{});

  ASSERT_EQ(backlight_->Unpause(), S_OK);
  Advance(59 * kSecond);
  EXPECT_TRUE(On());
  Advance(1 * kSecond + 1);
  EXPECT_FALSE(On());
  EXPECT_EQ(NewEvents(), Names{u"BacklightOff"});
}

TEST_F(BacklightTest, StateAndLevelPuts) {
  StartWithMinuteDelay();
  // Every State put raises, also when nothing changes.
  backlight_->put_State(VARIANT_TRUE);
  backlight_->put_State(VARIANT_TRUE);
  EXPECT_EQ(NewEvents(), (Names{u"BacklightOn", u"BacklightOn"}));
  backlight_->put_State(VARIANT_FALSE);
  EXPECT_FALSE(On());
  EXPECT_EQ(Level(), 2);
  EXPECT_EQ(NewEvents(), Names{u"BacklightOff"});

  // Dimmed with standby level 2: 1 stays dimmed, 3 switches on.
  backlight_->put_Level(1);
  // Level 1 is below the standby level of 2, so the screen stays dimmed and no event is raised.
  EXPECT_FALSE(On());
  EXPECT_EQ(NewEvents(), Names{});
  // Level 3 is above standby, so the screen counts as on at level 3 and BacklightOn is raised.
  backlight_->put_Level(3);
  EXPECT_TRUE(On());
  EXPECT_EQ(Level(), 3);
  EXPECT_EQ(NewEvents(), Names{u"BacklightOn"});
}

// Stop restores 255 and disables the timer. It raises BacklightOn only if the screen was dimmed,
// and it drops the Reset handler registration that Start made.
TEST_F(BacklightTest, StopGoesToFullBrightness) {
  StartWithMinuteDelay();
  // Level 100 is 40 percent, so 400 of 1000.
  backlight_->put_Level(100);
  EXPECT_EQ(Brightness(), "400\n");
  ASSERT_EQ(backlight_->Stop(), S_OK);
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(NewEvents(), Names{});  // already on
  EXPECT_EQ(backlight_->Controller().Timer()->Enabled(), 0);

  // Restarting enables the countdown again so that Dim can run.
  ASSERT_EQ(backlight_->Start(), S_OK);
  NewEvents();
  Dim();
  ASSERT_EQ(backlight_->Stop(), S_OK);
  EXPECT_EQ(NewEvents(), Names{u"BacklightOn"});
  EXPECT_EQ(global_.HandlerCount(), 0u);
}

TEST_F(BacklightTest, ResetForThisPanelTurnsTheScreenOn) {
  StartWithMinuteDelay();
  EXPECT_EQ(global_.HandlerCount(), 1u);
  ASSERT_EQ(backlight_->Start(), S_OK);  // a second start replaces the registration
  EXPECT_EQ(global_.HandlerCount(), 1u);
  NewEvents();
  Dim();

  // Builds a frame with the box number as its third byte and ShortFrameChecksum of the preceding
  // bytes appended. It is then decoded and wrapped as the script object a Reset handler receives.
  auto packet = [](BYTE box) {
    std::vector<BYTE> bytes{0x5C, 0x00, box, 0x01, 0x3E, 0x01, 0x00};
    bytes.push_back(ShortFrameChecksum(bytes.data(), bytes.size()));
    ref<PacketBase> record(new COMPacket());
    record->SetBytes(bytes);
    record->QuickDecode();
    return MakePacketObject(record);
  };
  global_.Deliver(u"Reset", packet(6).Get());  // another panel's
  EXPECT_FALSE(On());
  // Box 5 is the one IsOwnAddress accepts, so the screen goes back to 255 and BacklightOn is
  // raised.
  global_.Deliver(u"Reset", packet(5).Get());
  EXPECT_TRUE(On());
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(NewEvents(), Names{u"BacklightOn"});
}

// SaveSettings writes the on level, the standby level under Backlight_OffLevel, and the delay back
// in seconds: 60000 ms is stored as 60.
TEST_F(BacklightTest, SaveSettingsWritesTheConfiguration) {
  StartWithMinuteDelay();
  backlight_->put_OnLevel(180);
  backlight_->put_StandbyLevel(9);
  ASSERT_EQ(backlight_->SaveSettings(), S_OK);
  for (auto [key, value] : {std::pair<const char16_t*, ULONG>{u"Backlight_OnLevel", 180},
                            {u"Backlight_OffLevel", 9},
                            {u"Backlight_Delay", 60}}) {
    ULONG stored = 0;
    EXPECT_TRUE(config_->GetLong(key, &stored));
    EXPECT_EQ(stored, value);
  }
}

// With ObeyBacklightOnPC at 0 the controller reports 255 but never writes the file, which keeps
// the 0 that SetUp put there.
TEST_F(BacklightTest, ScreenIsLeftAloneUnlessTheProjectAsks) {
  Configure(u"ObeyBacklightOnPC", 0);
  ASSERT_EQ(backlight_->Start(), S_OK);
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(Brightness(), "0\n");
}

// Three threads each make 200 calls: UserActivity, put_Level with 0 to 199, and put_State
// alternating. Meanwhile the main thread moves the clock through 20 expiries of the 10 s delay.
TEST_F(BacklightTest, ConcurrentTouchesAndExpiriesKeepAConsistentState) {
  Configure(u"Backlight_Delay", 10);
  ASSERT_EQ(backlight_->Start(), S_OK);
  std::vector<std::thread> touchers;
  for (int t = 0; t < 3; ++t) {
    touchers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) backlight_->UserActivity();
        if (t == 1) backlight_->put_Level(static_cast<BYTE>(i));
        if (t == 2) backlight_->put_State(i % 2 ? VARIANT_TRUE : VARIANT_FALSE);
      }
    });
  }
  for (int i = 0; i < 20; ++i) Advance(10 * kSecond + 1);
  for (auto& thread : touchers) thread.join();
  // The screen shows the level stored last.
  const int percent = backlight_device::LevelToPercent(Level());
  // The file must match the level the controller reports, rounded to the nearest unit: 40 percent
  // gives (40000 + 50) / 100 = 400.
  EXPECT_EQ(Brightness(), std::to_string((1000 * percent + 50) / 100) + "\n");
  // A State put of true then brings the screen back to the on level.
  backlight_->put_State(VARIANT_TRUE);
  EXPECT_TRUE(On());
  EXPECT_EQ(Level(), 255);
  EXPECT_EQ(Brightness(), "1000\n");
}

// ---- The screen device ----

TEST(BacklightDevice, LevelToPercent) {
  // Levels scale over 0 to 255, and -1 gives 0. Levels 1 and 2 both give 1 percent, 100 gives 40,
  // and 248 already reaches 100.
  const std::pair<int, int> cases[] = {{-1, 0}, {0, 0},    {1, 1},    {2, 1},     {3, 2},     {5, 2},
                                       {6, 3},  {100, 40}, {247, 99}, {248, 100}, {254, 100}, {255, 100}};
  for (auto [level, percent] : cases) EXPECT_EQ(backlight_device::LevelToPercent(level), percent) << level;
}

// Apply returns false and creates nothing when the folder is missing, when it has no
// max_brightness, or when that file holds no number.
TEST(BacklightDevice, MissingOrBrokenFolderWritesNothing) {
  TempFolder folder;
  EXPECT_FALSE(backlight_device::Apply(folder.File("absent"), 255));
  EXPECT_FALSE(std::filesystem::exists(folder.File("absent")));
  // No max_brightness: nothing to scale to, nothing created.
  EXPECT_FALSE(backlight_device::Apply(folder.Path(), 255));
  EXPECT_FALSE(std::filesystem::exists(folder.File("brightness")));
  folder.Write("max_brightness", "garbage");
  EXPECT_FALSE(backlight_device::Apply(folder.Path(), 255));
  EXPECT_FALSE(std::filesystem::exists(folder.File("brightness")));
}

// No Global exists in this test, so the controller takes its device folder from the registry
// alone.
TEST(BacklightDevice, WithoutAGlobalTheNamedFolderIsDriven) {
  BacklightRegistry registry;
  TempFolder device;
  device.Write("max_brightness", "255");
  device.Write("brightness", "0");
  registry.SetText(u"Backlight_Device", device.Folder());
  ref<BacklightController> controller(new BacklightController());
  // 40 percent of 255, rounded: (255 * 40 + 50) / 100 = 102.
  controller->SetLevel(100);
  EXPECT_EQ(device.Read("brightness"), "102\n");  // 40 percent of 255
  // After SetLevel(100) the controller reports the screen as on.
  EXPECT_TRUE(controller->State());
  controller->Shutdown();

  // A folder that is not there: the level is kept, nothing is written.
  registry.SetText(u"Backlight_Device", device.Folder() + u"/none");
  ref<BacklightController> other(new BacklightController());
  other->SetLevel(50);
  // The level is stored even though no device folder exists.
  EXPECT_EQ(other->Level(), 50);
  EXPECT_FALSE(std::filesystem::exists(device.File("none")));
  other->Shutdown();
}

}  // namespace
