/*
 * Turns a script step object into a TaskAction subclass and runs it. CreateTaskAction reads the
 * "Command" string and picks the matching step class. Build then constructs the step and lets its
 * Read copy the named integer properties over the field defaults. Each Execute logs one truncated
 * line through a fresh GlobalHold, sends a frame through the Global's DefaultPacketsImpl when it
 * has one, and answers its delay. The task-control steps instead call StartTask, StopTask or
 * PauseTask on the runner through the weak handle. ParseOrbelPacket checks a sendorbel packet text
 * before that step is built, so the step is only created with seven bytes.
 */
#include "objects/tasks/task_commands.h"

#include <new>
#include <string>

#include "common/dispatch_helpers.h"
#include "objects/events/global_link.h"
#include "objects/link/standard_frames.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"

namespace {

// Cuts the line to kMaxTaskLogLine characters before logging it. Every caller has already checked
// that the Global it passes is non-null.
void WriteLine(IGlobalLink* global, std::u16string line) {
  if (line.size() > kMaxTaskLogLine) line.resize(kMaxTaskLogLine);
  global->Log(line);
}

// Wraps a LONG as a VT_I4 variant, the form in which SendPreset, SetLogicalLevel and
// SetPhysicalLevel take their arguments.
ComVariant I4(LONG value) {
  ComVariant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Keeps only the low eight bits, so an out-of-range value wraps instead of failing: Low(300) is 44
// and Low(-1) is 255.
BYTE Low(LONG value) { return static_cast<BYTE>(value & 0xFF); }

// The standard frames of the held Global; null when it has none.
DefaultPacketsImpl* FramesOf(const GlobalHold& global) {
  return dynamic_cast<DefaultPacketsImpl*>(global.Get());
}

// A frame that cannot be had (no memory) is not sent; the task goes on.
template <typename F>
void Send(F&& send) {
  platform::CallGuarded(std::forward<F>(send));
}

// Reads into a local and copies it to the field only when the read succeeds, so a failed read
// leaves the field's earlier value in place.
void ReadInt(IDispatch* object, const char16_t* name, LONG* field) {
  LONG value = 0;
  if (GetIntPropertyByName(object, name, &value)) *field = value;
}

// ---- The steps ----

class DelayTaskAction final : public TaskAction {
 public:
  explicit DelayTaskAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  // Only the pause is read. Execute sends nothing and answers that pause, so the runner simply
  // waits that long before the next step.
  void Read(IDispatch* object) { ReadInt(object, u"Delay", &delay_); }
  LONG Execute() override {
    GlobalHold global;
    // Without a Global nothing is logged, but the delay is still answered.
    if (global) WriteLine(global.Get(), platform::FormatW(u"Execute delay - %d millisconds", delay_));
    return delay_;
  }
};

class TaskControlAction final : public TaskAction {
 public:
  // The order of these kinds indexes kLines in Execute, so a new kind needs its log line added at
  // the same position.
  enum class Kind { kStart, kStop, kPause };
  TaskControlAction(std::weak_ptr<ITaskControl> runner, Kind kind)
      : TaskAction(std::move(runner)), kind_(kind) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"TaskID", &taskId_);
    ReadInt(object, u"DeviceCode", &deviceCode_);
    ReadInt(object, u"BoxNumber", &boxNumber_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    // Steps for another panel's runner are not ours to act on.
    if (deviceCode_ != 0 || boxNumber_ != 0) return delay_;
    // Once the TaskList is gone the weak handle is empty. The step then still answers its delay
    // and touches no task.
    std::shared_ptr<ITaskControl> runner = runner_.lock();
    if (!runner) return delay_;
    {
      static const char16_t* const kLines[] = {u"Execute start task %d", u"Execute stop task %d",
                                               u"Execute pause task %d"};
      GlobalHold global;
      if (global) WriteLine(global.Get(), platform::FormatW(kLines[static_cast<int>(kind_)], taskId_));
    }
    // Ids count from 1, numbers from 0; wrapping keeps an absurd id absurd.
    const LONG number = static_cast<LONG>(static_cast<ULONG>(taskId_) - 1u);
    // TaskID 3 becomes number 2. The default -1 becomes -2, which the runner's lookup rejects and
    // logs as invalid ID -1. These calls re-enter the TaskList on this thread while it runs this
    // step with its lock released.
    switch (kind_) {
      case Kind::kStart:
        runner->StartTask(number);
        break;
      case Kind::kStop:
        runner->StopTask(number);
        break;
      case Kind::kPause:
        runner->PauseTask(number);
        break;
    }
    return delay_;
  }

 private:
  const Kind kind_;
  // The default -1 means no TaskID was given, and it never converts to a valid task number.
  LONG taskId_ = -1;
  LONG boxNumber_ = 0;
  LONG deviceCode_ = 0;
};

class SendOrbelAction final : public TaskAction {
 public:
  SendOrbelAction(std::weak_ptr<ITaskControl> runner, std::vector<BYTE> bytes)
      : TaskAction(std::move(runner)), bytes_(std::move(bytes)) {}
  void Read(IDispatch* object) { ReadInt(object, u"Delay", &delay_); }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    // Indexing b[0] through b[6] stays in range because CreateTaskAction builds this step only
    // after ParseOrbelPacket has accepted exactly seven bytes.
    const std::vector<BYTE>& b = bytes_;
    WriteLine(
        global.Get(),
        platform::FormatW(u"Execute send Orbel message - %d millisconds%2.2X %2.2X %2.2X %2.2X %2.2X %2.2X "
                          u"%2.2X\r\n",
                          delay_, b[0], b[1], b[2], b[3], b[4], b[5], b[6]));
    // The line is logged even when the Global has no standard frames; only the send is skipped
    // then.
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      Send([&] { frames->BuildAndSend(b[0], b[1], b[2], b[3], b[4], b[5], b[6], 0); });
    }
    return delay_;
  }

 private:
  const std::vector<BYTE> bytes_;  // always seven
};

