// Starts a program that lives on by itself: no handle is kept, the program
// is no child of the caller (it is left to the system's init, so no zombie
// waits for the caller to collect it) and it inherits no descriptor beyond
// standard input, output and error (a lock file's descriptor, say, which
// would otherwise keep a lock of the caller's alive after it ended), and
// it starts with no signal blocked, whatever the caller blocks.
//
// Threads: any thread; only async-signal-safe calls run between fork and
// exec, so a program with threads may call it.
#pragma once

#include <string>

// Starts `path` with no arguments (argv[0] is the path itself) and the
// caller's environment. True once the program has been executed; false,
// with the reason, when it could not be.
bool StartDetachedProgram(const std::string& path, std::string* error);
