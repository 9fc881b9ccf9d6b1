/*
 * Tests the UI thread's message loop through the fixture's loop_. The checks cover messages and
 * SendMessage calls from other threads, calls into UI apartment objects from worker threads,
 * message filters, idle handlers, quitting and nested loops, and messages to destroyed windows.
 * Tests install their handlers before posting and then pump with PumpUntil within kBoundMs until a
 * condition holds. Each message a RecordingWindow receives is stored with the thread that handled
 * it, so the thread can be checked.
 */
#include <atomic>

#include "platform/com/apartment_test_support.h"
#include "support/wait_until.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

using apartment_test::CallMethod;
using apartment_test::ReportThread;
using apartment_test::TestObject;
using apartment_test::Worker;

// Both are at or above WM_APP, so RecordingFilter logs them rather than letting them pass.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kPong = WM_APP + 2;

using MessageLoopTest = UiTest;

// The worker posts one thread message and one window message. Both must be handled on the UI
// thread: the first by the thread handler, the second by the window.
TEST_F(MessageLoopTest, MessagesFromAnotherThreadAreDispatchedOnTheUiThread) {
  const DWORD ui = GetCurrentThreadId();
  std::vector<Received> threadMessages;
  loop_->SetThreadMessageHandler([&](const MSG& m) {
    threadMessages.push_back(Received{m.message, m.wParam, m.lParam, GetCurrentThreadId()});
  });
  RecordingWindow window;
  ASSERT_TRUE(window.Create(u"w", 0, 0, 100, 100));
  const HWND hwnd = window.hwnd();

  Worker worker([&] {
    EXPECT_TRUE(PostThreadMessage(ui, kPing, 1, 2));
    EXPECT_TRUE(ui::PostMessage(hwnd, kPong, 3, 4));
    // Asked from the worker, the window still reports the UI thread as its owner.
    EXPECT_EQ(GetWindowThreadId(hwnd), ui);
  });
  worker.Join();
  // The worker is joined first, so both posts are in the queue before pumping starts.
  ASSERT_TRUE(
      PumpUntil([&] { return !threadMessages.empty() && !window.Messages(kPong).empty(); }, kBoundMs));

  ASSERT_EQ(threadMessages.size(), 1u);
  EXPECT_EQ(threadMessages[0].message, kPing);
  EXPECT_EQ(threadMessages[0].wParam, 1u);
  EXPECT_EQ(threadMessages[0].lParam, 2);
  EXPECT_EQ(threadMessages[0].thread, ui);
  const Received& pong = window.received.back();
  EXPECT_EQ(pong.message, kPong);
  EXPECT_EQ(pong.wParam, 3u);
  EXPECT_EQ(pong.lParam, 4);
  EXPECT_EQ(pong.thread, ui);
}

// Calls that the objects library's worker threads make into objects of the
// UI apartment run on the UI thread between paints: the worker waits for a
// paint after each call, which can only come if the loop goes on painting
// while it serves the calls.
TEST_F(MessageLoopTest, CrossApartmentCallsRunOnTheUiThreadBetweenPaints) {
  TopLevelWindow frame;
  ASSERT_TRUE(frame.Create(u"frame", 0, 0, 200, 100));
  View view;
  ASSERT_TRUE(view.Create(frame, 0, 0, 200, 100));
  std::atomic<int> paints{0};
  view.SetPaintCallback([&](QPainter&, const QRect&) { ++paints; });
  frame.Show();

  const DWORD ui = GetCurrentThreadId();
  std::vector<DWORD> callThreads;
  auto object = MakeComObject<TestObject>();
  // Method id 1 records the calling thread, invalidates the view and returns the number of paints
  // so far. The worker can then wait for a paint later than that one.
  object->On(u"Touch", 1, [&](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    callThreads.push_back(GetCurrentThreadId());
    view.Invalidate();  // the next paint shows what the call changed
    result->vt = VT_I4;
    result->lVal = paints.load();
    return S_OK;
  });
  // The object is registered in the global interface table, so the multithreaded worker gets a
  // proxy. Calls through that proxy are carried to the UI apartment.
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(GetGlobalInterfaceTable(&git), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(object.Get()), IID_IDispatch, &cookie),
            S_OK);

  constexpr int kCalls = 5;
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  Worker worker([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      ComPtr<IDispatch> proxy;
      EXPECT_EQ(
          git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(proxy.AddressOf())),
          S_OK);
      // The loop stops early if no proxy came back. The failed expectation above already reports
      // that case.
      for (int i = 0; proxy && i < kCalls; ++i) {
        ComVariant result;
        EXPECT_EQ(CallMethod(proxy.Get(), 1, {}, &result), S_OK);
        ++answered;
        const int seen = result.lVal;
        // The wait needs the UI thread to paint again after answering. If it did not paint, the
        // next call would not start until the wait timed out.
        EXPECT_TRUE(test_support::WaitUntil([&] { return paints.load() > seen; }))
            << "no paint after call " << i;
      }
    }
    CoUninitialize();
    done = true;
  });
  // Only pumping here lets the UI thread serve the worker's calls. Without it, each call would
  // block the worker until PumpUntil gave up.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, kBoundMs));
  worker.Join();

  EXPECT_EQ(answered.load(), kCalls);
  ASSERT_EQ(callThreads.size(), static_cast<size_t>(kCalls));
  for (DWORD thread : callThreads) EXPECT_EQ(thread, ui);
  // At least one paint per call, matching the waits the worker made.
  EXPECT_GE(paints.load(), kCalls);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

