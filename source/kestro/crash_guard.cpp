/*
 * Guards the process against fatal signals. Install copies the log's two paths into fixed buffers
 * and takes the UTC offset before any handler is set, so OnFatalSignal only reads static memory,
 * formats one stamped line and appends it before ending the process. The formatters write into
 * caller buffers without allocating, so the handler and WriteLogLine share them.
 */
#include "kestro/crash_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "watchdog/capped_log.h"
#include "watchdog/protocol.h"

namespace crash_guard {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathBytes = 4096;

// What the handler reads: filled before the handlers are set.
char g_logPath[kPathBytes];
char g_olderLogPath[kPathBytes];
// Seconds east of UTC, atomic so that the handler reads a whole value while UpdateLocalTimeOffset
// stores a new one.
std::atomic<long> g_utcOffset{0};

// Writes `value` as `digits` decimal digits.
char* PutDecimal(char* out, int64_t value, int digits) {
  // Fills from the right, so a value with more digits than `digits` loses its high ones and a
  // shorter one is padded with zeros: 7 with 2 digits gives "07".
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

// The civil date of a day counted from 1970-01-01 (the proleptic Gregorian
// calendar), by whole-number arithmetic only.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  // Eras are 400 years of 146097 days; subtracting 146096 makes the division round down for
  // negative day counts.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // monthIndex counts from March (0) to February (11), which is why months 1 and 2 are moved into
  // the next year below.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void OnFatalSignal(int signal) {
  char message[32];
  FormatExceptionMessage(ExceptionCodeForSignal(signal), message);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The 20-byte stamp, the 27-byte message and the line feed fit in 128 bytes, so the handler's
  // line is never cut.
  char line[128];
  const size_t length =
      FormatLogLine(now.tv_sec, g_utcOffset.load(std::memory_order_relaxed), message, line, sizeof line);
  // The log kept to its cap, its older lines in "<log>.1".
  if (g_logPath[0]) watchdog::AppendCappedLine(g_logPath, g_olderLogPath, line, length);
  ::_exit(-1 & 0xFF);
}

long CurrentUtcOffset() {
  const time_t now = std::time(nullptr);
  std::tm local{};
  // A failed conversion leaves the offset at 0, so lines are then stamped in UTC.
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

DWORD ExceptionCodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005;
    case SIGILL:
      return 0xC000001D;
    case SIGBUS:
      return 0x80000002;
    case SIGFPE:
      return 0xC0000094;
    case SIGABRT:
      return 0x40000015;
    default:
      return 0xC0000001;
  }
}

size_t FormatExceptionMessage(DWORD code, char* out) {
  static constexpr char kPrefix[] = "Exception caught ";
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out;
  for (const char* c = kPrefix; *c; ++c) *p++ = *c;
  // Eight hex digits, the most significant first: 0xC0000005 gives "C0000005".
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(code >> shift) & 0xF];
  *p++ = '\r';
  *p++ = '\n';
  *p = '\0';
  return static_cast<size_t>(p - out);
}

size_t FormatLogLine(int64_t secondsUtc, long utcOffsetSeconds, const char* message, char* out, size_t size) {
  if (size == 0) return 0;
  const int64_t local = secondsUtc + utcOffsetSeconds;
  int64_t days = local / 86400;
  int64_t secondOfDay = local % 86400;
  // Division rounds toward zero, so a moment before the epoch is moved into the previous day: a
  // local -1 gives days -1 and second 86399, 12/31/69 23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  // "MM/DD/YY HH:MM:SS\t-\t": 20 bytes.
  char stamp[24];
  char* p = PutDecimal(stamp, month, 2);
  *p++ = '/';
  p = PutDecimal(p, day, 2);
  *p++ = '/';
  p = PutDecimal(p, (year < 0 ? -year : year) % 100, 2);
  *p++ = ' ';
  p = PutDecimal(p, secondOfDay / 3600, 2);
  *p++ = ':';
  p = PutDecimal(p, secondOfDay / 60 % 60, 2);
  *p++ = ':';
  p = PutDecimal(p, secondOfDay % 60, 2);
  *p++ = '\t';
  *p++ = '-';
  *p++ = '\t';
  size_t length = 0;
  const auto put = [&](char c) {
    // Copies at most size - 1 bytes; when that limit is reached the last one gives way to the line
    // feed, so a cut line holds size - 1 bytes and its terminator.
    if (length + 1 < size) out[length++] = c;
  };
  for (const char* c = stamp; c < p; ++c) put(*c);
  for (const char* c = message; *c; ++c) put(*c);
  // The line feed always ends the line, even one that was cut.
  if (length + 1 >= size && length > 0) --length;
  out[length++] = '\n';
  // A terminator is written only when a byte is left for it; with size 1 the line is a lone line
  // feed.
  if (length < size) out[length] = '\0';
  return length;
}

bool WriteLogLine(const std::string& path, const std::string& message) {
  // The 64 spare bytes cover the 20-byte stamp, the line feed and the terminator, so the message
  // is never cut here.
  std::vector<char> line(message.size() + 64);
  const size_t length = FormatLogLine(static_cast<int64_t>(std::time(nullptr)), CurrentUtcOffset(),
                                      message.c_str(), line.data(), line.size());
  return watchdog::AppendCappedLine(path.c_str(), watchdog::OlderLogPath(path).c_str(), line.data(), length);
}

std::string ExceptionLogPath() { return watchdog_protocol::DataFolder() + "/" + kExceptionLogName; }

void UpdateLocalTimeOffset() { g_utcOffset.store(CurrentUtcOffset(), std::memory_order_relaxed); }

bool Install(const std::string& logPath) {
  const std::string olderPath = watchdog::OlderLogPath(logPath);
  if (olderPath.size() >= kPathBytes) return false;
  std::memcpy(g_logPath, logPath.c_str(), logPath.size() + 1);
  std::memcpy(g_olderLogPath, olderPath.c_str(), olderPath.size() + 1);
  UpdateLocalTimeOffset();
  // The alternate stack lives as long as the process: a handler may run
  // on it up to the end. It is mapped rather than allocated, so that no
  // memory checker takes the handler's frames for the heap's.
  const size_t stackBytes = std::max<size_t>(SIGSTKSZ, 64 * 1024);
  static void* alternateStack = nullptr;
  if (!alternateStack) {
    void* mapped = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) alternateStack = mapped;
  }
  // A failed mapping or sigaltstack makes the answer false, yet the handlers below are still set.
  bool ok = alternateStack != nullptr;
  if (ok) {
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = stackBytes;
    ok = ::sigaltstack(&stack, nullptr) == 0;
  }
  struct sigaction action {};
  action.sa_handler = &OnFatalSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Another fatal signal waits while one is handled.
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  // The sigaction call comes before `&& ok`, so every signal is hooked even after an earlier
  // failure.
  for (int signal : kFatalSignals) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace crash_guard
