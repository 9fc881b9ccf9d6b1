/*
 * Timers get process-wide ids, arming counts and handlers here. The schedule thread drives them
 * through Arm, IsArming, Settle and SettleDisabled, while any thread may Start, Stop, Init or set
 * them. Each Start or Init raises arming_ under lock_, so an entry armed before it no longer
 * matches and is left alone. COMTimer adds a script callback, registered per thread, which is
 * called after the handler at each firing, and it keeps a link to its CTimer that holds no
 * reference. CTimer is the scriptable object: its properties forward to the COMTimer it owns, and
 * its own count clears that link under the link lock before the object is destroyed.
 */
#include "objects/timers/timers.h"

#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/base/class_registration.h"
#include "objects/events/global_link.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"

namespace {

// Ids are shared by every thread that initialises timers (script, port
// threads for response timers, the schedule thread itself).
std::atomic<ULONG> g_lastTimerId{0};

LONG NextTimerId() {
  // fetch_add returns the old value, so adding 1 gives the id handed out. Relaxed order is enough
  // because only uniqueness matters. When the counter wraps, the sum is 0, and the loop draws
  // again, so the next id is 1.
  ULONG id = g_lastTimerId.fetch_add(1, std::memory_order_relaxed) + 1;
  // 0 stands for "no timer" to removals; after a wrap it is skipped.
  while (static_cast<LONG>(id) == 0) id = g_lastTimerId.fetch_add(1, std::memory_order_relaxed) + 1;
  return static_cast<LONG>(id);
}

}  // namespace

// ---- The current Global's scheduler ----

ITimerScheduler* SchedulerOfGlobal(const GlobalHold& global) {
  // An empty hold (no current Global) gives no scheduler, so Start and Stop then only change the
  // flags.
  if (!global) return nullptr;
  // The scheduler link is an optional interface of the Global; a Global without it also gives
  // null.
  auto* link = dynamic_cast<IGlobalSchedulerLink*>(global.Get());
  return link ? link->TimerScheduler() : nullptr;
}

// ---- TimeoutHandler ----

void TimeoutHandler::OnTimeout(ref<TimerBase> /*timer*/) {}

// ---- TimerBase ----

TimerBase::TimerBase() {
  // The fields are written without lock_ because no other thread can see the timer yet.
  SetDefaults();
  id_.store(NextTimerId(), std::memory_order_release);
}

TimerBase::~TimerBase() = default;

void TimerBase::SetDefaults() {
  enabled_.store(0, std::memory_order_release);
  oneShot_.store(1, std::memory_order_release);
  period_.store(kDefaultPeriodMs, std::memory_order_release);
  // Due starts at the current tick rather than 0, so a timer that was never started still reports
  // a tick near now.
  due_.store(platform::GetTickCount(), std::memory_order_release);
}

void TimerBase::Init() {
  // `old` is declared before the guard, so the previous handler is released when `old` leaves
  // scope, after lock_ is let go.
  ref<TimeoutHandler> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id_.store(NextTimerId(), std::memory_order_release);
    SetDefaults();
    // The arming is raised under the same lock as the new id and defaults, so any entry armed
    // before Init fails IsArming and gets kLeave from Settle and cannot fire with the new
    // settings.
    arming_.fetch_add(1, std::memory_order_acq_rel);
    old = std::move(handler_);
  }
  // The old handler goes outside the lock: its teardown may use the timer.
}

void TimerBase::Start() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // enabled_ and arming_ change together under lock_, so Arm, which reads arming_ under that
    // lock, never pairs the new count with the old state.
    enabled_.store(1, std::memory_order_release);
    arming_.fetch_add(1, std::memory_order_acq_rel);
  }
  GlobalHold global;
  // The scheduler gets its own reference. With no Global or scheduler, the timer is only marked
  // enabled.
  if (ITimerScheduler* scheduler = SchedulerOfGlobal(global)) scheduler->AddTimer(ref<TimerBase>(this));
}

