/*
 * Checks how CreateTaskAction turns a script object literal into a TaskAction. The step's Execute
 * logs one line, sends one frame through the current Global's packet sender and returns its delay;
 * for task commands it calls the ITaskControl runner instead. The fixture installs a FramesGlobal
 * as the module's Global for each test and releases it afterwards, so steps built by Make log and
 * send through it. Reference builds a second FramesGlobal with its own sender to get the frame the
 * standard frame builders make for the same arguments, so most expected frames are not written out
 * by hand.
 */
#include "objects/tasks/task_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/link/frames.h"
#include "objects/link/standard_frames.h"
#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "platform/script/script_test_util.h"

namespace {

using objects_test::RecordingSender;
using objects_test::V;
using Bytes = std::vector<BYTE>;

// The current Global as the steps see it: log lines and standard frames.
class FramesGlobal final : public objects_test::GlobalStandIn,
                           public platform::ComObject<DefaultPacketsImpl> {
 public:
  // Every frame this Global builds goes to the given sender, which the caller keeps alive.
  explicit FramesGlobal(IPacketSender* sender) { SetPacketSender(sender); }
};

// What steps ask of their runner.
class RecordingControl final : public ITaskControl {
 public:
  // Each call is kept as text such as "start 1", so one vector comparison checks the order, the
  // kind and the task number together.
  void StartTask(LONG n) override { calls.push_back(u"start " + platform::FromUtf8(std::to_string(n))); }
  void StopTask(LONG n) override { calls.push_back(u"stop " + platform::FromUtf8(std::to_string(n))); }
  void PauseTask(LONG n) override { calls.push_back(u"pause " + platform::FromUtf8(std::to_string(n))); }
  std::vector<std::u16string> calls;
};

// The argument must hold at least seven bytes, since the checksum reads exactly seven; the result
// is the eight-byte frame with the checksum appended.
Bytes WithChecksum(Bytes seven) {
  seven.push_back(ShortFrameChecksum(seven.data(), 7));
  return seven;
}

class TaskCommandsTest : public ::testing::Test {
 protected:
  TaskCommandsTest() {
    global_ = platform::MakeComObject<FramesGlobal>(&sender_);
    // The Global must be set before any step runs, and the destructor releases this same pointer.
    CMyComModule::Instance().SetGlobal(global_.Get());
  }
  ~TaskCommandsTest() override { CMyComModule::Instance().ReleaseGlobal(global_.Get()); }

  ref<TaskAction> Make(const std::u16string& objectLiteral) {
    // The parentheses make the literal evaluate as an object expression rather than as a block.
    ComVariant object = engine_.Eval(u"(" + objectLiteral + u")");
    EXPECT_EQ(object.vt, VT_DISPATCH);
    // A non-object result passes null, which yields no step, as the unknown-command test shows.
    return CreateTaskAction(object.vt == VT_DISPATCH ? object.pdispVal : nullptr, control_);
  }
  // The frame that the standard frames build for the same call.
  template <typename F>
  Bytes Reference(F&& call) {
    // A separate sender keeps the reference frame out of sender_, whose counts the tests check.
    RecordingSender sender;
    ComPtr<FramesGlobal> frames = platform::MakeComObject<FramesGlobal>(&sender);
    call(*frames);
    EXPECT_EQ(sender.Sent().size(), 1u);
    // Returning an empty frame when nothing was sent makes the comparison fail instead of indexing
    // an empty vector.
    return sender.Sent().empty() ? Bytes() : sender.Sent()[0];
  }

