#include "platform/ui/timers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

class TimersTest : public UiTest {
 protected:
  // A thread timer whose every firing is written to the log under `name`.
  UINT_PTR Every(UINT ms, const std::string& name) {
    return SetTimer(nullptr, 0, ms, [this, name](HWND, UINT_PTR) { log_.push_back(name); });
  }
  std::vector<std::string> Take() { return std::exchange(log_, {}); }

  ManualClock clock_{1000};
  ScopedClock scoped_{clock_};
  std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

TEST_F(TimersTest, FireInDueOrderAndNeverBeforeTheirTime) {
  const UINT_PTR a = Every(300, "a");
  const UINT_PTR b = Every(100, "b");
  const UINT_PTR c = Every(200, "c");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);

  clock_.Advance(99);
  RunDueTimers();
  EXPECT_EQ(Take(), Log{});
  clock_.Advance(1);  // 100
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"b"});
  // 300: c (due 200, set before b was re-armed for 200), b, then a.
  clock_.Advance(200);
  RunDueTimers();
  EXPECT_EQ(Take(), (Log{"c", "b", "a"}));
  // Long overdue: each fires once, not once per missed interval.
  clock_.Advance(1000);
  RunDueTimers();
  EXPECT_EQ(Take(), (Log{"b", "c", "a"}));
  KillTimer(nullptr, a);
  KillTimer(nullptr, b);
  KillTimer(nullptr, c);
}

TEST_F(TimersTest, AKilledTimerNeverFires) {
  UINT_PTR victim = 0;
  SetTimer(nullptr, 0, 50, [&](HWND, UINT_PTR self) {
    log_.push_back("killer");
    EXPECT_TRUE(KillTimer(nullptr, victim));
    KillTimer(nullptr, self);  // and itself, from inside its own call
  });
  victim = Every(60, "victim");
  const UINT_PTR early = Every(10, "early");
  EXPECT_TRUE(KillTimer(nullptr, early));
  EXPECT_FALSE(KillTimer(nullptr, early)) << "only once";

  clock_.Advance(100);  // all three due in one run
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"killer"});
  clock_.Advance(1000);
  RunDueTimers();
  EXPECT_EQ(Take(), Log{});
  EXPECT_EQ(loop_->timers().size(), 0u);
}

TEST_F(TimersTest, ATimerSetOrReArmedDuringARunWaitsForTheNextRun) {
  bool added = false;
  SetTimer(nullptr, 0, 0, [&](HWND, UINT_PTR) {
    log_.push_back("zero");
    if (!std::exchange(added, true)) Every(0, "new");
  });
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"zero"});
  RunDueTimers();
  EXPECT_EQ(Take(), (Log{"zero", "new"}));
}

// A run holds the loop for its budget at most: once a callback returns
// past it, the timers still due fire in the next run, in their order, and
// the loop is told that the next is due now.
TEST_F(TimersTest, ARunEndsOnceItHasHeldTheLoopForItsBudget) {
  const DWORD step = TimerQueue::kRunBudgetMs / 2 + 1;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    SetTimer(nullptr, 0, 10, [this, name, step](HWND, UINT_PTR id) {
      log_.push_back(name);
      clock_.Advance(step);  // a callback that works for a while
      KillTimer(nullptr, id);
    });
  }
  clock_.Advance(10);
  RunDueTimers();
  EXPECT_EQ(Take(), (Log{"a", "b"}));
  EXPECT_EQ(loop_->timers().MsUntilNextDue(), std::optional<DWORD>(0));
  RunDueTimers();
  EXPECT_EQ(Take(), (Log{"c", "d"}));
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"e"});
  EXPECT_EQ(loop_->timers().size(), 0u);
}