void TimerBase::Stop() {
  // Only enabled_ changes, with no lock and no new arming. The pending entry's arming still
  // matches, so SettleDisabled at its due returns true and the timer stays disabled.
  enabled_.store(0, std::memory_order_release);
  GlobalHold global;
  if (ITimerScheduler* scheduler = SchedulerOfGlobal(global)) scheduler->RemoveTimer(ref<TimerBase>(this));
}

void TimerBase::OnFire() {
  // Handler() copies the reference under lock_ and the call runs after the lock is released, so
  // the handler may call SetHandler or Init on this timer.
  if (ref<TimeoutHandler> handler = Handler()) handler->OnTimeout(ref<TimerBase>(this));
}

void TimerBase::OnDisarmed() {}

void TimerBase::ReleaseHandler() { SetHandler(nullptr); }

void TimerBase::SetHandler(ref<TimeoutHandler> handler) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An unchanged handler returns with nothing released or taken.
    if (handler_ == handler) return;
    // After the swap the parameter holds the old handler, which is released when the function
    // returns, after the guard.
    std::swap(handler_, handler);
  }
  // `handler` now holds the old one, let go of outside the lock.
}

ref<TimeoutHandler> TimerBase::Handler() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handler_;
}

void TimerBase::SetEnabled(LONG value) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_.store(value, std::memory_order_release);
}

ComBSTR TimerBase::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  ComBSTR copy(name_);
  // A set name_ that gives a null copy means the allocation failed. An unset name returns null
  // without throwing.
  if (name_.Get() && !copy.Get()) throw std::bad_alloc();
  return copy;
}

void TimerBase::SetName(const OLECHAR* name, UINT length) {
  ComBSTR copy;
  if (name) {
    // The copy is allocated before lock_ is taken. `copy` is declared before the guard, so it
    // releases the old name after the lock.
    copy = ComBSTR(std::u16string_view(name, length));
    if (!copy.Get()) throw std::bad_alloc();
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::swap(name_, copy);
}

std::u16string TimerBase::Describe() const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (name_.Get()) return std::u16string(name_.Get(), name_.Length());
  }
  // With no name and id 42 this gives "#42".
  return u"#" + platform::FromUtf8(std::to_string(Id()));
}

DWORD TimerBase::Arm(DWORD now, ULONG* arming) {
  std::lock_guard<std::mutex> guard(lock_);
  // DWORD addition wraps with the tick count: now 5000 and period 1000 give due 6000.
  const DWORD due = now + static_cast<DWORD>(period_.load(std::memory_order_acquire));
  due_.store(due, std::memory_order_release);
  *arming = arming_.load(std::memory_order_acquire);
  return due;
}

bool TimerBase::IsArming(ULONG arming) const { return arming_.load(std::memory_order_acquire) == arming; }

TimerBase::AfterFiring TimerBase::Settle(ULONG arming, DWORD entryDue, DWORD* nextDue) {
  std::lock_guard<std::mutex> guard(lock_);
  // A Start or Init since this entry was armed has changed arming_. That newer arming owns its own
  // entry, so this one touches no flags.
  if (arming_.load(std::memory_order_acquire) != arming) return AfterFiring::kLeave;
  if (oneShot_.load(std::memory_order_acquire) != 0) {
    // The timer is disabled under the lock, so a concurrent Start either comes first (this call
    // then answers kLeave) or comes after and enables the timer again.
    enabled_.store(0, std::memory_order_release);
    return AfterFiring::kDisarm;
  }
  // A period of 0 or less would bring the entry back at the same tick on
  // every pass and keep every later timer waiting: step at least 1 ms.
  const LONG period = period_.load(std::memory_order_acquire);
  *nextDue = entryDue + static_cast<DWORD>(period > 0 ? period : 1);
  due_.store(*nextDue, std::memory_order_release);
  return AfterFiring::kRearm;
}

