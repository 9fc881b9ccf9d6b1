#include "objects/events/global_link.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "common/event.h"
#include "objects/base/thread_pool.h"
#include "platform/kernel/wait.h"

struct GlobalHold::Slot {
  explicit Slot(IGlobalLink* l) : link(l) {}
  IGlobalLink* const link;
  std::atomic<int> holds{0};
  // Set once the slot has been replaced; the last hold to end then sets
  // `released`.
  std::atomic<bool> retired{false};
  CManualEvent released;
};

namespace {

std::mutex g_mutex;
std::shared_ptr<GlobalHold::Slot> g_current;  // guarded by g_mutex; null while there is no Global

// Holds the calling thread has; it cannot wait for these to end.
thread_local int t_holds = 0;

}  // namespace

GlobalHold::GlobalHold() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_current) return;
  slot_ = g_current;
  slot_->holds.fetch_add(1);
  ++t_holds;
}

GlobalHold::~GlobalHold() {
  if (!slot_) return;
  --t_holds;
  // Both sides store before they load (sequentially consistent), so either
  // this release sees the retirement or the retiring thread sees no hold.
  if (slot_->holds.fetch_sub(1) == 1 && slot_->retired.load()) slot_->released.Set();
}

IGlobalLink* GlobalHold::Get() const { return slot_ ? slot_->link : nullptr; }

bool LogToGlobal(std::u16string_view line) {
  GlobalHold global;
  if (!global) return false;
  global->Log(line);
  return true;
}

bool RaiseGlobalEvent(std::u16string_view name, IDispatchEx* parameters) {
  GlobalHold global;
  if (!global) return false;
  global->RaiseEvent(name, parameters);
  return true;
}

namespace {

// Makes `next` (may be null) the current Global and answers the one it
// replaces, once no thread holds that one any more. A thread that itself
// holds the replaced Global does not wait (it cannot wait for itself).
// The wait serves the calling thread's wait pump.
IGlobalLink* ExchangeCurrentGlobal(IGlobalLink* next) {
  std::shared_ptr<GlobalHold::Slot> fresh = next ? std::make_shared<GlobalHold::Slot>(next) : nullptr;
  std::shared_ptr<GlobalHold::Slot> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::exchange(g_current, std::move(fresh));
  }
  if (!old) return nullptr;
  old->retired.store(true);
  if (old->holds.load() != 0 && t_holds == 0) {
    platform::WaitForSingle(old->released.Handle(), platform::INFINITE);
  }
  return old->link;
}

// The current Global without a hold: only to compare with.
IGlobalLink* PeekCurrentGlobal() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current ? g_current->link : nullptr;
}

// The current Global's pool, built on first use and never destroyed
// (threads may still queue tasks while the process ends).
struct CurrentGlobalPool {
  // Serialises changes of the current Global (not its readers).
  std::mutex changeMutex;
  std::mutex poolMutex;  // guards pool
  std::shared_ptr<CThreadPool> pool;
};

CurrentGlobalPool& GlobalPoolState() {
  static CurrentGlobalPool* pool = new CurrentGlobalPool;
  return *pool;
}

std::shared_ptr<CThreadPool> TakeGlobalPool(CurrentGlobalPool& state) {
  std::lock_guard<std::mutex> lock(state.poolMutex);
  return std::move(state.pool);
}

void ShutDownGlobalPool(std::shared_ptr<CThreadPool> pool) {
  if (!pool) return;
  // Joined here, on the owner's thread. A queuing thread that still holds
  // the pool only adds to its queue; whoever lets it go last destroys the
  // tasks that never ran.
  pool->StopWorkers();
}

}  // namespace

bool SetCurrentGlobal(IGlobalLink* global) {
  CurrentGlobalPool& state = GlobalPoolState();
  std::lock_guard<std::mutex> change(state.changeMutex);
  if (global && PeekCurrentGlobal() == global) return true;

  // The Global that was current leaves, and its pool is stopped before a
  // new one starts.
  std::shared_ptr<CThreadPool> old = TakeGlobalPool(state);
  ExchangeCurrentGlobal(nullptr);
  ShutDownGlobalPool(std::move(old));
  if (!global) return false;

  // The new Global and its pool.
  auto pool = std::make_shared<CThreadPool>();
  pool->Start();
  {
    std::lock_guard<std::mutex> lock(state.poolMutex);
    state.pool = std::move(pool);
  }
  ExchangeCurrentGlobal(global);
  return true;
}

bool ReleaseCurrentGlobal(IGlobalLink* global) {
  CurrentGlobalPool& state = GlobalPoolState();
  std::lock_guard<std::mutex> change(state.changeMutex);
  if (!global || PeekCurrentGlobal() != global) return false;
  std::shared_ptr<CThreadPool> old = TakeGlobalPool(state);
  ExchangeCurrentGlobal(nullptr);
  ShutDownGlobalPool(std::move(old));
  return true;
}

std::shared_ptr<CThreadPool> CurrentGlobalThreadPool() {
  CurrentGlobalPool& state = GlobalPoolState();
  std::lock_guard<std::mutex> lock(state.poolMutex);
  return state.pool;
}

bool QueueCurrentGlobalTask(std::unique_ptr<ThreadPoolTask> task) {
  std::shared_ptr<CThreadPool> pool = CurrentGlobalThreadPool();
  if (!pool) return false;
  pool->QueueTask(std::move(task));
  return true;
}
