// The pool of three worker threads that calls script event handlers.
//
// The library never calls a page's event handler on the thread that raised
// the event. Handlers that live in a single-threaded apartment (page
// script) are called on that apartment's own thread: the handlers of one
// event there go to it together as one task (EHApartmentTask), posted to the
// apartment without a worker and without waiting, so that an apartment that
// is busy or blocked holds up nobody else. Every other handler becomes a
// task of its own (EHTask) that one of the pool's workers runs. Workers join
// the multithreaded apartment; a task reaches the script function through a
// one-shot marshalled reference.
//
// Hand-over: QueueTask appends the task and then, on the caller's thread,
// gives queued tasks to idle workers, waiting at most 10 ms per hand-over
// for one to become idle. Workers that finish a task take the next queued
// one themselves, so a task that found no idle worker is run by the next
// worker to finish.
//
// Threads: QueueTask and QueueApartmentTask from any thread (the event
// thread); Start, StopWorkers and the destructor on the owner's thread (the
// one that changes the current Global, objects/events/global_link.h). Tasks
// run on the workers, up to three at once, started in queue order;
// apartment tasks on their apartments' threads, in the order they were
// queued for each apartment.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/event.h"
#include "common/lock.h"
#include "common/refcounted.h"
#include "common/thread.h"
#include "objects/base/git_ref.h"

// A unit of work. The pool owns each task outright and destroys it once it
// has run, or unrun when the pool goes.
class ThreadPoolTask : public virtual RefCounted {
 public:
  // On a worker thread; the base does nothing.
  virtual void Run() {}
};

// Calls one registered script handler with one event's parameter object.
class EHTask : public ThreadPoolTask {
 public:
  // On the thread that delivers the event (it has joined COM): takes the
  // handler from the global interface table and marshals it and the
  // parameter object (may be null) for one call on a worker. When the
  // handler cannot be had or marshalled, Run calls nothing.
  EHTask(const CComGITPtr2<IDispatch>& callback, IDispatch* parameters);
  // The same with the handler already taken from the table (a pointer valid
  // on the calling thread; may be null).
  EHTask(IDispatch* callback, IDispatch* parameters);

  // Calls the handler with the parameter object (null when there is none)
  // as its one argument. The handler's result and failure are dropped: a
  // script error is the script engine's to report.
  void Run() override;

  // Whether Run would find a handler to call.
  bool HasCallback() const { return callback_ != nullptr; }

 private:
  // Released unread when the task is destroyed without having run.
  ComPtr<IStream> callback_;
  ComPtr<IStream> parameters_;
};

// Calls the handlers of one event that live in one single-threaded
// apartment: on that apartment's thread, one after the other in the order
// they were added, each once with the parameter object (null when there is
// none) as its one argument. Each call stands alone: a handler that fails,
// throws or cannot be reached is passed over and the next one is called.
// Results and failures are dropped, as EHTask drops them.
class EHApartmentTask {
 public:
  // On the thread that delivers the event (it has joined COM): marshals the
  // parameter object (may be null) for the apartment.
  explicit EHApartmentTask(IDispatch* parameters);
  EHApartmentTask(const EHApartmentTask&) = delete;
  EHApartmentTask& operator=(const EHApartmentTask&) = delete;
  // What was never called is released unread.
  ~EHApartmentTask() = default;

  // On the same thread: adds a handler (a pointer valid there, normally a
  // proxy into the apartment). One that cannot be marshalled is left out.
  void Add(IDispatch* handler);
  size_t HandlerCount() const { return handlers_.size(); }

  // On the apartment's thread: calls the handlers in turn; `keepGoing` is
  // asked before each one, and the rest are dropped once it answers false.
  void Run(const std::function<bool()>& keepGoing);

 private:
  ComPtr<IStream> parameters_;
  std::vector<ComPtr<IStream>> handlers_;
};

