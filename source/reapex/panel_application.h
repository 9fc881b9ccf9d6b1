// The panel application as the helper library's stop finds it: one
// process, to which alone the request to close is sent.
//
// Which process is the application:
//   - with the application's unit named (a panel under systemd), a process
//     of the application's program name in that unit's control group (the
//     unit runs it as a user of its own, so its executable cannot be read);
//   - otherwise a process of this user, of that program name, whose
//     executable lies in the program folder. A program of that name
//     elsewhere (a developer's build) or of another user is not this
//     panel's application.
//
// The request to close ("Lumivane_Shutdown_Nicely") goes to the local bus
// listeners of that process alone (PostMessageToProcess, local_bus.h): no
// other program on the user's bus (the desktop itself, on a PC that runs
// both) hears it.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "reapex/services.h"

namespace reapex {

// Whether process `pid` is the panel application for `services` (its
// program folder given by `realFolder`, a real path).
bool IsPanelApplication(const Services& services, const std::string& realFolder, pid_t pid,
                        const std::string& procRoot = "/proc");

// A descriptor of the panel application's process (the first one the
// process list gives), looked at again through the descriptor so that its
// id cannot have passed to another program since; -1 when it does not run.
// `pid` receives its id.
int OpenPanelApplication(const Services& services, pid_t* pid);

}  // namespace reapex
