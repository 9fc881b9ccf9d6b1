// A stand-in for the Global root object in the objects library's tests: it
// records the lines logged and the events raised through it, from any
// thread. Register it as the current Global with
// CMyComModule::Instance().SetGlobal(&standIn) and release it with
// ReleaseGlobal(&standIn) before it goes. Below it, the stand-ins that add
// the scheduler and the network handler to it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "objects/events/global_link.h"
#include "objects/global/module.h"
#include "objects/link/network_handler.h"
#include "objects/timers/schedule_thread.h"
#include "platform/com/ptr.h"

namespace objects_test {

class GlobalStandIn : public IGlobalLink {
 public:
  struct Event {
    std::u16string name;
    ComPtr<IDispatchEx> parameters;
  };

  GlobalStandIn() = default;
  GlobalStandIn(const GlobalStandIn&) = delete;
  GlobalStandIn& operator=(const GlobalStandIn&) = delete;

  void Log(std::u16string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{std::u16string(name), ComPtr<IDispatchEx>(parameters)});
    return S_OK;
  }

  std::vector<std::u16string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::u16string> lines_;
  std::vector<Event> events_;
};

// The Global as timers see it: the stand-in's log and events, and a
// scheduler. It is the current Global for its whole life.
class SchedulerGlobal final : public GlobalStandIn, public IGlobalSchedulerLink {
 public:
  explicit SchedulerGlobal(ITimerScheduler* scheduler) : scheduler_(scheduler) {
    CMyComModule::Instance().SetGlobal(this);
  }
  ~SchedulerGlobal() { CMyComModule::Instance().ReleaseGlobal(this); }
  ITimerScheduler* TimerScheduler() override { return scheduler_; }

  // The names of the events raised so far, in order.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const Event& e : Events()) names.push_back(e.name);
    return names;
  }

 private:
  ITimerScheduler* const scheduler_;
};

// The Global with the two parts the exchanges with a response reach through
// it: the scheduler (on a clock the test moves) and the network handler.
// The test sets both and makes it the current Global itself.
class ExchangeGlobal : public GlobalStandIn, public IGlobalSchedulerLink, public IGlobalNetworkLink {
 public:
  ITimerScheduler* TimerScheduler() override { return scheduler; }
  CNetworkHandler* NetworkHandler() override { return handler; }
  ITimerScheduler* scheduler = nullptr;
  CNetworkHandler* handler = nullptr;
};

}  // namespace objects_test
