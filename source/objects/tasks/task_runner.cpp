/*
 * Keeps a numbered list of tasks, each an ordered list of steps made by CreateTaskAction, and runs
 * them one step at a time on per-task timers. CTaskRunner is the scripting face: it converts
 * VARIANT numbers and forwards each call to a TaskList it owns through a shared_ptr. TaskList
 * guards every task's mutable state with one mutex. It runs steps, reads script arrays and logs
 * with that mutex released, so a step or script that calls back into the runner does not block. A
 * per-task run counter, bumped whenever a run begins or ends, lets each unlocked section see
 * afterwards that its run was stopped, restarted or reloaded.
 */
#include "objects/tasks/task_runner.h"

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dispatch_helpers.h"
#include "objects/base/class_registration.h"
#include "objects/events/global_link.h"
#include "objects/tasks/task_commands.h"
#include "objects/timers/timers.h"
#include "platform/base/format.h"

namespace {

// Used as the pause after a step that answers 0 or -1. RunNext resets nextDelay to this value
// before every step.
constexpr LONG kMinStepDelayMs = 10;

using Lines = std::vector<std::u16string>;

// Lines are gathered under the lock and logged here after it is released, so no Log call happens
// while lock_ is held. Without a Global the lines are dropped.
void Emit(const Lines& lines) {
  GlobalHold global;
  if (!global) return;
  for (const std::u16string& line : lines) global->Log(line);
}

// The items of a script array (or collection): through its enumerator when
// it has one, else by index. Nothing when it has no "length".
std::optional<std::vector<ComVariant>> ReadItems(IDispatch* array) {
  if (!array) return std::nullopt;
  ComVariant length;
  // An object without a length property is not treated as an array, even if it could be
  // enumerated.
  if (!GetPropertyByName(array, u"length", &length)) return std::nullopt;
  LONG count = 0;
  // A length that is not VT_I4 is converted. If the conversion fails, count stays 0, which matters
  // only for the index path below.
  if (length.vt == VT_I4) {
    count = length.lVal;
  } else {
    ComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &length, 0, VT_I4))) count = converted.lVal;
  }
  std::vector<ComVariant> items;
  ComVariant enumerator;
  // Once the enumerator call succeeds its result decides: a missing or wrong enumerator fails the
  // whole read instead of falling back to indexes, and length is ignored.
  if (InvokeMethodSafe(array, DISPID_NEWENUM, ComVariant(), &enumerator)) {
    if (enumerator.vt != VT_UNKNOWN || !enumerator.punkVal) return std::nullopt;
    ComPtr<IEnumVARIANT> items10 = ComPtr<IEnumVARIANT>::QueryFrom(enumerator.punkVal);
    if (!items10) return std::nullopt;
    for (;;) {
      // Items are fetched ten at a time. Every slot is initialised before Next and cleared after,
      // so filled and unfilled slots alike are released.
      VARIANT batch[10];
      for (VARIANT& v : batch) VariantInit(&v);
      ULONG fetched = 0;
      const HRESULT hr = items10->Next(10, batch, &fetched);
      if (FAILED(hr)) fetched = 0;
      for (ULONG i = 0; i < fetched && i < 10; ++i) items.emplace_back(batch[i]);
      for (VARIANT& v : batch) VariantClear(&v);
      // A short batch ends the loop, and so does a failed Next, which keeps the items already
      // gathered.
      if (FAILED(hr) || fetched < 10) break;
    }
    return items;
  }
  // Index path: one entry for each index from 0 to count-1, pushed whether or not its read
  // succeeded. A negative count yields no items.
  for (LONG i = 0; i < count; ++i) {
    ComVariant item;
    GetPropertyByIndexName(array, i, &item);
    items.push_back(std::move(item));
  }
  return items;
}

// Applies the same cut as the steps' own log lines, for the lines the runner formats itself.
std::u16string LimitLine(std::u16string line) {
  if (line.size() > kMaxTaskLogLine) line.resize(kMaxTaskLogLine);
  return line;
}

}  // namespace

// ---- Tasks ----

// Every field but the constants is guarded by the list's lock.
class Task final : public TimeoutHandler {
 public:
  // Each task gets its own timer here. ClearLocked is the only place that lets go of it.
  Task(LONG id, std::weak_ptr<TaskList> list) : id_(id), list_(std::move(list)), timer_(new TimerBase()) {}

  void OnTimeout(ref<TimerBase> timer) override;

