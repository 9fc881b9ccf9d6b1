/*
 * Tests NetworkDecoders by feeding it received frames and checking what it returns through Decode,
 * Match and OnMatch, and what it raises on a recording Global. DecodersTest registers
 * RecordingGlobal with the module and counts restart requests. MakeDecoders hands each
 * NetworkDecoders a factory whose ManualTimer writes into the fixture's timer_ state, so a test
 * can fire the reset window by hand. Later fixtures cover the area join table, schedules driven by
 * device events, and decoding on two threads. ScheduledResetWindowTest drives the default timer
 * through a real CTimerScheduler on a manual clock. RoundTripTest builds frames with
 * StandardFrames and decodes each one straight back through LoopbackSender.
 */
#include "objects/link/decoders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "objects/global/module.h"
#include "objects/link/packet_object.h"
#include "objects/link/standard_frames.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"

namespace {

using network_test::Bytes;
using network_test::Frame;
using objects_test::StandardFrames;
using objects_test::V;

// ---- The stand-in Global ----

class RecordingGlobal final : public IGlobalLink, public IGlobalDecoderLink, public IGlobalSchedulerLink {
 public:
  // One RaiseEvent call. The ComPtr holds a reference to the packet object so its fields can still
  // be read after the decoder returns.
  struct Raised {
    std::u16string name;
    ComPtr<IDispatchEx> parameters;
  };
  // One schedule call as the decoders made it; operator== lets the test compare whole call lists
  // with EXPECT_EQ.
  struct ScheduleCall {
    char what;  // 'e' enable, 'd' disable, 'r' run
    LONG eventNumber;
    bool operator==(const ScheduleCall& o) const { return what == o.what && eventNumber == o.eventNumber; }
  };

  void Log(std::u16string_view) override {}
  // Locked because TwoThreadsDecodeThroughOneObject raises events from two threads at once. The
  // call always returns S_OK, so no decode path here ever sees a failed raise.
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_.push_back({std::u16string(name), ComPtr<IDispatchEx>(parameters)});
    return S_OK;
  }
  // The two address bytes form one box number: high 0 and low 5 give 0*256+5 = 5, which matches
  // the default boxNumber.
  bool IsOwnAddress(BYTE high, BYTE low) override { return high * 256 + low == boxNumber; }
  void EnableSchedulesByEvent(LONG eventNumber, bool enable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduleCalls_.push_back({enable ? 'e' : 'd', eventNumber});
  }
  // Returns how many project schedules carry this event number; the multiset allows duplicates.
  // With none it returns 0, and the DeviceEventWithoutSchedule case then expects the frame to
  // raise ScheduledEvent itself.
  size_t RunSchedulesByEvent(LONG eventNumber) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduleCalls_.push_back({'r', eventNumber});
    return schedules.count(eventNumber);
  }
  ITimerScheduler* TimerScheduler() override { return scheduler; }

  // std::exchange leaves the list empty, so each call returns only the events raised since the
  // previous call.
  std::vector<Raised> TakeRaised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(raised_, {});
  }
  // Returns a copy and does not clear, unlike TakeRaised.
  std::vector<ScheduleCall> ScheduleCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scheduleCalls_;
  }

  LONG boxNumber = 5;
  std::multiset<LONG> schedules;         // event numbers of the project's schedules
  ITimerScheduler* scheduler = nullptr;  // set before the Global is registered

 private:
  std::mutex mutex_;
  std::vector<Raised> raised_;
  std::vector<ScheduleCall> scheduleCalls_;
};

// ---- A reset window timer that the test fires ----

struct ManualTimerState {
  // Shared by the fixture and every ManualTimer that MakeDecoders creates. expiry holds the
  // callback the decoders passed to the timer factory.
  int starts = 0;
  int stops = 0;
  DWORD lastMs = 0;
  bool running = false;
  std::function<void()> expiry;

  // Fails the test if the timer was not started. running is cleared before expiry runs, so an
  // expiry that starts the timer again leaves it marked running.
  void Fire() {
    ASSERT_TRUE(running);
    running = false;
    expiry();
  }
};

// Only records Start and Stop into the shared state and never fires by itself. The state lives in
// the fixture, so it outlives the timer.
class ManualTimer final : public OneShotTimer {
 public:
  explicit ManualTimer(ManualTimerState* state) : state_(state) {}
  void Start(DWORD ms) override {
    ++state_->starts;
    state_->lastMs = ms;
    state_->running = true;
  }
  void Stop() override {
    ++state_->stops;
    state_->running = false;
  }

 private:
  ManualTimerState* state_;
};

// ---- Frames ----

Bytes WithBadChecksum(Bytes frame) {
  // Adds one to the last byte, the check byte; the cast makes 0xFF wrap to 0x00, so the result
  // always differs from the original.
  frame.back() = static_cast<BYTE>(frame.back() + 1);
  return frame;
}

