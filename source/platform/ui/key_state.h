// Which modifier keys are held: what an accelerator needs and a key
// message does not carry.
//
// The state is the one that the last key or mouse event of this thread's
// application carried, taken before the event reaches its widget (and so
// before the message filters see the matching message).
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/input.h"

namespace platform::ui {

// Starts following the modifiers; any later call does nothing. Needs the
// Application.
void TrackKeyboardModifiers();

// The modifiers held now; none before tracking started.
Modifiers KeyboardModifiers();

}  // namespace platform::ui
