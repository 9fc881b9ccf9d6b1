#include "objects/base/thread_pool.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "common/dispatch_helpers.h"
#include "platform/com/object.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/wait.h"

namespace {

// The handler taken from the table for the calling thread; null when it is
// gone.
ComPtr<IDispatch> HandlerFromTable(const CComGITPtr2<IDispatch>& callback) {
  ComPtr<IDispatch> function;
  if (FAILED(callback.GetDispatch(function.AddressOf()))) return nullptr;
  return function;
}

// `object` as IDispatch in a one-shot stream; null when there is no object
// or it cannot be marshalled.
ComPtr<IStream> MarshalDispatch(IDispatch* object) {
  ComPtr<IStream> stream;
  if (object && FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object, stream.AddressOf()))) {
    return nullptr;
  }
  return stream;
}

// The object a stream carries, for the calling thread; the stream is used
// up whatever the outcome.
ComPtr<IDispatch> UnmarshalDispatch(ComPtr<IStream>& stream) {
  ComPtr<IDispatch> object;
  if (stream)
    CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IDispatch,
                                   reinterpret_cast<void**>(object.AddressOf()));
  return object;
}

}  // namespace

// ---- EHTask ----

EHTask::EHTask(const CComGITPtr2<IDispatch>& callback, IDispatch* parameters)
    : EHTask(HandlerFromTable(callback).Get(), parameters) {}

EHTask::EHTask(IDispatch* callback, IDispatch* parameters)
    : callback_(MarshalDispatch(callback)), parameters_(MarshalDispatch(parameters)) {}

void EHTask::Run() {
  // Each stream is read once, whatever the outcome.
  const ComPtr<IDispatch> function = UnmarshalDispatch(callback_);
  const ComPtr<IDispatch> parameters = UnmarshalDispatch(parameters_);
  if (!function) return;
  ComVariant argument(parameters.Get());  // VT_DISPATCH, null when the event has no object
  ComVariant result;
  CallScriptCallback(function.Get(), argument, &result);
}

// ---- EHApartmentTask ----

EHApartmentTask::EHApartmentTask(IDispatch* parameters) : parameters_(MarshalDispatch(parameters)) {}

void EHApartmentTask::Add(IDispatch* handler) {
  ComPtr<IStream> stream = MarshalDispatch(handler);
  if (stream) handlers_.push_back(std::move(stream));
}

void EHApartmentTask::Run(const std::function<bool()>& keepGoing) {
  const ComPtr<IDispatch> parameters = UnmarshalDispatch(parameters_);
  for (ComPtr<IStream>& stream : handlers_) {
    if (!keepGoing()) return;
    // Each handler has its own call: its own argument, and its failure or
    // exception stays with it (passed over, as a failed call is).
    platform::CallGuarded([&] {
      const ComPtr<IDispatch> function = UnmarshalDispatch(stream);
      if (!function) return;
      ComVariant argument(parameters.Get());  // VT_DISPATCH, null when the event has no object
      ComVariant result;
      CallScriptCallback(function.Get(), argument, &result);
    });
  }
}

// ---- ApartmentTaskGate ----

namespace {

// The gates of the apartment tasks running on this thread, innermost last
// (a task's handler may wait, and the wait run another task).
thread_local std::vector<const ApartmentTaskGate*> t_enteredGates;

// One apartment task on its way to its apartment's thread.
class ApartmentDelivery final : public platform::QueueTask {
 public:
  ApartmentDelivery(std::unique_ptr<EHApartmentTask> task, std::shared_ptr<ApartmentTaskGate> gate)
      : task_(std::move(task)), gate_(std::move(gate)) {}

  void Run() override {
    if (!gate_->Enter()) return;
    struct Leaver {
      ApartmentTaskGate& gate;
      ~Leaver() { gate.Leave(); }
    } leaver{*gate_};
    task_->Run([this] { return gate_->IsOpen(); });
  }
  // The apartment has gone: the task is released unrun with this object.
  void Abandon() override {}

 private:
  std::unique_ptr<EHApartmentTask> task_;
  std::shared_ptr<ApartmentTaskGate> gate_;
};

}  // namespace

void ApartmentTaskGate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
}

bool ApartmentTaskGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  t_enteredGates.push_back(this);
  ++running_;
  return true;
}

void ApartmentTaskGate::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto mine = std::find(t_enteredGates.rbegin(), t_enteredGates.rend(), this);
  if (mine != t_enteredGates.rend()) t_enteredGates.erase(std::next(mine).base());
  --running_;
  left_.Set();
}

bool ApartmentTaskGate::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool ApartmentTaskGate::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(open_, false);
}

void ApartmentTaskGate::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto here = std::count(t_enteredGates.begin(), t_enteredGates.end(), this);
  while (running_ > here) {
    lock.unlock();
    platform::WaitForSingle(left_.Handle(), platform::INFINITE);
    lock.lock();
  }
}

// ---- CThreadPoolThread ----

CThreadPoolThread::CThreadPoolThread(CThreadPool& pool) : Thread("ThreadPoolThread"), pool_(pool) {}

CThreadPoolThread::~CThreadPoolThread() { Stop(); }

