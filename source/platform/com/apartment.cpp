// Apartments: joining and leaving them, and running work on an STA's thread
// for the other threads.
#include <new>
#include <utility>

#include "platform/com/apartment_internal.h"
#include "platform/com/object.h"
#include "platform/com/proxy.h"
#include "platform/kernel/event.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/kernel/wait_pump.h"

namespace platform {

namespace {

// ---- the calling thread's membership ----

struct ComThread {
  DWORD model = COINIT_MULTITHREADED;
  int count = 0;
  std::shared_ptr<Apartment> sta;
  WaitPump pump;
};

// Plain thread-locals, so that destructors of other thread-locals that run
// after the thread has left COM still find "no apartment".
thread_local ComThread* t_com = nullptr;

void LeaveApartment(ComThread& com) {
  if (com.sta) {
    // Uninstalled first: nothing is served from here on but what Shutdown
    // runs itself.
    SetThreadWaitPump(nullptr);
    // Still the thread's apartment while it shuts down, so that an object
    // handed out meanwhile (by a destructor, say) fails to leave instead of
    // leaving as if it were free-threaded.
    com.sta->Shutdown();
    com.sta.reset();
  }
  com.count = 0;
}

// A thread that ends without its last CoUninitialize still shuts its
// apartment down, so that the objects it kept for others are released on it.
struct ComThreadEnder {
  ~ComThreadEnder() {
    if (!t_com) return;
    LeaveApartment(*t_com);
    delete t_com;
    t_com = nullptr;
  }
};
thread_local ComThreadEnder t_comEnder;

void RunPendingCalls(void*) { RunQueueTasks(); }

// ---- waiting for work done on another thread ----

// Each thread's wake-up event for the calls it waits for. Auto-reset and
// shared by nested waits: a wait that consumes a wake-up meant for an outer
// one is harmless, since every wait checks its own call's flag first.
thread_local HANDLE t_waker = nullptr;
thread_local bool t_wakerEnded = false;
struct WakerCloser {
  ~WakerCloser() {
    t_wakerEnded = true;
    if (t_waker) CloseHandle(t_waker);
    t_waker = nullptr;
  }
};
thread_local WakerCloser t_wakerCloser;

// A new reference to the event a call of this thread is woken by. Late in
// the thread's end, when its own event is gone, a call gets one of its own.
HANDLE AcquireWaker() {
  if (t_wakerEnded) return CreateEvent(EventReset::kAuto, EventState::kNotSignalled);
  if (!t_waker) {
    (void)&t_wakerCloser;  // makes sure the thread's end is seen
    t_waker = CreateEvent(EventReset::kAuto, EventState::kNotSignalled);
    if (!t_waker) return nullptr;
  }
  t_waker->AddRef();
  return t_waker;
}

struct CallRecord {
  explicit CallRecord(const std::function<HRESULT()>& work) : work(work) {}
  ~CallRecord() {
    if (waker) waker->Release();
  }
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  void Complete(HRESULT hr) {
    result = hr;
    done.store(true, std::memory_order_release);
    SetEvent(waker);
  }

  const std::function<HRESULT()>& work;  // the caller's, alive while it waits
  HANDLE waker = nullptr;                // one reference of the record's own
  HRESULT result = E_UNEXPECTED;
  std::atomic<bool> done{false};
};

HRESULT RunGuarded(const std::function<HRESULT()>& work) {
  // A call must always come back to its caller, who would otherwise wait
  // for ever; an exception has no other way across the threads.
  return CallGuarded(work, [](HRESULT caught) { return caught == E_OUTOFMEMORY ? caught : E_UNEXPECTED; });
}

class CallTask final : public QueueTask {
 public:
  CallTask(std::shared_ptr<CallRecord> record, std::shared_ptr<Apartment> apartment)
      : record_(std::move(record)), apartment_(std::move(apartment)) {}
  void Run() override {
    record_->Complete(apartment_->IsRunning() ? RunGuarded(record_->work) : RPC_E_DISCONNECTED);
  }
  void Abandon() override { record_->Complete(RPC_E_DISCONNECTED); }

