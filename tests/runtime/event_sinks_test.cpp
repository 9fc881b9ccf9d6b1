/*
 * Checks the event sinks that turn dispatch calls from a source into calls of a bound owner's
 * member function: function values, page events on a document, element or window, window timers,
 * and the objects library's network events. `Owner` records what its handlers receive and returns
 * a chosen answer. A sink is made with `CreateInstance`, bound to an owner method, then attached,
 * started or registered at a fake source, and unbound at the end, which both unsubscribes and lets
 * the owner go. Events arrive either through `Call`, which invokes the sink's `IDispatch`
 * directly, or through a fake source firing its own subscriptions. The last fixture runs a real
 * Global event thread beside a single-threaded UI apartment, so events raised on worker threads
 * can be followed to the UI thread.
 */
#include "runtime/event_sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/base/expando.h"
#include "objects/global/module.h"
#include "objects/page_global_fake.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/thread.h"
#include "runtime/page_fakes.h"
#include "support/wait_until.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using page_fakes::FakeDocument;
using page_fakes::FakeElement;
using page_fakes::FakeEvent;
using page_fakes::FakeWindow;
using platform::MakeComObject;

// The owner of the sinks: records what its handlers got and answers
// `answer`. `during` runs inside a handler.
class Owner : public platform::ComObject<IUnknown> {
 public:
  // `gone` is shared with the test so it can see the destruction after the test's own references
  // are gone; a null pointer means nothing is reported.
  explicit Owner(std::shared_ptr<bool> gone = nullptr) : gone_(std::move(gone)) {}

  // Handed out by `GetDocument`; the page fixture links it to the window that holds the event
  // being dispatched, so clearing it leaves an argument-less page event with no event to find.
  ComPtr<FakeDocument> document;
  // Returned by every handler; the sinks turn it into the call's result, and the page sinks also
  // write it to the event's `returnValue`.
  bool answer = true;
  // Each event object a page sink passed on, in order; the `ComPtr`s keep them alive for later
  // checks.
  std::vector<ComPtr<IHTMLEventObj>> events;
  std::vector<ComPtr<IPacket>> packets;
  int calls = 0;
  // Runs inside `OnEvent` and `OnCall` after the call is recorded, so a test can unbind or restart
  // a sink while a call is in progress and still count that call.
  std::function<void()> during;

  // The document comes back with an added reference, or as null; the answer is S_OK either way, so
  // a missing document shows only as a null output.
  HRESULT GetDocument(IHTMLDocument2** out) {
    *out = document.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  bool OnEvent(IHTMLEventObj* event) {
    events.emplace_back(event);
    if (during) during();
    return answer;
  }
  bool OnCall() {
    ++calls;
    if (during) during();
    return answer;
  }
  // Unlike the other handlers, this one never runs `during`.
  bool OnPacket(IPacket* packet) {
    packets.emplace_back(packet);
    return answer;
  }

 protected:
  // Runs only once the last reference is released, which is what the `gone` checks detect.
  ~Owner() override {
    if (gone_) *gone_ = true;
  }

 private:
  std::shared_ptr<bool> gone_;
};

// A failed `CreateInstance` marks the test as failed but still returns the pointer, so the test
// keeps going.
template <typename Sink>
ComPtr<Sink> MakeSink() {
  ComPtr<Sink> sink;
  EXPECT_EQ(Sink::CreateInstance(&sink), S_OK);
  return sink;
}

// A call as an event source makes it: DISPID `id`, the arguments in script
// order.
HRESULT Call(IDispatch* sink, DISPID id, std::vector<ComVariant> args = {}, VARIANT* result = nullptr) {
  // `IDispatch::Invoke` takes its arguments last first, so the script order is reversed: `Call(s,
  // 0, {a, b})` passes `rgvarg = {b, a}`. `args` is a parameter, so it outlives the `Invoke`
  // below.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // No named arguments; an empty list passes a null `rgvarg` with a count of zero.
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()),
                    0};
  return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// A VT_EMPTY argument, used where an empty first argument must count as no event.
ComVariant Empty() { return ComVariant(); }

// ---- Common to every sink ----