class PresetAction final : public TaskAction {
 public:
  explicit PresetAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"Preset", &preset_);
    ReadInt(object, u"Area", &area_);
    ReadInt(object, u"Join", &join_);
    ReadInt(object, u"Fade", &fade_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    WriteLine(global.Get(),
              platform::FormatW(u"Execute recall preset action - Area:%d, Preset:%d, Fade:%d, Join:%d", area_,
                                preset_, fade_, join_));
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      // The arguments go in the order area, join, preset, fade, which differs from the order Read
      // takes them in and the log line prints them in.
      Send([&] { frames->SendPreset(I4(area_), I4(join_), I4(preset_), I4(fade_)); });
    }
    return delay_;
  }

 private:
  // These defaults recall preset 1 in area 1 with join 255 and no fade.
  LONG preset_ = 1;
  LONG area_ = 1;
  LONG join_ = 255;
  LONG fade_ = 0;
};

class PresetOffsetAction final : public TaskAction {
 public:
  explicit PresetOffsetAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"PresetOffset", &offset_);
    ReadInt(object, u"Area", &area_);
    ReadInt(object, u"Join", &join_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    WriteLine(global.Get(),
              platform::FormatW(u"Execute preset offset action - Area:%d, Preset Offset:%d, Join:%d", area_,
                                offset_, join_));
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      Send([&] {
        // Area, offset and join pass through Low, so only their low bytes reach the frame. The
        // offset byte also gets its top bit set: offset 3 becomes 0x83.
        frames->BuildAndSend(0x1C, Low(area_), Low(offset_) | 0x80, 0x64, 0x00, 0x00, Low(join_), 0);
      });
    }
    return delay_;
  }

 private:
  LONG offset_ = 1;
  LONG area_ = 1;
  LONG join_ = 255;
};

class ResetPresetAction final : public TaskAction {
 public:
  explicit ResetPresetAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"Area", &area_);
    ReadInt(object, u"Join", &join_);
    ReadInt(object, u"Fade", &fade_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    WriteLine(global.Get(), platform::FormatW(u"Execute reset preset action - Area:%d, Fade:%d, Join:%d",
                                              area_, fade_, join_));
    // This command's fade is already in the frame's own unit.
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      Send([&] {
        // The fade is split over two bytes, low byte first. A fade of 300 puts Low(300) = 44 in
        // the third byte and Low(1) = 1 in the fifth.
        frames->BuildAndSend(0x1C, Low(area_), Low(fade_), 0x0F, Low(fade_ >> 8), 0x00, Low(join_), 0);
      });
    }
    return delay_;
  }

 private:
  LONG area_ = 1;
  LONG join_ = 255;
  LONG fade_ = 0;
};

class ChannelLevelAction final : public TaskAction {
 public:
  explicit ChannelLevelAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"Area", &area_);
    ReadInt(object, u"Join", &join_);
    ReadInt(object, u"Fade", &fade_);
    ReadInt(object, u"Channel", &channel_);
    ReadInt(object, u"Level", &level_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    WriteLine(
        global.Get(),
        platform::FormatW(u"Execute channel level action - Area:%d, Channel:%d, Level:%d, Fade:%d, Join:%d",
                          area_, channel_, level_, fade_, join_));
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      // Each value is passed whole as a VT_I4 in the order area, join, fade, channel, level,
      // rather than being cut to a byte as in the frames built by hand.
      Send([&] { frames->SetLogicalLevel(I4(area_), I4(join_), I4(fade_), I4(channel_), I4(level_)); });
    }
    return delay_;
  }

 private:
  LONG area_ = 1;
  LONG join_ = 255;
  LONG channel_ = 1;
  LONG level_ = 0;
  LONG fade_ = 0;
};

