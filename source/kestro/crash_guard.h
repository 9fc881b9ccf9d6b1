// The panel application's crash guard and its log file, "Exception.log"
// in the panel's data folder.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) appends the line
// "Exception caught XXXXXXXX\r\n" to the log, XXXXXXXX being the exception
// code the signal stands for, and ends the program at once with exit code
// 255 (-1 as the system keeps it). The handler runs on an alternate signal
// stack, so a stack overflow is logged too, and it only calls open, write,
// close and _exit: the log's path is kept from the installation, and the
// date and time are worked out from clock_gettime with plain arithmetic.
// The local time's offset from UTC cannot be asked for there, so it is
// taken when the guard is installed and again each time
// UpdateLocalTimeOffset runs (the program does that on its UI thread).
//
// A log line is "<date> <time>\t-\t<message>\n", the date and time in
// local time as the watchdog's log has them ("12/14/26 13:05:09"). The exception message itself ends
// in "\r\n", which leaves an empty line behind its entry.
//
// The log is kept to its cap, its older lines in "Exception.log.1"
// (watchdog/capped_log.h), the handler's lines too.
//
// Threads: Install and the writers from any thread; the handler covers
// every thread, with the alternate stack on the thread that installed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/types.h"

namespace crash_guard {

inline constexpr char kExceptionLogName[] = "Exception.log";

// The exception code of a fatal signal: SIGSEGV 0xC0000005 (access
// violation, a stack overflow included), SIGILL 0xC000001D (illegal
// instruction), SIGBUS 0x80000002 (misalignment), SIGFPE 0xC0000094
// (integer division by zero), SIGABRT 0x40000015 (the program ended
// itself); any other signal 0xC0000001.
DWORD ExceptionCodeForSignal(int signal);

// "Exception caught XXXXXXXX\r\n" for `code`, into `out` (at least 32
// bytes); answers its length. Async-signal-safe.
size_t FormatExceptionMessage(DWORD code, char* out);

// One log line for the moment `secondsUtc` (seconds since the epoch) at
// `utcOffsetSeconds` east of UTC: "<date> <time>\t-\t<message>\n", cut to
// `size` bytes. Answers its length. Async-signal-safe.
size_t FormatLogLine(int64_t secondsUtc, long utcOffsetSeconds, const char* message, char* out, size_t size);

// Appends one line with `message` to the log file at `path`, now. A log
// that cannot be opened is skipped: logging never fails its caller.
// False when the line could not be written (a full or read-only disk):
// most callers let it go, since logging never fails its caller.
bool WriteLogLine(const std::string& path, const std::string& message);

// The log file's path in the data folder.
std::string ExceptionLogPath();

// Installs the handlers, writing to `logPath`; false when the alternate
// stack or a handler cannot be set (the program runs on unguarded).
bool Install(const std::string& logPath);

// Takes the local time's current offset from UTC for the handler's lines.
void UpdateLocalTimeOffset();

}  // namespace crash_guard
