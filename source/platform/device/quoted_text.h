// A value from a setting or a script in a message, in double quotes and on
// one line whatever it holds: control characters are written as escapes
// (a line feed as \n, a carriage return as \r, a tab as \t, any other as
// \xHH), and a backslash or a double quote inside it gets a backslash, so
// the quoted text always ends where it seems to. Messages go to log files
// and consoles that count one line per entry.
//
//   error = QuotedText(name) + " is not a network interface name";
//     // "eth0\n[Route]" is not a network interface name
//
// Threads: any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::device {

std::string QuotedText(std::string_view text);

// Whether `text` holds a control character (below 0x20, or 0x7F).
bool HasControlCharacter(std::string_view text);

}  // namespace platform::device
