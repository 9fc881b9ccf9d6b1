// Registered window messages and clipboard formats: a name stands for a
// number that every part of the process agrees on without a shared header,
// as the system's programs agree on "Lumivane_Restart_App".
//
// The numbers are deterministic, so that separate programs agree on them
// without talking to each other. A name's home number is
//
//   0xC000 + (FNV-1a 32 of the name's lower-case UTF-16LE code units) mod 0x4000
//
// and a name whose home is already held by another name of this process
// takes the next free number above it, wrapping from 0xFFFF to 0xC000. Two
// programs therefore agree on every name that lands on its home in both;
// the system's own names do not collide (their tests check it). Messages
// between programs travel by name on the local bus (local_bus.h) and are
// numbered by the receiver, so a collision can make numbers differ between
// programs but never misdelivers a message.
//
// Window messages and clipboard formats share the one table, as they do on
// the platform the system was written for: a name has one number for both.
//
// Threads: any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// The first and last numbers handed out; the range no fixed message uses.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// The number of the message called `name`: the same number for the same
// name in any letter case, for as long as the process runs. 0 for an empty
// name or when every number is taken.
UINT RegisterWindowMessage(std::u16string_view name);

// The number of the clipboard format called `name` (the same table and
// rules as RegisterWindowMessage).
UINT RegisterClipboardFormat(std::u16string_view name);

// The name a registered number stands for, spelt as it was first
// registered; empty for a number nobody in this process registered.
std::u16string GetClipboardFormatName(UINT format);

// The number `name` gets when nothing else holds it (see above); 0 for an
// empty name.
UINT RegisteredNumberHome(std::u16string_view name);

}  // namespace platform