  // The task's number plus 1, set by Append and shown only in log lines.
  const LONG id_;
  const std::weak_ptr<TaskList> list_;
  std::u16string name;
  TaskState state = TaskState::kNotLoaded;
  // Index of the step RunNext takes next. It goes back to 0 when a run starts or stops, or when
  // the steps are replaced.
  size_t nextStep = 0;
  std::vector<ref<TaskAction>> steps;
  ref<TimerBase> timer_;
  // Period for the timer after the step just run: either kMinStepDelayMs or the delay that step
  // answered.
  LONG nextDelay = kMinStepDelayMs;
  // Changes whenever a run ends or begins, so that a step that finishes
  // after its run was stopped or restarted leaves the task alone.
  ULONG run = 0;
};

// What a task array gave, read without the list's lock.
struct LoadedTask {
  // Empty when the array held no string item, so Replace then keeps the task's old name. With
  // several strings, the last one wins.
  std::optional<std::u16string> name;
  std::vector<ref<TaskAction>> steps;
};

// CTaskRunner owns this through a shared_ptr, which weak_from_this needs. Tasks and steps hold
// only weak handles to it, so they never keep it alive.
class TaskList final : public ITaskControl, public std::enable_shared_from_this<TaskList> {
 public:
  // ---- ITaskControl (steps, and the runner's own methods) ----
  void StartTask(LONG number) override;
  void StopTask(LONG number) override;
  void PauseTask(LONG number) override;

  void StopAll();
  bool IsStopped(LONG number) const;
  TaskState State(LONG number) const;
  bool Name(LONG number, std::u16string* name) const;
  LONG Count() const;
  void SetTasks(IDispatch* tasks);
  bool Add(IDispatch* task, LONG* number);
  void Replace(LONG number, IDispatch* task);
  void Delete(LONG number);
  // Stops every task and lets go of them all; the runner is going.
  void Close();

  // The task's timer came due: runs its next step; answers whether the
  // timer goes on (with its period set).
  bool TimerFired(const ref<Task>& task, TimerBase* timer);

 private:
  std::optional<LoadedTask> Load(IDispatch* array);
  // Appends a loaded task; answers its number.
  LONG Append(LoadedTask loaded);
  static void ClearLocked(Task& task);
  ref<Task> FindLocked(LONG number) const;
  void StartOne(const ref<Task>& task);
  void StopLocked(Task& task, Lines& lines);
  void ArmLocked(Task& task);
  static void DisarmLocked(Task& task);
  static std::u16string Line(const char16_t* format, const Task& task) {
    return LimitLine(platform::FormatW(format, task.id_, task.name.c_str()));
  }
  // Runs the next step of run `run` outside the lock; answers whether
  // another step follows in this run.
  bool RunNext(const ref<Task>& task, ULONG run);

  mutable std::mutex lock_;
  // Numbers are indexes into this vector. Delete nulls a slot instead of erasing it, so later
  // tasks keep their numbers.
  std::vector<ref<Task>> tasks_;
};

void Task::OnTimeout(ref<TimerBase> timer) {
  std::shared_ptr<TaskList> list = list_.lock();
  // A list that is already gone, or a false answer, sets the timer to one-shot. That is the
  // opposite of the SetOneShot(0) TimerFired sets when the task goes on.
  if (!list || !list->TimerFired(ref<Task>(this), timer.Get())) timer->SetOneShot(1);
}

// Fails only when ReadItems fails. Dispatch items become steps and are dropped when
// CreateTaskAction answers none; string items set the name; other items are ignored.
std::optional<LoadedTask> TaskList::Load(IDispatch* array) {
  std::optional<std::vector<ComVariant>> items = ReadItems(array);
  if (!items) return std::nullopt;
  LoadedTask loaded;
  for (const ComVariant& item : *items) {
    if (item.vt == VT_DISPATCH) {
      if (ref<TaskAction> step = CreateTaskAction(item.pdispVal, weak_from_this())) {
        loaded.steps.push_back(std::move(step));
      }
    } else if (item.vt == VT_BSTR) {
      // A null BSTR is read as empty text, since SysStringLen of null is 0.
      loaded.name = std::u16string(item.bstrVal ? item.bstrVal : u"", SysStringLen(item.bstrVal));
    }
  }
  return loaded;
}

ref<Task> TaskList::FindLocked(LONG number) const {
  // Negative numbers, numbers past the end and deleted slots all answer an empty ref.
  if (number < 0 || static_cast<size_t>(number) >= tasks_.size()) return {};
  return tasks_[static_cast<size_t>(number)];
}

