/*
 * Checks CTaskRunner, which takes a script array of tasks, each a name followed by step objects.
 * StartTask runs a task's first step at once on the calling thread; each later step is run by the
 * CTimerScheduler's thread once the pause returned by the step before it has passed. Time comes
 * from a ManualClock that moves only in Advance, which then waits for the schedule thread to catch
 * up. The tests watch progress through the lines logged to TaskGlobal, the frames its
 * RecordingSender counts, State and IsTaskStopped. Teardown releases the runner first, then stops
 * the scheduler, then releases the Global.
 */
#include "objects/tasks/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/link/standard_frames.h"
#include "objects/objects_test_support.h"
#include "objects/timers/schedule_thread.h"
#include "platform/kernel/clock.h"
#include "platform/script/script_test_util.h"

namespace {

using common_test::WaitUntil;
using objects_test::RecordingSender;
using Lines = std::vector<std::u16string>;

// The current Global as tasks see it: log, scheduler and standard frames.
class TaskGlobal final : public objects_test::GlobalStandIn,
                         public IGlobalSchedulerLink,
                         public platform::ComObject<DefaultPacketsImpl> {
 public:
  // The scheduler is not owned; it is a fixture member that is destroyed after global_.
  TaskGlobal(ITimerScheduler* scheduler, IPacketSender* sender) : scheduler_(scheduler) {
    SetPacketSender(sender);
  }
  // This is how steps and the runner reach the schedule thread through the current Global.
  ITimerScheduler* TimerScheduler() override { return scheduler_; }

 private:
  ITimerScheduler* const scheduler_;
};

// A task number in the form script passes it.
ComVariant Num(LONG n) { return ComVariant(n); }

class TaskRunnerTest : public ::testing::Test {
 protected:
  TaskRunnerTest() {
    global_ = platform::MakeComObject<TaskGlobal>(&scheduler_, &sender_);
    CMyComModule::Instance().SetGlobal(global_.Get());
    EXPECT_TRUE(scheduler_.Start());
    // The runner is made last, once the Global and a running scheduler are in place.
    runner_ = platform::MakeComObject<CTaskRunner>();
  }
  ~TaskRunnerTest() override {
    // Releasing the runner first stops its tasks while the scheduler and the Global still exist.
    runner_ = nullptr;
    // The schedule thread goes before what its timers reach.
    scheduler_.Stop();
    CMyComModule::Instance().ReleaseGlobal(global_.Get());
  }

  ComPtr<IDispatch> Script(const std::u16string& expression) {
    // The parentheses make an object or array literal evaluate as an expression; a non-object
    // gives a null pointer.
    ComVariant value = engine_.Eval(u"(" + expression + u")");
    EXPECT_EQ(value.vt, VT_DISPATCH);
    return value.vt == VT_DISPATCH ? ComPtr<IDispatch>(value.pdispVal) : ComPtr<IDispatch>();
  }
  void SetTasks(const std::u16string& expression) {
    ASSERT_EQ(runner_->SetTasks(Script(expression).Get()), S_OK);
  }

