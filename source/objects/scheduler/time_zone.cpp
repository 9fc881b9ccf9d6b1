#include "objects/scheduler/time_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/dispatch_helpers.h"
#include "objects/scheduler/calendar.h"
#include "platform/base/strings.h"
#include "platform/com/variant_convert.h"
#include "platform/registry/registry.h"

namespace {

// Days since 1 January 1970 of a proleptic Gregorian date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

const long kDateEpoch = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void CopyName(const std::u16string& from, WCHAR (&to)[32]) {
  std::memset(to, 0, sizeof to);
  const size_t length = from.size() < 31 ? from.size() : 31;
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
}

// ---- POSIX zone rules ----

// One end of the daylight period as a POSIX rule gives it.
struct PosixRuleDate {
  enum Kind { kMonthWeekDay, kJulianNoLeap, kDayOfYear } kind = kMonthWeekDay;
  int month = 0;            // kMonthWeekDay: 1..12
  int week = 0;             // kMonthWeekDay: 1..4, 5 for the last
  int weekday = 0;          // kMonthWeekDay: 0 Sunday
  int day = 0;              // kJulianNoLeap: 1..365; kDayOfYear: 0..365
  long seconds = 2 * 3600;  // local time of the change; may lie outside the day
};

class PosixRuleReader {
 public:
  explicit PosixRuleReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool NextIsOffset() const {
    return at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-' || IsDigit(text_[at_]));
  }

  // A zone designation: three or more letters, or "<...>" with letters,
  // digits and signs inside.
  bool Name(std::string* name) {
    const size_t start = at_;
    if (Take('<')) {
      while (at_ < text_.size() &&
             (IsAlpha(text_[at_]) || IsDigit(text_[at_]) || text_[at_] == '+' || text_[at_] == '-'))
        ++at_;
      *name = std::string(text_.substr(start + 1, at_ - start - 1));
      return name->size() >= 3 && Take('>');
    }
    while (at_ < text_.size() && IsAlpha(text_[at_])) ++at_;
    *name = std::string(text_.substr(start, at_ - start));
    return name->size() >= 3;
  }

  // [+|-]hh[:mm[:ss]] in seconds, the hours at most `maxHours`.
  bool Seconds(long maxHours, long* seconds) {
    long sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    long hours = 0, minutes = 0, secs = 0;
    if (!Number(3, maxHours, &hours)) return false;
    if (Take(':')) {
      if (!Number(2, 59, &minutes)) return false;
      if (Take(':') && !Number(2, 59, &secs)) return false;
    }
    *seconds = sign * (hours * 3600 + minutes * 60 + secs);
    return true;
  }