 private:
  std::shared_ptr<CallRecord> record_;
  std::shared_ptr<Apartment> apartment_;
};

// Work posted to the apartment's thread without its poster waiting; once
// shutdown has begun it is abandoned instead of run.
class PostedTask final : public QueueTask {
 public:
  PostedTask(std::unique_ptr<QueueTask> task, std::shared_ptr<Apartment> apartment)
      : task_(std::move(task)), apartment_(std::move(apartment)) {}
  void Run() override {
    if (apartment_->IsRunning()) {
      task_->Run();
    } else {
      task_->Abandon();
    }
  }
  void Abandon() override { task_->Abandon(); }

 private:
  std::unique_ptr<QueueTask> task_;
  std::shared_ptr<Apartment> apartment_;
};

class ReleaseTask final : public QueueTask {
 public:
  explicit ReleaseTask(std::shared_ptr<Apartment> apartment) : apartment_(std::move(apartment)) {}
  void Run() override { apartment_->ReleasePendingForTask(); }
  // The thread is ending: its shutdown releases what is pending.
  void Abandon() override {}

 private:
  std::shared_ptr<Apartment> apartment_;
};

}  // namespace

// ---- Apartment ----

bool Apartment::IsCurrent() const { return GetCurrentThreadId() == threadId_; }

HRESULT Apartment::Call(const std::function<HRESULT()>& work) {
  if (IsCurrent()) return RunGuarded(work);

  auto record = std::make_shared<CallRecord>(work);
  record->waker = AcquireWaker();
  if (!record->waker) return E_OUTOFMEMORY;
  {
    // Checked and posted under the lock that Shutdown takes to begin, so a
    // call either is queued before shutdown begins (and fails when Shutdown
    // runs it) or sees that it has begun.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load(std::memory_order_acquire) != State::kRunning) return RPC_E_DISCONNECTED;
    PostThreadTask(threadId_, std::make_unique<CallTask>(record, shared_from_this()));
  }
  // A failed post has already completed the record.
  while (!record->done.load(std::memory_order_acquire)) WaitForSingle(record->waker, INFINITE);
  return record->result;
}

bool Apartment::Post(std::unique_ptr<QueueTask> task) {
  if (!task) return false;
  if (!IsRunning()) {
    task->Abandon();
    return false;
  }
  // Not under the lock that Call posts under: abandoning may release objects
  // of this apartment, which takes it. A task that slips in as shutdown
  // begins is abandoned when Shutdown runs it.
  std::unique_ptr<QueueTask> posted;
  if (FAILED(
          CallGuarded([&] { posted = std::make_unique<PostedTask>(std::move(task), shared_from_this()); }))) {
    if (task) task->Abandon();
    return false;
  }
  return PostThreadTask(threadId_, std::move(posted));
}

std::shared_ptr<Stub> Apartment::StubFor(IUnknown* object) {
  if (!object || !IsRunning()) return nullptr;
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(object);
  if (!identity) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byIdentity_.find(identity.Get());
    if (it != byIdentity_.end()) {
      if (std::shared_ptr<Stub> existing = it->second.weak.lock()) return existing;
    }
  }
  auto stub = std::make_shared<Stub>(shared_from_this(), identity, ComPtr<IDispatch>::QueryFrom(object),
                                     ComPtr<IDispatchEx>::QueryFrom(object));
  std::lock_guard<std::mutex> lock(mutex_);
  live_.insert(stub.get());
  // A stub of the same object that is dying on another thread keeps its
  // own references; only the lookup moves on to the new one.
  byIdentity_[identity.Get()] = StubEntry{stub.get(), stub};
  return stub;
}

