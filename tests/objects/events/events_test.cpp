/*
 * Tests how event handlers are filtered, queued and called, at three levels. BuildEventFilter
 * turns a script's parameter object into entries that EventFilterMatches checks against an event's
 * properties. EventThread is started, flooded, held inside a filter read, stopped and cleared,
 * with counting test objects standing in for handlers and events. PageEvents registers script
 * functions through a page's data context and through Global, raises events from several threads,
 * and checks on which thread the functions run and which registrations survive the page's unload.
 */
#include "objects/events/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "objects/base/expando.h"
#include "objects/global/module.h"
#include "objects/global_stand_in.h"
#include "objects/objects_test_support.h"
#include "objects/page_global_fake.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/wait.h"
#include "platform/script/heap.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using common_test::WaitUntil;
using objects_test::Null;
using platform::MakeComObject;

// An expando object with the given members, as script would pass one.
ComPtr<IDispatchEx> Record(std::initializer_list<std::pair<const char16_t*, ComVariant>> members) {
  // Each failed creation or put is reported as a test failure, but the object is still returned so
  // the caller can go on.
  ComPtr<IDispatchEx> object;
  EXPECT_EQ(CreateDispExObject(object.AddressOf()), S_OK);
  for (const auto& [name, value] : members) EXPECT_TRUE(PutPropertyByName(object.Get(), name, value));
  return object;
}

// ---- Parameter filters ----

struct FilterCase {
  // Label streamed with each failed expectation so the failing case can be told apart.
  const char* what;
  std::vector<std::pair<const char16_t*, ComVariant>> filter;
  std::vector<std::pair<const char16_t*, ComVariant>> event;
  // What EventFilterMatches must return for this filter and event.
  bool passes;
};

TEST(EventFilter, MatchesEventPropertiesAfterConversion) {
  // "names regardless of case" shows that names match ignoring case: the filter's "area" 5 is
  // checked against the event's "Area" 6 and fails, where an ignored member would have passed.
  const FilterCase cases[] = {
      {"same area", {{u"Area", ComVariant(LONG{5})}}, {{u"Area", ComVariant(LONG{5})}}, true},
      {"area given as text", {{u"Area", ComVariant(u"5")}}, {{u"Area", ComVariant(LONG{5})}}, true},
      {"other area", {{u"Area", ComVariant(LONG{5})}}, {{u"Area", ComVariant(LONG{6})}}, false},
      {"member the event lacks is ignored",
       {{u"Foo", ComVariant(LONG{1})}},
       {{u"Area", ComVariant(LONG{5})}},
       true},
      {"empty event member is ignored", {{u"Area", ComVariant(LONG{5})}}, {{u"Area", ComVariant()}}, true},
      {"text that is no number fails",
       {{u"Area", ComVariant(u"abc")}},
       {{u"Area", ComVariant(LONG{5})}},
       false},
      {"area and join both must pass",
       {{u"Area", ComVariant(LONG{5})}, {u"Join", ComVariant(LONG{1})}},
       {{u"Area", ComVariant(LONG{5})}, {u"Join", ComVariant(LONG{2})}},
       false},
      {"area and join",
       {{u"Area", ComVariant(LONG{5})}, {u"Join", ComVariant(LONG{1})}},
       {{u"Area", ComVariant(LONG{5})}, {u"Join", ComVariant(LONG{1})}},
       true},
      {"names regardless of case", {{u"area", ComVariant(LONG{5})}}, {{u"Area", ComVariant(LONG{6})}}, false},
      {"text compared as text", {{u"State", ComVariant(u"press")}}, {{u"State", ComVariant(u"press")}}, true},
      {"empty filter", {}, {{u"Area", ComVariant(LONG{5})}}, true},
  };
  // Each case gets fresh objects, so no member leaks from one case into the next.
  for (const FilterCase& c : cases) {
    ComPtr<IDispatchEx> params = Record({});
    for (const auto& [name, value] : c.filter) PutPropertyByName(params.Get(), name, value);
    ComPtr<IDispatchEx> event = Record({});
    for (const auto& [name, value] : c.event) PutPropertyByName(event.Get(), name, value);
    std::vector<EventFilterEntry> filter =
        BuildEventFilter(ComVariant(static_cast<IDispatch*>(params.Get())));
    // Every filter member yields an entry, even one the event lacks, such as "Foo"; it is skipped
    // only at match time.
    EXPECT_EQ(filter.size(), c.filter.size()) << c.what;
    EXPECT_EQ(EventFilterMatches(filter, event.Get()), c.passes) << c.what;
  }
  // Values that are no object give no filter.
  EXPECT_TRUE(BuildEventFilter(ComVariant()).empty());
  EXPECT_TRUE(BuildEventFilter(Null()).empty());
  EXPECT_TRUE(BuildEventFilter(ComVariant(LONG{5})).empty());
}

