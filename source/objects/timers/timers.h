// Timers: every time-out of the objects library.
//
// A TimerBase is armed with Start and fired by the library's one schedule
// thread (objects/timers/schedule_thread.h, which implements
// ITimerScheduler below) when it comes due: packet response time-outs, the
// reset window, schedules, task steps, the backlight, auto-logout and the
// timers that page script makes (CTimer, the scriptable "Lumivane.Timer").
//
// How an owner uses one: create it (or reuse the one it holds), Stop a
// reused one, set the period and one-shot, SetHandler, then Start. The
// handler's OnTimeout runs on the schedule thread.
//
// Threads: Start, Stop, Init and the setters may be called from any thread;
// none of them waits for the schedule thread. OnFire, OnDisarmed and every
// TimeoutHandler::OnTimeout run on the schedule thread, one at a time. The
// fields are atomics; what must change together (arming, disarming) changes
// under the timer's own lock, which is never held while anything is called.
//
// One entry per timer: starting a started timer re-arms it for a full
// period from now; the entry of the earlier start no longer fires.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/refcounted.h"
#include "objects/base/git_ref.h"
#include "objects/base/module_lock.h"
#include "objects/events/global_link.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

class TimerBase;

// What timers need of the scheduler (TimerBase::Start and Stop).
class ITimerScheduler {
 public:
  // An empty reference does nothing.
  virtual void AddTimer(ref<TimerBase> timer) = 0;
  virtual void RemoveTimer(ref<TimerBase> timer) = 0;

 protected:
  ~ITimerScheduler() = default;
};

// The Global class implements it beside IGlobalLink (objects/events/global_link.h);
// timers find it on the current Global through a GlobalHold. A Global keeps
// its scheduler until it is no longer the current one (ReleaseCurrentGlobal,
// which waits for the holds taken on it).
class IGlobalSchedulerLink {
 public:
  // Null when the Global has no scheduler.
  virtual ITimerScheduler* TimerScheduler() = 0;

 protected:
  ~IGlobalSchedulerLink() = default;
};

// The scheduler of the current Global, for the length of `global`'s hold;
// null without one.
ITimerScheduler* SchedulerOfGlobal(const GlobalHold& global);

// Receives time-outs (schedule thread).
class TimeoutHandler : public virtual RefCounted {
 public:
  // `timer` is lent for the call. The base does nothing.
  virtual void OnTimeout(ref<TimerBase> timer);
};

class TimerBase : public virtual RefCounted {
 public:
  static constexpr LONG kDefaultPeriodMs = 1000;

  // With the defaults of Init and an id of its own: a new timer needs no
  // Init.
  TimerBase();
  ~TimerBase() override;
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;

  // Schedule thread: the timer is due and enabled. Calls the handler.
  virtual void OnFire();
  // Back to the defaults: a new id, disabled, one-shot, 1000 ms, due now,
  // no handler. An entry of an earlier start no longer fires.
  virtual void Init();
  // Enables the timer and hands it to the current Global's scheduler, due
  // one period from now. Without a Global it is only marked enabled.
  virtual void Start();
  // Disables the timer and has its entry removed. An entry that fires
  // before the removal is applied finds it disabled and is dropped.
  virtual void Stop();
  // Schedule thread: the timer was dropped without being re-armed (a
  // one-shot timer after firing, or a disabled one at its due).
  virtual void OnDisarmed();
  // Lets go of the handler.
  virtual void ReleaseHandler();

  // Takes a reference to the new handler and lets go of the old one;
  // nothing when it is unchanged. Null clears it.
  void SetHandler(ref<TimeoutHandler> handler);
  ref<TimeoutHandler> Handler() const;

  LONG Id() const { return id_.load(std::memory_order_acquire); }
  LONG Period() const { return period_.load(std::memory_order_acquire); }
  // Any value is kept; a periodic timer is re-armed at least 1 ms later.
  void SetPeriod(LONG ms) { period_.store(ms, std::memory_order_release); }
  // Non-zero: disarmed after one firing; zero: re-armed after every firing.
  LONG OneShot() const { return oneShot_.load(std::memory_order_acquire); }
  void SetOneShot(LONG value) { oneShot_.store(value, std::memory_order_release); }
  LONG Enabled() const { return enabled_.load(std::memory_order_acquire); }
  // For handlers that steer their own timer while it fires; Start and Stop
  // are the way to arm and disarm it from outside.
  void SetEnabled(LONG value);
  // The tick at which the timer is due next (compared by signed
  // difference: it wraps with the tick count).
  DWORD Due() const { return due_.load(std::memory_order_acquire); }

  // The name, for messages and the script object; null until set.
  ComBSTR Name() const;
  void SetName(const OLECHAR* name, UINT length);
  // "<name>" or "#<id>" when there is no name.
  std::u16string Describe() const;

  // ---- For the schedule thread (objects/timers/schedule_thread.cpp) ----

  // Sets due to now + period; answers the due and the arming that the new
  // entry belongs to.
  DWORD Arm(DWORD now, ULONG* arming);
  // True while `arming` is the timer's latest (no Start or Init since).
  bool IsArming(ULONG arming) const;
  // After a firing of the entry armed as `arming`: a one-shot timer is
  // disabled (answers kDisarm), a periodic one gets due = entryDue + period
  // (answers kRearm, *nextDue set). kLeave when the timer has been started
  // or initialised again meanwhile: the newer arming has its own entry.
  enum class AfterFiring { kLeave, kDisarm, kRearm };
  AfterFiring Settle(ULONG arming, DWORD entryDue, DWORD* nextDue);
  // At the due of a disabled entry: true (and the timer stays disabled)
  // unless it has been started again meanwhile.
  bool SettleDisabled(ULONG arming);

