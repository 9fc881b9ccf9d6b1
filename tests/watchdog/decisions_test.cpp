#include "watchdog/decisions.h"

#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "watchdog/watchdog_timer.h"

namespace watchdog {
namespace {

TEST(DecideTest, FirstFailureRestartsAndALaterQuickOneIsFinal) {
  struct Case {
    const char* name;
    bool failureSeen;
    DWORD watchdogStart, applicationStart, now;
    WaitResult result;
    FinalAction action;
  };
  const Case cases[] = {
      {"first failure, 5 s after the start", false, 0, 45000, 50000, WaitResult::kRestart,
       FinalAction::kReboot},
      {"second failure, application ran 40 s", true, 0, 10000, 50000, WaitResult::kRestart,
       FinalAction::kReboot},
      {"second failure, ran 30 s exactly", true, 0, 20000, 50000, WaitResult::kRestart, FinalAction::kReboot},
      {"second failure within 30 s, watchdog 50 s old", true, 0, 45000, 50000, WaitResult::kStop,
       FinalAction::kPanicStart},
      {"same, ran 29.999 s", true, 0, 20001, 50000, WaitResult::kStop, FinalAction::kPanicStart},
      {"second failure within 30 s, watchdog 2 min old", true, 0, 115000, 120000, WaitResult::kStop,
       FinalAction::kReboot},
      {"watchdog exactly 60 s old", true, 0, 55000, 60000, WaitResult::kStop, FinalAction::kReboot},
      // The tick wraps between the application's start and the failure.
      {"across the tick's wrap", true, 0xFFFFA000u, 0xFFFFF000u, 0x00000800u, WaitResult::kStop,
       FinalAction::kPanicStart},
  };
  for (const Case& c : cases) {
    RunState state;
    state.failureSeen = c.failureSeen;
    state.watchdogStart = c.watchdogStart;
    state.applicationStart = c.applicationStart;
    state.finalAction = FinalAction::kNone;
    EXPECT_EQ(Decide(&state, c.now, DecisionLimits()), c.result) << c.name;
    EXPECT_EQ(state.finalAction, c.action) << c.name;
    EXPECT_TRUE(state.failureSeen) << c.name;
  }
}

TEST(DecideTest, LimitsAreSettings) {
  RunState state;
  state.failureSeen = true;
  state.applicationStart = 1000;
  const DecisionLimits shortened{3000, 6000};
  EXPECT_EQ(Decide(&state, 3500, shortened), WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kPanicStart);
  EXPECT_EQ(Decide(&state, 7000, shortened), WaitResult::kRestart);  // ran 6 s: above its limit
}

// An application that ended to give its memory back is restarted as
// planned: never a failure (so never a panic start or a reboot, however
// often), after the restart pause, which doubles for each one in a row that
// came soon after its application's start, up to ten times the pause.
TEST(PlannedRestartTest, ABoundedRateAndNeverAFailure) {
  RunState state;
  state.watchdogStart = 0;
  const DecisionLimits limits;  // 30 s: an application that ran less ended soon
  const DWORD pause = 6000;
  struct Step {
    DWORD ranMs;  // since its start
    DWORD pauseMs;
  } steps[] = {
      {2000, 6000},  {2000, 12000}, {2000, 24000},
      {2000, 48000}, {2000, 60000}, {2000, 60000},  // the cap: ten times the pause
      {30000, 6000},                                // one that ran its full limit starts the count again
      {5000, 6000},  {5000, 12000},
  };
  DWORD now = 1000;
  for (const Step& step : steps) {
    state.applicationStart = now;
    now += step.ranMs;
    WatchPeriod period(&state, limits);
    const Steps ended = period.Hibernated();
    EXPECT_TRUE(ended.leave);
    EXPECT_EQ(ended.result, WaitResult::kRestart);
    EXPECT_EQ(ended.log, std::vector<std::string>{messages::kHibernated});
    EXPECT_EQ(PlannedRestartPause(&state, now, pause, limits), step.pauseMs) << "after " << step.ranMs;
    EXPECT_FALSE(state.failureSeen);
    now += step.pauseMs;
  }
  // A failure after all that is the first one: a restart.
  state.applicationStart = now;
  EXPECT_EQ(Decide(&state, now + 1000, limits), WaitResult::kRestart);
}

TEST(PlannedRestartTest, AnApplicationThatCannotBeStartedIsTriedAgainAtABoundedRate) {
  const DWORD expected[] = {6000, 12000, 24000, 48000, 60000, 60000};
  for (unsigned tries = 1; tries <= 6; ++tries) EXPECT_EQ(StartRetryPause(tries, 6000), expected[tries - 1]);
}

// The watchdog and an application on one made-up clock: the application
// refreshes the timer every 5 s and answers each question, except while it
// is stalled; the watchdog acts on the timer as the program does.
class WatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.watchdogStart = 0;
    state_.applicationStart = 0;
    watchdog_protocol::TimerAnnouncement announcement;
    announcement.application = 1234;
    timer_.Open(announcement, clock_.TickCount());
  }