  // Mm.w.d, Jn or n, then an optional /time.
  bool Date(PosixRuleDate* date) {
    *date = {};
    long a = 0, b = 0, c = 0;
    if (Take('M')) {
      if (!Number(2, 12, &a) || a < 1 || !Take('.') || !Number(1, 5, &b) || b < 1 || !Take('.') ||
          !Number(1, 6, &c))
        return false;
      date->kind = PosixRuleDate::kMonthWeekDay;
      date->month = static_cast<int>(a);
      date->week = static_cast<int>(b);
      date->weekday = static_cast<int>(c);
    } else if (Take('J')) {
      if (!Number(3, 365, &a) || a < 1) return false;
      date->kind = PosixRuleDate::kJulianNoLeap;
      date->day = static_cast<int>(a);
    } else {
      if (!Number(3, 365, &a)) return false;
      date->kind = PosixRuleDate::kDayOfYear;
      date->day = static_cast<int>(a);
    }
    // Times of change may lie a week either side of the day.
    return !Take('/') || Seconds(167, &date->seconds);
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  bool Number(size_t maxDigits, long max, long* value) {
    size_t digits = 0;
    long v = 0;
    while (at_ < text_.size() && IsDigit(text_[at_]) && digits < maxDigits) {
      v = v * 10 + (text_[at_] - '0');
      ++at_;
      ++digits;
    }
    if (digits == 0 || v > max) return false;
    *value = v;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The rule's day in the record: month, occurrence (5 the last) and weekday.
// The record holds a day and the bias of a date is judged by whole days, so
// the time is kept as a time of day: a change the rule places past the
// day's end (M10.5.4/24: midnight after the last Thursday) or before its
// start stays on the rule's own day, which no month/week/weekday form could
// shift exactly.
SYSTEMTIME RecordDate(const PosixRuleDate& date) {
  SYSTEMTIME t{};
  t.wMonth = static_cast<WORD>(date.month);
  t.wDay = static_cast<WORD>(date.week);
  t.wDayOfWeek = static_cast<WORD>(date.weekday);
  const long dayLength = 24 * 3600;
  const long inDay = ((date.seconds % dayLength) + dayLength) % dayLength;
  t.wHour = static_cast<WORD>(inDay / 3600);
  t.wMinute = static_cast<WORD>(inDay / 60 % 60);
  t.wSecond = static_cast<WORD>(inDay % 60);
  return t;
}

// A daylight period that takes the whole year: from the year's first
// instant to past its last (as "0/0,J365/25" writes it).
bool IsWholeYear(const PosixRuleDate& start, const PosixRuleDate& end, long daylightShift) {
  const bool fromFirstInstant =
      start.seconds <= 0 && ((start.kind == PosixRuleDate::kDayOfYear && start.day == 0) ||
                             (start.kind == PosixRuleDate::kJulianNoLeap && start.day == 1));
  const bool toLastInstant =
      end.kind == PosixRuleDate::kJulianNoLeap && end.day == 365 && end.seconds >= 24 * 3600 + daylightShift;
  return fromFirstInstant && toLastInstant;
}

// ---- The zone files ----

// Zone files are named exactly, as the C library opens them: "nz" is no
// name of the zone file "NZ" (the file layer's lookup that ignores case,
// made for project files, must not find it).
bool ExactFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr size_t kMaxZoneFileBytes = 1 << 20;

bool ReadExactFile(const std::string& path, std::string* bytes, std::string* why) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > kMaxZoneFileBytes) {
      *why = "too large for a zone file";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

constexpr size_t kZoneFileHeaderBytes = 44;

uint64_t BigEndian32(const std::string& bytes, size_t at) {
  return static_cast<uint64_t>(static_cast<BYTE>(bytes[at])) << 24 |
         static_cast<uint64_t>(static_cast<BYTE>(bytes[at + 1])) << 16 |
         static_cast<uint64_t>(static_cast<BYTE>(bytes[at + 2])) << 8 |
         static_cast<uint64_t>(static_cast<BYTE>(bytes[at + 3]));
}

// The size of the data block after the header at `at`, whose times are
// `timeBytes` wide (4 in the first block, 8 in the second); false when
// there is no whole header there.
bool ZoneFileBlockSize(const std::string& bytes, size_t at, uint64_t timeBytes, uint64_t* size) {
  if (bytes.size() < at + kZoneFileHeaderBytes || bytes.compare(at, 4, "TZif") != 0) return false;
  const uint64_t utLocalCount = BigEndian32(bytes, at + 20);
  const uint64_t standardWallCount = BigEndian32(bytes, at + 24);
  const uint64_t leapCount = BigEndian32(bytes, at + 28);
  const uint64_t timeCount = BigEndian32(bytes, at + 32);
  const uint64_t typeCount = BigEndian32(bytes, at + 36);
  const uint64_t charCount = BigEndian32(bytes, at + 40);
  *size = timeCount * timeBytes + timeCount + typeCount * 6 + charCount + leapCount * (timeBytes + 4) +
          standardWallCount + utLocalCount;
  return true;
}

// The POSIX rule at the end of a zone file of version 2 or later: the rule
// that holds after the file's last listed change. False, with the reason,
// when the file cannot be read or is no such file (version 1 files carry
// no rule).
bool ReadZoneFileRule(const std::string& path, std::string* rule, std::string* why) {
  std::string bytes;
  if (!ReadExactFile(path, &bytes, why)) return false;
  uint64_t first = 0;
  if (!ZoneFileBlockSize(bytes, 0, 4, &first)) {
    *why = "not a zone file";
    return false;
  }
  if (bytes[4] == '\0') {
    *why = "a zone file of version 1, which holds no rule";
    return false;
  }
  uint64_t second = 0;
  const uint64_t secondHeader = kZoneFileHeaderBytes + first;
  if (secondHeader > bytes.size() ||
      !ZoneFileBlockSize(bytes, static_cast<size_t>(secondHeader), 8, &second) ||
      secondHeader + kZoneFileHeaderBytes + second >= bytes.size()) {
    *why = "a zone file cut short";
    return false;
  }
  const size_t footer = static_cast<size_t>(secondHeader + kZoneFileHeaderBytes + second);
  const size_t close = bytes.find('\n', footer + 1);
  if (bytes[footer] != '\n' || close == std::string::npos) {
    *why = "a zone file without its closing rule";
    return false;
  }
  *rule = bytes.substr(footer + 1, close - footer - 1);
  return true;
}

// Where the zone files are: TZDIR when it names a folder (as for the C
// library), else Debian's tzdata folder.
std::string ZoneDatabaseFolder() {
  const char* folder = std::getenv("TZDIR");
  return folder && folder[0] == '/' ? std::string(folder) : std::string("/usr/share/zoneinfo");
}

// A zone id names a file inside the database: parts of letters, digits,
// '_', '-' and '+', joined by '/'; never a path that leaves the folder.
bool IsZoneId(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  size_t partStart = 0;
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '/') {
      const std::string_view part = id.substr(partStart, i - partStart);
      if (part.empty() || part == "." || part == "..") return false;
      partStart = i + 1;
      continue;
    }
    const char c = id[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-' || c == '+' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

bool LoadZoneFile(const std::string& path, TIME_ZONE_INFORMATION* zone) {
  std::string rule, why;
  return ReadZoneFileRule(path, &rule, &why) && ZoneFromPosixRule(rule, zone);
}

LONG ReadLong(const BYTE* p) {
  return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
                           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24);
}

SYSTEMTIME ReadSystemTime(const BYTE* p) {
  WORD w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<WORD>(p[2 * i] | p[2 * i + 1] << 8);
  return SYSTEMTIME{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

bool LoadFromRegistry(const std::u16string& name, TIME_ZONE_INFORMATION* zone) {
  const std::u16string path = std::u16string(kTimeZonesKey) + name;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE tzi[44];
  DWORD size = sizeof tzi;
  DWORD type = 0;
  const bool read =
      RegQueryValueEx(key, u"TZI", nullptr, &type, tzi, &size) == ERROR_SUCCESS && size == sizeof tzi;
  if (read) {
    *zone = {};
    zone->Bias = ReadLong(tzi);
    zone->StandardBias = ReadLong(tzi + 4);
    zone->DaylightBias = ReadLong(tzi + 8);
    zone->StandardDate = ReadSystemTime(tzi + 12);
    zone->DaylightDate = ReadSystemTime(tzi + 28);
    CopyName(name, zone->StandardName);
    // At most 64 bytes; the last character stays the terminator.
    BYTE daylight[64] = {};
    DWORD daylightSize = sizeof daylight;
    if (RegQueryValueEx(key, u"Dlt", nullptr, &type, daylight, &daylightSize) == ERROR_SUCCESS) {
      for (DWORD i = 0; i + 1 < daylightSize && i / 2 < 31; i += 2) {
        zone->DaylightName[i / 2] = static_cast<WCHAR>(daylight[i] | daylight[i + 1] << 8);
      }
    }
  }
  RegCloseKey(key);
  return read;
}

bool IsRule(const SYSTEMTIME& date) {
  return date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 && date.wDay <= 5 && date.wDayOfWeek <= 6;
}

}  // namespace

// ---- Date values ----

bool SystemTimeToVariantTime(const SYSTEMTIME& time, DATE* date) {
  if (time.wYear < 100 || time.wYear > 9999 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
      time.wDay > 31 || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59) {
    return false;
  }
  const long days = DaysFromCivil(time.wYear, time.wMonth, 1) + (time.wDay - 1) - kDateEpoch;
  const double fraction = (time.wHour * 3600.0 + time.wMinute * 60.0 + time.wSecond) / 86400.0;
  // Before the epoch the whole days count down while the time of day still
  // counts up.
  *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return false;
  double whole = std::trunc(date);
  long seconds = std::lround(std::fabs(date - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += date < 0 ? -1 : 1;
  }
  long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<long>(whole) + kDateEpoch, &y, &m, &d);
  if (y < 100 || y > 9999) return false;
  const long days = static_cast<long>(whole) + kDateEpoch;
  *time = {};
  time->wYear = static_cast<WORD>(y);
  time->wMonth = static_cast<WORD>(m);
  time->wDay = static_cast<WORD>(d);
  time->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
  time->wHour = static_cast<WORD>(seconds / 3600);
  time->wMinute = static_cast<WORD>(seconds / 60 % 60);
  time->wSecond = static_cast<WORD>(seconds % 60);
  return true;
}

DateValue ScriptDateToDate(IDispatch* date) {
  static const char16_t* const kGetters[7] = {u"getDate",    u"getMonth",   u"getFullYear",    u"getHours",
                                              u"getMinutes", u"getSeconds", u"getMilliseconds"};
  ComVariant parts[7];
  for (int i = 0; i < 7; ++i) {
    if (!date || !CallMethodByName0(date, kGetters[i], &parts[i])) return DateValue{0.0, true};
  }
  WORD fields[7] = {};
  for (int i = 0; i < 7; ++i) {
    if (parts[i].vt == VT_EMPTY) continue;
    ComVariant number;
    // An invalid Date answers NaN, which no field can hold.
    if (FAILED(VariantChangeType(&number, &parts[i], 0, VT_UI2))) return DateValue{0.0, false};
    fields[i] = number.uiVal;
  }
  SYSTEMTIME time{};
  time.wDay = fields[0];
  time.wMonth = static_cast<WORD>(fields[1] + 1);  // script months count from 0
  time.wYear = fields[2];
  time.wHour = fields[3];
  time.wMinute = fields[4];
  time.wSecond = fields[5];
  time.wMilliseconds = fields[6];

  DateValue result;
  SYSTEMTIME back{};
  result.valid = SystemTimeToVariantTime(time, &result.value) &&
                 VariantTimeToSystemTime(result.value, &back) && back.wYear == time.wYear &&
                 back.wMonth == time.wMonth && back.wDay == time.wDay && back.wHour == time.wHour &&
                 back.wMinute == time.wMinute && back.wSecond == time.wSecond;
  return result;
}

// ---- Zone rules ----

int NthWeekday(int k, int w, int m, int y) {
  if (k < 1 || k > 5 || w < 0 || w > 6 || m < 1 || m > 12) return 0;
  const long first = DaysFromCivil(y, static_cast<unsigned>(m), 1);
  const int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
  const int firstMatch = 1 + (w - firstWeekday + 7) % 7;
  if (k < 5) return firstMatch + 7 * (k - 1);
  const int fifth = firstMatch + 28;
  return fifth <= DaysInMonth(m, y) ? fifth : firstMatch + 21;
}

LONG BiasAt(const TIME_ZONE_INFORMATION& zone, bool useDaylightSaving, DATE date) {
  if (!useDaylightSaving) return zone.Bias;
  const SYSTEMTIME& daylight = zone.DaylightDate;
  const SYSTEMTIME& standard = zone.StandardDate;
  // Month 0 means a zone without daylight saving; anything else out of range
  // is a damaged record, read the same way.
  if (!IsRule(daylight) || !IsRule(standard)) return zone.Bias;
  SYSTEMTIME day{};
  if (!VariantTimeToSystemTime(date, &day)) return zone.Bias;

  const int y = day.wYear;
  const bool leap = IsLeapYear(y);
  const int d = DayOfYear(day.wMonth, day.wDay, leap);
  const int start =
      DayOfYear(daylight.wMonth, NthWeekday(daylight.wDay, daylight.wDayOfWeek, daylight.wMonth, y), leap);
  const int end =
      DayOfYear(standard.wMonth, NthWeekday(standard.wDay, standard.wDayOfWeek, standard.wMonth, y), leap);
  // Daylight time runs from its start to the end; when the end comes first
  // in the year (the southern hemisphere, or both changes in one month with
  // the end earlier), it runs over the turn of the year instead. Both on
  // one day: their hours decide which comes first, the start given in
  // standard time and the end in daylight time. An end before the start
  // leaves daylight time for all but that hour or so (the C library reads
  // "CET-1CEST,M1.2.0,M1.2.0" so); a start before the end leaves it for
  // those few hours alone.
  bool inDaylight;
  if (start == end) {
    const long startsAt = daylight.wHour * 60L + daylight.wMinute + zone.StandardBias;
    const long endsAt = standard.wHour * 60L + standard.wMinute + zone.DaylightBias;
    inDaylight = startsAt > endsAt;
  } else {
    inDaylight = start < end ? (start <= d && d < end) : (d < end || d >= start);
  }
  return zone.Bias + (inDaylight ? zone.DaylightBias : zone.StandardBias);
}

bool ZoneFromPosixRule(std::string_view rule, TIME_ZONE_INFORMATION* zone) {
  PosixRuleReader reader(rule);
  std::string standardName, daylightName;
  long standardOffset = 0;
  if (!reader.Name(&standardName) || !reader.Seconds(24, &standardOffset)) return false;

  TIME_ZONE_INFORMATION filled{};
  // The rule's offsets, like the record's biases, are what local time adds
  // to reach universal time.
  filled.Bias = static_cast<LONG>(standardOffset / 60);
  if (reader.AtEnd()) {
    *zone = filled;
    return true;
  }

  if (!reader.Name(&daylightName)) return false;
  long daylightOffset = standardOffset - 3600;
  if (reader.NextIsOffset() && !reader.Seconds(24, &daylightOffset)) return false;
  PosixRuleDate start, end;
  if (reader.AtEnd()) {
    // No dates: the C library's own default, the United States' rule.
    start = PosixRuleDate{PosixRuleDate::kMonthWeekDay, 3, 2, 0, 0, 2 * 3600};
    end = PosixRuleDate{PosixRuleDate::kMonthWeekDay, 11, 1, 0, 0, 2 * 3600};
  } else if (!reader.Take(',') || !reader.Date(&start) || !reader.Take(',') || !reader.Date(&end) ||
             !reader.AtEnd()) {
    return false;
  }

  const std::u16string daylight = platform::FromUtf8(daylightName);
  CopyName(daylight, filled.DaylightName);
  if (start.kind == PosixRuleDate::kMonthWeekDay && end.kind == PosixRuleDate::kMonthWeekDay) {
    filled.DaylightBias = static_cast<LONG>((daylightOffset - standardOffset) / 60);
    filled.DaylightDate = RecordDate(start);
    filled.StandardDate = RecordDate(end);
  } else if (IsWholeYear(start, end, standardOffset - daylightOffset)) {
    // Daylight time all year is a plain bias.
    filled.Bias = static_cast<LONG>(daylightOffset / 60);
  }
  // Other days of the year (Jn, n) name fixed dates, which the record's
  // month/week/weekday form cannot hold: standard time all year.
  *zone = filled;
  return true;
}

std::string ZoneIdForWindowsName(const std::u16string& windowsName) {
  if (windowsName.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(
      icu::UnicodeString(windowsName.data(), static_cast<int32_t>(windowsName.size())), nullptr, id, status);
  if (U_FAILURE(status) || id.isEmpty()) return {};
  // ICU's own name for a zone may be one the database keeps only as an
  // old alias (or not at all): any name of the same zone will do.
  const std::string folder = ZoneDatabaseFolder();
  const int32_t others = icu::TimeZone::countEquivalentIDs(id);
  for (int32_t i = -1; i < others; ++i) {
    const icu::UnicodeString candidate = i < 0 ? id : icu::TimeZone::getEquivalentID(id, i);
    std::string text;
    candidate.toUTF8String(text);
    if (IsZoneId(text) && ExactFileExists(folder + "/" + text)) return text;
  }
  return {};
}

void GetPlatformTimeZone(TIME_ZONE_INFORMATION* zone) {
  *zone = {};
  // The zone the C library uses: TZ, when set, names a zone file (":id",
  // "id" or an absolute path) or is a rule itself; without it the system's
  // /etc/localtime; empty, or when nothing can be read, universal time.
  std::string name = "UTC";
  TIME_ZONE_INFORMATION found{};
  bool loaded = false;
  if (const char* tz = std::getenv("TZ")) {
    std::string_view value(tz);
    if (!value.empty() && value[0] == ':') value.remove_prefix(1);
    if (!value.empty()) {
      name = std::string(value);
      if (value[0] == '/') {
        loaded = LoadZoneFile(name, &found);
      } else if (IsZoneId(value) && ExactFileExists(ZoneDatabaseFolder() + "/" + name)) {
        loaded = LoadZoneFile(ZoneDatabaseFolder() + "/" + name, &found);
      } else {
        loaded = ZoneFromPosixRule(value, &found);
      }
    }
  } else {
    const std::string localtime = "/etc/localtime";
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(localtime, ignored).string();
    const size_t marker = target.find("zoneinfo/");
    name = marker != std::string::npos ? target.substr(marker + 9) : "localtime";
    loaded = LoadZoneFile(localtime, &found);
    if (!loaded) name = "UTC";
  }
  if (loaded) *zone = found;
  CopyName(platform::FromUtf8(name), zone->StandardName);
}

void LoadTimeZone(const std::u16string& name, TIME_ZONE_INFORMATION* zone) {
  GetPlatformTimeZone(zone);
  if (name.empty()) return;
  const std::string id = ZoneIdForWindowsName(name);
  TIME_ZONE_INFORMATION found{};
  if (!id.empty() && LoadZoneFile(ZoneDatabaseFolder() + "/" + id, &found)) {
    *zone = found;
    CopyName(name, zone->StandardName);
  }
  LoadFromRegistry(name, zone);
}