// A record as the port hands it on: the bytes, the port it came in on, and
// the quick decode done.
ref<PacketBase> Received(const Bytes& bytes, LONG port = 1) {
  // Port 1 and QuickDecode match what LoopbackSender does for a copied frame, so table frames and
  // round-trip frames reach the decoders in the same shape.
  ref<PacketBase> packet(new COMPacket());
  packet->SetBytes(bytes);
  packet->SetPortNumber(port);
  packet->QuickDecode();
  return packet;
}

// ---- Expected fields of an event's packet object ----

struct Field {
  const char16_t* name;
  VARTYPE vt;
  LONG number;
  const char16_t* text;
};
Field UI1(const char16_t* name, LONG v) { return {name, VT_UI1, v, nullptr}; }
Field I4(const char16_t* name, LONG v) { return {name, VT_I4, v, nullptr}; }
Field Bool(const char16_t* name, bool v) { return {name, VT_BOOL, v ? 1 : 0, nullptr}; }
Field BStr(const char16_t* name, const char16_t* v) { return {name, VT_BSTR, 0, v}; }

// A named value straight from the record (VT_EMPTY when there is none).
ComVariant NamedValue(const ref<PacketBase>& packet, const char16_t* name) {
  // Reads the record's decoded named values directly instead of going through IDispatch, so it
  // still works when no Global exists and no event object is made.
  ComVariant value;
  DISPID id = 0;
  const CDispatchExParams& values = packet->Decoded().namedValues;
  if (SUCCEEDED(values.LookupName(name, 0, &id))) values.GetValue(id, &value);
  return value;
}

// Truncates each UTF-16 unit to one char. The result serves only as a trace label for the ASCII
// field names.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Reads each field the way a script handler does (by name through
// IDispatch) and checks its type and value.
void ExpectFields(IDispatch* object, const std::vector<Field>& fields) {
  // An ASSERT inside the loop ends the check of this object at the first missing field or wrong
  // type. The fields after it are not checked, and SCOPED_TRACE names the field that failed.
  for (const Field& f : fields) {
    SCOPED_TRACE(Narrow(f.name));
    ComVariant v;
    ASSERT_TRUE(GetPropertyByName(object, f.name, &v));
    ASSERT_EQ(v.vt, f.vt);
    switch (f.vt) {
      case VT_UI1:
        EXPECT_EQ(v.bVal, f.number);
        break;
      case VT_I4:
        EXPECT_EQ(v.lVal, f.number);
        break;
      case VT_BOOL:
        EXPECT_EQ(v.boolVal, f.number ? VARIANT_TRUE : VARIANT_FALSE);
        break;
      case VT_BSTR:
        EXPECT_EQ(std::u16string(v.bstrVal), std::u16string(f.text));
        break;
      default:
        ADD_FAILURE() << "no comparison for this type";
    }
  }
}

class DecodersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM is started multithreaded before the Global is registered. The restart handler only
    // counts calls, so tests check how many restarts happened and never restart anything.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
    SetRestartAppHandler([this] { restarts_.fetch_add(1); });
  }
  void TearDown() override {
    // The handler is cleared and the Global released before the raised packet objects are dropped,
    // and all of that happens before CoUninitialize.
    ClearRestartAppHandler();
    CMyComModule::Instance().ReleaseGlobal(&global_);
    global_.TakeRaised();  // the packet objects go before COM does
    CoUninitialize();
  }

  NetworkDecoders MakeDecoders() {
    // Every call stores the new expiry in the one shared timer_, so the most recently built
    // decoders own what timer_.Fire runs.
    return NetworkDecoders([this](std::function<void()> expiry) {
      timer_.expiry = std::move(expiry);
      return std::make_unique<ManualTimer>(&timer_);
    });
  }

  // The one event raised since the last call; fails when not exactly one.
  RecordingGlobal::Raised OneEvent() {
    std::vector<RecordingGlobal::Raised> raised = global_.TakeRaised();
    EXPECT_EQ(raised.size(), 1u);
    return raised.empty() ? RecordingGlobal::Raised{} : raised.front();
  }

  RecordingGlobal global_;
  ManualTimerState timer_;
  std::atomic<int> restarts_{0};
};

// ---- The table of frames ----

