// Auto- and manual-reset events on eventfd. A manual-reset event stays
// signalled until Reset; an auto-reset event is consumed by exactly one
// satisfied wait, however many threads wait on it.
#pragma once

#include "platform/kernel/handle.h"

namespace platform {

enum class EventReset { kAuto, kManual };
enum class EventState { kNotSignalled, kSignalled };

// Null when the platform has no descriptor to spare.
HANDLE CreateEvent(EventReset reset, EventState initial);

// False for a null handle or one that is not an event.
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

}  // namespace platform
