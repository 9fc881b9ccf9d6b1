// The event machinery: named events raised by the library and by script,
// delivered to the script handlers registered for their names.
//
// One EventThread (owned by Global) keeps the registrations and a queue of
// raised events. Raising, registering and unregistering only append to a
// queue and wake the thread, so none of them waits for delivery. On each
// wake-up the thread applies the queued removals, delivers the waiting
// events and then applies the queued registrations: a handler removed
// before an event is delivered never sees it, and one registered in the
// same wake-up as an event does not see that event. The matching handlers
// that live in one single-threaded apartment (a page's script) go to it as
// one task of the current Global's thread pool, run on the apartment's own
// thread in registration order; every other matching handler becomes an
// EHTask of its own on the pool's workers (objects/base/thread_pool.h).
//
// Parameter objects cross to the event thread as one-shot marshalled
// references, callbacks live in the global interface table; no interface
// pointer is used on a thread other than the one it was obtained on.
//
// Threads: QueueEvent, AddHandler and RemoveHandler from any thread (they
// take only their own queue's lock). Start, Stop, ClearAll and the
// destructor on the owner's thread. The tables change only on the event
// thread (and in ClearAll, once it has been joined).
// Lock order: removal or registration lock before the table lock; the
// queue lock is never held while another is taken.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/lock.h"
#include "common/string_case.h"
#include "common/thread.h"
#include "objects/base/git_ref.h"
#include "platform/com/ptr.h"
#include "platform/script/script_engine.h"

// One member of a registration's parameter filter.
struct EventFilterEntry {
  std::u16string name;
  ComVariant value;
};

// One registration.
struct EventRecord {
  ULONG id = 0;
  std::u16string name;
  // Every entry must pass; empty passes every event.
  std::vector<EventFilterEntry> filter;
  // Empty when no callback was given: the registration then runs nothing.
  CComGITPtr2<IDispatch> callback;
  // What the registration keeps for the script that made it (its filter's
  // names and texts), counted with that script's memory.
  platform::ScriptMemoryCharge charge;
};

// Whether an event's parameter object passes a filter. A member the object
// cannot give (or gives as empty) is ignored; otherwise the filter's value,
// converted to the type of the object's value, must compare equal. A value
// that does not convert fails.
bool EventFilterMatches(const std::vector<EventFilterEntry>& filter, IDispatch* parameters);

// The snapshot of a Params value that AddHandler keeps: each member of the
// object (any value that is or converts to an object; empty and null give
// none) whose name and value can be read, with a copy of the value.
std::vector<EventFilterEntry> BuildEventFilter(const VARIANT& params);

class EventThread : public Thread {
 public:
  // Handler ID of a registration refused because the thread is not running.
  static constexpr ULONG kNoHandler = 0xFFFFFFFF;
  // A raise drops the oldest waiting events while more than this wait.
  static constexpr size_t kMaxWaitingEvents = 32;

  EventThread();
  // Stops (joins) the thread and empties everything.
  ~EventThread() override;

  // Queues the event (the parameter object may be null). Lost while the
  // thread is not running.
  void QueueEvent(std::u16string_view name, IDispatchEx* parameters);

  // Registers `callback` (may be null) for the event `name` with the filter
  // taken from `params`, on the calling thread. `*id` is the new handler ID,
  // or kNoHandler (S_OK, nothing registered) while the thread is not
  // running. A callback that cannot be put in the global interface table
  // answers that failure; a registration that would take the calling
  // thread's script past its memory limit, E_OUTOFMEMORY.
  HRESULT AddHandler(std::u16string_view name, IDispatch* callback, const VARIANT& params, ULONG* id);

  // Queues the removal of a handler ID, in any state; unknown IDs are
  // ignored when it is applied.
  void RemoveHandler(ULONG id);

  // After Stop: applies the pending removals, then empties the tables, the
  // raised events and the pending registrations (revoking their callbacks).
  void ClearAll();

  // Live registrations (applied by the thread), waiting events, and the
  // registrations and removals the thread has yet to apply; for diagnostics
  // and tests.
  size_t HandlerCount() const;
  size_t WaitingEventCount() const;
  size_t PendingChangeCount() const;

 protected:
  DWORD Run() override;

 private:
  struct RaisedEvent {
    std::u16string name;
    MarshalledDispatchEx parameters;
  };
  // Registrations of one event name, in ascending ID (registration order).
  using EventHandlers = std::map<ULONG, std::unique_ptr<EventRecord>>;

  bool Stopping() { return WaitForStop(0); }
  void ApplyRemovals();
  void DeliverEvents();
  void ApplyRegistrations();
  void Deliver(RaisedEvent& event);
  // Under the table lock.
  void EraseHandler(ULONG id);

  mutable CCriticalSectionEx queueLock_;
  std::deque<std::unique_ptr<RaisedEvent>> raised_;  // guarded by queueLock_

  mutable CCriticalSectionEx registrationLock_;
  std::vector<std::unique_ptr<EventRecord>> pendingRegistrations_;  // guarded by registrationLock_

  mutable CCriticalSectionEx removalLock_;
  std::vector<ULONG> pendingRemovals_;  // guarded by removalLock_

  mutable CCriticalSectionEx tableLock_;
  std::map<ULONG, std::u16string> handlerNames_;                           // guarded by tableLock_
  std::map<std::u16string, EventHandlers, CaseInsensitiveLess> handlers_;  // guarded by tableLock_

  std::atomic<ULONG> lastId_{0};
  CAutoEvent work_;
};

struct IPlaceHolder;

// The page-bound form of a registration: the event name is the
// placeholder's Dependant (converted to text), the new handler ID is stored
// back into it (VT_I4) and the placeholder enters its data context.
// E_NOINTERFACE when `placeholder` is none; DISP_E_TYPEMISMATCH when its
// Dependant is no text.
HRESULT RegisterPlaceholderForEvent(EventThread& events, IUnknown* placeholder, const VARIANT& params,
                                    IDispatch* callback, ULONG* id);
