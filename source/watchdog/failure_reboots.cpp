/*
 * Reads, writes and removes the record of failure reboots as a small text file. Every read outcome
 * other than a missing file or a well-formed record yields a count of one with a reason naming the
 * path. Writing flattens the reason to one line, caps its length and the count, and replaces the
 * file whole through the platform's atomic write.
 */
#include "watchdog/failure_reboots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/files.h"

namespace watchdog {

namespace {

// A record longer than this is no record of ours.
constexpr size_t kLongestRecord = 4096;
// A count is kept up to this, whatever the file says.
constexpr unsigned long kHighestCount = 1000000;

constexpr char kCountTag[] = "reboots ";

}  // namespace

std::string FailureRebootsPath(const std::string& dataFolder) { return dataFolder + "/Watchdog.reboots"; }

std::optional<FailureReboots> ReadFailureReboots(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  FailureReboots unreadable;
  unreadable.count = 1;
  unreadable.reason = "(the record " + path + " cannot be read)";
  if (fd < 0) return unreadable;
  // One byte beyond the limit is read, so an oversized file fills the buffer and is refused below.
  std::string text(kLongestRecord + 1, '\0');
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
    if (size == text.size()) break;
  }
  ::close(fd);
  if (size > kLongestRecord) return unreadable;
  text.resize(size);
  // "reboots <count>\n<reason>\n"
  const size_t first = text.find('\n');
  // The tag must open the first line. For example, "reboots 3\nStart failed\n" yields the digits
  // "3" and the reason "Start failed".
  if (first == std::string::npos || text.compare(0, sizeof kCountTag - 1, kCountTag) != 0) return unreadable;
  const std::string digits = text.substr(sizeof kCountTag - 1, first - (sizeof kCountTag - 1));
  // At most nine digits keeps stoul in range, and with the digits non-empty it cannot throw.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return unreadable;
  FailureReboots record;
  const unsigned long count = std::stoul(digits);
  record.count = static_cast<unsigned>(count > kHighestCount ? kHighestCount : count);
  record.reason = text.substr(first + 1);
  while (!record.reason.empty() && record.reason.back() == '\n') record.reason.pop_back();
  // Trailing newlines are dropped first, so only a newline inside the reason makes the file
  // unreadable.
  if (record.reason.find('\n') != std::string::npos) return unreadable;
  return record;
}

bool WriteFailureReboots(const std::string& path, const FailureReboots& record, std::string* error) {
  std::string reason = record.reason;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // 32 bytes are left for the tag, a count of up to seven digits and two newlines, so a written
  // record reads back within kLongestRecord.
  const size_t room = kLongestRecord - 32;
  if (reason.size() > room) reason.resize(room);
  const unsigned count = record.count > kHighestCount ? static_cast<unsigned>(kHighestCount) : record.count;
  const std::string text = kCountTag + std::to_string(count) + "\n" + reason + "\n";
  if (const std::error_code failure = platform::AtomicWriteFile(path, text, 0660)) {
    if (error) *error = path + " cannot be written: " + failure.message();
    return false;
  }
  return true;
}

bool ClearFailureReboots(const std::string& path, std::string* error) {
  // A missing file counts as cleared.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (error) *error = path + " cannot be removed: " + std::strerror(errno);
  return false;
}

}  // namespace watchdog
