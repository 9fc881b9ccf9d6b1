#include "objects/timers/schedule_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"

namespace {

using common_test::WaitUntil;
using objects_test::SchedulerGlobal;

struct Firing {
  std::string name;
  DWORD tick;  // the clock when it fired
  DWORD due;   // the due it fired for
};

// What the timers of one test did, in order, from the schedule thread.
class Journal {
 public:
  void Fire(const std::string& name, DWORD tick, DWORD due) {
    std::lock_guard<std::mutex> lock(mutex_);
    firings_.push_back(Firing{name, tick, due});
  }
  void Disarm(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_.push_back(name);
  }
  std::vector<Firing> Firings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firings_;
  }
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Firing& f : firings_) names.push_back(f.name);
    return names;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firings_.size();
  }
  std::vector<std::string> Disarmed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disarmed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Firing> firings_;
  std::vector<std::string> disarmed_;
};

using Action = std::function<void(TimerBase& timer, size_t firing)>;

// Notes each time-out, then runs the test's action (with the 1-based
// number of the firing).
class RecordingHandler final : public TimeoutHandler {
 public:
  RecordingHandler(Journal& journal, std::string name, const platform::Clock& clock, Action action,
                   std::atomic<int>* gone)
      : journal_(journal), name_(std::move(name)), clock_(clock), action_(std::move(action)), gone_(gone) {}
  ~RecordingHandler() override {
    if (gone_) ++*gone_;
  }
  void OnTimeout(ref<TimerBase> timer) override {
    journal_.Fire(name_, clock_.TickCount(), timer->Due());
    ++firings_;
    if (action_) action_(*timer, firings_);
  }

 private:
  Journal& journal_;
  const std::string name_;
  const platform::Clock& clock_;
  const Action action_;
  std::atomic<int>* const gone_;
  size_t firings_ = 0;
};

class RecordingTimer final : public TimerBase {
 public:
  RecordingTimer(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void OnDisarmed() override { journal_.Disarm(name_); }

 private:
  Journal& journal_;
  const std::string name_;
};

constexpr LONG kOneShot = 1;
constexpr LONG kPeriodic = 0;

class ScheduleThreadTest : public testing::Test {
 protected:
  explicit ScheduleThreadTest(DWORD start = 1000) : clock_(start), start_(start) {}

  void SetUp() override { ASSERT_TRUE(scheduler_.Start()); }

  ref<RecordingTimer> MakeTimer(const std::string& name, LONG period, LONG oneShot = kOneShot,
                                Action action = {}, std::atomic<int>* gone = nullptr) {
    ref<RecordingTimer> timer(new RecordingTimer(journal_, name));
    timer->SetPeriod(period);
    timer->SetOneShot(oneShot);
    timer->SetHandler(
        ref<TimeoutHandler>(new RecordingHandler(journal_, name, clock_, std::move(action), gone)));
    return timer;
  }

  // Moves the clock to `offset` after the start and wakes the thread.
  void AdvanceTo(DWORD offset) {
    clock_.Set(start_ + offset);
    scheduler_.Wake();
  }
  // Returns once a whole pass of the thread has run after the call: every
  // change queued before has been applied and the clock's tick looked at.
  void Sync() {
    const size_t passes = Thread().PassCount();
    ASSERT_TRUE(WaitUntil([&] {
      scheduler_.Wake();
      return Thread().PassCount() >= passes + 2;
    }));
  }
  // Waits until `count` firings are noted, then for a pass more, so that
  // firings beyond it would show as well.
  void ExpectFirings(size_t count) {
    ASSERT_TRUE(WaitUntil([&] { return journal_.Count() >= count; })) << journal_.Count() << " firings";
    Sync();
    EXPECT_EQ(journal_.Count(), count);
  }

  ScheduleThread& Thread() { return scheduler_.ThreadObject(); }

