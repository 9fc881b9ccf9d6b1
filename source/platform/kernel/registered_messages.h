// Registered window messages: a name stands for a message number that every
// part of the process agrees on without a shared header, as the system's
// programs agree on "Lumivane_Restart_App".
//
// FIXME: the table is per process. Programs that exchange these messages
// with each other (the panel application and its watchdog) need the shared
// table on the local message bus; until that exists, numbers only agree
// inside one process.
//
// Threads: any thread.
#pragma once

#include <string_view>

#include "platform/base/types.h"

namespace platform {

// The first and last numbers handed out; the range no fixed message uses.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// The number of the message called `name`: the same number for the same
// name in any letter case, for as long as the process runs; a new name gets
// the next free number. 0 for an empty name or when every number is taken.
UINT RegisterWindowMessage(std::u16string_view name);

}  // namespace platform