TEST(EventFilter, IsASnapshotOfTheParamsObject) {
  ComPtr<IDispatchEx> params = Record({{u"Area", ComVariant(LONG{5})}});
  std::vector<EventFilterEntry> filter = BuildEventFilter(ComVariant(static_cast<IDispatch*>(params.Get())));
  // The object now says 6, yet the filter still matches 5, so the filter's values were copied when
  // it was built.
  PutPropertyByName(params.Get(), u"Area", ComVariant(LONG{6}));
  EXPECT_TRUE(EventFilterMatches(filter, Record({{u"Area", ComVariant(LONG{5})}}).Get()));
}

// ---- The thread with its queues ----

// The test's own thread in the multithreaded apartment, and a pool through
// a stand-in Global.
class EventThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(&global_));
  }
  void TearDown() override {
    CMyComModule::Instance().ReleaseGlobal(&global_);
    CoUninitialize();
  }

  // A handler that counts its calls and notes each event's "N".
  ComPtr<TestObject> CountingHandler() {
    ComPtr<TestObject> handler = MakeComObject<TestObject>();
    // Answers DISPID_VALUE, the member used when the object is called as a function.
    handler->On(u"", DISPID_VALUE, [this](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
      ++calls_;
      return S_OK;
    });
    return handler;
  }

  // An event whose "Gate" the filter reads on the event thread; the first
  // read of a gated one holds the thread until `gate_` opens.
  ComPtr<TestObject> Event(bool gated) {
    ComPtr<TestObject> event = MakeComObject<TestObject>();
    // Always answers 1, so the filter Gate: 1 passes once the read returns.
    event->On(u"Gate", 1, [this, gated](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
      if (gated) {
        // Signals first and then blocks, so HoldThreadWith knows the event thread is inside this
        // read before it queues more.
        entered_.Set();
        platform::WaitForSingle(gate_.Handle(), common_test::kLongWaitMs);
      }
      ComVariant(LONG{1}).Detach(result);
      return S_OK;
    });
    // released_ counts events let go, whether delivered, dropped or cleared.
    event->onDestroy = [this] { ++released_; };
    return event;
  }

  // Registers a gated handler and holds the event thread inside its first
  // event, with `waiting` more events raised behind it.
  void HoldThreadWith(int waiting) {
    // AddHandler only queues the registration, so the test waits for HandlerCount before raising
    // an event.
    ASSERT_TRUE(events_.Start());
    ULONG id = 0;
    ComPtr<IDispatchEx> filter = Record({{u"Gate", ComVariant(LONG{1})}});
    ASSERT_EQ(events_.AddHandler(u"LogicalLevel", handler_.Get(),
                                 ComVariant(static_cast<IDispatch*>(filter.Get())), &id),
              S_OK);
    ASSERT_TRUE(WaitUntil([&] { return events_.HandlerCount() == 1; }));
    // The temporary ComPtr goes at the end of this statement, so from here on only the event
    // thread holds the event.
    events_.QueueEvent(u"LogicalLevel", Event(true).Get());
    ASSERT_EQ(platform::WaitForSingle(entered_.Handle(), common_test::kLongWaitMs), platform::WAIT_OBJECT_0);
    for (int i = 0; i < waiting; ++i) events_.QueueEvent(u"LogicalLevel", Event(false).Get());
  }

  objects_test::GlobalStandIn global_;
  // Atomic because the handler and the events' callbacks run on other threads while the test reads
  // these counts.
  std::atomic<int> calls_{0};
  std::atomic<int> released_{0};
  // Manual-reset, so once opened it lets every later gated read through.
  CManualEvent gate_;
  CAutoEvent entered_;
  // Built in the initializer, after calls_, which its lambda increments.
  ComPtr<TestObject> handler_ = CountingHandler();
  // Declared last, so it is destroyed first, before the handler, counters and events its thread
  // uses.
  EventThread events_;
};