void TaskList::ArmLocked(Task& task) {
  // After ClearLocked has dropped the timer, arming and disarming do nothing.
  if (!task.timer_) return;
  // The handler is set again on every arm because DisarmLocked clears it. Start is called only
  // when the timer is not already enabled.
  task.timer_->SetHandler(ref<TimeoutHandler>(&task));
  task.timer_->SetPeriod(task.nextDelay);
  if (task.timer_->Enabled() == 0) task.timer_->Start();
}

void TaskList::DisarmLocked(Task& task) {
  if (!task.timer_) return;
  task.timer_->Stop();
  task.timer_->SetHandler(nullptr);
}

void TaskList::StopLocked(Task& task, Lines& lines) {
  // Stopped and completed tasks only get a log line. A kNotLoaded task gets "Stopping" but keeps
  // its state. Bumping run makes a step still executing outside the lock discard its result.
  if (task.state == TaskState::kStopped || task.state == TaskState::kCompleted) {
    lines.push_back(Line(u"Unable to stop task. Task %d (%s) not running", task));
    return;
  }
  lines.push_back(Line(u"Stopping task %d (%s)", task));
  if (task.state != TaskState::kNotLoaded) task.state = TaskState::kStopped;
  DisarmLocked(task);
  task.nextStep = 0;
  ++task.run;
}

void TaskList::StartTask(LONG number) {
  ref<Task> task;
  {
    std::lock_guard<std::mutex> guard(lock_);
    task = FindLocked(number);
  }
  if (!task) {
    // A bad number is reported as the ID it would be, number plus 1 with wrapping, so kNoTask (-1)
    // shows as ID 0.
    Emit({platform::FormatW(u"Failed to start task. Invalid task ID %d",
                            static_cast<LONG>(static_cast<ULONG>(number) + 1u))});
    return;
  }
  StartOne(task);
}

// Resuming only re-arms the timer, so the next step runs after the stored nextDelay. A fresh start
// runs the first step at once on the calling thread. It then arms the timer only if more steps
// follow and the run is unchanged.
void TaskList::StartOne(const ref<Task>& task) {
  Lines lines;
  std::optional<ULONG> run;
  {
    std::lock_guard<std::mutex> guard(lock_);
    switch (task->state) {
      case TaskState::kPaused:
        lines.push_back(Line(u"Resuming task %d (%s)", *task));
        task->state = TaskState::kRunning;
        ArmLocked(*task);
        break;
      case TaskState::kRunning:
        lines.push_back(Line(u"Unable to start task. Task %d (%s) already running", *task));
        break;
      case TaskState::kStopped:
      case TaskState::kCompleted:
        lines.push_back(Line(u"Starting task %d (%s)", *task));
        // Running before the first step runs: a first step that starts its
        // own task meets "already running".
        task->state = TaskState::kRunning;
        task->nextStep = 0;
        run = ++task->run;
        break;
      // A kNotLoaded task is neither started nor logged; its timer is only stopped.
      case TaskState::kNotLoaded:
        DisarmLocked(*task);
        break;
    }
  }
  Emit(lines);
  if (!run || !RunNext(task, *run)) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Checked again because the first step ran without the lock and may have stopped, paused or
  // restarted this very task.
  if (task->run == *run && task->state == TaskState::kRunning) ArmLocked(*task);
}

bool TaskList::RunNext(const ref<Task>& task, ULONG run) {
  ref<TaskAction> step;
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A different run or a non-running state means this call is stale, so nothing runs.
    if (task->run != run || task->state != TaskState::kRunning) return false;
    if (task->nextStep >= task->steps.size()) {
      // Nothing (more) to run: the run is over, not running for ever.
      task->state = TaskState::kCompleted;
      lines.push_back(Line(u"Completed running task %d (%s)", *task));
    } else {
      // Reset before each step so that a step answering 0 or -1 is followed after kMinStepDelayMs,
      // not after the previous step's delay.
      task->nextDelay = kMinStepDelayMs;
      step = task->steps[task->nextStep++];
    }
  }
  if (!step) {
    Emit(lines);
    return false;
  }

  // Starts as the step's Delay so that a step whose Execute throws still yields its pause. The
  // step runs without the lock because it may call StartTask, StopTask or PauseTask on this list,
  // which take the same non-recursive mutex.
  LONG result = step->Delay();
  // When the step's frame or line cannot be made, the task goes on.
  platform::CallGuarded([&] { result = step->Execute(); });

  bool more = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Stopped, restarted or reloaded meanwhile: that run is not ours.
    if (task->run != run) return false;
    // A step answering 500 sets the next period to 500 ms, while one answering 0 keeps 10.
    if (result != 0 && result != -1) task->nextDelay = result;
    // A Delay of -1 ends the run after its step.
    const bool ended = result == -1 || task->nextStep >= task->steps.size();
    if (ended) {
      // Also when the step paused its own task: its last step has run.
      task->state = TaskState::kCompleted;
      lines.push_back(Line(u"Completed running task %d (%s)", *task));
    } else {
      // A step that paused its own task with steps still left makes this false, so the timer stays
      // disarmed until a resume.
      more = task->state == TaskState::kRunning;
    }
  }
  Emit(lines);
  return more;
}

