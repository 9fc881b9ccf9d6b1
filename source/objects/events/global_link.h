// The library's way to the one current Global object and its thread pool.
//
// Decoders, timers, tasks, schedules and the security object raise events
// and log through the Global root object without holding a reference to
// it. The newest Global registers itself here as the current one
// (SetCurrentGlobal; the module's CMyComModule::SetGlobal does the same)
// and leaves at its teardown; the current Global owns the pool of worker
// threads that call script event handlers (objects/base/thread_pool.h),
// started when it arrives and stopped when it leaves. IGlobalLink is the
// part of Global that the rest of the library calls; the Global class
// implements it.
//
// A thread uses the current Global through a GlobalHold, never through a
// kept pointer: a Global that leaves waits until the holds taken on it have
// ended, so a hold's pointer stays valid for the hold's life. Keep holds
// short (raise, log, read) and never wait for another thread while holding
// one.
//
// Threads: any thread may take a hold or queue a task. The current Global
// changes on the thread that creates or tears down the Global object; the
// old pool's workers are joined there, serving that thread's wait pump.
#pragma once

#include <memory>
#include <string_view>

#include "platform/com/automation.h"

class CThreadPool;
class ThreadPoolTask;

class IGlobalLink {
 public:
  // One line for the application's log outputs; the caller writes its own
  // line end where it wants one.
  virtual void Log(std::u16string_view line) = 0;
  // Queues the named event for the handlers that script registered; the
  // parameter object (may be null) is the handlers' one argument. Never
  // waits for the handlers.
  virtual HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) = 0;

 protected:
  ~IGlobalLink() = default;
};

// A hold on the current Global (or on none, when there is none).
class GlobalHold {
 public:
  GlobalHold();
  ~GlobalHold();
  GlobalHold(const GlobalHold&) = delete;
  GlobalHold& operator=(const GlobalHold&) = delete;

  IGlobalLink* Get() const;
  IGlobalLink* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

  struct Slot;

 private:
  std::shared_ptr<Slot> slot_;
};

// Logs through the current Global; false (and nothing logged) when there is
// none.
bool LogToGlobal(std::u16string_view line);
// Raises through the current Global; false (and nothing raised) when there
// is none.
bool RaiseGlobalEvent(std::u16string_view name, IDispatchEx* parameters);

// ---- The current Global's registration and its pool ----

// Makes `global` the current Global. A different Global that was current
// is replaced: its pool is stopped and destroyed first; then, for a
// non-null `global`, it becomes current with a new started pool (true). Null leaves no Global (false).
// Registering the current Global again keeps its pool (true).
bool SetCurrentGlobal(IGlobalLink* global);
// Global teardown: when `global` is the current one, there is then none
// and its pool is stopped and destroyed. False when it was not current.
bool ReleaseCurrentGlobal(IGlobalLink* global);

// The current Global's pool, shared so that a caller using it cannot lose
// it to a teardown on another thread; null while there is no Global.
std::shared_ptr<CThreadPool> CurrentGlobalThreadPool();
// Queues a task (an event handler's call) on the current pool. False when
// there is none: the task is then destroyed unrun.
bool QueueCurrentGlobalTask(std::unique_ptr<ThreadPoolTask> task);
