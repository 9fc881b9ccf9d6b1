/*
 * Checks the timer objects at three levels: TimerBase alone (defaults, ids, handler ownership)
 * with no scheduler; a script-created timer run by a real engine on a single-threaded apartment
 * thread while a CTimerScheduler thread fires it on a manual clock; and a COMTimer that has no
 * script object around it. The ScriptTimer fixture moves the clock by hand and wakes the schedule
 * thread, so every due is reached on purpose rather than by real time. Script state is only read
 * through the apartment thread. On teardown the scheduler goes before the engine because its
 * thread calls into the page.
 */
#include "objects/timers/timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "objects/global_stand_in.h"
#include "objects/timers/schedule_thread.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/clock.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using common_test::WaitUntil;
using objects_test::SchedulerGlobal;

// Counts its own destruction, so a test can see exactly when a timer lets go of its last reference
// to a handler.
class CountedHandler final : public TimeoutHandler {
 public:
  explicit CountedHandler(std::atomic<int>& gone) : gone_(gone) {}
  ~CountedHandler() override { ++gone_; }

 private:
  std::atomic<int>& gone_;
};

// ---- TimerBase ----

TEST(TimerBase, NewTimersHaveTheDefaultsAndConsecutiveIds) {
  ref<TimerBase> first(new TimerBase());
  ref<TimerBase> second(new TimerBase());
  // Two timers made back to back on one thread get ids exactly one apart.
  EXPECT_EQ(second->Id(), first->Id() + 1);
  EXPECT_EQ(second->Enabled(), 0);
  EXPECT_EQ(second->OneShot(), 1);
  EXPECT_EQ(second->Period(), 1000);
  EXPECT_EQ(second->Name().Get(), nullptr);
  EXPECT_FALSE(second->Handler());

  // Init starts over with a new id.
  second->SetPeriod(5);
  second->SetOneShot(0);
  second->Init();
  // Init draws a fresh id, so it lies beyond both earlier ones; only "greater" is checked, not
  // which number it is.
  EXPECT_GT(second->Id(), first->Id() + 1);
  EXPECT_EQ(second->Period(), 1000);
  EXPECT_EQ(second->OneShot(), 1);
}

