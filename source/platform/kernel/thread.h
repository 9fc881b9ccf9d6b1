// Threads as kernel objects: a thread's handle becomes signalled when its
// routine returns, so it can be waited on together with events. Every
// thread has a small 32-bit id, stable for its lifetime and never reused in
// the process, which the message queues use to address threads.
#pragma once

#include "platform/kernel/handle.h"

namespace platform {

using ThreadRoutine = DWORD (*)(void* argument);

constexpr DWORD STILL_ACTIVE = 259;

// Starts `routine(argument)` on a new thread named `name` (for debuggers and
// tools; Linux keeps the first 15 bytes). Writes the new thread's id to
// `threadId` when it is not null. Null when the thread cannot be created.
HANDLE CreateThread(ThreadRoutine routine, void* argument, const char* name, DWORD* threadId);

// Waits (serving the wait pump) until the thread has ended and then reaps
// it, so that nothing of it runs any more, not even its thread-local
// destructors. WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a handle that
// is not a thread or is the calling thread's own.
DWORD JoinThread(HANDLE thread, DWORD timeoutMs);

// The routine's result once it has returned, STILL_ACTIVE before. False for
// a handle that is not a thread.
bool GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);  // 0 for a handle that is not a thread

DWORD GetCurrentThreadId();
void SetCurrentThreadName(const char* name);

// Sleep(0) gives up the rest of the time slice. Sleeping does not serve the
// wait pump.
void Sleep(DWORD ms);

}  // namespace platform
