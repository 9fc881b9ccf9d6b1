#include "objects/events/events.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/base/data_context.h"
#include "objects/base/thread_pool.h"
#include "objects/events/global_link.h"
#include "platform/kernel/wait.h"

// ---- Filters ----

std::vector<EventFilterEntry> BuildEventFilter(const VARIANT& params) {
  std::vector<EventFilterEntry> filter;
  ComVariant value;
  if (FAILED(VariantCopyInd(&value, &params))) return filter;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return filter;
  if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) {
    ComVariant object;
    if (FAILED(VariantChangeType(&object, &value, 0, VT_UNKNOWN))) return filter;
    value = object;
  }
  auto members = ComPtr<IDispatchEx>::QueryFrom(value.punkVal);
  if (!members) return filter;

  // A snapshot: later changes to the script's object do not reach it.
  DISPID id = DISPID_STARTENUM;
  while (members->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
    ComBSTR name;
    if (FAILED(members->GetMemberName(id, &name)) || !name.Get()) continue;
    ComVariant member;
    if (!GetPropertyByDispId(members.Get(), id, &member)) continue;
    filter.push_back(EventFilterEntry{name.Str(), std::move(member)});
  }
  return filter;
}

bool EventFilterMatches(const std::vector<EventFilterEntry>& filter, IDispatch* parameters) {
  for (const EventFilterEntry& entry : filter) {
    ComVariant property;
    if (!parameters || !GetPropertyByName(parameters, entry.name.c_str(), &property)) continue;
    if (property.vt == VT_EMPTY) continue;
    ComVariant wanted;
    if (FAILED(VariantChangeType(&wanted, &entry.value, 0, property.vt))) return false;
    if (wanted.vt == VT_NULL && property.vt == VT_NULL) continue;
    if (wanted.vt != property.vt) return false;
    if (VarCmp(&wanted, &property, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) return false;
  }
  return true;
}

// ---- The thread ----

namespace {

// The handlers of one event that live in the apartment of thread `thread`,
// reached through `route` (one of them); on the event thread.
struct ApartmentGroup {
  DWORD thread;
  ComPtr<IDispatch> route;
  std::unique_ptr<EHApartmentTask> task;
};

}  // namespace

EventThread::EventThread() : Thread("EventThread") {}

EventThread::~EventThread() {
  Stop();
  ClearAll();
}

void EventThread::QueueEvent(std::u16string_view name, IDispatchEx* parameters) {
  if (GetState() != kRunning) return;
  // An event that cannot be queued is lost, as a dropped event is.
  platform::CallGuarded([&] {
    auto event = std::make_unique<RaisedEvent>();
    event->name.assign(name);
    // An object that cannot be marshalled goes out as no object.
    event->parameters.Marshal(parameters);

    CLockGuard guard(&queueLock_);
    // A flood keeps its newest events.
    while (raised_.size() > kMaxWaitingEvents) raised_.pop_front();
    raised_.push_back(std::move(event));
    work_.Set();
  });
}

HRESULT EventThread::AddHandler(std::u16string_view name, IDispatch* callback, const VARIANT& params,
                                ULONG* id) {
  if (!id) return E_POINTER;
  *id = kNoHandler;
  const HRESULT hr = platform::CallGuarded([&] {
    auto record = std::make_unique<EventRecord>();
    record->filter = BuildEventFilter(params);
    if (GetState() != kRunning) return S_OK;
    record->name.assign(name);
    size_t bytes = sizeof(EventRecord) + name.size() * sizeof(char16_t);
    for (const EventFilterEntry& entry : record->filter) {
      bytes += sizeof(EventFilterEntry) + entry.name.size() * sizeof(char16_t);
      if (entry.value.vt == VT_BSTR) bytes += SysStringByteLen(entry.value.bstrVal);
    }
    if (!record->charge.Set(bytes)) return E_OUTOFMEMORY;
    if (callback) RETURN_IF_FAILED(record->callback.Attach(callback));

    CLockGuard registrations(&registrationLock_);
    {
      // An ID not in use, neither live nor waiting; 0 and kNoHandler are
      // never handed out, so that neither can name a registration.
      CLockGuard table(&tableLock_);
      for (;;) {
        ULONG candidate = lastId_.fetch_add(1) + 1;
        if (candidate == 0 || candidate == kNoHandler) continue;
        if (handlerNames_.count(candidate)) continue;
        bool waiting = false;
        for (const auto& pending : pendingRegistrations_) waiting = waiting || pending->id == candidate;
        if (waiting) continue;
        record->id = candidate;
        break;
      }
    }
    *id = record->id;
    pendingRegistrations_.push_back(std::move(record));
    work_.Set();
    return S_OK;
  });
  if (FAILED(hr)) *id = kNoHandler;
  return hr;
}

void EventThread::RemoveHandler(ULONG id) {
  const HRESULT queued = platform::CallGuarded([&] {
    CLockGuard guard(&removalLock_);
    pendingRemovals_.push_back(id);
  });
  if (FAILED(queued)) return;
  work_.Set();
}

DWORD EventThread::Run() {
  const platform::HANDLE waits[] = {StopEvent(), work_.Handle()};
  for (;;) {
    DWORD woken = platform::WaitForMultiple(waits, 2, platform::WaitMode::kAny, platform::INFINITE);
    if (woken != platform::WAIT_OBJECT_0 + 1) break;
    // Removals before and registrations after the waiting events.
    ApplyRemovals();
    DeliverEvents();
    ApplyRegistrations();
  }
  return 0;
}

void EventThread::EraseHandler(ULONG id) {
  auto named = handlerNames_.find(id);
  if (named == handlerNames_.end()) return;
  auto handlers = handlers_.find(named->second);
  if (handlers != handlers_.end()) {
    handlers->second.erase(id);
    if (handlers->second.empty()) handlers_.erase(handlers);
  }
  handlerNames_.erase(named);
}

void EventThread::ApplyRemovals() {
  // The records go after the locks: revoking a callback may call into COM.
  std::vector<std::unique_ptr<EventRecord>> removed;
  CLockGuard removals(&removalLock_);
  for (ULONG id : pendingRemovals_) {
    CLockGuard table(&tableLock_);
    auto named = handlerNames_.find(id);
    if (named == handlerNames_.end()) continue;
    auto handlers = handlers_.find(named->second);
    if (handlers != handlers_.end()) {
      auto record = handlers->second.find(id);
      if (record != handlers->second.end()) removed.push_back(std::move(record->second));
    }
    EraseHandler(id);
  }
  pendingRemovals_.clear();
}

void EventThread::DeliverEvents() {
  while (!Stopping()) {
    std::unique_ptr<RaisedEvent> event;
    {
      CLockGuard guard(&queueLock_);
      if (raised_.empty()) return;
      event = std::move(raised_.front());
      raised_.pop_front();
    }
    Deliver(*event);
  }
}

void EventThread::Deliver(RaisedEvent& event) {
  const EventHandlers* handlers = nullptr;
  {
    CLockGuard table(&tableLock_);
    auto found = handlers_.find(event.name);
    if (found == handlers_.end() || Stopping()) return;
    // Only this thread changes the tables, so the registrations stay put
    // while they are walked without the lock.
    handlers = &found->second;
  }

  ComPtr<IDispatchEx> parameters = event.parameters.Get();
  std::shared_ptr<CThreadPool> pool = CurrentGlobalThreadPool();
  // Handlers that live in a single-threaded apartment go there together,
  // one task per apartment in order of registration; each of the others is
  // a task of the pool's own.
  std::vector<ApartmentGroup> apartments;
  for (const auto& entry : *handlers) {
    // A named reference, not a structured binding: the task below captures
    // it, which C++17 allows only for variables.
    const auto& record = entry.second;
    // Without a parameter object there is nothing to filter on.
    bool matches = !parameters || EventFilterMatches(record->filter, parameters.Get());
    if (matches && pool && !record->callback.IsEmpty()) {
      // A task that cannot be made: this handler misses the event; the
      // others still get it.
      platform::CallGuarded([&] {
        ComPtr<IDispatch> function;
        if (FAILED(record->callback.GetDispatch(function.AddressOf())) || !function) return;
        const DWORD home = platform::ApartmentThreadOf(function.Get());
        if (home == 0) {
          auto task = std::make_unique<EHTask>(function.Get(), parameters.Get());
          if (task->HasCallback()) pool->QueueTask(std::move(task));
          return;
        }
        auto same = std::find_if(apartments.begin(), apartments.end(),
                                 [home](const ApartmentGroup& group) { return group.thread == home; });
        if (same == apartments.end()) {
          apartments.push_back(
              ApartmentGroup{home, function, std::make_unique<EHApartmentTask>(parameters.Get())});
          same = std::prev(apartments.end());
        }
        same->task->Add(function.Get());
      });
    }
    if (Stopping()) break;
  }
  for (ApartmentGroup& group : apartments) {
    if (group.task->HandlerCount() > 0) pool->QueueApartmentTask(group.route.Get(), std::move(group.task));
  }
}

void EventThread::ApplyRegistrations() {
  CLockGuard registrations(&registrationLock_);
  for (auto& record : pendingRegistrations_) {
    CLockGuard table(&tableLock_);
    platform::CallGuarded(
        [&] {
          ULONG id = record->id;
          std::u16string name = record->name;
          handlerNames_.emplace(id, name);
          handlers_[name].emplace(id, std::move(record));
        },
        // The registration is lost; its ID must not linger half-entered.
        [&](HRESULT) { EraseHandler(record ? record->id : 0); });
  }
  pendingRegistrations_.clear();
}

void EventThread::ClearAll() {
  std::vector<std::unique_ptr<EventRecord>> removed;
  std::deque<std::unique_ptr<RaisedEvent>> raised;
  std::vector<std::unique_ptr<EventRecord>> pending;
  std::map<std::u16string, EventHandlers, CaseInsensitiveLess> handlers;
  {
    // The usual order: removals and registrations before the table, the
    // queue last.
    CLockGuard removals(&removalLock_);
    CLockGuard registrations(&registrationLock_);
    CLockGuard table(&tableLock_);
    CLockGuard queue(&queueLock_);
    pendingRemovals_.clear();
    handlerNames_.clear();
    handlers.swap(handlers_);
    raised.swap(raised_);
    pending.swap(pendingRegistrations_);
  }
  // Destroyed outside the locks: revoking and releasing call into COM.
}

size_t EventThread::HandlerCount() const {
  CLockGuard table(&tableLock_);
  return handlerNames_.size();
}

size_t EventThread::WaitingEventCount() const {
  CLockGuard guard(&queueLock_);
  return raised_.size();
}

size_t EventThread::PendingChangeCount() const {
  // The thread holds each lock until it has applied the list, so an empty
  // list means every earlier change is in the table.
  size_t pending = 0;
  {
    CLockGuard removals(&removalLock_);
    pending += pendingRemovals_.size();
  }
  CLockGuard registrations(&registrationLock_);
  return pending + pendingRegistrations_.size();
}

// ---- The page-bound form ----

HRESULT RegisterPlaceholderForEvent(EventThread& events, IUnknown* placeholder, const VARIANT& params,
                                    IDispatch* callback, ULONG* id) {
  if (!id) return E_POINTER;
  *id = EventThread::kNoHandler;
  auto holder = ComPtr<IPlaceHolder>::QueryFrom(placeholder);
  if (!holder) return E_NOINTERFACE;
  ComVariant dependant;
  RETURN_IF_FAILED(holder->get_Dependant(&dependant));
  ComVariant name;
  if (FAILED(VariantChangeType(&name, &dependant, 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  std::u16string_view text =
      name.bstrVal ? std::u16string_view(name.bstrVal, SysStringLen(name.bstrVal)) : std::u16string_view();
  RETURN_IF_FAILED(events.AddHandler(text, callback, params, id));
  ComVariant handlerId(static_cast<LONG>(*id));
  RETURN_IF_FAILED(holder->put_Dependant(handlerId));
  return holder->Register(nullptr);
}