struct DecodeCase {
  // matched is what Decode writes to its out-parameter; consumed is its return value.
  const char* name;
  Bytes frame;
  LONG matched;
  LONG consumed;
  const char16_t* event;  // null: nothing raised
  std::vector<Field> fields;
};
// Makes gtest print a failing case by its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Logical frames: 1C area data1 opcode data2 data3 join check.
// Physical frames: 5C devicecode box opcode data1 data2 data3 check.
const DecodeCase kDecodeCases[] = {
    // Presets: opcodes 0-3 are presets 1-4 of the bank in b5, 0x0A-0x0D are 5-8.
    {"PresetRecallSecondBank",
     Frame({0x1C, 0x03, 0x00, 0x0B, 0x00, 0x01, 0x04}),
     1,
     0,
     u"Preset",
     {I4(u"Preset", 14), I4(u"Channel", 255), I4(u"Area", 3), UI1(u"Join", 4), I4(u"Source", 1)}},
    {"PresetRecallFirstBank",
     Frame({0x1C, 0x03, 0x00, 0x02, 0x00, 0x00, 0xFF}),
     1,
     0,
     u"Preset",
     {I4(u"Preset", 3), UI1(u"Join", 0xFF)}},
    {"PresetRecallFive",
     Frame({0x1C, 0x01, 0x64, 0x0A, 0x00, 0x00, 0x02}),
     1,
     0,
     u"Preset",
     {I4(u"Preset", 5)}},
    {"PresetReply",
     Frame({0x1C, 0x01, 0x02, 0x62, 0x00, 0x01, 0x01}),
     1,
     0,
     u"Preset",
     {I4(u"Preset", 4), I4(u"Source", 1)}},
    // Levels come back from the inverted wire value.
    {"LevelReport",
     Frame({0x1C, 0x01, 0x02, 0x60, 0xFF, 0x00, 0x01}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", 3), UI1(u"Level", 0), UI1(u"CurrentLevel", 255)}},
    {"ChannelLevelLaterGroup",
     Frame({0x1C, 0x01, 0x00, 0x81, 0x02, 0x0A, 0x01}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", 14), UI1(u"Level", 255), UI1(u"CurrentLevel", 255), I4(u"Fade", 200)}},
    {"ChannelLevelFirstGroup",
     Frame({0x1C, 0x01, 0x00, 0x81, 0xFF, 0x0A, 0x01}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", 2)}},
    {"AllChannelsLevel",
     Frame({0x1C, 0x01, 0x40, 0x79, 0x05, 0x01, 0xFF}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", -1), UI1(u"Level", 0xBF), UI1(u"CurrentLevel", 0xBF), I4(u"Fade", 261 * 20)}},
    {"AreaFull",
     Frame({0x1C, 0x01, 0x02, 0x68, 0x00, 0x00, 0x01}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", 3), UI1(u"Level", 0), UI1(u"CurrentLevel", 0), I4(u"Fade", 0)}},
    {"AreaOffWithFade",
     Frame({0x1C, 0x01, 0x00, 0x75, 0x10, 0x01, 0x01}),
     1,
     0,
     u"LogicalLevel",
     {I4(u"Channel", 1), UI1(u"Level", 255), I4(u"Fade", 0x110 * 20)}},
    {"PanicOn",
     Frame({0x1C, 0x01, 0x32, 0x17, 0x03, 0x00, 0x01}),
     1,
     0,
     u"Panic",
     {Bool(u"State", true), I4(u"Fade", 16360)}},
    {"PanicOff", Frame({0x1C, 0x01, 0x00, 0x18, 0x00, 0x00, 0x01}), 1, 0, u"Panic", {Bool(u"State", false)}},
    {"SignOn",
     Frame({0x5C, 0x10, 0x05, 0x00, 0x12, 0x34, 0x00}),
     1,
     0,
     u"SignOn",
     {UI1(u"VersionHi", 12), UI1(u"VersionLo", 34), UI1(u"DeviceCode", 0x10), I4(u"BoxNumber", 5)}},
    {"SignOnWithDataIsNoSignOn", Frame({0x5C, 0x10, 0x05, 0x00, 0x12, 0x34, 0x01}), 0, 0, nullptr, {}},
    {"ButtonPress",
     Frame({0x5C, 0x10, 0x05, 0x43, 0x07, 0x00, 0x01}),
     1,
     0,
     u"Button",
     {I4(u"Button", 7), BStr(u"ButtonState", u"press")}},
    {"ButtonRelease",
     Frame({0x5C, 0x10, 0x05, 0x43, 0x07, 0x00, 0x00}),
     1,
     0,
     u"Button",
     {BStr(u"ButtonState", u"release")}},
    {"IRButtonRepeat",
     Frame({0x5C, 0x10, 0x05, 0x49, 0x21, 0x00, 0x02}),
     1,
     0,
     u"IRButton",
     {I4(u"Button", 0x21), BStr(u"ButtonState", u"repeat")}},
    {"ButtonOtherStateRaisesNothing", Frame({0x5C, 0x10, 0x05, 0x43, 0x07, 0x00, 0x03}), 1, 0, nullptr, {}},
    {"PhysicalLevelReport",
     Frame({0x5C, 0x10, 0x05, 0x90, 0x03, 0x00, 0x40}),
     1,
     0,
     u"PhysicalLevel",
     {I4(u"Channel", 3), I4(u"Fade", 0), UI1(u"Level", 0x40), UI1(u"CurrentLevel", 0x40)}},
    // Physical levels are not inverted.
    {"PhysicalLevel",
     Frame({0x5C, 0x10, 0x05, 0x92, 0x03, 0x80, 0x05}),
     1,
     0,
     u"PhysicalLevel",
     {I4(u"Channel", 3), UI1(u"Level", 0x80), I4(u"Fade", 100)}},
    {"DeviceEventWithoutSchedule",
     Frame({0x5C, 0x10, 0x05, 0x16, 0x09, 0x00, 0x00}),
     1,
     0,
     u"ScheduledEvent",
     {I4(u"EventNumber", 9)}},
    {"BlockFrameMatchedNotDecoded", Frame({0x6C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), 1, 0, nullptr, {}},
    // What is not decoded.
    {"BadChecksum", WithBadChecksum(Frame({0x1C, 0x03, 0x00, 0x02, 0x00, 0x00, 0xFF})), 0, 0, nullptr, {}},
    {"SevenBytes", {0x1C, 0x03, 0x00, 0x02, 0x00, 0x00, 0xFF}, 0, 0, nullptr, {}},
    {"OneByte", {0xFA}, 0, 0, nullptr, {}},
    {"Empty", {}, 0, 0, nullptr, {}},
    {"LevelRequestIsNoEvent", Frame({0x1C, 0x03, 0x00, 0x61, 0x00, 0x00, 0x01}), 0, 0, nullptr, {}},
    {"PhysicalUnknownOpcode", Frame({0x5C, 0x10, 0x05, 0x91, 0x03, 0x00, 0x00}), 0, 0, nullptr, {}},
    {"ScriptKindIsNoEvent", Frame({0x3C, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01}), 0, 0, nullptr, {}},
    {"ResetArmOfOtherPanel", Frame({0x5C, 0x00, 0x06, 0x01, 0x3E, 0x01, 0x00}), 0, 0, nullptr, {}},
};

// Worked numbers from the table. PresetRecallSecondBank has opcode 0x0B, the sixth preset, with
// bank byte 1, so Preset is 1*8+6 = 14. In LevelReport the wire level 0xFF inverts to 255-255 = 0.
// AllChannelsLevel sends 0x40, which inverts to 0xBF, and fade bytes 0x05 and 0x01, which form
// 0x105 = 261 and give 261*20 ms. PhysicalLevel's 0x05 gives 5*20 = 100 ms.
class DecodeTableTest : public DecodersTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTableTest, FrameGivesEventAndFields) {
  const DecodeCase& c = GetParam();
  NetworkDecoders decoders = MakeDecoders();
  LONG matched = -1;
  // Starting from -1 shows that Decode writes matched in every case, including the empty frame.
  EXPECT_EQ(decoders.Decode(Received(c.frame), &matched), c.consumed);
  EXPECT_EQ(matched, c.matched);
  std::vector<RecordingGlobal::Raised> raised = global_.TakeRaised();
  if (!c.event) {
    EXPECT_TRUE(raised.empty());
    return;
  }
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].name, c.event);
  ASSERT_TRUE(raised[0].parameters);
  ExpectFields(raised[0].parameters.Get(), c.fields);
  // No table frame should request a restart; only the reset-window frames below do.
  EXPECT_EQ(restarts_.load(), 0);
}

// Each instance is named after its case name, so names must stay unique and valid as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Frames, DecodeTableTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The area join table ----

class AreaJoinTest : public DecodersTest {
 protected:
  // Puts entry 3 back to 0 and entry 255 back to 0x01, the start values the later tests rely on.
  // The join table is process-wide, so a leftover entry would change other tests' joins.
  void TearDown() override {
    SetAreaJoins(3, 0);
    SetAreaJoins(255, 0x01);
    DecodersTest::TearDown();
  }
};

TEST_F(AreaJoinTest, LinkedJoinsWidenLaterFramesOfTheArea) {
  NetworkDecoders decoders = MakeDecoders();
  LONG matched = 0;
  // Opcode 0x14 on area 3 stores data1 (0x0C) as the area's linked joins. The frame counts as
  // matched, is not consumed, and raises no event.
  EXPECT_EQ(decoders.Decode(Received(Frame({0x1C, 0x03, 0x0C, 0x14, 0x00, 0x00, 0x00})), &matched), 0);
  EXPECT_EQ(matched, 1);
  EXPECT_TRUE(global_.TakeRaised().empty());
  EXPECT_EQ(AreaJoins(3), 0x0C);

  // Join 0x04 shares a bit with 0x0C: widened on the record too, whose old
  // check byte then fails.
  ref<PacketBase> shared = Received(Frame({0x1C, 0x03, 0x00, 0x60, 0x00, 0x00, 0x04}));
  // The record itself is rewritten: byte 6 changes after its check byte was computed, so the
  // record loses kFlagChecksum.
  decoders.Decode(shared);
  ExpectFields(OneEvent().parameters.Get(), {UI1(u"Join", 0x0C), I4(u"Area", 3)});
  EXPECT_EQ(shared->GetAt(6), 0x0C);
  EXPECT_FALSE(shared->Decoded().Has(kFlagChecksum));

  // Join 0x01 shares none and stays.
  decoders.Decode(Received(Frame({0x1C, 0x03, 0x00, 0x60, 0x00, 0x00, 0x01})));
  ExpectFields(OneEvent().parameters.Get(), {UI1(u"Join", 0x01)});
}

TEST_F(AreaJoinTest, AreaTwoFiftyFiveStartsWithJoinOneAndLaterFiltersKeepTheTable) {
  NetworkDecoders decoders = MakeDecoders();
  // Entry 255 starts as 0x01. Join 0x03 shares bit 0x01 with it and comes out as 0x03.
  decoders.Decode(Received(Frame({0x1C, 0xFF, 0x00, 0x60, 0x00, 0x00, 0x03})));
  ExpectFields(OneEvent().parameters.Get(), {UI1(u"Join", 0x03)});

  // Sets area 255's links to 0x0C, so the next join, 0x04, shares bit 0x04 and is widened to 0x0C.
  decoders.Decode(Received(Frame({0x1C, 0xFF, 0x0C, 0x14, 0x00, 0x00, 0x00})));
  decoders.Decode(Received(Frame({0x1C, 0xFF, 0x00, 0x60, 0x00, 0x00, 0x04})));
  ExpectFields(OneEvent().parameters.Get(), {UI1(u"Join", 0x0C)});

  // Even an entry 255 set to 0 does not make a new filter clear the table.
  SetAreaJoins(3, 0x30);
  SetAreaJoins(255, 0);
  // Building new decoders must not reinitialise the table, so the 0x30 written to area 3 survives.
  NetworkDecoders later = MakeDecoders();
  EXPECT_EQ(AreaJoins(3), 0x30);
}

// ---- The reset window ----

const Bytes kArm = Frame({0x5C, 0x00, 0x05, 0x01, 0x3E, 0x01, 0x00});
// Same box and opcode as kArm, with data2 0 instead of 1. kConfirm uses opcode 0x02 with data
// 0x21, and kGeneralReset is box 0, opcode 0x02, all data zero.
const Bytes kDisarm = Frame({0x5C, 0x00, 0x05, 0x01, 0x3E, 0x00, 0x00});
const Bytes kConfirm = Frame({0x5C, 0x00, 0x05, 0x02, 0x21, 0x00, 0x00});
const Bytes kGeneralReset = Frame({0x5C, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});

TEST_F(DecodersTest, ArmedWindowRunningOutRestartsOnce) {
  NetworkDecoders decoders = MakeDecoders();
  LONG matched = 0;
  // Arming is consumed (returns 1) and starts the timer for kResetWindowMs. It raises no event and
  // does not restart yet.
  EXPECT_EQ(decoders.Decode(Received(kArm), &matched), 1);  // consumed
  EXPECT_TRUE(decoders.ResetArmed());
  EXPECT_TRUE(timer_.running);
  EXPECT_EQ(timer_.lastMs, kResetWindowMs);
  EXPECT_EQ(restarts_.load(), 0);

  // Runs the expiry the decoders passed to their timer, as if the window had run out.
  timer_.Fire();
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_FALSE(decoders.ResetArmed());
  EXPECT_TRUE(global_.TakeRaised().empty());
}

TEST_F(DecodersTest, ArmingAgainRestartsTheWindow) {
  NetworkDecoders decoders = MakeDecoders();
  decoders.Decode(Received(kArm));
  decoders.Decode(Received(kArm));
  // A second arm calls Start again instead of leaving the first window running, so the window runs
  // in full from the latest arm.
  EXPECT_EQ(timer_.starts, 2);
  EXPECT_TRUE(timer_.running);
  EXPECT_EQ(timer_.lastMs, kResetWindowMs);
}

TEST_F(DecodersTest, ArmForAnotherBoxIsIgnored) {
  // kArm addresses box 5; with box 6 it is not this panel's, so the decoders neither match it nor
  // start the timer.
  global_.boxNumber = 6;
  NetworkDecoders decoders = MakeDecoders();
  LONG matched = 1;
  EXPECT_EQ(decoders.Decode(Received(kArm), &matched), 0);
  EXPECT_EQ(matched, 0);
  EXPECT_FALSE(decoders.ResetArmed());
  EXPECT_EQ(timer_.starts, 0);
}

TEST_F(DecodersTest, DisarmStopsTheWindow) {
  NetworkDecoders decoders = MakeDecoders();
  decoders.Decode(Received(kArm));
  // Disarm is consumed like the arm and stops the timer, so a later Fire would fail its running
  // assertion.
  EXPECT_EQ(decoders.Decode(Received(kDisarm)), 1);
  EXPECT_FALSE(decoders.ResetArmed());
  EXPECT_FALSE(timer_.running);
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(DecodersTest, ConfirmWhileArmedRestartsAtOnceWithoutEvent) {
  NetworkDecoders decoders = MakeDecoders();
  decoders.Decode(Received(kArm));
  EXPECT_EQ(decoders.Decode(Received(kConfirm)), 1);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_FALSE(timer_.running);
  EXPECT_TRUE(decoders.ResetArmed());  // only a disarm or the expiry clear it
  EXPECT_TRUE(global_.TakeRaised().empty());
}

TEST_F(DecodersTest, ConfirmWhileNotArmedIsIgnored) {
  NetworkDecoders decoders = MakeDecoders();
  LONG matched = 1;
  // A confirm only counts inside an armed window: with nothing armed it is neither matched nor
  // consumed.
  EXPECT_EQ(decoders.Decode(Received(kConfirm), &matched), 0);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(DecodersTest, GeneralResetRestartsOnlyWhenArmedAndAlwaysRaisesReset) {
  NetworkDecoders decoders = MakeDecoders();
  // A general reset is never consumed and raises Reset every time. It only restarts when a window
  // is armed, and then it also stops the timer.
  EXPECT_EQ(decoders.Decode(Received(kGeneralReset)), 0);
  EXPECT_EQ(OneEvent().name, u"Reset");
  EXPECT_EQ(restarts_.load(), 0);

  decoders.Decode(Received(kArm));
  EXPECT_EQ(decoders.Decode(Received(kGeneralReset)), 0);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_EQ(OneEvent().name, u"Reset");
  EXPECT_FALSE(timer_.running);
}

TEST_F(DecodersTest, WithoutGlobalNothingIsRaisedAndNoAddressIsOwn) {
  // With no Global the decoders raise nothing, and IsOwnAddress can never be true, so kArm is not
  // matched.
  CMyComModule::Instance().ReleaseGlobal(&global_);
  NetworkDecoders decoders = MakeDecoders();
  EXPECT_EQ(decoders.Decode(Received(Frame({0x1C, 0x01, 0x02, 0x60, 0xFF, 0x00, 0x01}))), 0);
  LONG matched = 1;
  decoders.Decode(Received(kArm), &matched);
  EXPECT_EQ(matched, 0);
  // A device event then only records its number.
  ref<PacketBase> deviceEvent = Received(Frame({0x5C, 0x10, 0x05, 0x16, 0x09, 0x00, 0x00}));
  decoders.Decode(deviceEvent);
  // The device event's number is still recorded on the record, which NamedValue reads without any
  // Global.
  const ComVariant number = NamedValue(deviceEvent, u"EventNumber");
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 9);
  EXPECT_TRUE(global_.TakeRaised().empty());
}

// ---- Schedules by event number ----

TEST_F(DecodersTest, DeviceEventsDriveTheSchedules) {
  // One schedule for event 4, so RunSchedulesByEvent(4) returns 1 and the run frame raises no
  // ScheduledEvent.
  global_.schedules = {4};
  NetworkDecoders decoders = MakeDecoders();
  // Opcodes 0x14, 0x15 and 0x16 enable, disable and run the schedules of the event number in
  // data1, in the order the frames arrive.
  decoders.Decode(Received(Frame({0x5C, 0x10, 0x05, 0x14, 0x04, 0x00, 0x00})));
  decoders.Decode(Received(Frame({0x5C, 0x10, 0x05, 0x15, 0x04, 0x00, 0x00})));
  decoders.Decode(Received(Frame({0x5C, 0x10, 0x05, 0x16, 0x04, 0x00, 0x00})));
  const std::vector<RecordingGlobal::ScheduleCall> expected = {{'e', 4}, {'d', 4}, {'r', 4}};
  EXPECT_EQ(global_.ScheduleCalls(), expected);
  // The schedule that ran raises its own event; the frame raises none.
  EXPECT_TRUE(global_.TakeRaised().empty());
}

// ---- Per-call decode state ----

TEST_F(DecodersTest, MatchAndOnMatchOfInterleavedPacketsKeepTheirOwnState) {
  // All decode state lives in the caller's FrameDecode, so matching a second packet in between
  // must not change what OnMatch sees for the first.
  NetworkDecoders decoders = MakeDecoders();
  ref<PacketBase> level = Received(Frame({0x1C, 0x01, 0x02, 0x60, 0x00, 0x00, 0x01}));
  ref<PacketBase> button = Received(Frame({0x5C, 0x10, 0x05, 0x43, 0x07, 0x00, 0x01}));
  FrameDecode levelDecode;
  FrameDecode buttonDecode;
  ASSERT_EQ(decoders.Match(level, &levelDecode), 1);
  // Another thread's packet is matched in between.
  ASSERT_EQ(decoders.Match(button, &buttonDecode), 1);
  decoders.OnMatch(level, levelDecode);
  RecordingGlobal::Raised event = OneEvent();
  EXPECT_EQ(event.name, u"LogicalLevel");
  ExpectFields(event.parameters.Get(), {I4(u"Channel", 3), UI1(u"Level", 255)});
  decoders.OnMatch(button, buttonDecode);
  EXPECT_EQ(OneEvent().name, u"Button");
}

TEST_F(DecodersTest, TwoThreadsDecodeThroughOneObject) {
  NetworkDecoders decoders = MakeDecoders();
  constexpr int kRounds = 200;
  auto run = [&](Bytes frame, LONG channel) {
    // Each thread joins the multithreaded apartment itself before making packet objects.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < kRounds; ++i) {
      ref<PacketBase> packet = Received(frame);
      decoders.Decode(packet);
      EXPECT_EQ(packet->Decoded().channel, channel);
      EXPECT_EQ(NamedValue(packet, u"Level").vt, VT_UI1);
    }
    CoUninitialize();
  };
  std::thread a(run, Frame({0x1C, 0x01, 0x02, 0x60, 0x00, 0x00, 0x01}), 3);
  std::thread b(run, Frame({0x1C, 0x01, 0x00, 0x83, 0x01, 0x00, 0x01}), 12);
  a.join();
  b.join();
  // Each of the 2*200 decodes raises exactly one event, and none is lost between the two threads.
  EXPECT_EQ(global_.TakeRaised().size(), 2u * kRounds);
}

// ---- The reset window on the scheduler's timers ----

// The default timer: the Global's scheduler runs on a clock the test moves.
class ScheduledResetWindowTest : public DecodersTest {
 protected:
  // Runs before SetUp registers the Global, which the scheduler field's comment requires.
  ScheduledResetWindowTest() { global_.scheduler = &scheduler_; }
  void SetUp() override {
    DecodersTest::SetUp();
    ASSERT_TRUE(scheduler_.Start());
  }
  void TearDown() override {
    scheduler_.Stop();
    DecodersTest::TearDown();
  }

  // Moves the clock and lets the schedule thread fire what has come due.
  void Advance(DWORD ms) {
    // Moves the manual clock, then waits for the schedule thread's pass count to rise twice, so
    // the pass that checks due timers starts after the move.
    clock_.Advance(ms);
    // Two woken passes: the second began after the clock moved.
    for (int round = 0; round < 2; ++round) {
      const size_t passes = scheduler_.ThreadObject().PassCount();
      scheduler_.Wake();
      ASSERT_TRUE(common_test::WaitUntil([&] { return scheduler_.ThreadObject().PassCount() > passes; }));
    }
  }

  // The clock starts at 5000 ms rather than zero.
  platform::ManualClock clock_{5000};
  CTimerScheduler scheduler_{&clock_};
};

TEST_F(ScheduledResetWindowTest, ArmedWindowRunsOutOnceThroughTheScheduler) {
  // Built without a timer factory, so the decoders use the Global's TimerScheduler, which is
  // scheduler_ here.
  NetworkDecoders decoders;
  EXPECT_EQ(decoders.Decode(Received(kArm)), 1);
  // Moving by exactly the window reaches the due tick, but nothing fires until one more
  // millisecond passes.
  Advance(kResetWindowMs);
  EXPECT_EQ(restarts_.load(), 0);  // due, but a timer fires once its tick has passed
  EXPECT_TRUE(decoders.ResetArmed());
  Advance(1);
  EXPECT_EQ(restarts_.load(), 1);
  EXPECT_FALSE(decoders.ResetArmed());
  Advance(kResetWindowMs + 1);
  EXPECT_EQ(restarts_.load(), 1);
  // Once fired, the one-shot entry leaves the scheduler, and advancing another full window does
  // not restart again.
  EXPECT_EQ(scheduler_.ThreadObject().EntryCount(), 0u);
}

TEST_F(ScheduledResetWindowTest, ArmingAgainRestartsTheWholeWindow) {
  NetworkDecoders decoders;
  decoders.Decode(Received(kArm));
  // After the re-arm the clock moves half a window plus one, past the first window's end, with no
  // restart. Only the next half-window reaches the end of the second window.
  Advance(kResetWindowMs / 2);
  decoders.Decode(Received(kArm));
  Advance(kResetWindowMs / 2 + 1);  // the first window's end passes
  EXPECT_EQ(restarts_.load(), 0);
  Advance(kResetWindowMs / 2);
  EXPECT_EQ(restarts_.load(), 1);
}

TEST_F(ScheduledResetWindowTest, DisarmOrTheDecodersGoingEndTheWindow) {
  {
    // A disarmed window leaves no restart behind. The arm at the end of the scope is followed by
    // the decoders being destroyed, which removes their pending entry, so EntryCount is 0.
    NetworkDecoders decoders;
    decoders.Decode(Received(kArm));
    decoders.Decode(Received(kDisarm));
    Advance(kResetWindowMs + 1);
    EXPECT_EQ(restarts_.load(), 0);

    decoders.Decode(Received(kArm));
  }
  // The window of decoders that are gone never runs out.
  Advance(kResetWindowMs + 1);
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_EQ(scheduler_.ThreadObject().EntryCount(), 0u);
}

// ---- Round trip: standard frames decoded as the loop-back decodes them ----

// The network handler's loop-back: a copy of each sent frame runs through
// the incoming filters at once.
class LoopbackSender final : public IPacketSender {
 public:
  // Holds a reference, so the decoders must outlive the sender; RoundTripTest keeps both on its
  // stack.
  explicit LoopbackSender(NetworkDecoders& decoders) : decoders_(decoders) {}
  // Decodes a copy so that any rewrite the decoders make, such as widening a join, does not touch
  // the sender's packet. Send returns Decode's consumed result.
  LONG Send(ref<PacketBase> packet) override {
    ref<PacketBase> copy(new COMPacket());
    copy->CopyFrom(*packet);
    copy->SetPortNumber(1);
    copy->QuickDecode();
    return decoders_.Decode(copy);
  }

 private:
  NetworkDecoders& decoders_;
};

struct RoundTripCase {
  const char* name;
  // Calls one IDefaultPackets method. Optional arguments left out are passed as kMissing, an empty
  // ComVariant.
  std::function<HRESULT(IDefaultPackets*)> send;
  const char16_t* event;
  std::vector<Field> fields;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const ComVariant kMissing;

const RoundTripCase kRoundTrips[] = {
    {"PresetOne",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(1), kMissing); },
     u"Preset",
     {I4(u"Preset", 1), I4(u"Area", 1), UI1(u"Join", 2), I4(u"Channel", 255)}},
    {"PresetFour",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(4), kMissing); },
     u"Preset",
     {I4(u"Preset", 4)}},
    {"PresetFive",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(5), kMissing); },
     u"Preset",
     {I4(u"Preset", 5)}},
    {"PresetEight",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(8), kMissing); },
     u"Preset",
     {I4(u"Preset", 8)}},
    {"PresetNine",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(9), kMissing); },
     u"Preset",
     {I4(u"Preset", 9)}},
    {"PresetFourteen",
     [](IDefaultPackets* d) { return d->SendPreset(V(7), V(1), V(14), V(6000)); },
     u"Preset",
     {I4(u"Preset", 14), I4(u"Area", 7)}},
    {"PresetLastOfBank255",
     [](IDefaultPackets* d) { return d->SendPreset(V(1), V(2), V(2048), kMissing); },
     u"Preset",
     {I4(u"Preset", 2048)}},
    {"ChannelOneFull",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), V(1), V(0), V(1), V(254)); },
     u"LogicalLevel",
     {I4(u"Channel", 1), UI1(u"Level", 254), I4(u"Fade", 0), I4(u"Area", 2)}},
    {"ChannelFourOff",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), V(1), V(2000), V(4), V(0)); },
     u"LogicalLevel",
     {I4(u"Channel", 4), UI1(u"Level", 0), I4(u"Fade", 2000)}},
    {"ChannelFiveHalf",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), V(1), V(100), V(5), V(128)); },
     u"LogicalLevel",
     {I4(u"Channel", 5), UI1(u"Level", 128), I4(u"Fade", 100)}},
    {"ChannelThirteen",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), V(1), V(5100), V(13), V(1)); },
     u"LogicalLevel",
     {I4(u"Channel", 13), UI1(u"Level", 1), I4(u"Fade", 5100)}},
    {"ChannelDefaultFade",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), kMissing, kMissing, V(9), V(77)); },
     u"LogicalLevel",
     {I4(u"Channel", 9), UI1(u"Level", 77), I4(u"Fade", kDefaultSliderFade), UI1(u"Join", 0xFF)}},
    {"AllChannels",
     [](IDefaultPackets* d) { return d->SetLogicalLevel(V(2), V(1), V(6000), V(0), V(200)); },
     u"LogicalLevel",
     {I4(u"Channel", -1), UI1(u"Level", 200), I4(u"Fade", 6000)}},
    {"PhysicalLevel",
     [](IDefaultPackets* d) { return d->SetPhysicalLevel(V(0x40), V(9), V(400), V(3), V(99)); },
     u"PhysicalLevel",
     {I4(u"Channel", 3), UI1(u"Level", 99), I4(u"Fade", 400), UI1(u"DeviceCode", 0x40), I4(u"BoxNumber", 9)}},
};

class RoundTripTest : public DecodersTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Worked numbers. PresetLastOfBank255 sends preset 2048 = 255*8+8, the eighth preset of bank 255,
// and it decodes back to 2048. Channel 0 in AllChannels comes back as Channel -1.
// ChannelDefaultFade leaves out join and fade, so it decodes with Join 0xFF and
// kDefaultSliderFade.
TEST_P(RoundTripTest, BuiltFrameDecodesToTheSameValues) {
  const RoundTripCase& c = GetParam();
  NetworkDecoders decoders = MakeDecoders();
  LoopbackSender sender(decoders);
  ComPtr<StandardFrames> frames = platform::MakeComObject<StandardFrames>();
  // With the loop-back as sender, every frame is decoded before the send call returns, so OneEvent
  // finds its event right away.
  frames->SetPacketSender(&sender);
  ASSERT_EQ(c.send(frames.Get()), S_OK);
  RecordingGlobal::Raised event = OneEvent();
  EXPECT_EQ(event.name, c.event);
  ASSERT_TRUE(event.parameters);
  ExpectFields(event.parameters.Get(), c.fields);
}

INSTANTIATE_TEST_SUITE_P(StandardFrames, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