// Logs "name:n" for message WM_APP + n. It then runs the optional onMessage hook and swallows only
// the one message it was built with, by returning true.
class RecordingFilter : public MessageFilter {
 public:
  RecordingFilter(std::vector<std::string>& log, std::string name, UINT swallow)
      : log_(log), name_(std::move(name)), swallow_(swallow) {}
  bool PreTranslateMessage(MSG& msg) override {
    // Messages below WM_APP are passed on unlogged, so system traffic cannot upset the expected
    // log.
    if (msg.message < WM_APP) return false;  // only the test's own messages
    log_.push_back(name_ + ":" + std::to_string(msg.message - WM_APP));
    if (onMessage) onMessage();
    return msg.message == swallow_;
  }
  std::function<void()> onMessage;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  UINT swallow_;
};

// The second filter was added last, so it is asked first. A message swallowed by either filter
// never reaches the thread handler, and message 3 reaches the handler after both filters.
TEST_F(MessageLoopTest, FiltersRunLastAddedFirstAndASwallowedMessageGoesNoFurther) {
  std::vector<std::string> log;
  loop_->SetThreadMessageHandler(
      [&](const MSG& m) { log.push_back("handler:" + std::to_string(m.message - WM_APP)); });
  RecordingFilter first(log, "first", WM_APP + 1);
  RecordingFilter second(log, "second", WM_APP + 2);
  loop_->AddMessageFilter(&first);
  loop_->AddMessageFilter(&second);

  platform::PostMessage(nullptr, WM_APP + 1, 0, 0);  // swallowed by the first filter, asked second
  platform::PostMessage(nullptr, WM_APP + 2, 0, 0);  // swallowed by the second: the first never sees it
  platform::PostMessage(nullptr, WM_APP + 3, 0, 0);  // passes both
  ASSERT_TRUE(PumpUntil([&] { return !log.empty() && log.back() == "handler:3"; }, kBoundMs));
  EXPECT_EQ(
      log, (std::vector<std::string>{"second:1", "first:1", "second:2", "second:3", "first:3", "handler:3"}));

  // A filter that removes another during the walk: the removed one is not
  // asked any more, not even for this message.
  log.clear();
  // The hook removes the first filter while the second filter is looking at message 4.
  second.onMessage = [&] { loop_->RemoveMessageFilter(&first); };
  platform::PostMessage(nullptr, WM_APP + 4, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !log.empty() && log.back() == "handler:4"; }, kBoundMs));
  EXPECT_EQ(log, (std::vector<std::string>{"second:4", "handler:4"}));
  loop_->RemoveMessageFilter(&second);
}

// Counts each idle call and each call made while a message was already waiting. Returning false
// asks for no further idle calls.
class CountingIdler : public IdleHandler {
 public:
  // Peeking with PM_NOREMOVE only looks, so the waiting message is still dispatched normally.
  bool OnIdle() override {
    ++runs;
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) ++sawWaiting;
    return false;
  }
  int runs = 0;
  int sawWaiting = 0;
};

TEST_F(MessageLoopTest, IdleHandlersRunOnlyWithTheQueueEmpty) {
  CountingIdler idler;
  loop_->AddIdleHandler(&idler);
  int handled = 0;
  loop_->SetThreadMessageHandler([&](const MSG&) { ++handled; });
  // 200 messages so the queue stays full across several turns of the loop. An idle call in between
  // would show up in sawWaiting.
  for (int i = 0; i < 200; ++i) platform::PostMessage(nullptr, kPing, i, 0);  // more than one turn's worth
  ASSERT_TRUE(PumpUntil([&] { return handled == 200 && idler.runs > 0; }, kBoundMs));
  EXPECT_EQ(idler.sawWaiting, 0);

  // After removal the handler is not called again, even when the loop goes idle after message 201.
  loop_->RemoveIdleHandler(&idler);
  const int runs = idler.runs;
  platform::PostMessage(nullptr, kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return handled == 201; }, kBoundMs));
  EXPECT_EQ(idler.runs, runs);
}