bool TaskList::TimerFired(const ref<Task>& task, TimerBase* timer) {
  ULONG run = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The timer must still be the task's own. ClearLocked drops it, so a late firing after Delete
    // or Close is refused.
    if (task->state != TaskState::kRunning || task->timer_.Get() != timer) return false;
    run = task->run;
  }
  if (!RunNext(task, run)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (task->run != run || task->state != TaskState::kRunning) return false;
  // On success the timer keeps going, with the period the step chose.
  timer->SetPeriod(task->nextDelay);
  timer->SetOneShot(0);
  return true;
}

void TaskList::StopTask(LONG number) {
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (ref<Task> task = FindLocked(number)) {
      StopLocked(*task, lines);
    } else {
      // Reports the ID the same way StartTask does: number plus 1, with wrapping.
      lines.push_back(platform::FormatW(u"Failed to stop task. Invalid task ID %d",
                                        static_cast<LONG>(static_cast<ULONG>(number) + 1u)));
    }
  }
  Emit(lines);
}

// Pausing disarms the timer but keeps nextStep and run, so a later StartTask resumes at the
// following step.
void TaskList::PauseTask(LONG number) {
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ref<Task> task = FindLocked(number);
    if (!task) {
      lines.push_back(platform::FormatW(u"Failed to pause task. Invalid task ID %d",
                                        static_cast<LONG>(static_cast<ULONG>(number) + 1u)));
    } else if (task->state == TaskState::kRunning) {
      lines.push_back(Line(u"Pausing task %d (%s)", *task));
      task->state = TaskState::kPaused;
      DisarmLocked(*task);
    } else if (task->state == TaskState::kPaused) {
      lines.push_back(Line(u"Unable to pause task. Task %d (%s) already paused", *task));
    } else {
      lines.push_back(Line(u"Unable to pause task. Task %d (%s) not running", *task));
    }
  }
  Emit(lines);
}

void TaskList::StopAll() {
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const ref<Task>& task : tasks_) {
      // Only running or paused tasks are stopped, so the others produce no "not running" lines.
      if (task && (task->state == TaskState::kRunning || task->state == TaskState::kPaused)) {
        StopLocked(*task, lines);
      }
    }
  }
  Emit(lines);
}

bool TaskList::IsStopped(LONG number) const {
  std::lock_guard<std::mutex> guard(lock_);
  ref<Task> task = FindLocked(number);
  // An unknown or deleted number counts as stopped.
  return !task || (task->state != TaskState::kRunning && task->state != TaskState::kPaused);
}

TaskState TaskList::State(LONG number) const {
  std::lock_guard<std::mutex> guard(lock_);
  ref<Task> task = FindLocked(number);
  // An unknown or deleted number answers kNotLoaded.
  return task ? task->state : TaskState::kNotLoaded;
}

bool TaskList::Name(LONG number, std::u16string* name) const {
  std::lock_guard<std::mutex> guard(lock_);
  ref<Task> task = FindLocked(number);
  if (!task) return false;
  *name = task->name;
  return true;
}

LONG TaskList::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Deleted slots are counted too, so this is one past the highest number used since the last
  // SetTasks or Close.
  return static_cast<LONG>(tasks_.size());
}

// Dropping the timer and the steps, and bumping run, leaves a late timer callback or a step still
// running with nothing to act on.
void TaskList::ClearLocked(Task& task) {
  DisarmLocked(task);
  task.timer_ = nullptr;
  task.steps.clear();
  task.nextStep = 0;
  ++task.run;
}

void TaskList::SetTasks(IDispatch* tasks) {
  // Close comes first, so a null or unreadable array leaves the list empty. Skipped items shift
  // the numbers of every task after them.
  Close();
  std::optional<std::vector<ComVariant>> items = ReadItems(tasks);
  if (!items) return;
  for (const ComVariant& item : *items) {
    if (item.vt != VT_DISPATCH) continue;
    std::optional<LoadedTask> loaded = Load(item.pdispVal);
    if (!loaded) continue;
    Append(std::move(*loaded));
  }
}