TEST(TimerBase, IdsStayUniqueWhenSeveralThreadsMakeTimers) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // Each thread fills its own list, so nothing is shared while they run; odd rounds also call Init
  // and so add a second id for the same timer.
  std::vector<std::vector<LONG>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) {
        ref<TimerBase> timer(new TimerBase());
        ids[t].push_back(timer->Id());
        if (i % 2) {
          timer->Init();
          ids[t].push_back(timer->Id());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<LONG> unique;
  size_t total = 0;
  for (const auto& list : ids) {
    unique.insert(list.begin(), list.end());
    total += list.size();
  }
  // An id handed out twice, whether by construction or by Init, would leave the set smaller than
  // the total count.
  EXPECT_EQ(unique.size(), total);
}

TEST(TimerBase, HandlersAreCountedAndLetGo) {
  std::atomic<int> gone{0};
  ref<TimerBase> timer(new TimerBase());
  {
    ref<TimeoutHandler> first(new CountedHandler(gone));
    timer->SetHandler(first);
    timer->SetHandler(first);  // unchanged: nothing happens
    // Two references: the local one and the timer's own; setting the same handler again took no
    // extra reference.
    EXPECT_EQ(first->RefCount(), 2);
    timer->SetHandler(ref<TimeoutHandler>(new CountedHandler(gone)));
    // Replacing the handler dropped the timer's reference to the first one.
    EXPECT_EQ(first->RefCount(), 1);
  }
  // The first handler died when its local reference left the scope; the second is still held only
  // by the timer.
  EXPECT_EQ(gone, 1);
  timer->ReleaseHandler();
  // ReleaseHandler dropped the timer's only reference to the second handler.
  EXPECT_EQ(gone, 2);
  timer->SetHandler(ref<TimeoutHandler>(new CountedHandler(gone)));
  timer->Init();  // also lets go of the handler
  EXPECT_EQ(gone, 3);
}

TEST(TimerBase, WithoutAGlobalStartAndStopOnlyChangeEnabled) {
  ref<TimerBase> timer(new TimerBase());
  timer->Start();
  EXPECT_EQ(timer->Enabled(), 1);
  // A count of 1 shows that Start, with no scheduler global set up, did not hand the timer to any
  // schedule thread.
  EXPECT_EQ(timer->RefCount(), 1);  // nobody else took it
  timer->Stop();
  EXPECT_EQ(timer->Enabled(), 0);
}

// ---- The scriptable timer on a real engine ----

// A page: an engine on a single-threaded apartment thread. The schedule
// thread calls its functions through the global interface table.
class ScriptTimer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterTimerClass(), S_OK);
    scheduler_ = std::make_unique<CTimerScheduler>(&clock_);
    global_ = std::make_unique<SchedulerGlobal>(scheduler_.get());
    ASSERT_TRUE(scheduler_->Start());
    sta_.Run([this] { engine_ = std::make_unique<script_test::TestEngine>(); });
  }
  void TearDown() override {
    // The schedule thread goes first: it calls into the page.
    global_.reset();
    scheduler_.reset();
    // The engine was made on the apartment thread, so it is released there as well.
    sta_.Run([this] { engine_.reset(); });
  }

  HRESULT Run(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }
  // The schedule thread is woken so that its next pass reads the new tick.
  void Advance(DWORD ms) {
    clock_.Advance(ms);
    scheduler_->Wake();
  }
  // One whole pass of the schedule thread after the call.
  void Sync() {
    // The pass running at the call may have begun before it, so waiting for two more is what
    // guarantees a whole pass started afterwards.
    const size_t passes = scheduler_->ThreadObject().PassCount();
    ASSERT_TRUE(WaitUntil([&] {
      scheduler_->Wake();
      return scheduler_->ThreadObject().PassCount() >= passes + 2;
    }));
  }
  // Polls through the apartment thread, the only one that reads the script's state.
  bool WaitEval(const std::u16string& expression, const std::string& expected) {
    return WaitUntil([&] { return Eval(expression) == expected; });
  }

  platform::ManualClock clock_{0x10};
  StaThread sta_;
  std::unique_ptr<CTimerScheduler> scheduler_;
  std::unique_ptr<SchedulerGlobal> global_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(ScriptTimer, APeriodicTimerCallsItsFunctionWithItself) {
  ASSERT_EQ(Run(u"var log = [];\n"
                u"var t = new ActiveXObject('Lumivane.Timer');\n"
                u"t.Name = 'blink'; t.Period = 500; t.OneShot = 0;\n"
                u"t.Callback = function (timer) {\n"
                u"  log.push(timer.Name + ':' + (timer.id == t.id) + ':' + timer.Enabled);\n"
                u"};\n"
                u"t.Start();"),
            S_OK);
  // With period 500 the first due is +500, and a timer fires only once the clock is past its due,
  // hence 501; the second step to +1001 passes the re-armed due at +1000.
  Advance(501);
  ASSERT_TRUE(WaitEval(u"log.length", "1"));
  Advance(500);
  ASSERT_TRUE(WaitEval(u"log.length", "2"));
  EXPECT_EQ(Eval(u"log.join()"), "blink:true:1,blink:true:1");

  // Cancelled, it calls nothing more.
  ASSERT_EQ(Run(u"t.Cancel();"), S_OK);
  Advance(5000);
  Sync();
  Sync();
  // Cancel left the timer disabled with no entry, so 5000 ms more brings no further call.
  EXPECT_EQ(Eval(u"log.length + ':' + t.Enabled"), "2:0");
  EXPECT_EQ(scheduler_->ThreadObject().EntryCount(), 0u);
}

TEST_F(ScriptTimer, AOneShotTimerFiresOnceAndStartsAgainForAFullPeriod) {
  ASSERT_EQ(Run(u"var n = 0;\n"
                u"var t = new ActiveXObject('Lumivane.Timer.1');\n"
                u"t.Callback = function () { ++n; };\n"
                u"t.Start();"),
            S_OK);
  // Default period 1000: exactly at the due nothing fires; one tick later it fires once and the
  // one-shot timer disables itself.
  Advance(1000);  // due now: not yet
  Sync();
  EXPECT_EQ(Eval(u"n"), "0");
  Advance(1);
  ASSERT_TRUE(WaitEval(u"n + ':' + t.Enabled", "1:0"));

  ASSERT_EQ(Run(u"t.Start();"), S_OK);
  EXPECT_EQ(Eval(u"t.Enabled"), "1");
  // Restarted at +1001, the new due is +2001, so +2001 still gives no call and +2002 gives the
  // second.
  Advance(1000);
  Sync();
  EXPECT_EQ(Eval(u"n"), "1");
  Advance(1);
  ASSERT_TRUE(WaitEval(u"n + ':' + t.Enabled", "2:0"));
}

