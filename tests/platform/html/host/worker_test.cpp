// Calls that the objects library's worker threads make into page script
// arrive through the apartment layer and run on the UI thread between the
// view's paints, which go on while the worker waits.
#include <QEvent>
#include <QWidget>
#include <atomic>
#include <thread>

#include "host_test_support.h"
#include "platform/com/apartment.h"
#include "platform/kernel/thread.h"
#include "support/wait_until.h"

namespace host_test {
namespace {

// Counts the paint events of the object it filters. It returns false, so the widget still paints
// each time. The count is atomic because the UI thread adds to it while the worker thread reads
// it.
class PaintCount : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) count.fetch_add(1);
    return false;
  }
  std::atomic<int> count{0};
};

class WorkerTest : public HostTest {};

// The worker invokes the page's tick function five times and, after each call, waits for the view
// to paint. Both waits can only end if the UI thread keeps delivering marshalled calls and paints
// while the worker is blocked, so a UI thread that stops pumping during a cross-thread call makes
// the test fail or time out.
TEST_F(WorkerTest, MarshalledCallsRunOnTheUiThreadWhileTheViewKeepsPainting) {
  const std::string page =
      WritePage("tick.html", R"html(<html><body style="margin:0; background-color:#c0c0c0">
<div id=box style="position:absolute; left:0; top:0; width:20px; height:20px; background-color:#ff0000"></div>
<script>
var ticks = 0;
function tick(n) {
  ticks = ticks + 1;
  document.getElementById('box').style.left = (n * 30) + 'px';
  external.Log('tick ' + n);
}
</script></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  PaintCount paints;
  // Installed after Navigate, so the paints are counted from here on. Each call compares against
  // its own count from before the call, so the starting value does not matter.
  view_->widget()->installEventFilter(&paints);
  Pump();

  // The page's function, kept where any thread finds it, as the objects
  // library keeps script callbacks.
  ComVariant tick = Eval(u"tick");
  ASSERT_EQ(tick.vt, VT_DISPATCH);
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(GetGlobalInterfaceTable(git.AddressOf()), S_OK);
  DWORD cookie = 0;
  // The raw pointer belongs to the UI thread's apartment. The worker fetches it back through this
  // cookie, which gives it an interface that marshals each Invoke back to the UI thread.
  ASSERT_EQ(git->RegisterInterfaceInGlobal(tick.pdispVal, IID_IDispatch, &cookie), S_OK);

  const DWORD uiThread = platform::GetCurrentThreadId();
  std::vector<DWORD> callThreads;
  // tick calls external.Log once, so callThreads gets one entry per call, holding the thread that
  // ran it.
  external_->onLog = [&] { callThreads.push_back(platform::GetCurrentThreadId()); };

  constexpr int kCalls = 5;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    // Joining the multithreaded apartment makes the fetched interface a proxy rather than the UI
    // thread's own object. The inner scope releases that proxy before CoUninitialize.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<IDispatch> function;
      if (FAILED(git->GetInterfaceFromGlobal(cookie, IID_IDispatch,
                                             reinterpret_cast<void**>(function.AddressOf()))))
        failures.fetch_add(1);
      // If the fetch failed, the failure is already counted and no call is made.
      for (int n = 1; function && n <= kCalls; ++n) {
        const int paintedBefore = paints.count.load();
        ComVariant arg(static_cast<LONG>(n));
        // The fields are, in order: the argument array, no named-argument ids, one argument, no
        // named arguments. So n is passed as tick's first parameter.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        if (FAILED(function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                    nullptr)))
          failures.fetch_add(1);
        // The view paints the moved box before the next call comes.
        if (!test_support::WaitUntil([&] { return paints.count.load() > paintedBefore; }))
          failures.fetch_add(1);
      }
    }
    CoUninitialize();
    done.store(true);
  });
  // The worker is joined before any ASSERT can return from the test, so the thread is never left
  // joinable.
  const bool finished = platform::ui::PumpUntil([&] { return done.load(); }, test_support::kLongWaitMs);
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(failures.load(), 0);
  git->RevokeInterfaceFromGlobal(cookie);
  view_->widget()->removeEventFilter(&paints);
  external_->onLog = nullptr;

  EXPECT_EQ(EvalText(u"ticks"), "5");
  ASSERT_EQ(callThreads.size(), static_cast<size_t>(kCalls));
  for (DWORD thread : callThreads) EXPECT_EQ(thread, uiThread);
  EXPECT_GE(paints.count.load(), kCalls);
  QImage screen = Screen();
  // After the fifth call the box's left is 5 × 30 = 150. The probe at x = 160 falls inside
  // 150..170, so it must be red, and the box's first place at x = 10 now shows the silver
  // background.
  EXPECT_TRUE(Near(screen.pixelColor(kCalls * 30 + 10, 10), QColor(255, 0, 0)));
  EXPECT_TRUE(Near(screen.pixelColor(10, 10), QColor(0xc0, 0xc0, 0xc0)));
}

}  // namespace
}  // namespace host_test