void Apartment::Forget(Stub* stub) {
  bool releaseHere = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(stub);
    auto it = byIdentity_.find(stub->identityKey_);
    if (it != byIdentity_.end() && it->second.stub == stub) byIdentity_.erase(it);
    // Empty once Shutdown has taken them.
    std::vector<IUnknown*> references = stub->TakeReferences();
    if (references.empty()) return;
    pendingReleases_.insert(pendingReleases_.end(), references.begin(), references.end());
    if (IsCurrent()) {
      releaseHere = true;
    } else if (state_.load(std::memory_order_acquire) == State::kRunning && !releaseQueued_) {
      releaseQueued_ = true;
      PostThreadTask(threadId_, std::make_unique<ReleaseTask>(shared_from_this()));
    }
    // Shutting down: Shutdown's own loop releases them.
  }
  if (releaseHere) ReleasePending();
}

void Apartment::ReleasePendingForTask() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    releaseQueued_ = false;
  }
  ReleasePending();
}

void Apartment::ReleasePending() {
  std::vector<IUnknown*> references;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    references.swap(pendingReleases_);
  }
  // Outside the lock: a release may end further stubs, which come back here.
  for (IUnknown* reference : references) reference->Release();
}

void Apartment::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(State::kShuttingDown, std::memory_order_release);
  }
  // Work already queued: calls fail fast, releases happen.
  RunQueueTasks();
  // Every object still kept for other threads is released here, again
  // and again while those releases end further stubs.
  for (;;) {
    std::vector<IUnknown*> references;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Dying stubs too: they stay alive until they reach Forget, which
      // waits for this lock.
      for (Stub* stub : live_) {
        std::vector<IUnknown*> taken = stub->TakeReferences();
        references.insert(references.end(), taken.begin(), taken.end());
      }
      references.insert(references.end(), pendingReleases_.begin(), pendingReleases_.end());
      pendingReleases_.clear();
      if (references.empty()) {
        state_.store(State::kGone, std::memory_order_release);
        break;
      }
    }
    for (IUnknown* reference : references) reference->Release();
  }
}

std::shared_ptr<Apartment> CurrentApartment() { return t_com ? t_com->sta : nullptr; }

DWORD ApartmentThreadOf(IUnknown* object) {
  Proxy* proxy = AsProxy(object);
  if (!proxy || !proxy->stub()->connected()) return 0;
  const Apartment& home = proxy->stub()->home();
  return home.IsCurrent() ? 0 : home.threadId();
}

bool PostToApartmentOf(IUnknown* object, std::unique_ptr<QueueTask> task) {
  Proxy* proxy = AsProxy(object);
  if (!proxy || !proxy->stub()->connected()) {
    if (task) task->Abandon();
    return false;
  }
  return proxy->stub()->home().Post(std::move(task));
}

}  // namespace platform

// ---- joining and leaving ----

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  using namespace platform;
  if (reserved) return E_INVALIDARG;
  RegisterGlobalInterfaceTableClass();
  const DWORD model = (coinit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  if (!t_com) {
    (void)&t_comEnder;  // makes sure the thread's end is seen
    t_com = new ComThread;
  }
  ComThread& com = *t_com;
  if (com.count > 0) {
    if (com.model != model) return RPC_E_CHANGED_MODE;
    ++com.count;
    return S_FALSE;
  }
  com.model = model;
  if (model == COINIT_APARTMENTTHREADED) {
    const int taskFd = GetQueueTaskFd();
    if (taskFd < 0) return E_UNEXPECTED;  // the thread is ending
    com.sta = std::make_shared<Apartment>(GetCurrentThreadId());
    com.pump = WaitPump{taskFd, &RunPendingCalls, nullptr};
    SetThreadWaitPump(&com.pump);
  }
  com.count = 1;
  return S_OK;
}

void CoUninitialize() {
  using namespace platform;
  if (!t_com || t_com->count == 0) return;
  if (--t_com->count > 0) return;
  LeaveApartment(*t_com);
}