TEST_F(ScriptTimer, PropertiesAsScriptSeesThem) {
  ASSERT_EQ(Run(u"var a = new ActiveXObject('Lumivane.Timer');\n"
                u"var b = new ActiveXObject('Lumivane.Timer');\n"
                u"var none = a.Callback;\n"
                u"function fn() {}\n"
                u"a.OneShot = 7; a.Period = -20; a.Callback = fn;\n"
                u"var got = a.Callback;\n"
                u"b.Callback = fn; b.Callback = null;"),
            S_OK);
  // The defaults as joined: period 1000, one-shot 1, disabled, an empty name, ids one apart, and
  // an unset callback that reads as null and joins as empty.
  EXPECT_EQ(Eval(u"[b.Period, b.OneShot, b.Enabled, b.Name, b.id - a.id, none].join('|')"), "1000|1|0||1|");
  EXPECT_EQ(Eval(u"none === null"), "true");
  // OneShot 7 and Period -20 are stored and read back as given.
  EXPECT_EQ(Eval(u"a.OneShot + ':' + a.Period"), "7:-20");
  EXPECT_EQ(Eval(u"got === fn"), "true");
  EXPECT_EQ(Eval(u"b.Callback === null"), "true");

  // Seen from C++: a name never set is a null string.
  sta_.Run([&] {
    ComVariant b = engine_->Eval(u"b");
    ASSERT_EQ(b.vt, VT_DISPATCH);
    ComPtr<ILvTimer> timer = ComPtr<ILvTimer>::QueryFrom(b.pdispVal);
    ASSERT_TRUE(timer);
    ComBSTR junk(u"junk");
    // The prefilled pointer shows that get_Name writes null over it; the ComBSTR still owns the
    // original string and frees it.
    BSTR name = junk.Get();  // an [out] value is overwritten, never freed
    EXPECT_EQ(timer->get_Name(&name), S_OK);
    EXPECT_EQ(name, nullptr);
    // A null out pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(timer->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(timer->get_id(nullptr), E_POINTER);
  });
}

TEST_F(ScriptTimer, LettingGoOfAStartedTimerStopsItAndReleasesItsFunction) {
  std::atomic<bool> functionGone{false};
  std::atomic<int> calls{0};
  ComPtr<ILvTimer> timer;
  sta_.Run([&] {
    ComPtr<TestObject> function = platform::MakeComObject<TestObject>();
    function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      ++calls;
      return S_OK;
    });
    function->onDestroy = [&] { functionGone = true; };
    ASSERT_EQ(CreateTimerObject(function.Get(), 500, timer.AddressOf()), S_OK);
    LONG enabled = -1;
    EXPECT_EQ(timer->get_Enabled(&enabled), S_OK);
    // CreateTimerObject stores the function and the 500 ms period but leaves the timer unstarted
    // until Start is called.
    EXPECT_EQ(enabled, 0);  // made unstarted
    EXPECT_EQ(timer->Start(), S_OK);
  });
  Sync();
  EXPECT_EQ(scheduler_->ThreadObject().EntryCount(), 1u);

  // Dropping the last reference on the apartment thread stops the timer: its entry is gone after
  // the next pass, and the function object is then destroyed.
  sta_.Run([&] { timer.Reset(); });
  Sync();
  EXPECT_EQ(scheduler_->ThreadObject().EntryCount(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return functionGone.load(); }));
  Advance(1000);
  Sync();
  // The clock has passed the due the timer would have had, and still no call was made.
  EXPECT_EQ(calls, 0);
}

TEST_F(ScriptTimer, ATimerWithoutItsObjectLogsInsteadOfCalling) {
  std::atomic<int> calls{0};
  // A COMTimer made directly has no script object, so at its due the schedule thread logs its name
  // instead of calling the function.
  ref<COMTimer> timer(new COMTimer());
  sta_.Run([&] {
    ComPtr<TestObject> function = platform::MakeComObject<TestObject>();
    function->On(u"", DISPID_VALUE, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
      ++calls;
      return S_OK;
    });
    ASSERT_EQ(timer->SetCallback(function.Get()), S_OK);
  });
  timer->SetName(u"orphan", 6);
  timer->Start();
  Advance(1001);
  ASSERT_TRUE(WaitUntil([&] { return !global_->Lines().empty(); }));
  EXPECT_EQ(global_->Lines().front(), u"Timer Object is NULL : orphan");
  EXPECT_EQ(calls, 0);
  // The handler holds a function object made on the apartment thread, so it is released there.
  sta_.Run([&] { timer->ReleaseHandler(); });
}

}  // namespace