// With three slots, deleted ones included, the new task gets number 3 and id 4. It starts kStopped
// with the loaded steps and name, or with an empty name.
LONG TaskList::Append(LoadedTask loaded) {
  std::lock_guard<std::mutex> guard(lock_);
  const LONG number = static_cast<LONG>(tasks_.size());
  ref<Task> task(new Task(number + 1, weak_from_this()));
  if (loaded.name) task->name = std::move(*loaded.name);
  task->steps = std::move(loaded.steps);
  task->state = TaskState::kStopped;
  tasks_.push_back(std::move(task));
  return number;
}

bool TaskList::Add(IDispatch* task, LONG* number) {
  // The array is read before Append takes the lock. Add fails only when the array cannot be read;
  // a task whose steps were all dropped is still added, with none.
  std::optional<LoadedTask> loaded = Load(task);
  if (!loaded) return false;
  const LONG added = Append(std::move(*loaded));
  if (number) *number = added;
  return true;
}

void TaskList::Replace(LONG number, IDispatch* array) {
  ref<Task> task;
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    task = FindLocked(number);
    // An unknown or deleted number is ignored without a log line.
    if (!task) return;
    if (task->state == TaskState::kRunning || task->state == TaskState::kPaused) StopLocked(*task, lines);
  }
  Emit(lines);
  // Script is read without the lock: it may call the runner itself.
  std::optional<LoadedTask> loaded = Load(array);
  std::lock_guard<std::mutex> guard(lock_);
  if (FindLocked(number) != task) return;  // deleted or replaced meanwhile
  // A run started meanwhile must not step through a list that changes.
  if (task->state == TaskState::kRunning || task->state == TaskState::kPaused) {
    DisarmLocked(*task);
    task->nextStep = 0;
    ++task->run;
    task->state = TaskState::kStopped;
  }
  // An unreadable array empties the task's steps but keeps its name and its stopped state.
  if (!loaded) {
    task->steps.clear();
    task->nextStep = 0;
    return;
  }
  if (loaded->name) task->name = std::move(*loaded->name);
  task->steps = std::move(loaded->steps);
  task->nextStep = 0;
  task->state = TaskState::kStopped;
}

void TaskList::Delete(LONG number) {
  ref<Task> task;
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    task = FindLocked(number);
    if (!task) return;
    if (task->state == TaskState::kRunning || task->state == TaskState::kPaused) StopLocked(*task, lines);
    ClearLocked(*task);
    // The slot is nulled rather than erased so that other tasks keep their numbers. The Task
    // itself is released when `task` goes out of scope after the lock.
    tasks_[static_cast<size_t>(number)] = nullptr;
  }
  Emit(lines);
}

void TaskList::Close() {
  std::vector<ref<Task>> old;
  Lines lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const ref<Task>& task : tasks_) {
      if (!task) continue;
      // Each live task is stopped, with a log line, and cleared before the vector is swapped out.
      if (task->state == TaskState::kRunning || task->state == TaskState::kPaused) StopLocked(*task, lines);
      ClearLocked(*task);
    }
    old.swap(tasks_);
  }
  Emit(lines);
  // `old` goes here, outside the lock.
}

// ---- The runner ----

namespace {

// A task number: VT_I4 as it is, anything else but VT_EMPTY converted.
std::optional<LONG> TaskNumber(const VARIANT& value) {
  if (value.vt == VT_I4) return value.lVal;
  // VT_EMPTY answers none instead of converting to 0, so a call with no number does not act on
  // task number 0.
  if (value.vt == VT_EMPTY) return std::nullopt;
  ComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) return std::nullopt;
  return converted.lVal;
}

// A number that names no task (any negative one does).
constexpr LONG kNoTask = -1;

}  // namespace