  // Runs until `end` in steps of 100 ms; false when the period ended.
  bool RunUntil(DWORD end) {
    while (clock_.TickCount() < end) {
      clock_.Advance(100);
      const DWORD now = clock_.TickCount();
      const bool stalled = now >= stallFrom_ && now < stallUntil_;
      if (!stalled) {
        if (now - lastRefresh_ >= 5000) {
          timer_.Command(watchdog_protocol::TimerCommand::kRefresh, now);
          lastRefresh_ = now;
        }
        for (; questions_ > 0; --questions_) {
          if (Carry(period_.ImAlive(now, timer_.Refresh(now)))) return false;
        }
      }
      if (timer_.Expired(now) && Carry(period_.TimerExpired(now))) return false;
    }
    return true;
  }

  bool Carry(const Steps& steps) {
    for (const std::string& line : steps.log) log_.push_back(line);
    if (steps.refreshTimer) timer_.Refresh(clock_.TickCount());
    if (steps.askAlive) ++questions_;
    if (steps.leave) result_ = steps.result;
    return steps.leave;
  }

  platform::ManualClock clock_{0};
  RunState state_;
  WatchdogTimer timer_;
  WatchPeriod period_{&state_, DecisionLimits()};
  std::vector<std::string> log_;
  WaitResult result_ = WaitResult::kRestart;
  int questions_ = 0;
  DWORD lastRefresh_ = 0;
  DWORD stallFrom_ = 0xFFFFFFFF;
  DWORD stallUntil_ = 0xFFFFFFFF;
};

TEST_F(WatchingTest, AFreeApplicationNeverLetsTheTimerExpire) {
  EXPECT_TRUE(RunUntil(120000));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(period_.QuestionCount(), 0);
}

TEST_F(WatchingTest, FifteenSecondStallOfTheUserInterfaceIsAFalseAlarm) {
  // Stalled right after its refresh at 5 s, for 15 s: the expiry at 11 s
  // asks silently, the one at 17 s warns and asks again; the two answers
  // that come at 20 s log the false alarm once.
  stallFrom_ = 5001;
  stallUntil_ = 20000;
  EXPECT_TRUE(RunUntil(17000));
  EXPECT_EQ(period_.QuestionCount(), 2);
  EXPECT_TRUE(RunUntil(90000));
  const std::vector<std::string> expected = {messages::kNotResponding, messages::kFalseAlarm};
  EXPECT_EQ(log_, expected);
  EXPECT_FALSE(state_.failureSeen);
  EXPECT_FALSE(timer_.DefaultActionDue(clock_.TickCount()));
}

TEST_F(WatchingTest, HungApplicationFailsAtTheFourthExpiryAndIsEndedAfterTheWait) {
  stallFrom_ = 5001;  // for good
  EXPECT_FALSE(RunUntil(120000));
  // Asked at 11, 17 and 23 s; the fourth expiry at 29 s is the failure.
  EXPECT_EQ(clock_.TickCount(), 29000u);
  const std::vector<std::string> expected = {messages::kNotResponding, messages::kNotResponding,
                                             messages::kNotAFalseAlarm};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(result_, WaitResult::kRestart);  // the first failure
  EXPECT_TRUE(state_.failureSeen);
  // Not refreshed since 23 s: the default action follows the period and
  // its wait.
  EXPECT_FALSE(timer_.DefaultActionDue(32999));
  EXPECT_EQ(timer_.NextChangeIn(29000), std::optional<DWORD>(4000));
  EXPECT_TRUE(timer_.DefaultActionDue(33000));
  timer_.DefaultActionTaken();
  EXPECT_FALSE(timer_.DefaultActionDue(40000));
  EXPECT_EQ(timer_.NextChangeIn(40000), std::nullopt);
}