bool TimerBase::SettleDisabled(ULONG arming) {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns false when a Start since arming has raised arming_; the newer entry then keeps the
  // timer enabled.
  if (arming_.load(std::memory_order_acquire) != arming) return false;
  enabled_.store(0, std::memory_order_release);
  return true;
}

// ---- COMTimer ----

COMTimer::COMTimer() = default;

COMTimer::~COMTimer() = default;

void COMTimer::OnFire() {
  // The plain handler runs first, then the script callback, both on the schedule thread.
  TimerBase::OnFire();

  ComPtr<IDispatch> callback;
  // GetCallback gets the registered function for this thread; a missing callback or a failed fetch
  // ends the firing without a call.
  if (FAILED(GetCallback(callback.AddressOf())) || !callback) return;  // revoked: nothing to call
  ComPtr<ILvTimer> object = TimerObject();
  // The link is null once the script object's count has reached 0; the firing is logged by name
  // instead.
  if (!object) {
    ComBSTR name = Name();
    LogToGlobal(u"Timer Object is NULL : " + std::u16string(name.Get() ? name.Get() : u"", name.Length()));
    return;
  }
  ComPtr<IDispatch> self = ComPtr<IDispatch>::QueryFrom(object.Get());
  // The script function gets the Timer object itself, as IDispatch, as its one argument.
  ComVariant argument(self.Get());
  // Marshalled into the script's apartment while this thread waits; the
  // function's failures are its own.
  CallScriptCallback(callback.Get(), argument, nullptr);
}

void COMTimer::Init() {
  TimerBase::Init();
  // Init also drops the link to the script object, under the lock that CTimer::Release uses.
  std::lock_guard<std::mutex> guard(objectLock_);
  timerObject_ = nullptr;
}

void COMTimer::ReleaseHandler() {
  // The callback is revoked first, then the handler goes through TimerBase.
  SetCallback(nullptr);
  TimerBase::ReleaseHandler();
}

HRESULT COMTimer::SetCallback(IDispatch* function) {
  CComGITPtr2<IDispatch> fresh;
  HRESULT hr = S_OK;
  // A failed Attach leaves `fresh` empty. It is still swapped in, so the old callback is revoked
  // either way and the failure is returned.
  if (function) hr = fresh.Attach(function);
  {
    std::lock_guard<std::mutex> guard(callbackLock_);
    // `fresh` then holds the old registration, which is released at return, after the guard.
    std::swap(callback_, fresh);
  }
  // The old registration is revoked here, outside the lock (releasing a
  // proxy hands the object back to its own thread).
  return hr;
}

HRESULT COMTimer::GetCallback(IDispatch** function) const {
  if (!function) return E_POINTER;
  *function = nullptr;
  std::lock_guard<std::mutex> guard(callbackLock_);
  if (callback_.IsEmpty()) return S_OK;
  return callback_.GetDispatch(function);
}

ComPtr<ILvTimer> COMTimer::TimerObject() const {
  std::lock_guard<std::mutex> guard(objectLock_);
  // Its count is above 0 while the link is set: the count reaches 0 only
  // under this lock, which then clears the link.
  return ComPtr<ILvTimer>(timerObject_);
}

// ---- CTimer ----

CTimer::CTimer() : timer_(new COMTimer()) {
  // The link is set under the same lock Release takes; count_ starts at 1, for the creator.
  std::lock_guard<std::mutex> guard(timer_->ObjectLinkLock());
  timer_->SetTimerObjectLocked(this);
}

CTimer::~CTimer() {
  // Nothing could be called at the firing any more (see Release); an entry
  // in the schedule thread's list would only hold the timer.
  if (timer_->Enabled() != 0) timer_->Stop();
  // The COMTimer can outlive this object while the scheduler holds it, so its callback and handler
  // are released here rather than by its destructor.
  timer_->ReleaseHandler();
}

