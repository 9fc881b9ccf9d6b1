// Events from the line to page scripts through the whole library: frames
// written into the far end of a pty that the real Global opened as its
// network port are cut, decoded, raised on the event thread and delivered to
// page-script handlers registered through the read-only view, on the page's
// own (single-threaded apartment) thread.
//
//   EventsToScriptHandlers/N   frames per second, and handler calls per
//                              second, with N handlers for "LogicalLevel"
//                              registered on the page; frames go in
//                              batches under the event queue's bound, so
//                              this is the rate with none dropped
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "objects/global/global.h"
#include "objects/global/module.h"
#include "objects/network_test_support.h"
#include "objects/link/serial_line.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

namespace {

using network_test::Bytes;
using network_test::Frame;
using network_test::RegistryFolder;

constexpr UINT kQuery = platform::WM_APP + 1;
constexpr UINT kStop = platform::WM_APP + 2;

template <typename Condition>
bool SpinUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

using FarEnd = network_test::DeviceFarEnd;

// The page: an engine on its own apartment thread that registers `handlers`
// handlers through the view; each counts its calls in `hits`. The bench asks
// for the count with a message, which also keeps the reads on the page's
// thread.
class Page {
 public:
  Page(IDispatch* view, int handlers) : view_(view), handlers_(handlers) {
    DWORD id = 0;
    thread_ = platform::CreateThread(&Page::Main, this, "bench-page", &id);
    SpinUntil([&] { return threadId_.load() != 0; });
  }
  ~Page() {
    platform::PostThreadMessage(threadId_.load(), kStop, 0, 0);
    platform::JoinThread(thread_, platform::INFINITE);
    platform::CloseHandle(thread_);
  }
  bool registered() const { return registered_.load(); }

  // The handler calls so far, asked of the page thread.
  long Hits() {
    const unsigned before = answers_.load(std::memory_order_acquire);
    platform::PostThreadMessage(threadId_.load(), kQuery, 0, 0);
    if (!SpinUntil([&] { return answers_.load(std::memory_order_acquire) != before; })) return -1;
    return hits_.load(std::memory_order_acquire);
  }

 private:
  static DWORD Main(void* self) {
    static_cast<Page*>(self)->Run();
    return 0;
  }
  void Run() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      ComPtr<script_test::TestSite> site = platform::MakeComObject<script_test::TestSite>();
      site->items[u"RazurOduzi"] = ComPtr<IUnknown>::QueryFrom(view_);
      ComPtr<IActiveScript> engine;
      platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
      engine->SetScriptSite(site.Get());
      ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
      parse->InitNew();
      engine->SetScriptState(SCRIPTSTATE_CONNECTED);
      engine->AddNamedItem(u"RazurOduzi", SCRIPTITEM_ISVISIBLE);
      const std::u16string code =
          u"var hits = 0, ok = true;\n"
          u"for (var i = 0; i < " +
          platform::FromUtf8(std::to_string(handlers_)) +
          u"; ++i)\n"
          u"  ok = RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1}, function (p) { hits++; }) >= 0 && ok;\n";
      const bool ok = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 1, 0, nullptr,
                                             nullptr) == S_OK;
      ComVariant count;
      parse->ParseScriptText(u"(function () { return hits; })", nullptr, nullptr, nullptr, 0, 1,
                             SCRIPTTEXT_ISEXPRESSION, &count, nullptr);
      platform::GetMessageQueueFd();  // the queue exists before anyone posts
      registered_.store(ok);
      threadId_.store(platform::GetCurrentThreadId());
      platform::MSG msg;
      while (platform::GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != kStop) {
        if (msg.message != kQuery) continue;
        DISPPARAMS none{};
        ComVariant result;
        if (count.vt == VT_DISPATCH &&
            SUCCEEDED(count.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                             &result, nullptr, nullptr)))
          hits_.store(result.vt == VT_I4 ? result.lVal : static_cast<long>(result.dblVal),
                      std::memory_order_release);
        answers_.fetch_add(1, std::memory_order_release);
      }
      // The handlers go with the page's objects, as when a page is left.
      if (ComPtr<IDataContext> context = ComPtr<IDataContext>::QueryFrom(view_))
        context->DestroyDependantObjects();
      count.Clear();
      engine->Close();
    }
    CoUninitialize();
  }

  IDispatch* view_;
  const int handlers_;
  platform::HANDLE thread_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  std::atomic<bool> registered_{false};
  std::atomic<long> hits_{0};
  std::atomic<unsigned> answers_{0};
};

// Level frames for area 1 (the handlers' filter), the channel varying.
Bytes Frames(size_t count) {
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    const Bytes frame = Frame({0x1C, 0x01, static_cast<BYTE>(i % 4), 0x60, static_cast<BYTE>(i), 0x00, 0x01});
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

void EventsToScriptHandlers(benchmark::State& state) {
  const int handlers = static_cast<int>(state.range(0));
  RegistryFolder registry;
  FarEnd far;
  if (!far.Register()) {
    state.SkipWithError("no pty");
    return;
  }
  ComPtr<CGlobal> global = platform::MakeComObject<CGlobal>();
  global->Start();
  ComPtr<IDispatch> view;
  if (!global->NetworkHandler()->Port()->Line().IsOpen() || global->get_ReadOnly(&view) != S_OK) {
    state.SkipWithError("the port did not open");
    global->Destroy();
    return;
  }
  // The backlight controller's own "Reset" listener is there as well (the
  // event thread applies it, as it applies the page's, in its own time).
  const size_t baseline = 1;
  {
    Page page(view.Get(), handlers);
    if (!page.registered() ||
        !SpinUntil([&] { return global->Events().HandlerCount() == baseline + static_cast<size_t>(handlers); })) {
      state.SkipWithError("the handlers were not registered");
    } else {
      // The event thread keeps at most EventThread::kMaxWaitingEvents raised
      // events waiting and drops the oldest beyond that: a batch stays well
      // under it so that every frame counts.
      const size_t kFrames = EventThread::kMaxWaitingEvents / 2;
      const Bytes batch = Frames(kFrames);
      long expected = 0;
      for (auto _ : state) {
        expected += static_cast<long>(kFrames) * handlers;
        bool reached = far.Write(batch);
        // Bounded: every wait gives up after ten seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reached) {
          const long hits = page.Hits();
          if (hits >= expected) break;
          if (hits < 0 || std::chrono::steady_clock::now() > end) reached = false;
          std::this_thread::sleep_for(std::chrono::microseconds(200));  // polling interval, not a sync
        }
        if (!reached) {
          state.SkipWithError("the handlers were not all reached");
          break;
        }
      }
      const double frames = static_cast<double>(state.iterations() * kFrames);
      state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
      state.counters["calls/s"] = benchmark::Counter(frames * handlers, benchmark::Counter::kIsRate);
    }
  }
  ComPtr<IDestroy>::QueryFrom(view.Get())->Destroy();
  view.Reset();
  global->Destroy();
}
BENCHMARK(EventsToScriptHandlers)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
