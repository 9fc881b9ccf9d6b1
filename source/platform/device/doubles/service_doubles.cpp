#include "platform/device/doubles/service_doubles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform::device {

std::string ServiceDoublesFolder() {
  const char* folder = std::getenv(kServiceDoublesVariable);
  // Only an absolute path counts: a relative one would depend on where the
  // program happens to run, and an empty one is no folder.
  if (!folder || folder[0] != '/') return {};
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool RecordServiceCall(const char* record, const std::string& line, std::string* error) {
  const std::string folder = ServiceDoublesFolder();
  if (folder.empty()) {
    if (error) *error = std::string("no service doubles folder (") + kServiceDoublesVariable + ")";
    return false;
  }
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const std::string path = folder + "/" + record;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = "cannot open the service record " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = line + "\n";
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  const int failure = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    if (error) *error = "cannot write the service record " + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

namespace {

// Whether `path` is `folder` or lies below it.
bool PathWithin(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

std::string ScratchRootPath(const std::string& path) {
  const std::string folder = ServiceDoublesFolder();
  if (folder.empty() || !(PathWithin(path, "/etc") || PathWithin(path, "/sys"))) return path;
  const std::string moved = folder + path;
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(moved).parent_path(), made);
  return moved;
}

}  // namespace platform::device
