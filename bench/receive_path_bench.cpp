// The receive road of the network handler on a pseudo-terminal: bytes
// written into the far end are cut by the port thread, checked and filtered
// on the dispatch thread, decoded by the default filters and raised as
// events. The line itself carries about 120 frames a second at 9600 baud;
// these figures show how far the software is from being the limit.
//
//   ReceivePathThroughput   frames per second from the far end's write to
//                           the event raised, and the CPU time the
//                           process spends per frame outside the writing
//                           thread ("cpu_us/frame": the port and dispatch
//                           threads, what the line itself costs included)
//   BareReceiveThroughput   its baseline: the same bytes read from the
//                           same kind of pty by a plain thread that cuts
//                           8-byte frames and hands each through a locked
//                           queue to a second thread that counts it (no
//                           checks, filters, records or events)
//   ByteToEventRaised       one frame: from its bytes' write to the event
//                           raised
//   ByteToScriptHandler     one frame: from its bytes' write to the end of a
//                           page script's handler on the page's thread (the
//                           event is queued to that thread as a message, as
//                           an event queue does)
//   FrameToHandlerOfALargePage
//                           the same with the frame's own object handed to
//                           the handler, in a page whose script holds much
//                           (300 000 objects): the allocations one frame
//                           makes on its whole way ("allocs/frame"), and the
//                           frames' objects still alive at the end
//                           ("packets_alive"), which must stay bounded
//                           however many frames came
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "objects/base/allocator.h"
#include "objects/global/module.h"
#include "objects/link/network_handler.h"
#include "objects/network_test_support.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

// Every allocation of the process is counted, for the allocations a frame
// makes.
std::atomic<unsigned long long> g_allocations{0};

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using network_test::Bytes;
using network_test::Frame;
using network_test::PtyPair;
using network_test::RegistryFolder;

constexpr UINT kEvent = platform::WM_APP + 1;
constexpr UINT kStop = platform::WM_APP + 2;

// A Global that counts what is raised and, when it has a page thread, posts
// each event there.
class BenchGlobal : public IGlobalLink {
 public:
  void Log(std::u16string_view) override {}
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override {
    raised.fetch_add(1, std::memory_order_release);
    const DWORD page = pageThread.load(std::memory_order_acquire);
    if (page) {
      auto* posted = new std::u16string(name);
      // The frame's object goes with it when the page takes it.
      IDispatchEx* object = withObject.load(std::memory_order_acquire) ? parameters : nullptr;
      if (object) object->AddRef();
      if (!platform::PostThreadMessage(page, kEvent, reinterpret_cast<platform::WPARAM>(object),
                                       reinterpret_cast<platform::LPARAM>(posted))) {
        delete posted;
        if (object) object->Release();
      }
    }
    return S_OK;
  }
  std::atomic<ULONG> raised{0};
  std::atomic<DWORD> pageThread{0};
  std::atomic<bool> withObject{false};
};

// The handler on a pty, opened, with this Global current.
struct Network {
  RegistryFolder registry;
  PtyPair pty;
  BenchGlobal global;
  ComPtr<CNetworkHandler> handler;
  bool ok = false;

  Network() {
    if (!pty.ok() || !CMyComModule::Instance().SetGlobal(&global)) return;
    handler = platform::MakeComObject<CNetworkHandler>();
    ok = handler->OpenPortOnLine(pty.TakeSlave(), "pty") == S_OK;
  }
  ~Network() {
    if (handler) {
      handler->Destroy();
      handler.Reset();
    }
    CMyComModule::Instance().ReleaseGlobal(&global);
  }
};