// The quit is posted after two pings. Run handles both before it returns the quit's exit code.
TEST_F(MessageLoopTest, QuitEndsRunWithItsExitCodeAfterTheMessagesBeforeIt) {
  int handled = 0;
  loop_->SetThreadMessageHandler([&](const MSG&) { ++handled; });
  platform::PostMessage(nullptr, kPing, 0, 0);
  platform::PostMessage(nullptr, kPing, 0, 0);
  PostQuitMessage(7);
  EXPECT_EQ(loop_->Run(), 7);
  EXPECT_EQ(handled, 2);

  // From another thread, as a posted WM_QUIT.
  const DWORD ui = GetCurrentThreadId();
  // A WM_QUIT posted from another thread ends Run too, and its wParam of 9 becomes the exit code.
  Worker worker([&] { PostThreadMessage(ui, WM_QUIT, 9, 0); });
  EXPECT_EQ(loop_->Run(), 9);
  worker.Join();
}

// The handler posts a quit and runs a nested loop. The one quit ends the nested Run with 3, and
// then also ends the outer Run with 3.
TEST_F(MessageLoopTest, AQuitEndsTheInnermostRunAndThenTheNext) {
  std::vector<int> codes;
  loop_->SetThreadMessageHandler([&](const MSG& m) {
    if (m.message != kPing) return;
    PostQuitMessage(3);
    codes.push_back(loop_->Run());  // a nested loop, as a modal window runs
  });
  platform::PostMessage(nullptr, kPing, 0, 0);
  codes.push_back(loop_->Run());
  EXPECT_EQ(codes, (std::vector<int>{3, 3}));
}

// The pump takes the quit during its 20 milliseconds. The next Run then returns that code without
// waiting for another quit.
TEST_F(MessageLoopTest, AQuitTakenByAPumpEndsTheNextRunAtOnce) {
  PostQuitMessage(5);
  PumpUntil([] { return false; }, 20);
  EXPECT_EQ(loop_->Run(), 5);
}

// While the handler for kPing pumps inside itself, the same handler is re-entered for kPong. That
// is what lets the nested wait end.
TEST_F(MessageLoopTest, AHandlerWaitingInANestedLoopStillGetsMessages) {
  bool pongSeen = false;
  bool nestedDone = false;
  loop_->SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == kPong) pongSeen = true;
    if (m.message != kPing) return;
    platform::PostMessage(nullptr, kPong, 0, 0);
    nestedDone = PumpUntil([&] { return pongSeen; }, kBoundMs);
  });
  platform::PostMessage(nullptr, kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return nestedDone; }, kBoundMs));
}

// A message posted while the window lived and another posted after it died are both dropped once
// their turn comes.
TEST_F(MessageLoopTest, MessagesToADestroyedWindowAreDropped) {
  auto window = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(window->Create(u"w", 0, 0, 50, 50));
  const HWND hwnd = window->hwnd();
  ASSERT_TRUE(ui::PostMessage(hwnd, kPing, 0, 0));
  window->Destroy();
  // Destroy delivers WM_DESTROY once, before the handle stops resolving to the window.
  EXPECT_EQ(window->Messages(WM_DESTROY).size(), 1u);
  EXPECT_FALSE(window->IsWindow());
  EXPECT_EQ(Window::FromHandle(hwnd), nullptr);

  // A message posted into the queue with the handle before or after it died
  // finds no window, whoever posted it.
  ASSERT_TRUE(platform::PostMessage(hwnd, kPong, 0, 0));
  EXPECT_FALSE(ui::PostMessage(hwnd, kPong, 0, 0));
  EXPECT_EQ(ui::SendMessage(hwnd, kPong, 0, 0), 0);
  bool marker = false;
  loop_->SetThreadMessageHandler([&](const MSG&) { marker = true; });
  // A thread message posted after the others serves as a marker. Once the handler sees it, every
  // earlier message has been dispatched or dropped.
  platform::PostMessage(nullptr, kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return marker; }, kBoundMs));
  EXPECT_TRUE(window->Messages(kPing).empty());
  EXPECT_TRUE(window->Messages(kPong).empty());

  // A new window never takes over the old handle.
  RecordingWindow next;
  ASSERT_TRUE(next.Create(u"n", 0, 0, 50, 50));
  EXPECT_NE(next.hwnd(), hwnd);
}

// The window answers kPing with wParam times 10. From its own thread, 2 gives 20 by a direct call.
TEST_F(MessageLoopTest, SendMessageFromAnotherThreadRunsOnTheWindowsThreadAndAnswers) {
  RecordingWindow window;
  window.onMessage = [](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message != kPing) return false;
    result = static_cast<LRESULT>(wParam * 10);
    return true;
  };
  ASSERT_TRUE(window.Create(u"w", 0, 0, 50, 50));
  const HWND hwnd = window.hwnd();
  EXPECT_EQ(ui::SendMessage(hwnd, kPing, 2, 0), 20) << "same thread: called directly";

  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  // The worker blocks in SendMessage until the UI thread, pumping below, runs the handler and
  // returns 50 for the 5 it sent.
  Worker worker([&] {
    answer = ui::SendMessage(hwnd, kPing, 5, 0);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, kBoundMs));
  worker.Join();
  EXPECT_EQ(answer.load(), 50);
  // The worker's kPing was handled on the UI thread, not on the worker that sent it.
  EXPECT_EQ(window.received.back().thread, GetCurrentThreadId());
}

}  // namespace
}  // namespace ui_test
