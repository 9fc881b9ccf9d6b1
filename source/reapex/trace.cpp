#include "reapex/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "watchdog/protocol.h"

namespace reapex {

TraceFile::TraceFile(const char* name) {
  const std::string path = watchdog_protocol::DataFolder() + "/" + name;
  // O_NOFOLLOW: a link planted in place of the trace is not followed;
  // O_NONBLOCK: a FIFO planted there never holds the call, and it, or
  // anything else that is no regular file, gets no trace.
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600);
  } while (fd_ < 0 && errno == EINTR);
  struct stat status;
  if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::Write(std::string_view text) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void TraceFile::Write(std::u16string_view text) {
  std::string narrow;
  for (std::size_t i = 0; i < text.size() && i < 1023; ++i)
    narrow.push_back(static_cast<char>(text[i] & 0xFF));
  Write(std::string_view(narrow));
}

}  // namespace reapex
