// The task runner: script defines numbered tasks, each a list of steps
// (objects/tasks/task_commands.h), and starts, pauses, resumes and stops them; the
// steps run in the background, one per expiry of the task's own timer.
//
//   var runner = new ActiveXObject("Lumivane.TaskRunner");
//   runner.SetTasks([["Evening", {Command: "preset", Area: 3, Preset: 2, Delay: 5000},
//                                {Command: "channellevel", Area: 3, Channel: 1, Level: 128}]]);
//   runner.StartTask(0);
//
// A task's number is its slot in the runner (from 0); its id, shown in the
// log lines, is the number plus 1. A step's Delay is the pause after it; the
// first step of a start runs at once on the caller's thread, the others on
// the schedule thread. The runner reports only through log lines written
// through the current Global.
//
// Threads: script calls the runner on its own thread; the schedule thread
// runs steps, and steps start, stop and pause tasks. The task list and
// every task's state are guarded by one lock, which is never held while a
// step runs, while script is read or while a line is logged. Tasks and
// steps reach their list through a weak handle, so a step that is still
// running when script lets go of the runner finds no tasks rather than a
// freed runner.
#pragma once

#include <memory>

#include "common/dispatch_ex_impl.h"
#include "objects/base/module_lock.h"
#include "platform/com/object.h"

// Dual; names the table does not know become members of the object's own.
struct ITaskRunner : IDispatchEx {
  STDMETHOD(StartTask)(VARIANT taskNum) = 0;
  STDMETHOD(StopTask)(VARIANT taskNum) = 0;
  STDMETHOD(PauseTask)(VARIANT taskNum) = 0;
  STDMETHOD(StopAllTasks)() = 0;
  // VARIANT_FALSE when the task exists and is running or paused.
  STDMETHOD(IsTaskStopped)(VARIANT taskNum, VARIANT_BOOL* isStopped) = 0;
  // Replaces the whole list with the tasks of an array of task arrays; a
  // task array holds step objects and strings (the last string names it).
  STDMETHOD(SetTasks)(IDispatch* tasks) = 0;
  // Stops the task and reads its steps anew; it keeps number and id.
  STDMETHOD(ReplaceTask)(VARIANT taskNum, IDispatch* task) = 0;
  // Appends a task; *taskNum (when asked for) its number.
  STDMETHOD(AddTask)(IDispatch* task, LONG* taskNum) = 0;
  // Stops the task and empties its slot; other numbers do not change.
  STDMETHOD(DeleteTask)(VARIANT taskNum) = 0;
  STDMETHOD(get_TaskName)(VARIANT taskNum, VARIANT* name) = 0;
  // Slots, empty ones included.
  STDMETHOD(get_Count)(LONG* count) = 0;

  static platform::DispTable<ITaskRunner> DispatchMembers();
};
LV_INTERFACE_ID(ITaskRunner, 0x152AD054, 0xB51E, 0x4483, 0x9F, 0x1E, 0xF9, 0xB3, 0xB5, 0xE8, 0xCE, 0x80);

enum class TaskState : LONG { kNotLoaded = 0, kStopped = 1, kPaused = 2, kRunning = 3, kCompleted = 4 };

class TaskList;

// Coclass TaskRunner. Lives in the apartment of the script that creates it.
// Letting go of it stops every task (with their log lines).
class CTaskRunner final : public platform::ComObject<IDispatchExImpl<ITaskRunner>> {
 public:
  CTaskRunner();

  // For diagnostics and tests: the task's state; kNotLoaded when the number
  // names no task.
  TaskState State(LONG number) const;

  STDMETHODIMP StartTask(VARIANT taskNum) override;
  STDMETHODIMP StopTask(VARIANT taskNum) override;
  STDMETHODIMP PauseTask(VARIANT taskNum) override;
  STDMETHODIMP StopAllTasks() override;
  STDMETHODIMP IsTaskStopped(VARIANT taskNum, VARIANT_BOOL* isStopped) override;
  STDMETHODIMP SetTasks(IDispatch* tasks) override;
  STDMETHODIMP ReplaceTask(VARIANT taskNum, IDispatch* task) override;
  STDMETHODIMP AddTask(IDispatch* task, LONG* taskNum) override;
  STDMETHODIMP DeleteTask(VARIANT taskNum) override;
  STDMETHODIMP get_TaskName(VARIANT taskNum, VARIANT* name) override;
  STDMETHODIMP get_Count(LONG* count) override;

 private:
  ~CTaskRunner() override;

  const std::shared_ptr<TaskList> tasks_;
  CModuleObjectLock moduleLock_;
};

// Makes TaskRunner creatable ("Lumivane.TaskRunner"; objects/base/class_registration.h).
HRESULT RegisterTaskRunnerClass();