TEST_F(WatchingTest, AnswerBetweenTheQuestionsStartsTheCountAgain) {
  // A stall of 17 s: questions at 11 and 17 s, answered at 22 s; the next
  // hang needs four more expiries.
  stallFrom_ = 5001;
  stallUntil_ = 22000;
  EXPECT_TRUE(RunUntil(22000));
  EXPECT_EQ(period_.QuestionCount(), 0);
  EXPECT_FALSE(period_.Confirmed());
}

TEST_F(WatchingTest, StoppedTimerNeverExpires) {
  // Touch calibration stops the timer for its screen.
  timer_.Command(watchdog_protocol::TimerCommand::kStop, 0);
  stallFrom_ = 1;
  EXPECT_TRUE(RunUntil(60000));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(timer_.NextChangeIn(60000), std::nullopt);
  timer_.Command(watchdog_protocol::TimerCommand::kStart, 60000);
  EXPECT_EQ(timer_.NextChangeIn(60000), std::optional<DWORD>(6000));
}

TEST(WatchPeriodTest, EndsOfTheWatchingPeriod) {
  RunState state;
  state.finalAction = FinalAction::kReboot;
  WatchPeriod closing(&state, DecisionLimits());
  Steps steps = closing.ClosingNicely();
  EXPECT_TRUE(steps.leave);
  EXPECT_EQ(steps.result, WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kNone);  // the program ends with 0
  EXPECT_EQ(steps.log, std::vector<std::string>{messages::kClosedNicely});

  // The process ends 40 s after its start: restarted, even as a second failure.
  state = RunState();
  state.failureSeen = true;
  state.applicationStart = 10000;
  WatchPeriod ended(&state, DecisionLimits());
  steps = ended.ProcessEnded(50000);
  EXPECT_TRUE(steps.leave);
  EXPECT_EQ(steps.result, WaitResult::kRestart);
  EXPECT_EQ(steps.log, std::vector<std::string>{messages::kClosedUnexpectedly});

  // An answer whose refresh fails is a failure.
  state = RunState();
  WatchPeriod refused(&state, DecisionLimits());
  refused.TimerExpired(1000);
  refused.TimerExpired(2000);
  steps = refused.ImAlive(2500, false);
  EXPECT_TRUE(steps.leave);
  const std::vector<std::string> expected = {messages::kFalseAlarm, messages::kCouldNotRefresh};
  EXPECT_EQ(steps.log, expected);
  EXPECT_TRUE(state.failureSeen);

  state = RunState();
  WatchPeriod quit(&state, DecisionLimits());
  steps = quit.Quit();
  EXPECT_TRUE(steps.leave);
  EXPECT_EQ(steps.result, WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kNone);
}

// The panic instance is the last resort: however soon after the starts it
// fails (a first failure, or one that would panic-start again), its
// failure stops the run with a reboot.
TEST(WatchPeriodTest, TheLastResortsFailureReboots) {
  const auto fresh = [] {
    RunState state;
    state.failureSeen = true;
    state.applicationStart = 45000;
    state.finalAction = FinalAction::kNone;
    return state;
  };
  RunState state = fresh();
  WatchPeriod hung(&state, DecisionLimits(), WatchPeriod::Kind::kLastResort);
  for (DWORD now : {46000, 47000, 48000}) EXPECT_FALSE(hung.TimerExpired(now).leave);
  Steps steps = hung.TimerExpired(49000);
  EXPECT_TRUE(steps.leave);
  EXPECT_EQ(steps.result, WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kReboot);
  EXPECT_EQ(steps.log, std::vector<std::string>{messages::kNotAFalseAlarm});

  state = fresh();
  state.failureSeen = false;
  WatchPeriod ended(&state, DecisionLimits(), WatchPeriod::Kind::kLastResort);
  steps = ended.ProcessEnded(46000);
  EXPECT_EQ(steps.result, WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kReboot);

  state = fresh();
  WatchPeriod refused(&state, DecisionLimits(), WatchPeriod::Kind::kLastResort);
  steps = refused.ImAlive(46000, false);
  EXPECT_EQ(steps.result, WaitResult::kStop);
  EXPECT_EQ(state.finalAction, FinalAction::kReboot);
}

}  // namespace
}  // namespace watchdog
