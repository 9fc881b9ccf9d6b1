// Waiting on kernel objects. Every wait also serves the calling thread's
// wait pump (platform/kernel/wait_pump.h): while it blocks, the pump's
// descriptor is watched too and the pump is run when it becomes readable,
// and the wait then goes on with the time that is left. Time-outs count
// real monotonic time, never the replaceable tick clock.
#pragma once

#include "platform/kernel/handle.h"

namespace platform {

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

enum class WaitMode {
  kAny,  // returns as soon as one object is signalled: WAIT_OBJECT_0 + its index
         // (the lowest index when several are)
  kAll,  // returns WAIT_OBJECT_0 once all are signalled at the same moment;
         // they are then consumed together
};

DWORD WaitForSingle(HANDLE object, DWORD timeoutMs);

// WAIT_FAILED for a null object, no objects, more than MAXIMUM_WAIT_OBJECTS,
// or the same object twice in a kAll wait.
DWORD WaitForMultiple(const HANDLE* objects, DWORD count, WaitMode mode, DWORD timeoutMs);

}  // namespace platform