 private:
  void SetDefaults();

  mutable std::mutex lock_;  // guards name_, handler_ and the arming steps
  ComBSTR name_;             // null until set
  std::atomic<LONG> oneShot_{1};
  std::atomic<LONG> period_{kDefaultPeriodMs};
  std::atomic<DWORD> due_{0};
  std::atomic<LONG> enabled_{0};
  std::atomic<LONG> id_{0};
  std::atomic<ULONG> arming_{0};  // counts Start and Init
  ref<TimeoutHandler> handler_;
};

// ---- The scriptable timer ----

struct ILvTimer : IDispatch {
  STDMETHOD(get_Period)(LONG* ms) = 0;
  STDMETHOD(put_Period)(LONG ms) = 0;
  STDMETHOD(get_OneShot)(LONG* value) = 0;
  STDMETHOD(put_OneShot)(LONG value) = 0;
  STDMETHOD(get_Name)(BSTR* name) = 0;
  STDMETHOD(put_Name)(BSTR name) = 0;
  STDMETHOD(Start)() = 0;
  STDMETHOD(Cancel)() = 0;
  // The function called at every firing with the Timer object as its one
  // argument; null when none.
  STDMETHOD(get_Callback)(IDispatch** function) = 0;
  // Registers the function for the schedule thread; null clears it.
  STDMETHOD(put_Callback)(IDispatch* function) = 0;
  STDMETHOD(get_Enabled)(LONG* value) = 0;
  STDMETHOD(get_id)(ULONG* id) = 0;
};
LV_INTERFACE_ID(ILvTimer, 0x6F773356, 0x46CF, 0x4195, 0x84, 0xC8, 0xD7, 0xF3, 0x67, 0x64, 0x21, 0xCD);

// The timer behind a Timer script object: calls the script function, held
// in the global interface table, from the schedule thread.
class COMTimer : public TimerBase {
 public:
  COMTimer();
  ~COMTimer() override;

  // The handler (as TimerBase), then the callback with the Timer object.
  void OnFire() override;
  void Init() override;
  // Revokes the callback, then lets go of the handler.
  void ReleaseHandler() override;

  // Registers `function` on the calling thread, where it is valid; null
  // revokes. The failure to register is answered (the callback is then
  // empty).
  HRESULT SetCallback(IDispatch* function);
  // The callback for the calling thread, counted; null (S_OK) when none.
  HRESULT GetCallback(IDispatch** function) const;

  // ---- The link to the script object (CTimer), which does not count ----
  // The object's Release takes this lock when its count may reach 0 and
  // then clears the link, so a firing never reaches a destroyed object.
  std::mutex& ObjectLinkLock() const { return objectLock_; }
  // Under ObjectLinkLock().
  void SetTimerObjectLocked(ILvTimer* object) { timerObject_ = object; }

 private:
  // The script object, counted for the caller; null when none.
  ComPtr<ILvTimer> TimerObject() const;

  mutable std::mutex callbackLock_;
  CComGITPtr2<IDispatch> callback_;  // guarded by callbackLock_
  mutable std::mutex objectLock_;
  ILvTimer* timerObject_ = nullptr;  // guarded by objectLock_; not counted
};

// Coclass Timer. Free-threaded: page script, handlers on pool threads and
// the schedule thread (the callback's argument) use it directly.
//
// Letting go of the last reference to the object stops its timer: nothing
// could be called when it fires (its callback goes with the object).
class CTimer final : public platform::DispatchObject<CTimer, ILvTimer, IAgileObject> {
 public:
  // Period 1000 ms, one-shot, no callback, not started.
  CTimer();

  static platform::DispTable<CTimer> DispatchMembers();

  ref<COMTimer> Timer() const { return timer_; }

  // Counted here rather than by the base: a count that reaches 0 does so
  // under the timer's link lock (see COMTimer::ObjectLinkLock).
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ---- ILvTimer ----
  STDMETHODIMP get_Period(LONG* ms) override;
  STDMETHODIMP put_Period(LONG ms) override;
  STDMETHODIMP get_OneShot(LONG* value) override;
  STDMETHODIMP put_OneShot(LONG value) override;
  STDMETHODIMP get_Name(BSTR* name) override;
  STDMETHODIMP put_Name(BSTR name) override;
  STDMETHODIMP Start() override;
  STDMETHODIMP Cancel() override;
  STDMETHODIMP get_Callback(IDispatch** function) override;
  STDMETHODIMP put_Callback(IDispatch* function) override;
  STDMETHODIMP get_Enabled(LONG* value) override;
  STDMETHODIMP get_id(ULONG* id) override;

 private:
  ~CTimer() override;

  std::atomic<ULONG> count_{1};  // the creator's reference, as the base's
  const ref<COMTimer> timer_;
  CModuleObjectLock moduleLock_;
};

// Makes Timer creatable ("Lumivane.Timer"; objects/base/class_registration.h).
HRESULT RegisterTimerClass();

// Global's CreateTimer: a new unstarted Timer with the period and the
// callback (which may be null).
HRESULT CreateTimerObject(IDispatch* callback, LONG periodMs, ILvTimer** timer);