  // Moves the clock, then waits for two whole passes of the schedule
  // thread, so that whatever came due has fired. A timer fires once the
  // tick has passed its due, hence the extra 1 ms in the tests.
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    // Each poll calls Wake so the thread takes a pass at once. Two more passes ensure at least one
    // pass began after the clock moved, because a pass already under way may have read the old
    // time.
    const size_t passes = scheduler_.ThreadObject().PassCount();
    ASSERT_TRUE(WaitUntil([&] {
      scheduler_.Wake();
      return scheduler_.ThreadObject().PassCount() >= passes + 2;
    }));
  }
  // The lines logged since the last call.
  Lines NewLines() {
    Lines all = global_->Lines();
    // seen_ never exceeds the log's size, because the log only grows during a test.
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  bool Stopped(LONG number) {
    // Starts false, so a failed call reads as not stopped.
    VARIANT_BOOL stopped = VARIANT_FALSE;
    EXPECT_EQ(runner_->IsTaskStopped(Num(number), &stopped), S_OK);
    return stopped == VARIANT_TRUE;
  }

  platform::ManualClock clock_{0x1000};
  // The scheduler reads time from clock_, which is declared earlier and so outlives it.
  CTimerScheduler scheduler_{&clock_};
  RecordingSender sender_;
  ComPtr<TaskGlobal> global_;
  script_test::TestEngine engine_;
  ComPtr<CTaskRunner> runner_;
  // The number of log lines that NewLines has already returned.
  size_t seen_ = 0;
};

TEST_F(TaskRunnerTest, StepsRunWithThePauseEachAsksFor) {
  SetTasks(
      u"[['Evening', {Command: 'preset', Area: 3, Preset: 2, Delay: 500}, {Command: 'delay', Delay: 20},"
      u"             {Command: 'channellevel', Area: 3, Channel: 1, Level: 128, Delay: 1000}]]");

  runner_->StartTask(Num(0));  // the first step at once, on this thread
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (Evening)",
                               u"Execute recall preset action - Area:3, Preset:2, Fade:0, Join:255"}));
  EXPECT_EQ(sender_.Count(), 1u);
  EXPECT_EQ(runner_->State(0), TaskState::kRunning);

  // The preset asked for 500 ms: nothing is due at 499, and the delay step runs at 501, returning
  // 20.
  Advance(499);
  EXPECT_TRUE(NewLines().empty());
  Advance(2);
  EXPECT_EQ(NewLines(), (Lines{u"Execute delay - 20 millisconds"}));
  Advance(18);
  EXPECT_TRUE(NewLines().empty());
  // At 521 the last step runs and the completion line follows in the same pass, without waiting
  // for that step's Delay of 1000.
  Advance(2);
  EXPECT_EQ(NewLines(),
            (Lines{u"Execute channel level action - Area:3, Channel:1, Level:128, Fade:0, Join:255",
                   u"Completed running task 1 (Evening)"}));
  EXPECT_EQ(sender_.Count(), 2u);
  EXPECT_EQ(runner_->State(0), TaskState::kCompleted);
  EXPECT_TRUE(Stopped(0));

  // A completed task leaves no timer behind: 5000 ms later nothing more runs.
  Advance(5000);
  EXPECT_TRUE(NewLines().empty());
  EXPECT_EQ(sender_.Count(), 2u);
}

TEST_F(TaskRunnerTest, PauseResumesAfterTheFullPendingPauseAndStopEndsTheRun) {
  SetTasks(
      u"[['Loop', {Command: 'delay', Delay: 500}, {Command: 'delay', Delay: 300}, {Command: 'preset'}]]");
  runner_->StartTask(Num(0));
  Advance(100);
  runner_->PauseTask(Num(0));
  // The second pause is refused and logged as "already paused".
  runner_->PauseTask(Num(0));
  EXPECT_FALSE(Stopped(0));
  EXPECT_EQ(runner_->State(0), TaskState::kPaused);
  Advance(2000);
  EXPECT_EQ(NewLines(),
            (Lines{u"Starting task 1 (Loop)", u"Execute delay - 500 millisconds", u"Pausing task 1 (Loop)",
                   u"Unable to pause task. Task 1 (Loop) already paused"}));

  runner_->StartTask(Num(0));
  // The resume waits the full 500 ms again, not the 400 that remained when it was paused at 100.
  Advance(499);
  EXPECT_EQ(NewLines(), (Lines{u"Resuming task 1 (Loop)"}));
  Advance(2);
  EXPECT_EQ(NewLines(), (Lines{u"Execute delay - 300 millisconds"}));

  runner_->StopTask(Num(0));
  // Once stopped, both a second stop and a pause are refused as "not running".
  runner_->StopTask(Num(0));
  runner_->PauseTask(Num(0));
  Advance(2000);
  EXPECT_EQ(NewLines(), (Lines{u"Stopping task 1 (Loop)", u"Unable to stop task. Task 1 (Loop) not running",
                               u"Unable to pause task. Task 1 (Loop) not running"}));
  // The preset step was never reached, so nothing was sent.
  EXPECT_EQ(sender_.Count(), 0u);
  EXPECT_TRUE(Stopped(0));

  // Started again, it begins at its first step.
  runner_->StartTask(Num(0));
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (Loop)", u"Execute delay - 500 millisconds"}));
}

TEST_F(TaskRunnerTest, AnEmptyTaskOrADelayOfMinusOneCompletes) {
  // 'fadeall' yields no step, so 'Empty' has no steps and completes inside StartTask. In 'Cut', a
  // delay of -1 ends the task, so its preset never runs.
  SetTasks(u"[['Empty', {Command: 'fadeall'}], ['Cut', {Command: 'delay', Delay: -1}, {Command: 'preset'}]]");
  runner_->StartTask(Num(0));
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (Empty)", u"Completed running task 1 (Empty)"}));
  EXPECT_EQ(runner_->State(0), TaskState::kCompleted);

  runner_->StartTask(Num(1));
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 2 (Cut)", u"Execute delay - -1 millisconds",
                               u"Completed running task 2 (Cut)"}));
  EXPECT_EQ(runner_->State(1), TaskState::kCompleted);
  Advance(5000);
  EXPECT_TRUE(NewLines().empty());
  EXPECT_EQ(sender_.Count(), 0u);
  // Completed tasks start again.
  runner_->StartTask(Num(0));
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (Empty)", u"Completed running task 1 (Empty)"}));
}