// Whether a pool still lets apartment tasks run, and which of them are
// running. Shared with the tasks, which may wait in an apartment's queue
// after the pool has gone.
class ApartmentTaskGate {
 public:
  void Open();
  // On the task's thread: false once closed (the task then runs nothing).
  // Every successful Enter is followed by one Leave on the same thread.
  bool Enter();
  void Leave();
  bool IsOpen();
  // Closes it; false when it was closed already.
  bool Close();
  // After the Close that closed it: waits (serving the calling thread's
  // wait pump) until no task is running but those on the calling thread
  // itself, which cannot go on while it waits and stop at their next
  // handler.
  void Drain();

 private:
  std::mutex mutex_;
  bool open_ = false;  // guarded by mutex_
  int running_ = 0;    // guarded by mutex_
  CAutoEvent left_;    // set by every Leave
};

class CThreadPool;

// One worker of the pool.
class CThreadPoolThread : public Thread {
 public:
  explicit CThreadPoolThread(CThreadPool& pool);
  ~CThreadPoolThread() override;

 protected:
  DWORD Run() override;

 private:
  friend class CThreadPool;

  CThreadPool& pool_;
  CAutoEvent wake_;    // a task was placed in current_
  CManualEvent idle_;  // set exactly while idleFlag_ is
  // Guarded by the pool's lock.
  bool idleFlag_ = false;
  std::unique_ptr<ThreadPoolTask> current_;
};

class CThreadPool {
 public:
  static constexpr size_t kWorkerCount = 3;
  // The longest the caller of QueueTask waits for an idle worker per task.
  static constexpr DWORD kHandOverWaitMs = 10;

  CThreadPool();
  // Stops the workers, then destroys the tasks that never ran.
  ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Starts the workers that are not running and hands out the tasks queued
  // so far. False when a worker thread could not be created; the others
  // still work.
  bool Start();
  // Stops handing out tasks and stops (joins) every worker; a worker in the
  // middle of a task finishes it first. The join serves the calling
  // thread's wait pump, so an apartment thread keeps serving the calls that
  // running handlers make into it. Tasks queued afterwards stay queued.
  // Apartment tasks that have not started run nothing; one that is running
  // on another thread is waited for, and stops before its next handler.
  // Once Running() answers false, no apartment task starts a handler.
  void StopWorkers();

  // Takes the task and hands queued tasks to idle workers.
  void QueueTask(std::unique_ptr<ThreadPoolTask> task);

  // Hands the task to the apartment that `route` calls into (a pointer
  // valid on the calling thread: one of the task's handlers), to run there
  // while the pool runs. Never waits. False, with the task destroyed unrun,
  // when the pool is not running or `route` leads to no running apartment.
  bool QueueApartmentTask(IUnknown* route, std::unique_ptr<EHApartmentTask> task);

  bool Running() const { return running_.load(std::memory_order_acquire); }
  // Tasks waiting for a worker; for diagnostics and tests.
  size_t QueuedCount() const;
  // The workers' thread ids; for tests.
  DWORD WorkerThreadId(size_t index) const { return workers_[index]->ThreadId(); }
  // Workers with a thread that has not been joined; for tests.
  size_t LiveWorkerCount() const;

 private:
  friend class CThreadPoolThread;

  void DispatchTasks();
  // Worker side, each under the lock.
  std::unique_ptr<ThreadPoolTask> TakeCurrent(CThreadPoolThread& worker);
  // The next queued task for a worker that has finished one (or has just
  // started); with none, or when it is stopping, the worker becomes idle.
  std::unique_ptr<ThreadPoolTask> NextOrIdle(CThreadPoolThread& worker, bool stopping);

  mutable CCriticalSectionEx lock_;
  std::deque<std::unique_ptr<ThreadPoolTask>> queue_;  // guarded by lock_
  std::unique_ptr<CThreadPoolThread> workers_[kWorkerCount];
  platform::HANDLE idleHandles_[kWorkerCount] = {};
  std::atomic<bool> running_{false};
  const std::shared_ptr<ApartmentTaskGate> gate_ = std::make_shared<ApartmentTaskGate>();
};