// Many timers, as a page that runs away makes them: each fires in the order
// of its due tick (equal ticks in the order they were set or re-armed), and
// removing or re-arming thousands leaves only the live ones waiting.
TEST(TimerQueueTest, ThousandsOfTimersFireInTheirOrder) {
  ManualClock clock{1000};
  ScopedClock scoped{clock};
  TimerQueue queue;
  constexpr int kCount = 30000;
  auto delay = [](int i) { return static_cast<DWORD>((i * 7919) % 1000); };
  std::vector<int> fired;
  std::vector<TimerId> ids;
  for (int i = 0; i < kCount; ++i)
    ids.push_back(queue.Add(delay(i), TimerQueue::Repeat::kOnce, [&fired, i] { fired.push_back(i); }));
  // Every third removed; every fifth re-armed at 1500 to fire at 2500.
  for (int i = 0; i < kCount; i += 3) EXPECT_TRUE(queue.Remove(ids[i]));
  clock.Advance(500);
  for (int i = 1; i < kCount; i += 5) EXPECT_EQ(queue.Reset(ids[i], 1000), i % 3 != 0);

  auto expect = [&](DWORD from, DWORD to) {
    std::vector<int> order;
    for (DWORD ms = from; ms <= to; ++ms) {
      for (int i = 0; i < kCount; ++i) {
        if (i % 3 != 0 && i % 5 != 1 && delay(i) == ms) order.push_back(i);
      }
    }
    return order;
  };
  queue.RunDue();  // 1500: those due by 1500
  EXPECT_EQ(std::exchange(fired, {}), expect(0, 500));
  clock.Advance(500);
  queue.RunDue();  // 2000: the rest of the first ones
  EXPECT_EQ(std::exchange(fired, {}), expect(501, 999));
  clock.Advance(500);
  queue.RunDue();  // 2500: the re-armed ones, in the order of re-arming
  std::vector<int> rearmed;
  for (int i = 1; i < kCount; i += 5) {
    if (i % 3 != 0) rearmed.push_back(i);
  }
  EXPECT_EQ(fired, rearmed);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.MsUntilNextDue(), std::nullopt);
}

// The timers of a page whose timers are always due and take long: a message
// posted to the loop meanwhile is served before the next run of timers, as
// WM_TIMER comes after every posted message; the timers went on for ever
// before it (a close request, the console, the bus waited behind them).
TEST_F(TimersTest, AMessageWaitingIsServedBeforeTheNextRunOfTimers) {
  constexpr UINT kPing = WM_APP + 7;
  std::vector<std::string> order;
  loop_->SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == kPing) order.push_back("ping");
  });
  bool posted = false;
  for (int i = 0; i < 100; ++i) {
    SetTimer(nullptr, 0, 0, [&](HWND, UINT_PTR id) {
      order.push_back("timer");
      if (!std::exchange(posted, true)) PostThreadMessage(GetCurrentThreadId(), kPing, 0, 0);
      clock_.Advance(TimerQueue::kRunBudgetMs / 4);
      KillTimer(nullptr, id);
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return loop_->timers().size() == 0; }, kBoundMs));
  const auto ping = std::find(order.begin(), order.end(), "ping");
  ASSERT_NE(ping, order.end());
  EXPECT_LE(ping - order.begin(), 5) << "timers before the message";
  EXPECT_EQ(std::count(order.begin(), order.end(), "timer"), 100);
  loop_->SetThreadMessageHandler({});
}

TEST_F(TimersTest, TicksThatWrapKeepTheirOrder) {
  clock_.Set(0xFFFFFF00u);
  Every(0x80, "before-wrap");  // due 0xFFFFFF80
  Every(0x200, "after-wrap");  // due 0x00000100
  clock_.Set(0xFFFFFFF0u);
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"before-wrap"});
  clock_.Set(0x000000FFu);
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"before-wrap"});
  clock_.Set(0x00000100u);
  RunDueTimers();
  EXPECT_EQ(Take(), Log{"after-wrap"});
}

TEST_F(TimersTest, AWindowTimerSendsWmTimerThroughTheFiltersAndDiesWithTheWindow) {
  struct Seen : MessageFilter {
    bool PreTranslateMessage(MSG& msg) override {
      if (msg.message == WM_TIMER) ++timers;
      return false;
    }
    int timers = 0;
  } filter;
  loop_->AddMessageFilter(&filter);
  auto window = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(window->Create(u"w", 0, 0, 10, 10));
  EXPECT_EQ(SetTimer(window->hwnd(), 1234, 50), 1234u);
  EXPECT_EQ(SetTimer(window->hwnd(), 1234, 80), 1234u) << "the same id re-arms";

  clock_.Advance(50);
  RunDueTimers();
  EXPECT_TRUE(window->Messages(WM_TIMER).empty());
  clock_.Advance(30);
  RunDueTimers();
  ASSERT_EQ(window->Messages(WM_TIMER).size(), 1u);
  EXPECT_EQ(window->received.back().wParam, 1234u);
  EXPECT_EQ(filter.timers, 1);

  window->Destroy();
  EXPECT_EQ(loop_->timers().size(), 0u);
  EXPECT_EQ(SetTimer(window->hwnd(), 1, 10), 0u) << "no window, no timer";
  loop_->RemoveMessageFilter(&filter);
}

TEST(TimersRealClockTest, TimersFireFromTheLoopWithoutHelp) {
  MessageLoop loop;
  int fired = 0;
  SetTimer(nullptr, 0, 5, [&](HWND, UINT_PTR id) {
    if (++fired == 3) KillTimer(nullptr, id);
  });
  EXPECT_TRUE(PumpUntil([&] { return fired == 3; }, kBoundMs));
}

}  // namespace
}  // namespace ui_test
