#include "reapex/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "watchdog/protocol.h"

namespace reapex {

TraceFile::TraceFile(const char* name) {
  const std::string path = watchdog_protocol::DataFolder() + "/" + name;
  // O_NOFOLLOW: a link planted in place of the trace is not followed.
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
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
