// Event wrappers over the kernel's events. Each owns its handle.
//
// Names are accepted for the callers that give them, but an event here is
// known only to its own process; two events made with one name are two
// events.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handle.h"

class CEvent_ {
 public:
  // `security` is accepted and ignored: kernel objects here have no access
  // control of their own.
  CEvent_(void* security, BOOL manualReset, BOOL initialState, const OLECHAR* name);
  // Manual reset, not signalled.
  explicit CEvent_(const OLECHAR* name = nullptr);
  virtual ~CEvent_();
  CEvent_(const CEvent_&) = delete;
  CEvent_& operator=(const CEvent_&) = delete;

  // FALSE when there is no event (its creation failed or it was closed).
  BOOL Set();
  BOOL Reset();

  void Close();
  platform::HANDLE Handle() const { return handle_; }
  platform::HANDLE Detach();
  void Attach(platform::HANDLE handle);

 private:
  platform::HANDLE handle_ = nullptr;
};

class CAutoEvent : public CEvent_ {
 public:
  explicit CAutoEvent(BOOL initialState = FALSE, const OLECHAR* name = nullptr, void* security = nullptr)
      : CEvent_(security, FALSE, initialState, name) {}
};

class CManualEvent : public CEvent_ {
 public:
  CManualEvent() : CEvent_(nullptr, TRUE, FALSE, nullptr) {}
};
