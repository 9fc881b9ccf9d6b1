// The objects library as an in-process COM server: its module object (the
// lock count, the class map, the current Global and its thread pool), its
// four entry points, the classes it registers, and the data it sets up when
// it is loaded (registered window messages, month tables).
//
// Classes: ten classes are creatable, each under "Lumivane.<Name>.1" and
// "Lumivane.<Name>". Each Part that implements one adds its creation
// function with AddLibraryClass; the module registers it with the class
// registry (platform/com/class_registry.h), which is how
// CoCreateInstance and script's `new ActiveXObject(...)` find it.
//
// Threads: every function may be called from any thread. SetGlobal and
// ReleaseGlobal run on the thread that creates or tears down the Global
// object; they join the old pool's workers there, serving that thread's
// wait pump.
#pragma once

#include <memory>
#include <string>

#include "common/dispatch_helpers.h"
#include "objects/global_link.h"
#include "platform/com/class_registry.h"

class CThreadPool;
class ThreadPoolTask;

// ---- The creatable classes ----

enum class LibraryClass {
  kPacket,
  kPacketFilter,
  kPacketWithResponse,
  kGlobal,
  kSchedule,
  kPublicHoliday,
  kTimer,
  kTaskRunner,
  kAudioSwitching,
  kRelay,
};
inline constexpr size_t kLibraryClassCount = 10;

struct LibraryClassInfo {
  LibraryClass id;
  const char16_t* name;  // "Packet": the ProgIDs are "Lumivane.Packet.1" and "Lumivane.Packet"
  CLSID clsid;
  platform::ThreadingModel threading;
  // Saved in object XML files under its ProgID, so that files may create it.
  bool objectXml;
};

const LibraryClassInfo& GetLibraryClassInfo(LibraryClass id);
// The table, in the order of LibraryClass.
const LibraryClassInfo* LibraryClasses();

enum class ProgIdForm { kVersioned, kVersionIndependent };
std::u16string LibraryProgId(LibraryClass id, ProgIdForm form);

// Creates an instance answering riid; the shape of
// platform::CreateInstanceOf<T>. `outer` is an aggregating object.
using LibraryClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The one call by which a Part makes its class creatable: the module keeps
// the creation function and registers the class at once (and again on
// every DllRegisterServer). A null creator withdraws the class. The
// library's own start-up (CMyComModule::Attach) adds the classes that the
// module knows; any thread.
HRESULT AddLibraryClass(LibraryClass id, LibraryClassCreator create);

// ---- Lock count ----

// A member of every COM object of the library: the module's lock count is
// raised for the object's life, so that DllCanUnloadNow answers S_FALSE
// while it lives.
class CModuleObjectLock {
 public:
  CModuleObjectLock();
  ~CModuleObjectLock();
  CModuleObjectLock(const CModuleObjectLock&) = delete;
  CModuleObjectLock& operator=(const CModuleObjectLock&) = delete;
};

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

// ---- Month tables (sun times sum them to the day of the year) ----

struct MonthInfo {
  LONG days;
  const char16_t* name;
};
inline constexpr MonthInfo kCommonYearMonths[12] = {
    {31, u"January"}, {28, u"February"}, {31, u"March"},     {30, u"April"},   {31, u"May"},      {30, u"June"},
    {31, u"July"},    {31, u"August"},   {30, u"September"}, {31, u"October"}, {30, u"November"}, {31, u"December"},
};
inline constexpr MonthInfo kLeapYearMonths[12] = {
    {31, u"January"}, {29, u"February"}, {31, u"March"},     {30, u"April"},   {31, u"May"},      {30, u"June"},
    {31, u"July"},    {31, u"August"},   {30, u"September"}, {31, u"October"}, {30, u"November"}, {31, u"December"},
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

  // Loading: adds and registers the library's classes built so far
  // (Packet, PacketFilter, Timer) and puts the library's saved classes on
  // the object XML allow-list. Repeated calls do no harm.
  HRESULT Attach();
  // Unloading: releases a Global that is still registered (stopping its
  // pool) and the cached class factories.
  void Detach();

  // The creation function the module holds for a class; null while the
  // class is not creatable.
  LibraryClassCreator Creator(LibraryClass id) const;

  // The lock count: live objects and server locks.
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;

  // The Global object registers itself when it is built. A different Global
  // that was current is replaced: its pool is stopped and destroyed first;
  // then, for a non-null `global`, it becomes current with a new started
  // pool (true). Null leaves no Global (false). Registering the current
  // Global again keeps its pool (true).
  bool SetGlobal(IGlobalLink* global);
  // Global teardown: when `global` is the current one, there is then none
  // and its pool is stopped and destroyed. False when it was not current.
  bool ReleaseGlobal(IGlobalLink* global);

  // The current Global's pool, shared so that a caller using it cannot lose
  // it to a teardown on another thread; null while there is no Global.
  std::shared_ptr<CThreadPool> ThreadPool() const;
  // Queues a task (an event handler's call) on the current pool. False when
  // there is none: the task is then destroyed unrun.
  bool QueueTask(std::unique_ptr<ThreadPoolTask> task);

  const LibraryMessages& Messages() const { return messages_; }

  // ---- The entry points of the library's shared object ----
  // S_OK when the lock count is 0, else S_FALSE.
  HRESULT DllCanUnloadNow() const;
  // The class factory of a class the module has (the same factory for every
  // call; its LockServer counts in the lock count).
  // CLASS_E_CLASSNOTAVAILABLE for another CLSID, E_POINTER without `ppv`.
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // Registers every class the module has with the class registry; the
  // first failure is answered.
  HRESULT DllRegisterServer();
  // Withdraws the module's classes from the class registry; always S_OK.
  HRESULT DllUnregisterServer();

 private:
  friend HRESULT AddLibraryClass(LibraryClass id, LibraryClassCreator create);
  CMyComModule();
  ~CMyComModule();  // never runs: the instance is kept to the end

  struct State;
  HRESULT AddClass(LibraryClass id, LibraryClassCreator create);
  static HRESULT RegisterEntry(const LibraryClassInfo& info, LibraryClassCreator create);
  void ShutDownPool(std::shared_ptr<CThreadPool> pool);

  LibraryMessages messages_;
  std::unique_ptr<State> state_;
};