// The table is static, so the returned table refers to storage that lasts for the whole program.
platform::DispTable<ITaskRunner> ITaskRunner::DispatchMembers() {
  static const platform::DispMember<ITaskRunner> kMembers[] = {
      platform::DispMethod(u"StartTask", 0x802, &ITaskRunner::StartTask),
      platform::DispMethod(u"StopTask", 0x803, &ITaskRunner::StopTask),
      platform::DispMethod(u"PauseTask", 0x804, &ITaskRunner::PauseTask),
      platform::DispMethod(u"StopAllTasks", 0x805, &ITaskRunner::StopAllTasks),
      platform::DispMethod(u"IsTaskStopped", 0x806, &ITaskRunner::IsTaskStopped),
      platform::DispMethod(u"SetTasks", 0x807, &ITaskRunner::SetTasks),
      platform::DispMethod(u"ReplaceTask", 0x808, &ITaskRunner::ReplaceTask),
      platform::DispMethod(u"AddTask", 0x809, &ITaskRunner::AddTask),
      platform::DispMethod(u"DeleteTask", 0x80A, &ITaskRunner::DeleteTask),
      platform::DispProp(u"TaskName", 0x80B, &ITaskRunner::get_TaskName),
      platform::DispProp(u"Count", 0x80C, &ITaskRunner::get_Count),
  };
  return kMembers;
}

// TaskList must be owned by a shared_ptr because it hands weak_from_this to its tasks and steps.
CTaskRunner::CTaskRunner() : tasks_(std::make_shared<TaskList>()) {}

// Stops and clears every task so that no timer fires into the list once the runner is gone.
CTaskRunner::~CTaskRunner() { tasks_->Close(); }

TaskState CTaskRunner::State(LONG number) const { return tasks_->State(number); }

STDMETHODIMP CTaskRunner::StartTask(VARIANT taskNum) {
  // A missing or unconvertible number becomes kNoTask, which the list logs as an invalid ID
  // instead of ignoring.
  tasks_->StartTask(TaskNumber(taskNum).value_or(kNoTask));
  return S_OK;
}

STDMETHODIMP CTaskRunner::StopTask(VARIANT taskNum) {
  tasks_->StopTask(TaskNumber(taskNum).value_or(kNoTask));
  return S_OK;
}

STDMETHODIMP CTaskRunner::PauseTask(VARIANT taskNum) {
  tasks_->PauseTask(TaskNumber(taskNum).value_or(kNoTask));
  return S_OK;
}

STDMETHODIMP CTaskRunner::StopAllTasks() {
  tasks_->StopAll();
  return S_OK;
}

STDMETHODIMP CTaskRunner::IsTaskStopped(VARIANT taskNum, VARIANT_BOOL* isStopped) {
  if (!isStopped) return E_POINTER;
  *isStopped = tasks_->IsStopped(TaskNumber(taskNum).value_or(kNoTask)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CTaskRunner::SetTasks(IDispatch* tasks) {
  // The list's work runs inside CallGuarded, and its result is the HRESULT the script sees.
  return platform::CallGuarded([&] { tasks_->SetTasks(tasks); });
}

STDMETHODIMP CTaskRunner::ReplaceTask(VARIANT taskNum, IDispatch* task) {
  std::optional<LONG> number = TaskNumber(taskNum);
  // Unlike StartTask, a missing number is ignored silently here and in DeleteTask.
  if (!number) return S_OK;
  return platform::CallGuarded([&] { tasks_->Replace(*number, task); });
}

STDMETHODIMP CTaskRunner::AddTask(IDispatch* task, LONG* taskNum) {
  return platform::CallGuarded([&] { tasks_->Add(task, taskNum); });
}

STDMETHODIMP CTaskRunner::DeleteTask(VARIANT taskNum) {
  if (std::optional<LONG> number = TaskNumber(taskNum)) tasks_->Delete(*number);
  return S_OK;
}

STDMETHODIMP CTaskRunner::get_TaskName(VARIANT taskNum, VARIANT* name) {
  if (!name) return E_INVALIDARG;
  std::optional<LONG> number = TaskNumber(taskNum);
  std::u16string text;
  // An unknown or deleted number answers E_INVALIDARG, the same as a null out-parameter.
  if (!number || !tasks_->Name(*number, &text)) return E_INVALIDARG;
  // The BSTR is allocated before name is touched, so on failure the out-parameter is left as it
  // was.
  BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!bstr) return E_OUTOFMEMORY;
  VariantInit(name);
  name->vt = VT_BSTR;
  name->bstrVal = bstr;
  return S_OK;
}

STDMETHODIMP CTaskRunner::get_Count(LONG* count) {
  if (!count) return E_INVALIDARG;
  *count = tasks_->Count();
  return S_OK;
}

// Registers the CTaskRunner factory under the task-runner library class.
HRESULT RegisterTaskRunnerClass() {
  return AddLibraryClass(LibraryClass::kTaskRunner, &platform::CreateInstanceOf<CTaskRunner>);
}