// Level frames of other stations, the channel varying.
Bytes Frames(size_t count) {
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    const Bytes frame = Frame({0x1C, 0x01, static_cast<BYTE>(i % 4), 0x60, static_cast<BYTE>(i), 0x00, 0x01});
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

template <typename Condition>
bool SpinUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the process less that of the calling (writing) thread,
// from construction to Seconds().
class OtherThreadsCpu {
 public:
  OtherThreadsCpu() : process_(CpuSeconds(RUSAGE_SELF)), self_(CpuSeconds(RUSAGE_THREAD)) {}
  double Seconds() const {
    return (CpuSeconds(RUSAGE_SELF) - process_) - (CpuSeconds(RUSAGE_THREAD) - self_);
  }

 private:
  double process_, self_;
};

constexpr size_t kBatchFrames = 256;

// Writes batches of frames into the far end until `received` has counted
// them all, and reports the rates and the CPU per frame of the other
// threads.
template <typename Received>
void RunThroughput(benchmark::State& state, PtyPair& pty, Received received) {
  const Bytes batch = Frames(kBatchFrames);
  ULONG expected = 0;
  const OtherThreadsCpu cpu;
  for (auto _ : state) {
    expected += kBatchFrames;
    if (!pty.Write(batch) || !SpinUntil([&] { return received() >= expected; })) {
      state.SkipWithError("frames did not all come through");
      break;
    }
  }
  const double seconds = cpu.Seconds();
  state.SetItemsProcessed(state.iterations() * kBatchFrames);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatchFrames), benchmark::Counter::kIsRate);
  state.counters["cpu_us/frame"] = expected ? seconds * 1e6 / expected : 0;
}

void ReceivePathThroughput(benchmark::State& state) {
  Network net;
  if (!net.ok) {
    state.SkipWithError("no pty or port");
    return;
  }
  RunThroughput(state, net.pty, [&] { return net.global.raised.load(std::memory_order_acquire); });
}
BENCHMARK(ReceivePathThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline's two threads: a reader that cuts the slave's bytes into
// 8-byte frames and queues each, and a taker that counts them.
class BareReceiver {
 public:
  explicit BareReceiver(int fd) : fd_(fd), reader_([this] { Read(); }), taker_([this] { Take(); }) {}
  ~BareReceiver() {
    stop_.store(true);
    {
      std::lock_guard<std::mutex> guard(lock_);
      wake_.notify_all();
    }
    reader_.join();
    taker_.join();
  }
  ULONG Taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  void Read() {
    std::vector<BYTE> frame;
    BYTE buffer[4096];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (frame.empty()) frame.reserve(8);
        frame.push_back(buffer[i]);
        if (frame.size() < 8) continue;
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(frame));
        frame = {};
        wake_.notify_one();
      }
    }
  }
  void Take() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_.load()) {
      if (queue_.empty()) {
        wake_.wait(guard);
        continue;
      }
      std::vector<BYTE> frame = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      if (frame.size() == 8) taken_.fetch_add(1, std::memory_order_release);
      guard.lock();
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::vector<BYTE>> queue_;
  std::atomic<ULONG> taken_{0};
  std::thread reader_, taker_;
};

