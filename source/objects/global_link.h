// The library's way to the one current Global object.
//
// Decoders, timers, tasks, schedules and the security object raise events
// and log through the Global root object without holding a reference to
// it. The newest Global registers itself with the module as the current
// one (objects/module.h: CMyComModule::SetGlobal) and leaves at its
// teardown. IGlobalLink is the part of Global that the rest of the library
// calls; the Global class implements it.
//
// A thread uses the current Global through a GlobalHold, never through a
// kept pointer: a Global that leaves waits until the holds taken on it have
// ended, so a hold's pointer stays valid for the hold's life. Keep holds
// short (raise, log, read) and never wait for another thread while holding
// one.
//
// Threads: any thread may take a hold. The module changes the current
// Global on the thread that creates or tears down the Global object.
#pragma once

#include <memory>
#include <string_view>

#include "platform/com/automation.h"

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

// For the module only (objects/module.cpp).
namespace global_link_detail {

// Makes `next` (may be null) the current Global and answers the one it
// replaces, once no thread holds that one any more. A thread that itself
// holds the replaced Global does not wait (it cannot wait for itself).
// The wait serves the calling thread's wait pump.
IGlobalLink* ExchangeCurrentGlobal(IGlobalLink* next);

// The current Global without a hold: only to compare with.
IGlobalLink* PeekCurrentGlobal();

}  // namespace global_link_detail
