// The objects library as an in-process COM server: its module object (the
// lock count, the class factories, the current Global and its thread pool),
// its four entry points, and the data it sets up when it is loaded
// (registered window messages).
//
// The module sits on top of the library. What every part needs of it lives
// beneath, where the parts can reach it: the class table and the creation
// functions in objects/base/class_registration.h, the lock count in
// objects/base/module_lock.h, the current Global with its pool in
// objects/events/global_link.h. The module makes every part's class
// creatable when the library loads and serves the entry points over them.
//
// Threads: every function may be called from any thread. SetGlobal and
// ReleaseGlobal run on the thread that creates or tears down the Global
// object; they join the old pool's workers there, serving that thread's
// wait pump.
#pragma once

#include <memory>
#include <string>

#include "common/dispatch_helpers.h"
#include "objects/base/class_registration.h"
#include "objects/base/module_lock.h"
#include "objects/events/global_link.h"

// ---- Registered window messages ----

// kRestartAppMessageName comes with the restart request
// (common/dispatch_helpers.h).
inline constexpr const char16_t* kShutdownNicelyMessageName = u"Lumivane_Shutdown_Nicely";
inline constexpr const char16_t* kKillAppMessageName = u"Lumivane_KillApp";

struct LibraryMessages {
  UINT restartApp = 0;
  UINT shutdownNicely = 0;
  UINT killApp = 0;
};

// ---- The module ----

class CMyComModule {
 public:
  // The one module of the process, built on first use and never destroyed
  // (threads may still reach it while the process ends): the window
  // messages are registered then.
  static CMyComModule& Instance();

  CMyComModule(const CMyComModule&) = delete;
  CMyComModule& operator=(const CMyComModule&) = delete;

  // Loading: adds and registers the library's classes and puts the
  // library's saved classes on the object XML allow-list. Repeated calls do
  // no harm.
  HRESULT Attach();
  // Unloading: releases a Global that is still registered (stopping its
  // pool) and the cached class factories.
  void Detach();

  // The creation function kept for a class (LibraryClassCreatorOf); null
  // while the class is not creatable.
  LibraryClassCreator Creator(LibraryClass id) const;

  // The lock count: live objects and server locks.
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;

  // The current Global and its pool, as SetCurrentGlobal,
  // ReleaseCurrentGlobal, CurrentGlobalThreadPool and QueueCurrentGlobalTask
  // (objects/events/global_link.h) do them. The Global object registers
  // itself when it is built and leaves at its teardown.
  bool SetGlobal(IGlobalLink* global);
  bool ReleaseGlobal(IGlobalLink* global);
  std::shared_ptr<CThreadPool> ThreadPool() const;
  bool QueueTask(std::unique_ptr<ThreadPoolTask> task);

  const LibraryMessages& Messages() const { return messages_; }

  // ---- The entry points of the library's shared object ----
  // S_OK when the lock count is 0, else S_FALSE.
  HRESULT DllCanUnloadNow() const;
  // The class factory of a class the module has (the same factory for every
  // call; its LockServer counts in the lock count).
  // CLASS_E_CLASSNOTAVAILABLE for another CLSID, E_POINTER without `ppv`.
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // Registers every class that has a creation function with the class
  // registry; the first failure is answered.
  HRESULT DllRegisterServer();
  // Withdraws the module's classes from the class registry; always S_OK.
  HRESULT DllUnregisterServer();

 private:
  CMyComModule();
  ~CMyComModule();  // never runs: the instance is kept to the end

  struct State;

  LibraryMessages messages_;
  std::unique_ptr<State> state_;
};
