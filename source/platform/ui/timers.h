// Window-style timers on the UI thread's loop (see platform/ui/timer_queue.h
// for how they fire). Every call is for the UI thread, with its
// MessageLoop made; without one they fail.
#pragma once

#include "platform/ui/message_loop.h"

namespace platform::ui {

// A timer of the window `hwnd`: WM_TIMER with wParam `id` goes through the
// thread's message filters to the window each time it is due. The same
// window and id again re-arm the timer with the new interval. Answers `id`,
// or 0 when `hwnd` is no window of this thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
// A timer that calls `proc` instead. With a null `hwnd` the id is chosen
// anew (never 0) and `id` is ignored.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Fires the calling thread's timers that are due now by the current clock;
// tests call it after advancing a ManualClock.
void RunDueTimers();

}  // namespace platform::ui