  platform::ManualClock clock_;
  const DWORD start_;
  Journal journal_;
  CTimerScheduler scheduler_{&clock_};
  SchedulerGlobal global_{&scheduler_};
};

// ---- Order, due ticks and the wrap ----

class ScheduleThreadOrder : public ScheduleThreadTest, public testing::WithParamInterface<DWORD> {
 protected:
  ScheduleThreadOrder() : ScheduleThreadTest(GetParam()) {}
};

TEST_P(ScheduleThreadOrder, TimersFireInDueOrderStepByStep) {
  auto a = MakeTimer("A", 1500);
  auto b = MakeTimer("B", 500);
  auto c = MakeTimer("C", 1500);  // due with A, started after it
  auto d = MakeTimer("D", 700, kPeriodic);
  for (auto* t : {&a, &b, &c}) (*t)->Start();
  d->Start();

  const struct {
    DWORD offset;
    std::vector<std::string> fired;  // all firings so far
  } kSteps[] = {
      {500, {}},                          // B's due is now: not yet due
      {501, {"B"}},                       //
      {701, {"B", "D"}},                  //
      {1501, {"B", "D", "D", "A", "C"}},  // D's 1400 before A and C, A before C
      {2801, {"B", "D", "D", "A", "C", "D", "D"}},
  };
  for (const auto& step : kSteps) {
    AdvanceTo(step.offset);
    ExpectFirings(step.fired.size());
    EXPECT_EQ(journal_.Names(), step.fired) << "at +" << step.offset;
  }

  // D keeps its rhythm from its dues; nothing fires before its due has passed.
  std::vector<DWORD> dDues;
  for (const Firing& f : journal_.Firings()) {
    EXPECT_GT(static_cast<LONG>(f.tick - f.due), 0) << f.name;
    if (f.name == "D") dDues.push_back(f.due - start_);
  }
  EXPECT_EQ(dDues, (std::vector<DWORD>{700, 1400, 2100, 2800}));
  EXPECT_EQ(a->Enabled(), 0);
  EXPECT_EQ(d->Enabled(), 1);
  EXPECT_EQ(journal_.Disarmed(), (std::vector<std::string>{"B", "A", "C"}));

  d->Stop();
  Sync();
  EXPECT_EQ(Thread().EntryCount(), 0u);
}

TEST_P(ScheduleThreadOrder, OverdueTimersFireInDueOrderWithoutWaiting) {
  auto t300 = MakeTimer("300", 300);
  auto t100 = MakeTimer("100", 100);
  auto t200 = MakeTimer("200", 200);
  auto p150 = MakeTimer("P", 150, kPeriodic);
  for (auto* t : {&t300, &t100, &t200, &p150}) (*t)->Start();
  Sync();

  // One jump: every due passes at once. The periodic timer's re-armed entry
  // at 300 goes behind the one-shot already due then.
  AdvanceTo(1000);
  ExpectFirings(9);
  EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"100", "P", "200", "300", "P", "P", "P", "P", "P"}));
  p150->Stop();
}

INSTANTIATE_TEST_SUITE_P(StartTicks, ScheduleThreadOrder,
                         testing::Values(DWORD{1000},         // far from any wrap
                                         DWORD{0xFFFFFC00},   // the tick wraps 1024 ms in
                                         DWORD{0xFFFFFFFF},   // wraps at once
                                         DWORD{0x7FFFFE00}),  // crosses the signed boundary
                         [](const testing::TestParamInfo<DWORD>& info) {
                           return "Tick" + std::to_string(info.param);
                         });

// ---- Stopping ----

TEST_F(ScheduleThreadTest, StopsAndDisablesBeforeTheDue) {
  // Whether OnDisarmed ran; "either" where a stop races with the due: a
  // stop is queued, and an entry that comes due first is dropped as
  // disarmed instead of removed (it never fires either way).
  enum Disarmed { kNo, kYes, kEither };
  const struct {
    const char* name;
    std::function<void(TimerBase&)> act;
    size_t fired;
    Disarmed disarmed;
  } kCases[] = {
      {"StopAfterInsertion",
       [this](TimerBase& t) {
         t.Start();
         Sync();
         t.Stop();
       },
       0, kEither},
      {"StopBeforeInsertion",
       [](TimerBase& t) {
         t.Start();
         t.Stop();
       },
       0, kEither},
      // Cleared without a stop: dropped at its due without firing.
      {"DisabledWithoutStop",
       [this](TimerBase& t) {
         t.Start();
         Sync();
         t.SetEnabled(0);
       },
       0, kYes},
      {"StopThenStartAgain",
       [this](TimerBase& t) {
         t.Start();
         Sync();
         t.Stop();
         t.Start();
       },
       1, kYes},
  };
  DWORD offset = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto timer = MakeTimer(c.name, 1000);
    const size_t before = journal_.Count();
    const size_t disarmedBefore = journal_.Disarmed().size();
    c.act(*timer);
    offset += 5000;
    AdvanceTo(offset);
    Sync();
    Sync();
    EXPECT_EQ(journal_.Count() - before, c.fired);
    if (c.disarmed != kEither) {
      EXPECT_EQ(journal_.Disarmed().size() - disarmedBefore, c.disarmed == kYes ? 1u : 0u);
    }
    EXPECT_EQ(timer->Enabled(), 0);
    EXPECT_EQ(Thread().EntryCount(), 0u);
  }
}