TEST_F(EventThreadTest, StoppedThreadRefusesRegistrationsAndLosesEvents) {
  ULONG id = 0;
  // A stopped thread still answers S_OK but hands back kNoHandler and keeps nothing.
  EXPECT_EQ(events_.AddHandler(u"Preset", handler_.Get(), ComVariant(), &id), S_OK);
  EXPECT_EQ(id, EventThread::kNoHandler);
  events_.QueueEvent(u"Preset", Event(false).Get());
  EXPECT_EQ(events_.WaitingEventCount(), 0u);
  // The event was released at once, since nothing holds it after the call.
  EXPECT_EQ(released_, 1);
  events_.RemoveHandler(0);  // queued in any state, harmless
}

TEST_F(EventThreadTest, AFloodKeepsOnlyTheNewest33Events) {
  HoldThreadWith(40);
  // Of the 40 queued behind the held one, the oldest 7 were dropped (40 − 33 = 7).
  EXPECT_EQ(events_.WaitingEventCount(), 33u);
  EXPECT_EQ(released_, 7);
  gate_.Set();
  // 34 calls: the event in hand plus the 33 kept; all 41 are released in the end.
  ASSERT_TRUE(WaitUntil([&] { return calls_ == 34; }));
  ASSERT_TRUE(WaitUntil([&] { return released_ == 41; }));
}

TEST_F(EventThreadTest, StopJoinsTheThreadAndClearAllReleasesWhatWaits) {
  HoldThreadWith(5);
  // Stop waits for the event in hand; the ones behind it are not delivered.
  Worker stopper([&] { events_.Stop(); });
  // StopEvent being set shows the stop was requested before the gate opens.
  ASSERT_TRUE(
      WaitUntil([&] { return platform::WaitForSingle(events_.StopEvent(), 0) == platform::WAIT_OBJECT_0; }));
  gate_.Set();
  stopper.Join();
  EXPECT_EQ(events_.GetState(), Thread::kStopped);
  // The 5 queued events stay after Stop until ClearAll lets them go.
  EXPECT_EQ(events_.WaitingEventCount(), 5u);
  events_.ClearAll();
  EXPECT_EQ(events_.WaitingEventCount(), 0u);
  EXPECT_EQ(events_.HandlerCount(), 0u);
  // 6 is the held event plus the 5 that waited.
  EXPECT_TRUE(WaitUntil([&] { return released_ == 6; }));
  // The held event may or may not have been delivered before the thread saw the stop.
  EXPECT_LE(calls_, 1);
}

