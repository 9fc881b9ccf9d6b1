// A stand-in for the Global root object in the objects library's tests: it
// records the lines logged and the events raised through it, from any
// thread. Register it as the current Global with
// CMyComModule::Instance().SetGlobal(&standIn) and release it with
// ReleaseGlobal(&standIn) before it goes.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "objects/global_link.h"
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

}  // namespace objects_test