TEST(EventSinks, OnlyDispIdZeroOfABoundSinkReachesTheOwner) {
  auto owner = MakeComObject<Owner>();
  auto event = MakeComObject<FakeEvent>();
  auto packet = MakeComObject<CPacketOb>();

  // One sink of each kind, all left unbound until the first calls below have been made.
  auto function = MakeSink<CFunctionCallback<Owner>>();
  auto page = MakeSink<CHTMLCallbackEventSink<Owner>>();
  auto network = MakeSink<CTPCallbackEventSink<Owner>>();
  auto timer = MakeSink<CHTMLTimeoutEventSink<Owner>>();

  // Unbound: nothing is called, whatever the DISPID.
  EXPECT_EQ(Call(function.Get(), 0), S_OK);
  EXPECT_EQ(Call(page.Get(), 0, {ComVariant(static_cast<IDispatch*>(event.Get()))}), S_OK);

  function->Bind(&Owner::OnCall, owner.Get());
  page->Bind(&Owner::OnEvent, owner.Get());
  network->Bind(&Owner::OnPacket, owner.Get());
  timer->Bind(&Owner::OnCall, owner.Get());
  // Each bound sink gets DISPID 1 and DISPID_UNKNOWN with a plausible argument; neither may reach
  // the owner, and the preset VT_I4 result must stay as it is.
  for (IDispatch* sink : std::vector<IDispatch*>{function.Get(), page.Get(), network.Get(), timer.Get()}) {
    ComVariant result(LONG{7});
    EXPECT_EQ(Call(sink, 1, {ComVariant(static_cast<IDispatch*>(event.Get()))}, &result), S_OK);
    EXPECT_EQ(Call(sink, DISPID_UNKNOWN, {ComVariant(static_cast<IDispatch*>(packet.Get()))}), S_OK);
    EXPECT_EQ(result.vt, VT_I4) << "an ignored call leaves the result alone";
    // A sink is an object of the UI thread: it answers IDispatch, never
    // IAgileObject, so the apartment layer gives other threads a proxy.
    EXPECT_FALSE(ComPtr<IAgileObject>::QueryFrom(sink));
    EXPECT_TRUE(ComPtr<IDispatch>::QueryFrom(sink));
  }
  EXPECT_EQ(owner->calls, 0);
  EXPECT_TRUE(owner->events.empty());
  EXPECT_TRUE(owner->packets.empty());
  // An ignored call also leaves the event's `returnValue` unwritten.
  EXPECT_EQ(event->returnValueWrites, 0);

  // All four sink kinds share the `runtime::CEventSink<Owner>` base; unbinding releases the owner,
  // which the sinks would otherwise keep alive, as the next test shows.
  for (auto* sink :
       std::vector<runtime::CEventSink<Owner>*>{function.Get(), page.Get(), network.Get(), timer.Get()}) {
    sink->Unbind();
  }
}

TEST(EventSinks, UnbindBreaksTheCycleBetweenOwnerAndSink) {
  auto gone = std::make_shared<bool>(false);
  auto document = MakeComObject<FakeDocument>();
  ComPtr<CHTMLCallbackEventSink<Owner>> sink = MakeSink<CHTMLCallbackEventSink<Owner>>();
  {
    auto owner = MakeComObject<Owner>(gone);
    sink->Bind(&Owner::OnEvent, owner.Get());
    ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
  }
  EXPECT_FALSE(*gone) << "the sink holds its owner";
  // One call does both jobs: it detaches from the document and releases the owner, in that order
  // of calls at the source.
  sink->Unbind();
  EXPECT_TRUE(*gone);
  EXPECT_TRUE(document->events.live.empty()) << "unbinding unsubscribes";
  EXPECT_EQ(document->events.calls, (std::vector<std::string>{"attach onclick", "detach onclick"}));
  // An unbound sink still accepts an invoke with S_OK; the call reaches no one.
  EXPECT_EQ(Call(sink.Get(), 0, {ComVariant(static_cast<IDispatch*>(MakeComObject<FakeEvent>().Get()))}),
            S_OK);
}

