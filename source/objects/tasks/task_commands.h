// The steps of a task (objects/tasks/task_runner.h): one command each, built from
// a script object whose "Command" names it and whose other properties are
// its arguments.
//
//   { Command: "preset", Area: 5, Preset: 3, Fade: 2000, Delay: 500 }
//
// Commands (compared without regard to case) and the properties each reads:
//   delay          Delay
//   starttask      TaskID, DeviceCode, BoxNumber, Delay
//   stoptask       TaskID, DeviceCode, BoxNumber, Delay
//   pauseTask      TaskID, DeviceCode, BoxNumber, Delay
//   sendorbel      Delay, Packet ("1c 01 00 0a 00 00 ff": seven hex bytes)
//   preset         Preset, Area, Join, Fade, Delay
//   presetoffset   PresetOffset, Area, Join, Delay
//   resetpreset    Area, Join, Fade, Delay
//   channellevel   Area, Join, Fade, Channel, Level, Delay
//   physicallevel  DeviceCode, BoxNumber, Fade, Channel, Level, Delay
// A property that is missing or no number keeps its default. TaskID is the
// task's id, its number in the runner plus 1. Delay (default 20 ms) is the
// pause after the step.
//
// Each step logs one line through the current Global and sends through its
// standard frames (the Global's DefaultPacketsImpl); without a Global the
// sending steps do nothing. The task steps call back into their runner
// through a weak handle: a step that outlives its runner does nothing.
//
// Threads: a step is immutable once built; Execute may run on the script's
// thread or the schedule thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/refcounted.h"
#include "platform/com/automation.h"

// The longest line a task or its steps log: lines were formatted into a
// fixed buffer of this many characters.
inline constexpr size_t kMaxTaskLogLine = 1023;

// What the task steps ask of their runner. Numbers count from 0.
class ITaskControl {
 public:
  virtual void StartTask(LONG number) = 0;
  virtual void StopTask(LONG number) = 0;
  virtual void PauseTask(LONG number) = 0;

 protected:
  ~ITaskControl() = default;
};

class TaskAction : public virtual RefCounted {
 public:
  static constexpr LONG kDefaultDelayMs = 20;

  // Runs the step; answers the pause (ms) before the next one.
  virtual LONG Execute() = 0;
  LONG Delay() const { return delay_; }

 protected:
  explicit TaskAction(std::weak_ptr<ITaskControl> runner) : runner_(std::move(runner)) {}

  const std::weak_ptr<ITaskControl> runner_;
  LONG delay_ = kDefaultDelayMs;
};

// A step for the step object; none when its "Command" names no command, or
// when a "sendorbel" packet text does not parse (that is logged: the frame
// it meant cannot be known). Reads the object on the calling thread.
ref<TaskAction> CreateTaskAction(IDispatch* stepObject, std::weak_ptr<ITaskControl> runner);

// Seven tokens of one or two hex digits, separated by blanks, tabs or line
// ends; false (and `bytes` unchanged) for anything else.
bool ParseOrbelPacket(std::u16string_view text, std::vector<BYTE>* bytes);