  script_test::TestEngine engine_;
  RecordingSender sender_;
  ComPtr<FramesGlobal> global_;
  // Held through a shared_ptr so a test can drop the only owner and then check that a step still
  // runs.
  std::shared_ptr<RecordingControl> control_ = std::make_shared<RecordingControl>();
};

TEST(OrbelPacketText, ParsesSevenHexBytesAndRejectsTheRest) {
  struct Case {
    const char16_t* text;
    bool ok;
    Bytes bytes;
  };
  // Tokens of one or two hex digits in either case are accepted, separated by any whitespace
  // including tabs and CR/LF. Exactly seven are required.
  const Case cases[] = {
      {u"1c 01 00 0a 00 00 ff", true, {0x1C, 0x01, 0x00, 0x0A, 0x00, 0x00, 0xFF}},
      {u" \t5c  10\r\n20 14 0 00 A\n", true, {0x5C, 0x10, 0x20, 0x14, 0x00, 0x00, 0x0A}},
      {u"1c 01 00 0a 00 00", false, {}},        // six tokens
      {u"1c 01 00 0a 00 00 ff 00", false, {}},  // eight
      {u"1c 01 00 0a 00 00 1G", false, {}},     // no hex digit
      {u"0x1C 01 00 0a 00 00 ff", false, {}},   // too long: a guess would be a wrong frame
      {u"1c 01 00 0a 00 00 123", false, {}},
      {u"", false, {}},
  };
  for (const Case& c : cases) {
    // Pre-filled with 0xEE to show that a rejected text leaves the output untouched and a good one
    // replaces it wholly rather than appending.
    Bytes bytes{0xEE};
    EXPECT_EQ(ParseOrbelPacket(c.text, &bytes), c.ok) << platform::ToUtf8(c.text);
    EXPECT_EQ(bytes, c.ok ? c.bytes : Bytes{0xEE}) << platform::ToUtf8(c.text);
  }
}

TEST_F(TaskCommandsTest, SendingStepsLogSendAndAnswerTheirDelay) {
  struct Case {
    std::u16string object;
    std::u16string line;
    Bytes frame;
    LONG delay;
  };
  // Command names ignore case and numeric strings such as '12' are read as numbers. The defaults
  // are Area 1, Preset 1, Fade 0, Join 255 and Delay 20. The SendPreset arguments run area, join,
  // preset, fade, unlike the log's order.
  const Case cases[] = {
      {u"{Command: 'PRESET', Area: 5, Preset: 3}",
       u"Execute recall preset action - Area:5, Preset:3, Fade:0, Join:255",
       Reference([](FramesGlobal& f) { f.SendPreset(V(5), V(255), V(3), V(0)); }), 20},
      {u"{Command: 'preset', Area: '12', Preset: 2, Fade: 1000, Join: 1, Delay: 70}",
       u"Execute recall preset action - Area:12, Preset:2, Fade:1000, Join:1",
       Reference([](FramesGlobal& f) { f.SendPreset(V(12), V(1), V(2), V(1000)); }), 70},
      {u"{Command: 'preset', Area: 'north'}",  // not a number: the default stays
       u"Execute recall preset action - Area:1, Preset:1, Fade:0, Join:255",
       Reference([](FramesGlobal& f) { f.SendPreset(V(1), V(255), V(1), V(0)); }), 20},
      {u"{Command: 'presetoffset', Area: 1, PresetOffset: 2, Join: 255}",
       u"Execute preset offset action - Area:1, Preset Offset:2, Join:255",
       WithChecksum({0x1C, 0x01, 0x82, 0x64, 0x00, 0x00, 0xFF}), 20},
      {u"{Command: 'ResetPreset', Area: 2, Fade: 300}",
       u"Execute reset preset action - Area:2, Fade:300, Join:255",
       WithChecksum({0x1C, 0x02, 0x2C, 0x0F, 0x01, 0x00, 0xFF}), 20},
      {u"{Command: 'channellevel', Area: 4, Channel: 2, Level: 128, Fade: 400, Delay: 0}",
       u"Execute channel level action - Area:4, Channel:2, Level:128, Fade:400, Join:255",
       Reference([](FramesGlobal& f) { f.SetLogicalLevel(V(4), V(255), V(400), V(2), V(128)); }), 0},
      {u"{Command: 'physicallevel', DeviceCode: 2, BoxNumber: 7, Channel: 3, Level: 255, Fade: 100}",
       u"Execute physical channel level action - DeviceCode:2, BoxNumber:7, Channel:3, Level:255, Fade:100",
       Reference([](FramesGlobal& f) { f.SetPhysicalLevel(V(2), V(7), V(100), V(3), V(255)); }), 20},
      {u"{Command: 'sendorbel', Packet: '5c 10 20 14 00 00 00', Delay: 100}",
       u"Execute send Orbel message - 100 millisconds5C 10 20 14 00 00 00\r\n",
       WithChecksum({0x5C, 0x10, 0x20, 0x14, 0x00, 0x00, 0x00}), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.object));
    // The log and the sender accumulate across cases, so each case checks for exactly one new line
    // and one new frame.
    const size_t sentBefore = sender_.Sent().size();
    const size_t linesBefore = global_->Lines().size();
    ref<TaskAction> step = Make(c.object);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->Execute(), c.delay);
    ASSERT_EQ(global_->Lines().size(), linesBefore + 1);
    EXPECT_EQ(global_->Lines().back(), c.line);
    ASSERT_EQ(sender_.Sent().size(), sentBefore + 1);
    EXPECT_EQ(sender_.Sent().back(), c.frame);
    // A step keeps no state: it sends the same again.
    step->Execute();
    EXPECT_EQ(sender_.Sent().back(), c.frame);
  }
}