TEST_F(TaskRunnerTest, StepsStartAndStopTasks) {
  SetTasks(
      u"[['Self', {Command: 'starttask', TaskID: 1, Delay: 0}, {Command: 'starttask', TaskID: 2, Delay: 50},"
      u"          {Command: 'stoptask', TaskID: 1}, {Command: 'preset'}],"
      u" ['Other', {Command: 'delay', Delay: 1000}, {Command: 'delay', Delay: 5}]]");
  // Task 1's first step starts task 1, which is itself, so the runner refuses it as already
  // running.
  runner_->StartTask(Num(0));
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (Self)", u"Execute start task 1",
                               u"Unable to start task. Task 1 (Self) already running"}));
  Advance(11);  // a pause of 0 is 10 ms
  // Starting task 2 from a step runs task 2's first step at once, in the same pass.
  EXPECT_EQ(NewLines(), (Lines{u"Execute start task 2", u"Starting task 2 (Other)",
                               u"Execute delay - 1000 millisconds"}));
  Advance(51);
  // Due at 61 ms, the third step stops its own task, so the preset after it never runs.
  EXPECT_EQ(NewLines(), (Lines{u"Execute stop task 1", u"Stopping task 1 (Self)"}));
  EXPECT_EQ(runner_->State(0), TaskState::kStopped);
  EXPECT_EQ(runner_->State(1), TaskState::kRunning);
  Advance(1000);
  // The 1000 ms pause began at about 11, so at 1062 task 2's last step runs and the task
  // completes.
  EXPECT_EQ(NewLines(), (Lines{u"Execute delay - 5 millisconds", u"Completed running task 2 (Other)"}));
  EXPECT_EQ(sender_.Count(), 0u);  // the stopped task's last step never ran
}