void BareReceiveThroughput(benchmark::State& state) {
  PtyPair pty;
  if (!pty.ok()) {
    state.SkipWithError("no pty");
    return;
  }
  SerialLine line = pty.TakeSlave();
  BareReceiver receiver(line.Fd());
  RunThroughput(state, pty, [&] { return receiver.Taken(); });
}
BENCHMARK(BareReceiveThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame: from its bytes' write to the event raised on the dispatch
// thread (the pty's own delivery included).
void ByteToEventRaised(benchmark::State& state) {
  Network net;
  if (!net.ok) {
    state.SkipWithError("no pty or port");
    return;
  }
  const Bytes frame = Frames(1);
  ULONG expected = 0;
  for (auto _ : state) {
    ++expected;
    const auto start = std::chrono::steady_clock::now();
    if (!net.pty.Write(frame) ||
        !SpinUntil([&] { return net.global.raised.load(std::memory_order_acquire) >= expected; })) {
      state.SkipWithError("the event was not raised");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(ByteToEventRaised)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The page: an engine whose handler counts the events it was given.
struct Page {
  std::atomic<ULONG> handled{0};
  std::atomic<DWORD> threadId{0};
  platform::HANDLE thread = nullptr;
  const bool large_;

  // `large`: the page's script holds many objects, as a page with its
  // elements and a project's scripts do.
  explicit Page(bool large = false) : large_(large) {
    DWORD id = 0;
    thread = platform::CreateThread(&Page::Main, this, "bench-page", &id);
    SpinUntil([&] { return threadId.load() != 0; });
  }
  ~Page() {
    platform::PostThreadMessage(threadId.load(), kStop, 0, 0);
    platform::JoinThread(thread, platform::INFINITE);
    platform::CloseHandle(thread);
  }

  static DWORD Main(void* self) {
    auto& me = *static_cast<Page*>(self);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      ComPtr<script_test::TestSite> site = platform::MakeComObject<script_test::TestSite>();
      ComPtr<IActiveScript> engine;
      platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
      engine->SetScriptSite(site.Get());
      ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
      parse->InitNew();
      parse->ParseScriptText(
          u"var levels = 0; function onEvent(name, p) { if (name == 'LogicalLevel') levels++; "
          u"return levels; }",
          nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr);
      if (me.large_) {
        parse->ParseScriptText(u"var kept = []; for (var i = 0; i < 300000; i++) kept.push({ n: i });",
                               nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr);
      }
      engine->SetScriptState(SCRIPTSTATE_CONNECTED);
      ComVariant function;
      parse->ParseScriptText(u"onEvent", nullptr, nullptr, nullptr, 0, 1, SCRIPTTEXT_ISEXPRESSION, &function,
                             nullptr);
      platform::GetMessageQueueFd();  // the queue exists before anyone posts
      me.threadId.store(platform::GetCurrentThreadId());
      platform::MSG msg;
      while (platform::GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != kStop) {
        if (msg.message != kEvent) continue;
        std::unique_ptr<std::u16string> name(reinterpret_cast<std::u16string*>(msg.lParam));
        // Arguments go last first: the name, then the frame's object.
        ComVariant args[2];
        args[1].vt = VT_BSTR;
        args[1].bstrVal = SysAllocStringLen(name->data(), static_cast<UINT>(name->size()));
        if (auto* object = reinterpret_cast<IDispatchEx*>(msg.wParam)) {
          args[0].vt = VT_DISPATCH;
          args[0].pdispVal = object;  // the reference posted with it
        }
        DISPPARAMS params{args, nullptr, 2, 0};
        ComVariant result;
        if (function.vt == VT_DISPATCH &&
            SUCCEEDED(function.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                &params, &result, nullptr, nullptr)))
          me.handled.fetch_add(1, std::memory_order_release);
      }
      function.Clear();
      engine->Close();
    }
    CoUninitialize();
    return 0;
  }
};

void ByteToScriptHandler(benchmark::State& state) {
  Network net;
  if (!net.ok) {
    state.SkipWithError("no pty or port");
    return;
  }
  Page page;
  net.global.pageThread.store(page.threadId.load(), std::memory_order_release);
  const Bytes frame = Frames(1);
  ULONG expected = 0;
  double worst = 0;
  for (auto _ : state) {
    ++expected;
    const auto start = std::chrono::steady_clock::now();
    if (!net.pty.Write(frame) ||
        !SpinUntil([&] { return page.handled.load(std::memory_order_acquire) >= expected; })) {
      state.SkipWithError("the handler was not reached");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (seconds > worst) worst = seconds;
  }
  net.global.pageThread.store(0, std::memory_order_release);
  state.counters["worst_us"] = worst * 1e6;
}
BENCHMARK(ByteToScriptHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FrameToHandlerOfALargePage(benchmark::State& state) {
  Network net;
  if (!net.ok) {
    state.SkipWithError("no pty or port");
    return;
  }
  Page page(true);
  net.global.withObject.store(true, std::memory_order_release);
  net.global.pageThread.store(page.threadId.load(), std::memory_order_release);
  const Bytes frame = Frames(1);
  ULONG expected = 0;
  const LONG aliveBefore = SmallBlockAllocCount() - SmallBlockFreeCount();
  const unsigned long long allocationsBefore = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    ++expected;
    if (!net.pty.Write(frame) ||
        !SpinUntil([&] { return page.handled.load(std::memory_order_acquire) >= expected; })) {
      state.SkipWithError("the handler was not reached");
      break;
    }
  }
  const unsigned long long allocations = g_allocations.load(std::memory_order_relaxed) - allocationsBefore;
  state.counters["allocs/frame"] = expected ? static_cast<double>(allocations) / expected : 0;
  state.counters["packets_alive"] = SmallBlockAllocCount() - SmallBlockFreeCount() - aliveBefore;
  net.global.pageThread.store(0, std::memory_order_release);
}
BENCHMARK(FrameToHandlerOfALargePage)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
