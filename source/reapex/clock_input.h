// The input of the helper library's CeSetLocalTime, in its two forms, read
// by the panel and written by the desktop (little-endian, as every input of
// the helper library):
//
//   16 bytes  a SYSTEMTIME (year, month, day of week, day, hour, minute,
//             second, milliseconds: eight u16) of the local time to set,
//             read in the panel's own time zone: the form the desktops of
//             the panel's former system send, kept for them.
//   20 bytes  a SYSTEMTIME of the desktop's time in UTC, then the desktop's
//             offset from UTC in minutes (i32, east of Greenwich positive:
//             its local time is the UTC time plus the offset). The panel
//             sets that moment whatever its own zone, so a panel whose zone
//             differs from the desktop's, or that has none set, is not
//             moved by the difference; the offset only tells what the
//             desktop's clock read.
//
// Any other size is no time (the export answers 0 and leaves the clock).
//
// Threads: any thread.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/device/clock_service.h"

namespace reapex {

inline constexpr std::uint32_t kLocalTimeInputSize = 16;
inline constexpr std::uint32_t kUtcTimeInputSize = 20;
// The farthest from UTC a zone is.
inline constexpr std::int32_t kMaxOffsetMinutes = 14 * 60;

struct ClockInput {
  bool utc = false;                  // the 20-byte form
  platform::device::LocalTime time;  // the fields as given (the day of the week left out)
  std::int32_t offsetMinutes = 0;    // the 20-byte form: the desktop's offset
};

// The desktop's form for the moment `utc` and its offset.
inline std::vector<std::uint8_t> UtcClockInput(const timespec& utc, std::int32_t offsetMinutes) {
  tm parts{};
  const time_t seconds = utc.tv_sec;
  ::gmtime_r(&seconds, &parts);
  const std::uint16_t words[8] = {
      static_cast<std::uint16_t>(parts.tm_year + 1900), static_cast<std::uint16_t>(parts.tm_mon + 1),
      static_cast<std::uint16_t>(parts.tm_wday),        static_cast<std::uint16_t>(parts.tm_mday),
      static_cast<std::uint16_t>(parts.tm_hour),        static_cast<std::uint16_t>(parts.tm_min),
      static_cast<std::uint16_t>(parts.tm_sec),         static_cast<std::uint16_t>(utc.tv_nsec / 1000000)};
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  const auto offset = static_cast<std::uint32_t>(offsetMinutes);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  return bytes;
}

// Reads either form; false for another size or an offset farther than any
// zone is.
inline bool ReadClockInput(std::uint32_t size, const std::uint8_t* input, ClockInput* out) {
  if (!input || (size != kLocalTimeInputSize && size != kUtcTimeInputSize)) return false;
  std::uint16_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<std::uint16_t>(input[2 * i] | (input[2 * i + 1] << 8));
  ClockInput read;
  read.utc = size == kUtcTimeInputSize;
  // The day of the week (word 2) follows from the date.
  read.time = {words[0], words[1], words[3], words[4], words[5], words[6], words[7]};
  if (read.utc) {
    std::uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset |= static_cast<std::uint32_t>(input[16 + i]) << (8 * i);
    read.offsetMinutes = static_cast<std::int32_t>(offset);
    if (std::abs(static_cast<long>(read.offsetMinutes)) > kMaxOffsetMinutes) return false;
  }
  *out = read;
  return true;
}

// The years a panel's clock is set to: a moment before 2000 or after 2099
// is no panel's time, whatever a desktop sends (a clock set to 2201 would
// stamp every file and log line with it, and time every schedule by it).
inline constexpr int kFirstClockYear = 2000;
inline constexpr int kLastClockYear = 2099;
inline bool WithinClockYears(const platform::device::LocalTime& time) {
  return time.year >= kFirstClockYear && time.year <= kLastClockYear;
}

// The moment the fields name as a UTC time; false for a field out of its
// range (second 60 is allowed: a leap second). The years are those of the
// 16-byte form, 1970 to 9999.
inline bool UtcMoment(const platform::device::LocalTime& time, timespec* moment) {
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
      time.minute > 59 || time.second > 60 || time.milliseconds > 999 || time.year < 1970 ||
      time.year > 9999) {
    return false;
  }
  tm parts{};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second == 60 ? 59 : time.second;
  const time_t seconds = ::timegm(&parts);
  // A day past the month's end (30 February) comes back as another date.
  if (parts.tm_mday != time.day || parts.tm_mon != time.month - 1) return false;
  moment->tv_sec = seconds + (time.second == 60 ? 1 : 0);
  moment->tv_nsec = static_cast<long>(time.milliseconds) * 1000000L;
  return true;
}

}  // namespace reapex