// Taking a reference needs no ordering; the decrement in Release uses acq_rel.
ULONG CTimer::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CTimer::Release() {
  ULONG left;
  {
    std::lock_guard<std::mutex> guard(timer_->ObjectLinkLock());
    // The decrement and the link clearing happen under one lock, so TimerObject either counts the
    // object before the count reaches 0 or finds the link already null.
    left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) timer_->SetTimerObjectLocked(nullptr);
  }
  // Deletion runs after the link lock is released; the destructor then stops the timer if it is
  // enabled.
  if (left == 0) delete this;
  return left;
}

platform::DispTable<CTimer> CTimer::DispatchMembers() {
  // Enabled and id have no put accessor, so script can only read them.
  static const platform::DispMember<CTimer> kMembers[] = {
      platform::DispProp(u"Period", 471, &CTimer::get_Period, &CTimer::put_Period),
      platform::DispProp(u"OneShot", 472, &CTimer::get_OneShot, &CTimer::put_OneShot),
      platform::DispProp(u"Name", 473, &CTimer::get_Name, &CTimer::put_Name),
      platform::DispMethod(u"Start", 474, &CTimer::Start),
      platform::DispMethod(u"Cancel", 475, &CTimer::Cancel),
      platform::DispProp(u"Callback", 476, &CTimer::get_Callback, &CTimer::put_Callback),
      platform::DispProp(u"Enabled", 478, &CTimer::get_Enabled),
      platform::DispProp(u"id", 482, &CTimer::get_id),
  };
  return kMembers;
}

STDMETHODIMP CTimer::get_Period(LONG* ms) {
  if (!ms) return E_POINTER;
  *ms = timer_->Period();
  return S_OK;
}

STDMETHODIMP CTimer::put_Period(LONG ms) {
  timer_->SetPeriod(ms);
  return S_OK;
}

STDMETHODIMP CTimer::get_OneShot(LONG* value) {
  if (!value) return E_POINTER;
  *value = timer_->OneShot();
  return S_OK;
}

STDMETHODIMP CTimer::put_OneShot(LONG value) {
  timer_->SetOneShot(value);
  return S_OK;
}

STDMETHODIMP CTimer::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  // Detach hands the copied BSTR to the caller, who owns it afterwards; *name stays null if Name
  // throws.
  return platform::CallGuarded([&] { *name = timer_->Name().Detach(); });
}

STDMETHODIMP CTimer::put_Name(BSTR name) {
  // A null BSTR has length 0 and reaches SetName as null, which clears the name.
  return platform::CallGuarded([&] { timer_->SetName(name, SysStringLen(name)); });
}

STDMETHODIMP CTimer::Start() {
  timer_->Start();
  return S_OK;
}

STDMETHODIMP CTimer::Cancel() {
  timer_->Stop();
  return S_OK;
}

STDMETHODIMP CTimer::get_Callback(IDispatch** function) { return timer_->GetCallback(function); }

STDMETHODIMP CTimer::put_Callback(IDispatch* function) { return timer_->SetCallback(function); }

STDMETHODIMP CTimer::get_Enabled(LONG* value) {
  if (!value) return E_POINTER;
  *value = timer_->Enabled();
  return S_OK;
}

STDMETHODIMP CTimer::get_id(ULONG* id) {
  if (!id) return E_POINTER;
  *id = static_cast<ULONG>(timer_->Id());
  return S_OK;
}

HRESULT RegisterTimerClass() {
  return AddLibraryClass(LibraryClass::kTimer, &platform::CreateInstanceOf<CTimer>);
}

HRESULT CreateTimerObject(IDispatch* callback, LONG periodMs, ILvTimer** timer) {
  if (!timer) return E_POINTER;
  *timer = nullptr;
  return platform::CallGuarded([&] {
    // The object starts with one reference, held by `object`. If put_Callback fails, the function
    // returns before Detach, and that reference is released.
    ComPtr<CTimer> object = platform::MakeComObject<CTimer>();
    object->put_Period(periodMs);
    RETURN_IF_FAILED(object->put_Callback(callback));
    *timer = object.Detach();
    return S_OK;
  });
}