TEST(EventSinks, AHandlerMayDropTheLastReferencesToItsSinkAndOwner) {
  auto gone = std::make_shared<bool>(false);
  auto document = MakeComObject<FakeDocument>();
  auto event = MakeComObject<FakeEvent>();
  {
    auto owner = MakeComObject<Owner>(gone);
    auto sink = MakeSink<CHTMLCallbackEventSink<Owner>>();
    sink->Bind(&Owner::OnEvent, owner.Get());
    ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
    // The handler detaches its sink and the owner lets it go: only the
    // call in progress still holds either.
    Owner* raw = owner.Get();
    CHTMLCallbackEventSink<Owner>* rawSink = sink.Get();
    // A raw pointer is captured because a `ComPtr` in the lambda would keep the sink alive and
    // hide the case being tested.
    raw->during = [rawSink] { rawSink->Unbind(); };
    // A false answer makes the result check show that the answer got back even though the owner
    // was destroyed during the call.
    raw->answer = false;
  }
  EXPECT_FALSE(*gone);
  ComVariant result;
  // Inside the handler `Unbind` drops the subscription and the owner; both must survive until this
  // call returns and then go away.
  document->events.Fire("onclick", event.Get(), &result);
  EXPECT_TRUE(*gone);
  EXPECT_TRUE(document->events.live.empty());
  // The result was written from the handler's answer even though the owner has already gone.
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
}

// A source that keeps no reference to its handlers but touches the sink
// while detaching it, as a source that compares identities does.
class CarelessDocument : public page_fakes::FakeDocument {
 public:
  int detaches = 0;
  // Reports success without storing the handler, so the sink's own references are the only ones
  // that keep it alive.
  STDMETHODIMP attachEvent(BSTR, IDispatch*, VARIANT_BOOL* result) override {
    *result = VARIANT_TRUE;
    return S_OK;
  }
  // The query below runs while the sink is being destroyed; the test checks that the reference it
  // takes and gives back starts no second detach.
  STDMETHODIMP detachEvent(BSTR, IDispatch* handler) override {
    ++detaches;
    ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(handler);
    return S_OK;
  }
};

TEST(EventSinks, ASinkDestroyedWhileSubscribedDetachesOnce) {
  auto document = MakeComObject<CarelessDocument>();
  auto owner = MakeComObject<Owner>();
  {
    // The sink is released at the end of this block while still subscribed, so its destruction is
    // what detaches it.
    auto sink = MakeSink<CHTMLCallbackEventSink<Owner>>();
    sink->Bind(&Owner::OnEvent, owner.Get());
    ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
  }
  EXPECT_EQ(document->detaches, 1);
}

// ---- Page sinks ----

class PageSinkTest : public testing::Test {
 protected:
  // Links window to document to owner, the path a page sink follows to find an event that was
  // fired without its object.
  void SetUp() override {
    document->window = window;
    owner->document = document;
    sink->Bind(&Owner::OnEvent, owner.Get());
  }
  // Unbinding in every test releases the owner and any subscription a test left behind.
  void TearDown() override { sink->Unbind(); }

  ComPtr<FakeWindow> window = MakeComObject<FakeWindow>();
  ComPtr<FakeDocument> document = MakeComObject<FakeDocument>();
  ComPtr<FakeEvent> event = MakeComObject<FakeEvent>();
  ComPtr<Owner> owner = MakeComObject<Owner>();
  ComPtr<CHTMLCallbackEventSink<Owner>> sink = MakeSink<CHTMLCallbackEventSink<Owner>>();
};

TEST_F(PageSinkTest, TheHandlersAnswerBecomesResultAndReturnValue) {
  struct Case {
    const char* what;
    bool answer;
    VARIANT_BOOL expected;
  };
  const Case cases[] = {
      {"true lets the default action happen", true, VARIANT_TRUE},
      {"false cancels the default action", false, VARIANT_FALSE},
  };
  ASSERT_EQ(sink->Attach(u"onmousedown", document.Get()), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner->answer = c.answer;
    owner->events.clear();
    // Cleared so each case sees only its own write to `returnValue`.
    event->returnValue.Clear();
    // Preset to 42 so the check shows the sink overwrote the result with a VT_BOOL.
    ComVariant result(LONG{42});
    document->events.Fire("onmousedown", event.Get(), &result);
    ASSERT_EQ(owner->events.size(), 1u);
    EXPECT_EQ(owner->events[0].Get(), static_cast<IHTMLEventObj*>(event.Get()));
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, c.expected);
    EXPECT_EQ(event->returnValue.vt, VT_BOOL);
    EXPECT_EQ(event->returnValue.boolVal, c.expected);
  }
}

