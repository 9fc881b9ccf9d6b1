// printf-style formatting into UTF-16 text, for log lines and messages:
//   FormatW(u"Schedule %s must wait %d seconds to run\r\n", name, seconds)
//
// Conversions: %d %i %u %x %X %o %c %f %F %e %E %g %G %s %S %%, with the
// flags - + space 0 #, a width and a precision (either may be *).
// Text: %s and %ls take wide (char16_t*) text, %S and %hs narrow (char*,
// UTF-8) text; a null pointer prints "(null)". %c takes a wide character,
// %hc a narrow one.
// Sizes are those of the system's original platform: plain and l are 32
// bits (int, LONG, DWORD), ll is 64 bits, h 16 bits, hh 8 bits.
// Numbers always use "." as the decimal point, whatever the process locale.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::u16string FormatW(const char16_t* format, ...);
std::u16string FormatWV(const char16_t* format, va_list args);

}  // namespace platform
