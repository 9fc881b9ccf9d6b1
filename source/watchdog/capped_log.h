// The panel's log files ("Watchdog.log", "Exception.log") kept to a bounded
// size: a line that would take the file past its cap first moves the file
// aside as "<file>.1" (replacing the one moved aside before), so a log
// holds at most two generations of the cap's size on the panel's storage,
// however long the panel runs and however often its programs restart.
//
// AppendCappedLine only calls open, fstat, rename, write and close: it may
// run in a signal handler (the crash guard's).
//
// Threads: any thread; lines of several processes never interleave (each
// is one write to a file opened for appending). Two writers that cross the
// cap at the same moment may each move a file aside; a line is never lost
// for that, but the older generation may hold fewer lines.
#pragma once

#include <cstddef>
#include <string>

namespace watchdog {

// Each generation of a panel log file holds at most this many bytes.
inline constexpr std::size_t kLogFileCapBytes = 1024 * 1024;

// "<path>.1": where the older generation goes.
std::string OlderLogPath(const std::string& path);

// Appends `length` bytes of `line` to the file at `path` (made when
// missing; a link is not followed), moving the file to `olderPath` first
// when the line would take it past `capBytes`. False when the line could
// not be written (logging never fails its caller, so most callers let it
// go).
bool AppendCappedLine(const char* path, const char* olderPath, const char* line, std::size_t length,
                      std::size_t capBytes = kLogFileCapBytes);

}  // namespace watchdog