TEST_F(PageSinkTest, AnEventWithoutItsObjectIsFoundThroughTheWindow) {
  ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
  owner->answer = false;

  // Fired without arguments while the window dispatches the event.
  window->current = static_cast<IHTMLEventObj*>(event.Get());
  ComVariant result;
  // No arguments at all, as a source passes when the event object must come from the window.
  EXPECT_EQ(Call(sink.Get(), 0, {}, &result), S_OK);
  ASSERT_EQ(owner->events.size(), 1u);
  EXPECT_EQ(owner->events[0].Get(), static_cast<IHTMLEventObj*>(event.Get()));
  // The answer was written to the window's current event, the one the sink found.
  EXPECT_EQ(event->returnValue.boolVal, VARIANT_FALSE);
  EXPECT_EQ(result.vt, VT_BOOL);

  // An empty first argument, or one that is no event object, counts as none.
  EXPECT_EQ(Call(sink.Get(), 0, {Empty()}), S_OK);
  EXPECT_EQ(Call(sink.Get(), 0, {ComVariant(static_cast<IDispatch*>(MakeComObject<FakeElement>().Get()))}),
            S_OK);
  // The empty argument and the element that is not an event object each fell back to the window's
  // event, giving three calls in all.
  EXPECT_EQ(owner->events.size(), 3u);

  // No event anywhere: the handler is not called.
  window->current = nullptr;
  EXPECT_EQ(Call(sink.Get(), 0), S_OK);
  owner->document = nullptr;
  // Without a document the window cannot be reached, so nothing is called even if an event were
  // current.
  EXPECT_EQ(Call(sink.Get(), 0), S_OK);
  EXPECT_EQ(owner->events.size(), 3u);
}

TEST_F(PageSinkTest, AttachingAgainLeavesOnlyTheNewSubscription) {
  // Attaching an attached sink detaches the old event first, so at most one subscription is ever
  // live.
  ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
  ASSERT_EQ(sink->Attach(u"onmouseup", document.Get()), S_OK);
  EXPECT_EQ(document->events.calls,
            (std::vector<std::string>{"attach onclick", "detach onclick", "attach onmouseup"}));
  ASSERT_EQ(document->events.live.size(), 1u);
  EXPECT_EQ(document->events.live[0].name, "onmouseup");
  EXPECT_EQ(sink->EventName(), u"onmouseup");

  // The old event name no longer reaches the owner.
  document->events.Fire("onclick", event.Get());
  EXPECT_TRUE(owner->events.empty());
  document->events.Fire("onmouseup", event.Get());
  EXPECT_EQ(owner->events.size(), 1u);
}

