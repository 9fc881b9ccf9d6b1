#include "platform/kernel/event.h"

#include "platform/kernel/event_fd.h"

namespace platform {

namespace {

// The state lives in `signalled_`; the eventfd only mirrors it for poll()
// (an EventFdLevel: raised by Set once it has let the object's mutex go, so
// that the waiter it wakes does not find the mutex still held). The state
// changes under the mutex and a waiter checks it there before it polls, so
// it cannot miss a Set made in between; a waiter that finds the event not
// signalled lets the level empty what a Set taken meanwhile wrote late.
class EventObject final : public KernelObject {
 public:
  explicit EventObject(EventReset reset) : reset_(reset) {}

  bool Valid() const { return level_.valid(); }
  bool IsSignalled() override { return signalled_; }
  void Acquire() override {
    if (reset_ == EventReset::kAuto) Clear();
  }
  pollfd PollEntry() override {
    level_.Clear();
    return pollfd{level_.fd(), POLLIN, 0};
  }

  void Set() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      if (signalled_) return;
      signalled_ = true;
      if (!level_.Set()) return;
      // The waiter this wakes may close the last handle as soon as the mutex
      // is free (the setter need not hold one of its own): the object stays
      // until the write has landed.
      AddRef();
    }
    level_.Raise();
    Release();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(Mutex());
    Clear();
  }

 private:
  void Clear() {
    if (!signalled_) return;
    signalled_ = false;
    level_.Clear();
  }

  EventFdLevel level_;
  const EventReset reset_;
  bool signalled_ = false;
};

EventObject* AsEvent(HANDLE handle) { return dynamic_cast<EventObject*>(handle); }

}  // namespace

HANDLE CreateEvent(EventReset reset, EventState initial) {
  auto* event = new EventObject(reset);
  if (!event->Valid()) {
    event->Release();
    return nullptr;
  }
  if (initial == EventState::kSignalled) event->Set();
  return event;
}

bool SetEvent(HANDLE handle) {
  EventObject* event = AsEvent(handle);
  if (!event) return false;
  event->Set();
  return true;
}

bool ResetEvent(HANDLE handle) {
  EventObject* event = AsEvent(handle);
  if (!event) return false;
  event->Reset();
  return true;
}

}  // namespace platform