DWORD CThreadPoolThread::Run() {
  // Tasks queued before this worker was ready are taken here, so that none
  // waits for the next QueueTask.
  std::unique_ptr<ThreadPoolTask> task = pool_.NextOrIdle(*this, WaitForStop(0));
  const platform::HANDLE handles[] = {StopEvent(), wake_.Handle()};
  for (;;) {
    while (task) {
      try {
        task->Run();
      } catch (...) {
        // A task that cannot complete (out of memory) is dropped; the worker
        // stays in service.
      }
      task.reset();
      task = pool_.NextOrIdle(*this, WaitForStop(0));
    }
    // The stop event comes first, so a worker asked to stop does not start
    // a task handed to it at the same moment; the pool destroys that one.
    if (platform::WaitForMultiple(handles, 2, platform::WaitMode::kAny, platform::INFINITE) !=
        platform::WAIT_OBJECT_0 + 1) {
      return 0;
    }
    task = pool_.TakeCurrent(*this);
  }
}

// ---- CThreadPool ----

CThreadPool::CThreadPool() {
  for (size_t i = 0; i < kWorkerCount; ++i) {
    workers_[i] = std::make_unique<CThreadPoolThread>(*this);
    idleHandles_[i] = workers_[i]->idle_.Handle();
  }
}

CThreadPool::~CThreadPool() {
  StopWorkers();
  // Every worker has ended: what is left never ran. It is released here, on
  // the owner's thread, outside the lock (releasing a marshalled reference
  // may reach another apartment).
  std::vector<std::unique_ptr<ThreadPoolTask>> unrun;
  {
    CLockGuard guard(&lock_);
    for (auto& task : queue_) unrun.push_back(std::move(task));
    queue_.clear();
    for (auto& worker : workers_) {
      if (worker->current_) unrun.push_back(std::move(worker->current_));
    }
  }
  unrun.clear();
}

bool CThreadPool::Start() {
  bool all = true;
  for (auto& worker : workers_) {
    if (worker->GetState() != Thread::kRunning) all = worker->Start() && all;
  }
  // The gate opens before the pool reads as running, so that an apartment
  // task the pool takes is never turned away at the gate.
  gate_->Open();
  running_.store(true, std::memory_order_release);
  DispatchTasks();
  return all;
}

void CThreadPool::StopWorkers() {
  // The gate is closed before the pool reads as stopped, so that no
  // apartment task starts a handler once Running() answers false. Only the
  // call that closes it waits: a later one (the pool's destructor, maybe on
  // another thread) would wait for what the first left running on its own
  // thread.
  const bool closed = gate_->Close();
  running_.store(false, std::memory_order_release);
  if (closed) gate_->Drain();
  for (auto& worker : workers_) worker->Stop();
}

void CThreadPool::QueueTask(std::unique_ptr<ThreadPoolTask> task) {
  if (!task) return;
  {
    CLockGuard guard(&lock_);
    queue_.push_back(std::move(task));
  }
  DispatchTasks();
}

bool CThreadPool::QueueApartmentTask(IUnknown* route, std::unique_ptr<EHApartmentTask> task) {
  if (!task) return false;
  if (!Running()) return false;
  // Posting never waits; the apartment's thread runs the task when it next
  // serves its queue. A pool stopped meanwhile is seen there, by the gate.
  std::unique_ptr<ApartmentDelivery> delivery;
  if (FAILED(platform::CallGuarded(
          [&] { delivery = std::make_unique<ApartmentDelivery>(std::move(task), gate_); })))
    return false;
  return platform::PostToApartmentOf(route, std::move(delivery));
}

size_t CThreadPool::QueuedCount() const {
  CLockGuard guard(&lock_);
  return queue_.size();
}

size_t CThreadPool::LiveWorkerCount() const {
  size_t live = 0;
  for (const auto& worker : workers_) live += worker->ThreadHandle() ? 1 : 0;
  return live;
}

void CThreadPool::DispatchTasks() {
  for (;;) {
    if (!Running()) return;
    {
      CLockGuard guard(&lock_);
      if (queue_.empty()) return;
    }
    const DWORD wait =
        platform::WaitForMultiple(idleHandles_, kWorkerCount, platform::WaitMode::kAny, kHandOverWaitMs);
    if (wait >= platform::WAIT_OBJECT_0 + kWorkerCount) return;  // none idle in time: workers take it later
    CThreadPoolThread& worker = *workers_[wait - platform::WAIT_OBJECT_0];
    CLockGuard guard(&lock_);
    // Another caller may have handed this worker a task since the wait.
    if (!Running() || !worker.idleFlag_ || queue_.empty()) continue;
    worker.idleFlag_ = false;
    worker.idle_.Reset();
    worker.current_ = std::move(queue_.front());
    queue_.pop_front();
    worker.wake_.Set();
  }
}

std::unique_ptr<ThreadPoolTask> CThreadPool::TakeCurrent(CThreadPoolThread& worker) {
  CLockGuard guard(&lock_);
  return std::move(worker.current_);
}

std::unique_ptr<ThreadPoolTask> CThreadPool::NextOrIdle(CThreadPoolThread& worker, bool stopping) {
  // Taking the next task and going idle happen under one lock with the
  // append of QueueTask: a task is either taken here or finds this worker
  // idle.
  CLockGuard guard(&lock_);
  if (!stopping && Running() && !queue_.empty()) {
    std::unique_ptr<ThreadPoolTask> next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }
  worker.idleFlag_ = true;
  worker.idle_.Set();
  return nullptr;
}