// What a registration keeps for the script that made it (its filter's
// texts) counts against that script's memory limit, and is given back when
// the registration goes: a page that registered in a loop grew the program
// by gigabytes.
TEST_F(EventThreadTest, FiltersCountAgainstTheScriptsMemory) {
  const auto heap = platform::script::Heap::ForCurrentThread();  // this thread runs script
  ASSERT_NE(heap, nullptr);
  const size_t previous = platform::GetScriptHeapLimit();
  // 16 MB is 16 << 20 bytes.
  platform::SetScriptHeapLimit(size_t{16} << 20);
  ASSERT_TRUE(events_.Start());
  // 2 MB of text, as a page's filter object could hold it.
  ComPtr<IDispatchEx> big = Record({{u"Name", ComVariant(std::u16string(size_t{1} << 20, u'x'))}});
  const ComVariant filter(static_cast<IDispatch*>(big.Get()));
  std::vector<ULONG> ids;
  HRESULT hr = S_OK;
  for (int i = 0; i < 100 && SUCCEEDED(hr); ++i) {
    ULONG id = 0;
    hr = events_.AddHandler(u"Preset", handler_.Get(), filter, &id);
    if (SUCCEEDED(hr)) ids.push_back(id);
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_LT(ids.size(), 8u);
  for (ULONG id : ids) events_.RemoveHandler(id);
  // Removals are also queued, so both counts must reach zero before the memory is back.
  ASSERT_TRUE(WaitUntil([&] { return events_.HandlerCount() == 0 && events_.PendingChangeCount() == 0; }));
  ULONG id = 0;
  // With the memory given back, one more registration of the same filter fits again.
  EXPECT_EQ(events_.AddHandler(u"Preset", handler_.Get(), filter, &id), S_OK);
  platform::SetScriptHeapLimit(previous);
}

TEST_F(EventThreadTest, RemovedHandlersAndUnknownIdsAndEventsWithoutParameters) {
  ASSERT_TRUE(events_.Start());
  ComPtr<IDispatchEx> area5 = Record({{u"Area", ComVariant(LONG{5})}});
  ULONG filtered = 0, plain = 0;
  ASSERT_EQ(events_.AddHandler(u"Preset", handler_.Get(), ComVariant(static_cast<IDispatch*>(area5.Get())),
                               &filtered),
            S_OK);
  // Ids count up from 1 across registrations; a name in other case and a null handler are both
  // accepted.
  ASSERT_EQ(events_.AddHandler(u"preset", nullptr, ComVariant(), &plain), S_OK);
  EXPECT_EQ(filtered, 1u);
  EXPECT_EQ(plain, 2u);
  ASSERT_TRUE(WaitUntil([&] { return events_.HandlerCount() == 2; }));

  // No parameter object: every handler of the name, filters not consulted.
  events_.QueueEvent(u"PRESET", nullptr);
  ASSERT_TRUE(WaitUntil([&] { return calls_ == 1; }));

  // Id 0 and an unknown id change nothing, as the count below drops by only the one real removal.
  events_.RemoveHandler(0);
  events_.RemoveHandler(12345);
  events_.RemoveHandler(filtered);
  ASSERT_TRUE(WaitUntil([&] { return events_.HandlerCount() == 1; }));
  events_.QueueEvent(u"Preset", area5.Get());
  // Only the null handler is left for this event, so calls_ stays 1.
  events_.RemoveHandler(plain);
  ASSERT_TRUE(WaitUntil([&] { return events_.HandlerCount() == 0; }));
  EXPECT_EQ(calls_, 1);
}

// ---- Script handlers through a page's data context ----

class PageEvents : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    global_ = MakeComObject<objects_test::PageGlobalFake>();
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(global_.Get()));
    ASSERT_TRUE(global_->events.Start());
    ASSERT_EQ(CreateDataContext(global_.Get(), context_.AddressOf()), S_OK);
    probe_ = MakeComObject<TestObject>();
    probe_->On(u"Where", 1, apartment_test::ReportThread());
    // The engine lives on the single-threaded apartment thread; RazurOduzi is the page's view,
    // Global the library object, probe reports the thread it is called on.
    sta_.Run([this] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"RazurOduzi", context_.Get());
      engine_->AddItem(u"Global", static_cast<IDispatch*>(global_.Get()));
      engine_->AddItem(u"probe", probe_.Get());
    });
  }
  void TearDown() override {
    // The pool first (its handlers call into the page), then the event
    // thread, then the page.
    CMyComModule::Instance().ReleaseGlobal(global_.Get());
    global_->events.Stop();
    global_->events.ClearAll();
    auto context = ComPtr<IDataContext>::QueryFrom(context_.Get());
    context->DestroyDependantObjects();
    ComPtr<IDestroy>::QueryFrom(context_.Get())->Destroy();
    // Released on the thread that created it.
    sta_.Run([this] { engine_.reset(); });
    CoUninitialize();
  }

  std::string Eval(const std::u16string& expression) {
    // Each evaluation runs on the engine's own thread.
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }
  // A LogicalLevel event raised from its own thread.
  void RaiseFrom(int area, int level) {
    // Each raising thread joins the multithreaded apartment for the duration of the raise.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IDispatchEx> packet =
        Record({{u"Area", ComVariant(LONG{area})}, {u"Level", ComVariant(LONG{level})}});
    RaiseGlobalEvent(u"LogicalLevel", packet.Get());
    CoUninitialize();
  }

  ComPtr<objects_test::PageGlobalFake> global_;
  ComPtr<IDispatch> context_;
  ComPtr<TestObject> probe_;
  StaThread sta_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(PageEvents, HandlersRunOnThePagesThreadUntilThePagesUnload) {
  ASSERT_EQ(sta_.Run([this] {
    return engine_->Run(
        u"var got = [], all = 0, kept = 0;\n"
        u"var area5 = RazurOduzi.RegisterForEvent('logicallevel', {Area: 5}, function (p) {\n"
        u"  got.push(p.Level + '@' + probe.Where());\n"
        u"});\n"
        u"var any = RazurOduzi.RegisterForEvent('LogicalLevel', null, function (p) { ++all; });\n"
        u"var direct = Global.RegisterForEvent('LogicalLevel', null, function (p) { ++kept; });\n");
  }),
            S_OK);
  // Registrations through the page and through Global share one id sequence.
  EXPECT_EQ(Eval(u"area5 + ',' + any + ',' + direct"), "1,2,3");
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 3; }));

  // Raised from three threads at once: four events each, one of them for
  // another area.
  {
    std::vector<std::unique_ptr<Worker>> raisers;
    for (int t = 0; t < 3; ++t) {
      raisers.push_back(std::make_unique<Worker>([this, t] {
        // Each of the three threads raises levels 10t, 10t+1 and 10t+2 for area 5, then level 99
        // for area 6: 9 events pass the area filter and all 12 reach the other two.
        for (int i = 0; i < 3; ++i) RaiseFrom(5, 10 * t + i);
        RaiseFrom(6, 99);
      }));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"got.length + ',' + all + ',' + kept") == "9,12,12"; }));
  // "@" plus the apartment thread's id, the same text probe.Where is expected to give; substr(1)
  // drops the "@".
  const std::string where = "@" + std::to_string(sta_.id());
  EXPECT_EQ(
      Eval(u"got.map(function (s) { return parseInt(s, 10); }).sort(function (a, b) { return a - b; })"),
      "0,1,2,10,11,12,20,21,22");
  EXPECT_EQ(Eval(u"got.every(function (s) { return s.split('@')[1] === '" +
                 script_test::U16(where.substr(1)) + u"'; })"),
            "true");

  // One handler unregistered by the page itself.
  Eval(u"RazurOduzi.UnRegisterForEvent(any)");
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 2; }));
  RaiseFrom(5, 7);
  // got and kept each take the one new event, while all stays at 12.
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"got.length + ',' + kept") == "10,13"; }));
  EXPECT_EQ(Eval(u"all"), "12");

  // The pages unload: their registrations go, the global script's stays.
  auto context = ComPtr<IDataContext>::QueryFrom(context_.Get());
  // Only the registrations made through the page go; the one made on Global stays, bringing the
  // count to 1.
  ASSERT_EQ(context->DestroyDependantObjects(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 1; }));
  RaiseFrom(5, 8);
  ASSERT_TRUE(WaitUntil([&] { return Eval(u"kept") == "14"; }));
  // got stays at 10, since its registration went with the page.
  EXPECT_EQ(Eval(u"got.length"), "10");
}

}  // namespace