// ---- One entry per timer ----

TEST_F(ScheduleThreadTest, StartingAStartedTimerKeepsOneEntry) {
  auto periodic = MakeTimer("P", 1000, kPeriodic);
  periodic->Start();
  Sync();
  AdvanceTo(300);
  periodic->Start();  // re-armed for a full period from now
  Sync();
  EXPECT_EQ(Thread().EntryCount(), 1u);

  AdvanceTo(1001);  // the first start's due: superseded
  ExpectFirings(0);
  AdvanceTo(1301);
  ExpectFirings(1);
  AdvanceTo(2301);  // once per period, not twice
  ExpectFirings(2);
  EXPECT_EQ(Thread().EntryCount(), 1u);
  periodic->Stop();

  // A one-shot timer started twice in a row fires once; started again after
  // firing, it fires a full period after that start.
  auto once = MakeTimer("O", 1000);
  once->Start();
  once->Start();
  AdvanceTo(3400);
  ExpectFirings(3);
  EXPECT_EQ(once->Enabled(), 0);
  once->Start();
  AdvanceTo(4400);
  ExpectFirings(3);
  AdvanceTo(4401);
  ExpectFirings(4);
  EXPECT_EQ(journal_.Firings().back().due, start_ + 4400);
  EXPECT_EQ(Thread().EntryCount(), 0u);
}

// ---- Handlers ----

TEST_F(ScheduleThreadTest, AFailingHandlerCountsAsFiredAndHoldsUpNothing) {
  auto oneShot = MakeTimer("F", 100, kOneShot, [](TimerBase&, size_t) { throw std::runtime_error("boom"); });
  oneShot->SetName(u"failing", 7);
  auto periodic = MakeTimer("G", 150, kPeriodic, [](TimerBase&, size_t) { throw 7; });
  auto later = MakeTimer("H", 200);
  for (auto* t : {&oneShot, &periodic, &later}) (*t)->Start();

  AdvanceTo(400);
  ExpectFirings(4);
  EXPECT_EQ(journal_.Names(), (std::vector<std::string>{"F", "G", "H", "G"}));
  EXPECT_EQ(oneShot->Enabled(), 0);
  EXPECT_EQ(Thread().EntryCount(), 1u);  // the periodic one, re-armed

  const auto lines = global_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(u"timer failing raised an error in OnFire (boom)"), std::u16string::npos);
  EXPECT_NE(lines[1].find(u"raised an error"), std::u16string::npos);
  periodic->Stop();
}

TEST_F(ScheduleThreadTest, AHandlerSteersItsOwnTimer) {
  const struct {
    const char* name;
    LONG oneShot;
    Action action;
    std::vector<DWORD> dues;  // of the firings until +20000, from the start
  } kCases[] = {
      // The values found after the firing decide the re-arming, from the
      // previous due.
      {"BecomesPeriodic",
       kOneShot,
       [](TimerBase& t, size_t n) {
         if (n == 1) {
           t.SetOneShot(0);
           t.SetPeriod(5000);
         }
         if (n == 3) t.SetOneShot(1);
       },
       {1000, 6000, 11000}},
      // Started again from its own firing: armed a full period from then.
      {"RestartsItself",
       kOneShot,
       [](TimerBase& t, size_t n) {
         if (n == 1) t.Start();
       },
       {1000, 2001}},
      {"StopsItself",
       kPeriodic,
       [](TimerBase& t, size_t n) {
         if (n == 2) t.Stop();
       },
       {1000, 2000}},
  };
  DWORD base = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    ref<RecordingTimer> timer(new RecordingTimer(journal, c.name));
    timer->SetOneShot(c.oneShot);
    timer->SetHandler(ref<TimeoutHandler>(new RecordingHandler(journal, c.name, clock_, c.action, nullptr)));
    AdvanceTo(base);
    timer->Start();
    // Step by step, so that the clock stands just past each due.
    for (DWORD step : {1001u, 2002u, 6001u, 11001u, 20000u}) {
      AdvanceTo(base + step);
      Sync();
      Sync();
    }
    std::vector<DWORD> dues;
    for (const Firing& f : journal.Firings()) dues.push_back(f.due - start_ - base);
    EXPECT_EQ(dues, c.dues);
    EXPECT_EQ(timer->Enabled(), 0);
    EXPECT_EQ(Thread().EntryCount(), 0u);
    timer->ReleaseHandler();
    base += 30000;
  }
}