TEST_F(PageSinkTest, ARefusedSubscriptionLeavesTheSinkUnsubscribed) {
  struct Case {
    const char* what;
    HRESULT result;
    VARIANT_BOOL answer;
    // `result` and `answer` set what the fake's `attachEvent` returns and reports; `attach` is
    // what `Attach` must return: S_FALSE when the source answers false, and the failing HRESULT
    // passed through unchanged.
    HRESULT attach;
  };
  const Case cases[] = {
      {"attachEvent answers false", S_OK, VARIANT_FALSE, S_FALSE},
      {"attachEvent fails", E_ACCESSDENIED, VARIANT_TRUE, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so the call check below sees only this case's calls.
    document->events.calls.clear();
    document->events.attachResult = c.result;
    document->events.attachAnswer = c.answer;
    EXPECT_EQ(sink->Attach(u"onclick", document.Get()), c.attach);
    EXPECT_FALSE(sink->IsAttached());
    // After a refused subscription this must not send a detach for something never attached.
    sink->Disconnect();
    EXPECT_EQ(document->events.calls, std::vector<std::string>{"attach onclick"}) << "no detach follows";
  }
}

TEST_F(PageSinkTest, DisconnectingAnUnsubscribedSinkDoesNothing) {
  // Disconnecting before any subscription sends nothing; after one it detaches once and then stays
  // quiet.
  sink->Disconnect();
  ASSERT_EQ(sink->Attach(u"onclick", document.Get()), S_OK);
  sink->Disconnect();
  sink->Disconnect();
  EXPECT_EQ(document->events.calls, (std::vector<std::string>{"attach onclick", "detach onclick"}));
}

TEST_F(PageSinkTest, ElementAndWindowSinksSubscribeAtTheirOwnSource) {
  auto element = MakeComObject<FakeElement>();
  auto elementSink = MakeSink<CHTMLElementCallbackEventSink<Owner>>();
  auto windowSink = MakeSink<CHTMLWindowCallbackEventSink<Owner>>();
  elementSink->Bind(&Owner::OnEvent, owner.Get());
  windowSink->Bind(&Owner::OnEvent, owner.Get());
  ASSERT_EQ(elementSink->Attach(u"onload", element.Get()), S_OK);
  ASSERT_EQ(windowSink->Attach(u"onunload", window.Get()), S_OK);

  element->events.Fire("onload", event.Get());
  window->current = static_cast<IHTMLEventObj*>(event.Get());
  // Fired with a null event, so the window sink must take the event from `window->current`, set
  // just above.
  window->events.Fire("onunload", nullptr);
  EXPECT_EQ(owner->events.size(), 2u);

  elementSink->Unbind();
  windowSink->Unbind();
  EXPECT_EQ(element->events.calls, (std::vector<std::string>{"attach onload", "detach onload"}));
  EXPECT_EQ(window->events.calls, (std::vector<std::string>{"attach onunload", "detach onunload"}));
}

// ---- Function values and window timers ----

TEST(FunctionCallback, AnswersTheCallerWithTheHandlersAnswer) {
  auto owner = MakeComObject<Owner>();
  auto function = MakeSink<CFunctionCallback<Owner>>();
  function->Bind(&Owner::OnCall, owner.Get());
  owner->answer = false;
  // The string result and the argument 5 show the function sink ignores its arguments and replaces
  // the result with the handler's boolean answer.
  ComVariant result(u"left over");
  EXPECT_EQ(Call(function.Get(), 0, {ComVariant(LONG{5})}, &result), S_OK);
  EXPECT_EQ(owner->calls, 1);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  function->Unbind();
}

class TimeoutSinkTest : public testing::Test {
 protected:
  void SetUp() override { sink->Bind(&Owner::OnCall, owner.Get()); }
  void TearDown() override { sink->Unbind(); }

  ComPtr<FakeWindow> window = MakeComObject<FakeWindow>();
  ComPtr<Owner> owner = MakeComObject<Owner>();
  ComPtr<CHTMLTimeoutEventSink<Owner>> sink = MakeSink<CHTMLTimeoutEventSink<Owner>>();
};

TEST_F(TimeoutSinkTest, StartsAOneShotJScriptTimerWithItselfAsTheFunction) {
  // The window's timer map records what the sink passed to `setTimeout`.
  ASSERT_EQ(sink->Start(window.Get(), 1000), S_OK);
  ASSERT_EQ(window->timers.size(), 1u);
  const LONG id = window->timers.begin()->first;
  const FakeWindow::Timer& timer = window->timers.begin()->second;
  EXPECT_EQ(timer.ms, 1000);
  EXPECT_EQ(timer.language, "JScript");
  // The sink itself is the function given to the window, so the timer comes back through the
  // sink's own `Invoke`.
  EXPECT_EQ(timer.function.Get(), static_cast<IDispatch*>(sink.Get()));
  EXPECT_EQ(sink->TimerId(), id);

  // Starting again replaces the timer.
  ASSERT_EQ(sink->Start(window.Get(), 500), S_OK);
  // The earlier timer is cleared before the new one is set, leaving a single timer.
  EXPECT_EQ(window->cleared, std::vector<LONG>{id});
  EXPECT_EQ(window->timers.size(), 1u);
}

TEST_F(TimeoutSinkTest, AFiredTimerCanBeStartedAgainAtOnce) {
  ASSERT_EQ(sink->Start(window.Get(), 1000), S_OK);
  const LONG first = sink->TimerId();
  // The handler starts the next round itself, as the slider gang's does.
  owner->during = [this] { EXPECT_EQ(sink->Start(window.Get(), 1000), S_OK); };
  // `FireTimer` answers true only for a pending id; the handler restarts the sink while still
  // inside the firing.
  ASSERT_TRUE(window->FireTimer(first));
  EXPECT_EQ(owner->calls, 1);
  EXPECT_EQ(window->cleared, std::vector<LONG>{first}) << "firing clears the fired timer";
  ASSERT_TRUE(sink->IsStarted());
  // The restart made inside the handler is a new timer with a new id, and the sink reports it as
  // started.
  const LONG second = sink->TimerId();
  EXPECT_NE(second, first);

  owner->during = nullptr;
  ASSERT_TRUE(window->FireTimer(second));
  EXPECT_EQ(owner->calls, 2);
  // With no restart the fired timer leaves the sink stopped.
  EXPECT_FALSE(sink->IsStarted());
  const std::vector<LONG> clearedByFiring = window->cleared;
  sink->Disconnect();
  // Disconnecting after the timer fired clears nothing more.
  EXPECT_EQ(window->cleared, clearedByFiring) << "a fired timer is not cleared again";
}

TEST_F(TimeoutSinkTest, AFailedStartLeavesNoTimer) {
  // The window's `setTimeout` fails, so `Start` must pass on E_FAIL and keep no id; `TimerId`
  // stays 0 and there is nothing to clear.
  window->setTimeoutResult = E_FAIL;
  EXPECT_EQ(sink->Start(window.Get(), 1000), E_FAIL);
  EXPECT_FALSE(sink->IsStarted());
  EXPECT_EQ(sink->TimerId(), 0);
  sink->Disconnect();
  EXPECT_TRUE(window->cleared.empty());
}

// ---- Objects-library events ----

// An event source as Global answers: RegisterForEvent (5) records its
// arguments and answers `answer`; UnRegisterForEvent (7) records its one
// argument.
struct FakeEventSource {
  // A test dispatch object whose methods are set up below with their own DISPIDs.
  ComPtr<TestObject> object = MakeComObject<TestObject>();
  HRESULT registerResult = S_OK;
  ComVariant answer;
  std::vector<std::vector<ComVariant>> registrations;  // arguments in script order
  std::vector<ComVariant> unregistrations;

  FakeEventSource() {
    // Walks `rgvarg` from its end to rebuild the script order of the arguments.
    object->On(u"RegisterForEvent", 5, [this](DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
      std::vector<ComVariant> args;
      for (UINT i = params->cArgs; i > 0; --i) args.emplace_back(params->rgvarg[i - 1]);
      registrations.push_back(std::move(args));
      // The arguments are recorded before a failure is returned, so a failed registration is still
      // visible in `registrations`.
      if (FAILED(registerResult)) return registerResult;
      // The answer is copied only when the caller asked for a result.
      if (result) VariantCopy(result, &answer);
      return S_OK;
    });
    object->On(u"UnRegisterForEvent", 7, [this](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
      // Anything but exactly one argument is refused and not recorded.
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      unregistrations.emplace_back(params->rgvarg[0]);
      return S_OK;
    });
  }
};

class NetworkSinkTest : public testing::Test {
 protected:
  void SetUp() override { sink->Bind(&Owner::OnPacket, owner.Get()); }
  void TearDown() override { sink->Unbind(); }

  FakeEventSource source;
  ComPtr<Owner> owner = MakeComObject<Owner>();
  ComPtr<CTPCallbackEventSink<Owner>> sink = MakeSink<CTPCallbackEventSink<Owner>>();
};

TEST_F(NetworkSinkTest, RegistersWithNameFilterAndItselfAndUnregistersById) {
  ComPtr<IDispatchEx> filter;
  ASSERT_EQ(CreateDispExObject(filter.AddressOf()), S_OK);
  ASSERT_TRUE(PutPropertyByName(filter.Get(), u"devicecode", ComVariant(LONG{12})));
  source.answer = ComVariant(LONG{5});  // converts to VT_UI4

  // The source receives the event name, the filter and the sink itself as its three arguments.
  ASSERT_EQ(sink->Register(u"PhysicalLevel", source.object.Get(), filter.Get()), S_OK);
  ASSERT_EQ(source.registrations.size(), 1u);
  const auto& args = source.registrations[0];
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].vt, VT_BSTR);
  EXPECT_EQ(std::u16string(args[0].bstrVal), u"PhysicalLevel");
  ASSERT_EQ(args[1].vt, VT_DISPATCH);
  // Compared through `IUnknown`, since the filter may arrive as another interface pointer of the
  // same object.
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(args[1].pdispVal).Get(),
            ComPtr<IUnknown>::QueryFrom(filter.Get()).Get());
  ASSERT_EQ(args[2].vt, VT_DISPATCH);
  EXPECT_EQ(args[2].pdispVal, static_cast<IDispatch*>(sink.Get()));
  // The id is taken from the source's answer, 5 here.
  EXPECT_EQ(sink->RegistrationId(), 5u);

  // Registering again drops the old registration first; no filter is an
  // empty argument.
  source.answer = ComVariant(LONG{6});
  ASSERT_EQ(sink->Register(u"Preset", source.object.Get(), nullptr), S_OK);
  ASSERT_EQ(source.unregistrations.size(), 1u);
  // The stored id goes back to `UnRegisterForEvent` as a VT_UI4.
  EXPECT_EQ(source.unregistrations[0].vt, VT_UI4);
  EXPECT_EQ(source.unregistrations[0].ulVal, 5u);
  // A null filter arrives as a VT_EMPTY argument.
  EXPECT_EQ(source.registrations[1][1].vt, VT_EMPTY);

  sink->Disconnect();
  // The second disconnect finds no registration, so exactly two unregistrations are made in this
  // test.
  sink->Disconnect();
  ASSERT_EQ(source.unregistrations.size(), 2u);
  EXPECT_EQ(source.unregistrations[1].ulVal, 6u);
}

