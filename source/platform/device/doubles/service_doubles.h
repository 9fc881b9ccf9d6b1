// Doubles of the services that change the machine itself: the clock, the
// time zone, reboots, the network's reload, the hardware watchdog, the
// service manager and the touch screen's calibration program.
//
// When the environment variable LUMIVANE_SERVICE_DOUBLES names a folder,
// each of these services changes nothing: it appends one line saying what
// it was asked to do to a record file of its own in that folder (see the
// names below) and answers as the real service does when it succeeds.
// Commands the services would run (a reboot command, the network's reload,
// a time-zone command, the calibration program) are recorded, never run. Files the services would
// write below /etc (the time-zone link, the network file) or /sys (the
// backlight) are looked for and written below the folder instead, as in a
// scratch root: "/etc/localtime" becomes "<folder>/etc/localtime".
//
// Production never sets the variable. The test kit sets it for every test
// program, so that the programs a test starts (zirovod-host with the
// helper library, kestro with a device build, watchdog) inherit it and no
// test can reach the real services. A variable that is set but names no
// private scratch folder still keeps the real services away: each of them
// then fails, saying why, instead of acting. A private scratch folder is an
// absolute path to a directory (made, private, when it is missing) that
// belongs to the program's user, that nobody else may enter, and that is
// not the root of the file system (where the scratch root's "/etc" would
// be the machine's own). The programs say at their start that the doubles
// are on (ServiceDoublesNotice), so that a panel started with the variable
// by mistake says why it changes nothing.
//
// A system file is known by what its path names, not by how it is spelt:
// "//etc/localtime", "/tmp/../etc/localtime", "/proc/self/root/etc/localtime"
// and a path through a link to /etc all lie below /etc.
//
//   if (platform::device::ServiceDoublesOn()) {
//     platform::device::RecordServiceCall(platform::device::kClockRecord, "CLOCK_REALTIME 1700000000.0");
//     return true;
//   }
//
// Threads: any thread. Each record line is one write to a file opened for
// appending, so lines of several processes never interleave.
#pragma once

#include <string>

namespace platform::device {

inline constexpr char kServiceDoublesVariable[] = "LUMIVANE_SERVICE_DOUBLES";

// The record files in the folder.
inline constexpr char kClockRecord[] = "clock";
inline constexpr char kTimeZoneRecord[] = "time-zone";
inline constexpr char kRebootRecord[] = "reboot";
inline constexpr char kNetworkRecord[] = "network";
inline constexpr char kHardwareWatchdogRecord[] = "hardware-watchdog";
inline constexpr char kServiceManagerRecord[] = "service-manager";
inline constexpr char kTouchCalibrationRecord[] = "touch-calibration";

// Set (to anything) by the test kit for every test program, so that the
// programs a test starts inherit it too. Setting the machine's clock and
// the kernel's own reboot then take their doubles even where a test has
// turned the doubles off to try a service's real code on harmless
// stand-ins, and the two calls themselves refuse (machine_changes.h): no
// test can reach clock_settime or reboot(). Once a program has seen the
// variable, the bar holds to its end, even if the variable is cleared.
inline constexpr char kMachineChangesBarredVariable[] = "LUMIVANE_NO_MACHINE_CHANGES";

// Whether the doubles stand in for the services: the variable is set.
bool ServiceDoublesOn();
// Whether setting the clock and the kernel's reboot take their doubles:
// the doubles are on, or machine changes are barred (now, or at any time
// since the program started). Without a folder to
// record in, they then fail and say why.
bool ClockAndRebootDoublesOn();
// The folder the variable names (an absolute path, without a trailing
// slash); empty when the services are the real ones, or when the variable
// names no private scratch folder.
std::string ServiceDoublesFolder();

// One line for a program's log at its start: empty while the doubles are
// off; else that they are on and where they record, or why they refuse
// to act (the variable names no private scratch folder).
std::string ServiceDoublesNotice();

// Appends `line` and a line end to the record file `record` of the folder.
// False, with the reason, when it could not be written (or the variable
// names no absolute folder).
bool RecordServiceCall(const char* record, const std::string& line, std::string* error = nullptr);

// Where a service finds or writes the system file `path`: with the doubles
// on, a path that names something below /etc or /sys is moved below the
// folder (the folders above it made as needed), as "<folder>/etc/..."; when
// the variable names no absolute folder, such a path becomes the empty
// path (with the reason in `error`), which the caller takes for a failure.
// Any other path, and every path without the doubles, stays as it is.
std::string ScratchRootPath(const std::string& path, std::string* error = nullptr);

}  // namespace platform::device