TEST_F(TaskCommandsTest, ABadPacketTextDropsTheStepAndSaysSo) {
  // Three digits, a prefix and six tokens are each refused when the step is built, not when it
  // runs.
  for (const char16_t* text : {u"1c 01 00 0a 00 00 123", u"0x1C 01 00 0a 00 00 ff", u"1c 01 00 0a 00 00"}) {
    const size_t before = global_->Lines().size();
    EXPECT_FALSE(Make(u"{Command: 'sendorbel', Packet: '" + std::u16string(text) + u"'}"));
    ASSERT_EQ(global_->Lines().size(), before + 1);
    // The logged line quotes the rejected text, so a user can see which packet was dropped.
    EXPECT_NE(global_->Lines().back().find(text), std::u16string::npos);
  }
  // With no Packet at all there is also no step; this case does not check the log.
  EXPECT_FALSE(Make(u"{Command: 'sendorbel'}"));
  EXPECT_TRUE(sender_.Sent().empty());
}

TEST_F(TaskCommandsTest, UnknownOrMissingCommandsYieldNoStep) {
  // An unknown command name, a missing Command and a null object each give an empty ref.
  EXPECT_FALSE(Make(u"{Command: 'fadeall', Area: 1}"));
  EXPECT_FALSE(Make(u"{Area: 1}"));
  EXPECT_FALSE(CreateTaskAction(nullptr, control_));
}

TEST_F(TaskCommandsTest, TaskStepsCallTheirRunnerWithTheTaskNumber) {
  // The step's TaskID is one-based and the runner gets it minus one.
  ref<TaskAction> start = Make(u"{Command: 'StartTask', TaskID: 2, Delay: 30}");
  ref<TaskAction> stop = Make(u"{Command: 'stoptask', TaskID: 1}");
  ref<TaskAction> pause = Make(u"{Command: 'PAUSETASK', TaskID: 3}");
  ref<TaskAction> byDefault = Make(u"{Command: 'starttask'}");
  // A step carrying DeviceCode 3 or BoxNumber 1 neither logs nor calls the runner, yet still
  // returns the default delay of 20.
  ref<TaskAction> otherPanel = Make(u"{Command: 'starttask', TaskID: 1, DeviceCode: 3}");
  ref<TaskAction> otherBox = Make(u"{Command: 'stoptask', TaskID: 1, BoxNumber: 1}");
  for (const ref<TaskAction>& step : {start, stop, pause, byDefault, otherPanel, otherBox}) ASSERT_TRUE(step);

  EXPECT_EQ(start->Execute(), 30);
  stop->Execute();
  pause->Execute();
  byDefault->Execute();
  EXPECT_EQ(otherPanel->Execute(), 20);
  otherBox->Execute();
  // TaskID 2, 1 and 3 become 1, 0 and 2. The missing TaskID logs as -1 and reaches the runner as
  // -2, so the default TaskID is -1.
  EXPECT_EQ(control_->calls, (std::vector<std::u16string>{u"start 1", u"stop 0", u"pause 2", u"start -2"}));
  EXPECT_EQ(global_->Lines(),
            (std::vector<std::u16string>{u"Execute start task 2", u"Execute stop task 1",
                                         u"Execute pause task 3", u"Execute start task -1"}));

  // The runner is gone: the step finds nothing to call.
  control_.reset();
  // Without a runner the step still answers its own delay of 30.
  EXPECT_EQ(start->Execute(), 30);
}

TEST_F(TaskCommandsTest, WithoutAGlobalStepsSendNothingAndKeepTheirDelay) {
  ref<TaskAction> preset = Make(u"{Command: 'preset', Delay: 40}");
  ref<TaskAction> delay = Make(u"{Command: 'delay', Delay: 500}");
  ref<TaskAction> start = Make(u"{Command: 'starttask', TaskID: 1}");
  // With the Global released, steps that log or send do nothing yet keep their delays of 40 and
  // 500.
  CMyComModule::Instance().ReleaseGlobal(global_.Get());
  EXPECT_EQ(preset->Execute(), 40);
  EXPECT_EQ(delay->Execute(), 500);
  start->Execute();
  EXPECT_TRUE(sender_.Sent().empty());
  EXPECT_TRUE(global_->Lines().empty());
  // The start step still reaches the runner, which is not found through the Global.
  EXPECT_EQ(control_->calls, (std::vector<std::u16string>{u"start 0"}));
  // Set again so that the fixture's destructor releases a Global that is set.
  CMyComModule::Instance().SetGlobal(global_.Get());
}

}  // namespace