TEST_F(NetworkSinkTest, AnIdThatDoesNotConvertStaysZeroAndIsStillUnregistered) {
  // A string answer does not convert to a number: the sink counts as registered with id 0, and 0
  // is what it unregisters.
  source.answer = ComVariant(u"not a number");
  ASSERT_EQ(sink->Register(u"Preset", source.object.Get(), nullptr), S_OK);
  EXPECT_TRUE(sink->IsRegistered());
  EXPECT_EQ(sink->RegistrationId(), 0u);
  sink->Disconnect();
  ASSERT_EQ(source.unregistrations.size(), 1u);
  EXPECT_EQ(source.unregistrations[0].vt, VT_UI4);
  EXPECT_EQ(source.unregistrations[0].ulVal, 0u);
}

TEST_F(NetworkSinkTest, AFailedRegistrationLeavesNothingToUnregister) {
  source.registerResult = E_FAIL;
  EXPECT_EQ(sink->Register(u"Preset", source.object.Get(), nullptr), E_FAIL);
  // A null source is refused with E_POINTER before any call is made.
  EXPECT_EQ(sink->Register(u"Preset", nullptr, nullptr), E_POINTER);
  EXPECT_FALSE(sink->IsRegistered());
  EXPECT_EQ(sink->RegistrationId(), 0u);
  sink->Disconnect();
  // Neither failed registration leaves anything for `Disconnect` to undo.
  EXPECT_TRUE(source.unregistrations.empty());
}

