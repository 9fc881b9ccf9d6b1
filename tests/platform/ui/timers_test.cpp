#include "platform/ui/timers.h"

#include <string>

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
