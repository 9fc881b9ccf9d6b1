/*
 * Implements CEvent_ over the platform's kernel events: the constructor turns its BOOL flags into
 * the platform's reset and state choices, dropping security and name, and Close, Detach and Attach
 * keep one owned handle that goes null once released.
 */
#include "common/event.h"

#include <utility>

#include "platform/kernel/event.h"

CEvent_::CEvent_(void* /*security*/, BOOL manualReset, BOOL initialState, const OLECHAR* /*name*/)
    : handle_(platform::CreateEvent(
          manualReset ? platform::EventReset::kManual : platform::EventReset::kAuto,
          initialState ? platform::EventState::kSignalled : platform::EventState::kNotSignalled)) {}

CEvent_::CEvent_(const OLECHAR* name) : CEvent_(nullptr, TRUE, FALSE, name) {}

CEvent_::~CEvent_() { Close(); }

BOOL CEvent_::Set() { return platform::SetEvent(handle_) ? TRUE : FALSE; }
BOOL CEvent_::Reset() { return platform::ResetEvent(handle_) ? TRUE : FALSE; }

void CEvent_::Close() { platform::CloseHandle(Detach()); }

platform::HANDLE CEvent_::Detach() { return std::exchange(handle_, nullptr); }

void CEvent_::Attach(platform::HANDLE handle) {
  // Re-attaching the held handle must not close it first, or handle_ would keep a closed handle.
  if (handle == handle_) return;
  Close();
  handle_ = handle;
}