TEST_F(NetworkSinkTest, OnlyAPacketReachesTheHandler) {
  auto packet = MakeComObject<CPacketOb>();
  ComPtr<IDispatchEx> record;
  ASSERT_EQ(CreateDispExObject(record.AddressOf()), S_OK);

  ComVariant result;
  // A plain dispatch object, an empty argument and no argument at all are each dropped, and the
  // result stays VT_EMPTY.
  EXPECT_EQ(Call(sink.Get(), 0, {ComVariant(static_cast<IDispatch*>(record.Get()))}, &result), S_OK);
  EXPECT_EQ(Call(sink.Get(), 0, {Empty()}, &result), S_OK);
  EXPECT_EQ(Call(sink.Get(), 0, {}, &result), S_OK);
  EXPECT_TRUE(owner->packets.empty());
  EXPECT_EQ(result.vt, VT_EMPTY);

  owner->answer = false;
  // Only a real packet object reaches the handler, and the handler's false answer becomes the
  // result.
  EXPECT_EQ(Call(sink.Get(), 0, {ComVariant(static_cast<IDispatch*>(packet.Get()))}, &result), S_OK);
  ASSERT_EQ(owner->packets.size(), 1u);
  EXPECT_EQ(owner->packets[0].Get(), static_cast<IPacket*>(packet.Get()));
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
}

TEST(NetworkNoParamSink, CallsTheHandlerWithoutArgument) {
  FakeEventSource source;
  auto owner = MakeComObject<Owner>();
  auto sink = MakeSink<CTPCallbackNoParamEventSink<Owner>>();
  sink->Bind(&Owner::OnCall, owner.Get());
  source.answer = ComVariant(LONG{3});
  ASSERT_EQ(sink->Register(u"AutoLogout", source.object.Get(), nullptr), S_OK);
  EXPECT_EQ(sink->RegistrationId(), 3u);
  ComVariant result;
  EXPECT_EQ(Call(sink.Get(), 0, {}, &result), S_OK);
  EXPECT_EQ(owner->calls, 1);
  // The owner's default answer of true comes back as VARIANT_TRUE.
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // Binding again starts a new life: no registration id.
  sink->Bind(&Owner::OnCall, owner.Get());
  EXPECT_EQ(sink->RegistrationId(), 0u);
  sink->Unbind();
  EXPECT_EQ(source.unregistrations.size(), 1u);
}