TEST_F(TaskRunnerTest, TheListKeepsNumbersAndSlots) {
  // The second item has no "length": it is no task, and the third gets number 1.
  SetTasks(u"[['A', {Command: 'delay'}], {}, ['x', {Command: 'delay'}, 'C', {Command: 'delay'}, 7]]");
  LONG count = 0;
  runner_->get_Count(&count);
  // Only the two items with a length become tasks. In the third item a later string, 'C', becomes
  // the name.
  EXPECT_EQ(count, 2);
  ComVariant name;
  ASSERT_EQ(runner_->get_TaskName(Num(1), &name), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"C");

  LONG number = -1;
  ASSERT_EQ(runner_->AddTask(Script(u"[{Command: 'delay'}]").Get(), &number), S_OK);
  // AddTask reports the new task's zero-based number, here 2.
  EXPECT_EQ(number, 2);
  EXPECT_EQ(runner_->AddTask(nullptr, &number), S_OK);  // nothing added
  EXPECT_EQ(runner_->DeleteTask(Num(0)), S_OK);
  runner_->get_Count(&count);
  EXPECT_EQ(count, 3);  // the slot stays
  ASSERT_EQ(runner_->AddTask(Script(u"['D']").Get(), &number), S_OK);
  // Deleting keeps slot 0, so the next task is appended as number 3 instead of reusing that slot.
  EXPECT_EQ(number, 3);

  NewLines();
  runner_->StartTask(Num(0));
  runner_->StopTask(ComVariant());  // empty: no task
  runner_->PauseTask(Num(9));
  // Messages show the number plus one: deleted slot 0 shows as 1, and 9 as 10. An empty variant
  // shows as 0.
  EXPECT_EQ(NewLines(),
            (Lines{u"Failed to start task. Invalid task ID 1", u"Failed to stop task. Invalid task ID 0",
                   u"Failed to pause task. Invalid task ID 10"}));
  EXPECT_TRUE(Stopped(0));
  // A deleted slot has no name and counts as stopped.
  EXPECT_EQ(runner_->get_TaskName(Num(0), &name), E_INVALIDARG);
  EXPECT_EQ(runner_->IsTaskStopped(Num(1), nullptr), E_POINTER);

  runner_->StartTask(ComVariant(u"1"));  // text converts
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 2 (C)", u"Execute delay - 20 millisconds"}));

  // Replacing a running task stops it; it keeps its name without a new one.
  runner_->ReplaceTask(Num(1), Script(u"[{Command: 'preset'}, {Command: 'preset'}]").Get());
  EXPECT_EQ(NewLines(), (Lines{u"Stopping task 2 (C)"}));
  EXPECT_EQ(runner_->State(1), TaskState::kStopped);
  Advance(100);
  EXPECT_EQ(sender_.Count(), 0u);
  runner_->StartTask(Num(1));
  Advance(21);
  // Both presets run: the first at once and the second after the default 20 ms, hence Advance(21).
  EXPECT_EQ(sender_.Count(), 2u);
  EXPECT_EQ(NewLines().back(), u"Completed running task 2 (C)");

  // A null list clears every task.
  runner_->SetTasks(nullptr);
  runner_->get_Count(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(TaskRunnerTest, LettingGoOfTheRunnerStopsItsTasks) {
  SetTasks(u"[['A', {Command: 'delay', Delay: 100}, {Command: 'preset'}], ['B', {Command: 'preset'}]]");
  runner_->StartTask(Num(0));
  NewLines();
  runner_ = nullptr;
  // Only task A was running, so only A logs a stop, and its pending preset never runs.
  EXPECT_EQ(NewLines(), (Lines{u"Stopping task 1 (A)"}));
  Advance(1000);
  EXPECT_TRUE(NewLines().empty());
  EXPECT_EQ(sender_.Count(), 0u);
}

TEST_F(TaskRunnerTest, ScriptCreatesARunnerAndHangsItsOwnMembersOnIt) {
  // Registration lets script create the runner by its ProgID.
  ASSERT_EQ(RegisterTaskRunnerClass(), S_OK);
  engine_.Run(
      u"var runner = new ActiveXObject('Lumivane.TaskRunner');"
      u"runner.note = 'mine';"
      u"runner.SetTasks([['T', {Command: 'delay', Delay: 5}, {Command: 'delay'}]]);"
      u"runner.StartTask(0);");
  EXPECT_EQ(engine_.EvalText(u"runner.Count"), "1");
  // Script can hang its own members, such as note, on the runner object beside the runner's
  // methods.
  EXPECT_EQ(engine_.EvalText(u"runner.note"), "mine");
  EXPECT_EQ(engine_.EvalText(u"runner.IsTaskStopped(0)"), "false");
  EXPECT_EQ(NewLines(), (Lines{u"Starting task 1 (T)", u"Execute delay - 5 millisconds"}));
  // Drops the script's reference before the fixture tears down.
  engine_.Run(u"runner = null;");
}

// Script's thread and the schedule thread change the same tasks at once:
// steps start and stop each other while script starts, pauses and stops
// them and the clock runs on another thread.
TEST_F(TaskRunnerTest, ScriptAndScheduleThreadShareTheTasksSafely) {
  // Each step asks for 1 ms, so with the ticker moving 3 ms at a time the tasks keep starting,
  // pausing and stopping one another.
  SetTasks(
      u"[['P', {Command: 'starttask', TaskID: 2, Delay: 1}, {Command: 'pauseTask', TaskID: 2, Delay: 1},"
      u"       {Command: 'preset', Delay: 1}],"
      u" ['Q', {Command: 'stoptask', TaskID: 1, Delay: 1}, {Command: 'starttask', TaskID: 1, Delay: 1}]]");
  std::atomic<bool> done{false};
  // Moves the clock and wakes the scheduler until told to end, yielding so the other threads get
  // time.
  std::thread ticker([&] {
    while (!done.load()) {
      clock_.Advance(3);
      scheduler_.Wake();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    runner_->StartTask(Num(i % 2));
    if (i % 3 == 0) runner_->PauseTask(Num((i + 1) % 2));
    if (i % 7 == 0) runner_->StopTask(Num(i % 2));
    // At i = 0, 50, ..., 250 task 2 is replaced, six times in all, which stops it if it is
    // running.
    if (i % 50 == 0)
      runner_->ReplaceTask(Num(1), Script(u"['Q', {Command: 'stoptask', TaskID: 1, Delay: 1}]").Get());
  }
  runner_ = nullptr;  // while steps may still be running
  // Set only after the runner is gone, so the schedule keeps moving while the runner shuts down.
  // The join keeps the ticker from touching clock_ after the fixture tears down.
  done = true;
  ticker.join();
  // The bound is 300, the number of StartTask calls; in the earlier tests each start, resume or
  // refusal logs a line.
  EXPECT_GT(global_->Lines().size(), 300u);
}

}  // namespace
