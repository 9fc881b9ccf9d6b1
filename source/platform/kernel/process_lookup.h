// Finding running processes by their program's name in the kernel's process
// list (normally "/proc"), as the watchdog finds its application and the
// helper library the application it stops; a program's own folder; and
// whether a process runs in a unit of the service manager.
//
// A name matches exactly: never a part of a longer name, never in another
// letter case.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Whether process `pid` of `procRoot` runs `program`: the file name of its
// executable is exactly `program` (when the executable's link can be read),
// else its command name is exactly `program`. (An executable replaced while
// it runs still counts by its name.)
bool IsProcessOfProgram(const std::string& procRoot, pid_t pid, const std::string& program);

// The processes of `program` in `procRoot`, this process left out, in the
// order the list gives them. False when the process list cannot be read at
// all.
bool FindProcessesOfProgram(const std::string& procRoot, const std::string& program,
                            std::vector<pid_t>* found);

// A process folder's name (or a lock holder's number) as a process id: a
// positive decimal number and nothing else.
bool ParseProcessId(const char* text, pid_t* pid);

// The target of a symbolic link of the process list ("/proc/self/exe"); empty
// when it cannot be read.
std::string ReadProcessLink(const std::string& path);

// The folder of this process's own program, without the last "/"; empty
// when the kernel does not say.
std::string OwnProgramFolder();

// Whether the control group file `cgroupFile` of a process (/proc/<pid>/
// cgroup) places it in the group of the service manager's unit `unit`
// ("zirovod-host.service") or one below it: "0::/system.slice/<unit>", or
// on a hierarchy of controllers the same after the controller's name.
bool InUnitGroup(const std::string& cgroupFile, const std::string& unit);

}  // namespace platform