class PhysicalChannelLevelAction final : public TaskAction {
 public:
  explicit PhysicalChannelLevelAction(std::weak_ptr<ITaskControl> runner) : TaskAction(std::move(runner)) {}
  void Read(IDispatch* object) {
    ReadInt(object, u"DeviceCode", &deviceCode_);
    ReadInt(object, u"BoxNumber", &boxNumber_);
    ReadInt(object, u"Fade", &fade_);
    ReadInt(object, u"Channel", &channel_);
    ReadInt(object, u"Level", &level_);
    ReadInt(object, u"Delay", &delay_);
  }
  LONG Execute() override {
    GlobalHold global;
    if (!global) return delay_;
    WriteLine(global.Get(), platform::FormatW(u"Execute physical channel level action - DeviceCode:%d, "
                                              u"BoxNumber:%d, Channel:%d, Level:%d, Fade:%d",
                                              deviceCode_, boxNumber_, channel_, level_, fade_));
    if (DefaultPacketsImpl* frames = FramesOf(global)) {
      Send([&] {
        // The level is addressed by device code and box number instead of area and join, with the
        // same fade, channel and level as the logical form.
        frames->SetPhysicalLevel(I4(deviceCode_), I4(boxNumber_), I4(fade_), I4(channel_), I4(level_));
      });
    }
    return delay_;
  }

 private:
  LONG deviceCode_ = 0;
  LONG boxNumber_ = 0;
  LONG channel_ = 1;
  LONG level_ = 0;
  LONG fade_ = 0;
};

// Constructs the step with the runner and any extra constructor arguments, then calls its own Read
// to copy properties over the defaults. Read is not virtual, so each Step type must declare one.
template <typename Step, typename... Extra>
ref<TaskAction> Build(IDispatch* object, std::weak_ptr<ITaskControl> runner, Extra&&... extra) {
  ref<Step> step(new Step(std::move(runner), std::forward<Extra>(extra)...));
  step->Read(object);
  return step;
}

// Only these four characters split tokens. A comma or other punctuation stays inside a token and
// then fails the hex check.
bool IsPacketTextSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Answers -1 for any non-hex character, which ParseOrbelPacket treats as a failed parse.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

// Parses into a local vector and moves it into bytes only after all seven tokens pass, so a
// failure leaves bytes as it was. "a 0B" gives 0x0A, 0x0B, and "1c" gives 1*16+12 = 28. Empty or
// all-blank text yields no tokens and fails the final count check.
bool ParseOrbelPacket(std::u16string_view text, std::vector<BYTE>* bytes) {
  std::vector<BYTE> parsed;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsPacketTextSeparator(text[i])) ++i;
    if (i == text.size()) break;
    size_t end = i;
    while (end < text.size() && !IsPacketTextSeparator(text[end])) ++end;
    const std::u16string_view token = text.substr(i, end - i);
    i = end;
    // A longer token ("0x1C", "123") is a mistake, not a byte: guessing
    // would put a wrong frame on the network.
    if (token.size() > 2 || parsed.size() == 7) return false;
    int value = 0;
    for (char16_t c : token) {
      const int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    parsed.push_back(static_cast<BYTE>(value));
  }
  if (parsed.size() != 7) return false;
  *bytes = std::move(parsed);
  return true;
}

// Keywords are tried in turn and the first match builds the step. A null object, a missing Command
// or an unknown command answers an empty ref, which Load drops without logging.
ref<TaskAction> CreateTaskAction(IDispatch* object, std::weak_ptr<ITaskControl> runner) {
  if (!object) return {};
  std::u16string command;
  if (!GetStringPropertyByName(object, u"Command", &command)) return {};
  auto is = [&](std::u16string_view keyword) { return platform::EqualsNoCase(command, keyword); };
  using Kind = TaskControlAction::Kind;
  if (is(u"delay")) return Build<DelayTaskAction>(object, std::move(runner));
  if (is(u"starttask")) return Build<TaskControlAction>(object, std::move(runner), Kind::kStart);
  if (is(u"stoptask")) return Build<TaskControlAction>(object, std::move(runner), Kind::kStop);
  if (is(u"pauseTask")) return Build<TaskControlAction>(object, std::move(runner), Kind::kPause);
  if (is(u"sendorbel")) {
    std::u16string text;
    const bool present = GetStringPropertyByName(object, u"Packet", &text);
    std::vector<BYTE> bytes;
    // A missing Packet and an unparsable one both drop the step, but each gets its own log line.
    // The text is quoted whole and the formatted line is then cut to kMaxTaskLogLine.
    if (!present || !ParseOrbelPacket(text, &bytes)) {
      if (present) {
        LogToGlobal(platform::FormatW(u"Task step dropped: \"%s\" is not seven hex bytes", text.c_str())
                        .substr(0, kMaxTaskLogLine));
      } else {
        LogToGlobal(u"Task step dropped: sendorbel without a Packet");
      }
      return {};
    }
    return Build<SendOrbelAction>(object, std::move(runner), std::move(bytes));
  }
  if (is(u"preset")) return Build<PresetAction>(object, std::move(runner));
  if (is(u"presetoffset")) return Build<PresetOffsetAction>(object, std::move(runner));
  if (is(u"resetpreset")) return Build<ResetPresetAction>(object, std::move(runner));
  if (is(u"channellevel")) return Build<ChannelLevelAction>(object, std::move(runner));
  if (is(u"physicallevel")) return Build<PhysicalChannelLevelAction>(object, std::move(runner));
  return {};
}
