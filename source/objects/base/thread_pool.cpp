#include "objects/base/thread_pool.h"

#include <new>
#include <vector>

#include "common/dispatch_helpers.h"
#include "platform/kernel/wait.h"

// ---- EHTask ----

EHTask::EHTask(const CComGITPtr2<IDispatch>& callback, IDispatch* parameters) {
  ComPtr<IDispatch> function;
  if (SUCCEEDED(callback.GetDispatch(function.AddressOf())) && function) {
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, function.Get(), callback_.AddressOf()))) {
      callback_ = nullptr;
    }
  }
  if (parameters &&
      FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, parameters, parameters_.AddressOf()))) {
    parameters_ = nullptr;
  }
}

void EHTask::Run() {
  // Each stream is read once; CoGetInterfaceAndReleaseStream takes it over
  // whatever the outcome.
  ComPtr<IDispatch> function;
  if (callback_) {
    CoGetInterfaceAndReleaseStream(callback_.Detach(), IID_IDispatch, reinterpret_cast<void**>(function.AddressOf()));
  }
  ComPtr<IDispatch> parameters;
  if (parameters_) {
    CoGetInterfaceAndReleaseStream(parameters_.Detach(), IID_IDispatch,
                                   reinterpret_cast<void**>(parameters.AddressOf()));
  }
  if (!function) return;
  ComVariant argument(parameters.Get());  // VT_DISPATCH, null when the event has no object
  ComVariant result;
  CallScriptCallback(function.Get(), argument, &result);
}

// ---- CThreadPoolThread ----

CThreadPoolThread::CThreadPoolThread(CThreadPool& pool) : Thread("ThreadPoolThread"), pool_(pool) {}

CThreadPoolThread::~CThreadPoolThread() { Stop(platform::INFINITE); }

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
  running_.store(true, std::memory_order_release);
  DispatchTasks();
  return all;
}

void CThreadPool::StopWorkers() {
  running_.store(false, std::memory_order_release);
  for (auto& worker : workers_) worker->Stop(100);
}

void CThreadPool::QueueTask(std::unique_ptr<ThreadPoolTask> task) {
  if (!task) return;
  {
    CLockGuard guard(&lock_);
    queue_.push_back(std::move(task));
  }
  DispatchTasks();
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
