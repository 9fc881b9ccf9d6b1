// The panel's reboots for failures in a row, kept across boots in the data
// folder ("Watchdog.reboots"), so that a panel whose application fails at
// every start is rebooted once for it, not in a loop: after a reboot for a
// failure the next failure leaves the panel up, on the panic page, with
// the board's watchdog fed and the reason in the log. The record goes once
// the application has run well again.
//
// The file holds two lines: "reboots <count>" and the reason of the last
// reboot (a log line). It is written to a temporary file and renamed over
// the old one. One that cannot be read as such counts as one reboot with
// an unknown reason: a record of a reboot is never taken for none.
//
// Threads: one thread at a time.
#pragma once

#include <optional>
#include <string>

namespace watchdog {

// Reboots for failures in a row after which a failure no longer reboots.
inline constexpr unsigned kMostFailureReboots = 1;

struct FailureReboots {
  unsigned count = 0;
  std::string reason;  // of the last one
};

// "<data folder>/Watchdog.reboots".
std::string FailureRebootsPath(const std::string& dataFolder);

// The record at `path`: none when there is no file.
std::optional<FailureReboots> ReadFailureReboots(const std::string& path);

// False, with the reason, when it could not be written.
bool WriteFailureReboots(const std::string& path, const FailureReboots& record, std::string* error);

// False, with the reason, when a record is there and could not be removed.
bool ClearFailureReboots(const std::string& path, std::string* error);

}  // namespace watchdog