// ---- Many threads ----

TEST_F(ScheduleThreadTest, TimersStartedAndStoppedFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<ref<RecordingTimer>> timers;
  for (int i = 0; i < kThreads * 2; ++i) timers.push_back(MakeTimer("T" + std::to_string(i), 5 + i, i % 2));

  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
          TimerBase& timer = *timers[t * 2 + k];
          timer.Start();
          timer.SetPeriod(3 + (round % 7));
          if (round % 3 == 0) timer.Stop();
          if (round % 5 == 0) timer.Start();
        }
      }
      for (int k = 0; k < 2; ++k) timers[t * 2 + k]->Stop();
      --running;
    });
  }
  // The clock moves while they work, so timers fire meanwhile.
  DWORD offset = 0;
  EXPECT_TRUE(common_test::WaitUntil(
      [&] {
        if (running == 0) return true;
        offset += 2;
        AdvanceTo(offset);
        return false;
      },
      std::chrono::milliseconds(common_test::kLongWaitMs)));
  for (auto& thread : threads) thread.join();

  Sync();
  const size_t fired = journal_.Count();
  AdvanceTo(offset + 100000);
  Sync();
  Sync();
  EXPECT_EQ(journal_.Count(), fired);
  EXPECT_EQ(Thread().EntryCount(), 0u);
}

// ---- Teardown ----

TEST(ScheduleThreadTeardown, JoinsTheThreadAndReleasesPendingTimers) {
  platform::ManualClock clock(5);
  Journal journal;
  std::atomic<int> handlersGone{0};
  CManualEvent gate;
  std::atomic<bool> inHandler{false};
  std::atomic<bool> handlerDone{false};
  auto scheduler = std::make_unique<CTimerScheduler>(&clock);
  ASSERT_TRUE(scheduler->Start());

  auto make = [&](const char* name, LONG period, Action action) {
    ref<RecordingTimer> timer(new RecordingTimer(journal, name));
    timer->SetPeriod(period);
    timer->SetEnabled(1);
    timer->SetHandler(ref<TimeoutHandler>(new RecordingHandler(journal, name, clock, action, &handlersGone)));
    return timer;
  };
  // One firing, held up in its handler while the teardown begins.
  scheduler->AddTimer(make("busy", 10, [&](TimerBase&, size_t) {
    inHandler = true;
    platform::WaitForSingle(gate.Handle(), common_test::kLongWaitMs);
    handlerDone = true;
  }));
  // Two waiting in the list.
  scheduler->AddTimer(make("later", 100000, {}));
  scheduler->AddTimer(make("periodic", 50000, {}));
  clock.Advance(11);
  scheduler->Wake();
  ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
  // One queued while the thread is busy, never applied.
  scheduler->AddTimer(make("queued", 1, {}));

  std::atomic<bool> destroyed{false};
  std::thread teardown([&] {
    scheduler.reset();
    destroyed = true;
  });
  gate.Set();
  teardown.join();
  EXPECT_TRUE(handlerDone);  // the firing ended before the teardown did
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(handlersGone, 4);
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"busy"}));
}

TEST(ScheduleThreadTeardown, AStoppedSchedulerKeepsQueuedTimersForItsNextStart) {
  platform::ManualClock clock(0);
  CTimerScheduler scheduler(&clock);
  ASSERT_TRUE(scheduler.Start());
  ASSERT_TRUE(WaitUntil([&] { return scheduler.ThreadObject().PassCount() >= 1; }));
  scheduler.Stop();
  EXPECT_EQ(scheduler.ThreadObject().GetState(), Thread::kStopped);
  // Stopped, the scheduler keeps what is queued for its next start.
  ref<TimerBase> timer(new TimerBase());
  timer->SetEnabled(1);
  scheduler.AddTimer(timer);
  scheduler.AddTimer(nullptr);
  scheduler.RemoveTimer(nullptr);
  EXPECT_EQ(timer->RefCount(), 2);
  ASSERT_TRUE(scheduler.Start());
  ASSERT_TRUE(WaitUntil([&] { return scheduler.ThreadObject().EntryCount() == 1; }));
}

}  // namespace
