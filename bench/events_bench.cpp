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
//   FrameToLastHandler/N       one frame: from the moment its last byte is
//                              on the line to the moment the page's N-th
//                              handler for it has run (the handler stamps
//                              the time itself)
//
// The cross-thread call alone, without the objects library:
//
//   CrossApartmentCall         one call from a thread of the multithreaded
//                              apartment into an object of a single-threaded
//                              apartment (through its proxy) and back
//   ThreadRoundTrip            the floor under it: one wake-up of another
//                              thread and one wake-up back, through two
//                              eventfds and nothing else
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "objects/global/global.h"
#include "objects/global/module.h"
#include "objects/link/serial_line.h"
#include "objects/network_test_support.h"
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
using BenchClock = std::chrono::steady_clock;

// What the page's script calls when the last of its handlers for a frame has
// run: the moment is taken there, on the page's thread, and the bench's
// thread is woken to read it.
class Stamp : public platform::ComObject<IDispatch> {
 public:
  static constexpr DISPID kHit = 1;

  // The moment of the `round`-th hit (counted from 1); false when it did not
  // come within ten seconds.
  bool WaitFor(unsigned round, BenchClock::time_point* when) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return rounds_ >= round; })) return false;
    *when = last_;
    return true;
  }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || std::u16string(names[0]) != u"Hit") return DISP_E_UNKNOWNNAME;
    ids[0] = kHit;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kHit) return DISP_E_MEMBERNOTFOUND;
    const BenchClock::time_point now = BenchClock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = now;
      ++rounds_;
    }
    changed_.notify_all();
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned rounds_ = 0;
  BenchClock::time_point last_;
};

// The page: an engine on its own apartment thread that registers `handlers`
// handlers through the view; each counts its calls in `hits`, and the one
// that completes a round of `handlers` calls hits the stamp. The bench asks
// for the count with a message, which also keeps the reads on the page's
// thread.
class Page {
 public:
  Page(IDispatch* view, int handlers, Stamp* stamp) : view_(view), handlers_(handlers), stamp_(stamp) {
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
      site->items[u"Stamp"] = ComPtr<IUnknown>::QueryFrom(static_cast<IDispatch*>(stamp_));
      ComPtr<IActiveScript> engine;
      platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
      engine->SetScriptSite(site.Get());
      ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
      parse->InitNew();
      engine->SetScriptState(SCRIPTSTATE_CONNECTED);
      engine->AddNamedItem(u"RazurOduzi", SCRIPTITEM_ISVISIBLE);
      engine->AddNamedItem(u"Stamp", SCRIPTITEM_ISVISIBLE);
      const std::u16string round = platform::FromUtf8(std::to_string(handlers_));
      const std::u16string code =
          u"var hits = 0, ok = true;\n"
          u"for (var i = 0; i < " +
          round +
          u"; ++i)\n"
          u"  ok = RazurOduzi.RegisterForEvent('LogicalLevel', {Area: 1},\n"
          u"                                  function (p) { if (++hits % " +
          round + u" == 0) Stamp.Hit(); }) >= 0 && ok;\n";
      const bool ok =
          parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr) == S_OK;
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
            SUCCEEDED(count.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                             &none, &result, nullptr, nullptr)))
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
  Stamp* stamp_;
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

// The line, the real Global on it and the page with `handlers` handlers
// registered; `ready` once they all are, else `error` says what failed.
struct LineToPage {
  RegistryFolder registry;
  FarEnd far;
  ComPtr<CGlobal> global;
  ComPtr<IDispatch> view;
  ComPtr<Stamp> stamp = platform::MakeComObject<Stamp>();
  std::unique_ptr<Page> page;
  const char* error = nullptr;

  explicit LineToPage(int handlers) {
    if (!far.Register()) {
      error = "no pty";
      return;
    }
    global = platform::MakeComObject<CGlobal>();
    global->Start();
    if (!global->NetworkHandler()->Port()->Line().IsOpen() || global->get_ReadOnly(&view) != S_OK) {
      error = "the port did not open";
      return;
    }
    page = std::make_unique<Page>(view.Get(), handlers, stamp.Get());
    // The backlight controller's own "Reset" listener is there as well (the
    // event thread applies it, as it applies the page's, in its own time).
    const size_t baseline = 1;
    if (!page->registered() || !SpinUntil([&] {
          return global->Events().HandlerCount() == baseline + static_cast<size_t>(handlers);
        }))
      error = "the handlers were not registered";
  }
  ~LineToPage() {
    page.reset();
    if (view) {
      ComPtr<IDestroy>::QueryFrom(view.Get())->Destroy();
      view.Reset();
    }
    if (global) global->Destroy();
  }
};