// ---- Through the objects library's event machinery ----

// The owner of a sink on the UI thread; what it saw is read by the test's
// own thread.
class ThreadOwner : public platform::ComObject<IUnknown> {
 public:
  // Atomics, because the handler writes on the UI thread while the test thread reads.
  std::atomic<int> packets{0};
  // Thread id of the latest handler call, compared with the UI thread's id.
  std::atomic<DWORD> thread{0};
  bool OnPacket(IPacket*) {
    thread = platform::GetCurrentThreadId();
    ++packets;
    return true;
  }
};

// The UI thread (a single-threaded apartment) registers a sink with a Global
// whose event thread and worker pool are real; events raised on other
// threads reach the sink on the UI thread, through the proxies the
// apartment layer makes.
class NetworkSinkThreads : public testing::Test {
 protected:
  // The test thread joins the multithreaded apartment, sets the fake Global as the module's global
  // and starts its event thread; the owner and sink are made and bound on the UI thread, so they
  // belong to its apartment.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    global = MakeComObject<objects_test::PageGlobalFake>();
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(global.Get()));
    ASSERT_TRUE(global->events.Start());
    ui = std::make_unique<StaThread>();
    ui->Run([this] {
      owner = MakeComObject<ThreadOwner>();
      ASSERT_EQ(CTPCallbackEventSink<ThreadOwner>::CreateInstance(&sink), S_OK);
      sink->Bind(&ThreadOwner::OnPacket, owner.Get());
    });
  }
  // The sink and owner are dropped on the UI thread that made them before the Global is released,
  // its event machinery stopped and cleared, and the UI thread ended.
  void TearDown() override {
    ui->Run([this] {
      if (sink) sink->Unbind();
      sink = nullptr;
      owner = nullptr;
    });
    CMyComModule::Instance().ReleaseGlobal(global.Get());
    global->events.Stop();
    global->events.ClearAll();
    ui.reset();
    global = nullptr;
    CoUninitialize();
  }

  // Each event is raised from a worker in the multithreaded apartment with a new packet, so it
  // must cross apartments to reach the sink.
  void RaiseFromWorker(int count) {
    Worker worker([this, count] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < count; ++i) {
        ComPtr<CPacketOb> packet = MakeComObject<CPacketOb>();
        global->RaiseEvent(u"Preset", packet.Get());
      }
      CoUninitialize();
    });
  }

  ComPtr<objects_test::PageGlobalFake> global;
  std::unique_ptr<StaThread> ui;
  ComPtr<ThreadOwner> owner;
  ComPtr<CTPCallbackEventSink<ThreadOwner>> sink;
};

TEST_F(NetworkSinkThreads, EventsFromWorkerThreadsRunOnTheUiThread) {
  // Registration happens on the UI thread, where the sink lives.
  ui->Run(
      [this] { ASSERT_EQ(sink->Register(u"Preset", static_cast<IDispatch*>(global.Get()), nullptr), S_OK); });
  // The fake Global's first registration id is 1.
  EXPECT_EQ(sink->RegistrationId(), 1u);
  // Polled rather than checked once, so the test does not depend on when the Global's event
  // machinery records the handler.
  ASSERT_TRUE(test_support::WaitUntil([&] { return global->events.HandlerCount() == 1; }));

  RaiseFromWorker(3);
  ASSERT_TRUE(test_support::WaitUntil([&] { return owner->packets == 3; }));
  // Every packet was handled on the UI thread, not on the worker that raised it.
  EXPECT_EQ(owner->thread.load(), ui->id());

  // Unbinding on the UI thread ends the registration at the source.
  ui->Run([this] { sink->Unbind(); });
  // The handler count at the Global falls back to zero once the UI thread has unbound the sink.
  ASSERT_TRUE(test_support::WaitUntil([&] { return global->events.HandlerCount() == 0; }));
}

}  // namespace