void EventsToScriptHandlers(benchmark::State& state) {
  const int handlers = static_cast<int>(state.range(0));
  LineToPage world(handlers);
  if (world.error) {
    state.SkipWithError(world.error);
    return;
  }
  // The event thread keeps at most EventThread::kMaxWaitingEvents raised
  // events waiting and drops the oldest beyond that: a batch stays well
  // under it so that every frame counts.
  const size_t kFrames = EventThread::kMaxWaitingEvents / 2;
  const Bytes batch = Frames(kFrames);
  long expected = 0;
  for (auto _ : state) {
    expected += static_cast<long>(kFrames) * handlers;
    bool reached = world.far.Write(batch);
    // Bounded: every wait gives up after ten seconds.
    const auto end = BenchClock::now() + std::chrono::seconds(10);
    while (reached) {
      const long hits = world.page->Hits();
      if (hits >= expected) break;
      if (hits < 0 || BenchClock::now() > end) reached = false;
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
BENCHMARK(EventsToScriptHandlers)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame at a time, each a new level so that none is taken for a repeat.
void FrameToLastHandler(benchmark::State& state) {
  const int handlers = static_cast<int>(state.range(0));
  LineToPage world(handlers);
  if (world.error) {
    state.SkipWithError(world.error);
    return;
  }
  unsigned round = 0;
  double worst = 0;
  for (auto _ : state) {
    ++round;
    const Bytes frame = Frame({0x1C, 0x01, 0x00, 0x60, static_cast<BYTE>(round), 0x00, 0x01});
    const bool written = world.far.Write(frame);
    // The frame's last byte is on the line.
    const BenchClock::time_point start = BenchClock::now();
    BenchClock::time_point done;
    if (!written || !world.stamp->WaitFor(round, &done)) {
      state.SkipWithError("the last handler was not reached");
      break;
    }
    const double seconds = std::max(0.0, std::chrono::duration<double>(done - start).count());
    state.SetIterationTime(seconds);
    if (seconds > worst) worst = seconds;
  }
  state.counters["worst_us"] = worst * 1e6;
}
BENCHMARK(FrameToLastHandler)->Arg(1)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- The cross-thread call alone ----

// An object that does nothing when called, on a single-threaded apartment
// thread with a message loop; `proxy` is its proxy for the bench's thread.
class Callee : public platform::ComObject<IDispatch> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return S_OK;
  }
};

class ApartmentThread {
 public:
  ApartmentThread() {
    DWORD id = 0;
    thread_ = platform::CreateThread(&ApartmentThread::Main, this, "bench-sta", &id);
    SpinUntil([&] { return threadId_.load() != 0; });
  }
  ~ApartmentThread() {
    platform::PostThreadMessage(threadId_.load(), kStop, 0, 0);
    platform::JoinThread(thread_, platform::INFINITE);
    platform::CloseHandle(thread_);
  }
  // The object's stream, to be unmarshalled once by the caller.
  IStream* TakeStream() { return stream_.Detach(); }

 private:
  static DWORD Main(void* self) {
    static_cast<ApartmentThread*>(self)->Run();
    return 0;
  }
  void Run() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      ComPtr<Callee> callee = platform::MakeComObject<Callee>();
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatch*>(callee.Get()),
                                            stream_.AddressOf());
      platform::GetMessageQueueFd();  // the queue exists before anyone posts
      threadId_.store(platform::GetCurrentThreadId());
      platform::MSG msg;
      while (platform::GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != kStop) {
      }
    }
    CoUninitialize();
  }

  platform::HANDLE thread_ = nullptr;
  std::atomic<DWORD> threadId_{0};
  ComPtr<IStream> stream_;
};

void CrossApartmentCall(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ApartmentThread home;
    ComPtr<IDispatch> proxy;
    CoGetInterfaceAndReleaseStream(home.TakeStream(), IID_IDispatch,
                                   reinterpret_cast<void**>(proxy.AddressOf()));
    if (!proxy) {
      state.SkipWithError("no proxy");
    } else {
      DISPPARAMS none{};
      for (auto _ : state) {
        if (FAILED(proxy->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                                 nullptr, nullptr))) {
          state.SkipWithError("the call failed");
          break;
        }
      }
    }
  }
  CoUninitialize();
}
BENCHMARK(CrossApartmentCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Two eventfds between two threads: the bench's thread wakes the other one,
// which wakes it back.
void ThreadRoundTrip(benchmark::State& state) {
  const int there = ::eventfd(0, EFD_CLOEXEC);
  const int back = ::eventfd(0, EFD_CLOEXEC);
  const std::uint64_t one = 1;
  std::uint64_t value = 0;
  std::thread echo([&] {
    for (;;) {
      if (::read(there, &value, sizeof value) != sizeof value || value > 1) break;  // 2 ends it
      if (::write(back, &one, sizeof one) != sizeof one) break;
    }
  });
  std::uint64_t answer = 0;
  for (auto _ : state) {
    if (::write(there, &one, sizeof one) != sizeof one ||
        ::read(back, &answer, sizeof answer) != sizeof answer) {
      state.SkipWithError("eventfd failed");
      break;
    }
  }
  const std::uint64_t two = 2;
  if (::write(there, &two, sizeof two) != sizeof two) state.SkipWithError("eventfd failed");
  echo.join();
  ::close(there);
  ::close(back);
}
BENCHMARK(ThreadRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
