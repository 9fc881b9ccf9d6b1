#include "platform/device/doubles/service_doubles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::device {

bool ServiceDoublesOn() { return std::getenv(kServiceDoublesVariable) != nullptr; }

namespace {

// The bar on machine changes, once seen, holds to the end of the program:
// it is read as the program loads and at every question, and a later
// clearing of the variable (by a test, or anything it calls) lifts nothing.
std::atomic<bool> machineChangesBarred{std::getenv(kMachineChangesBarredVariable) != nullptr};

}  // namespace

bool ClockAndRebootDoublesOn() {
  if (!machineChangesBarred.load(std::memory_order_relaxed) &&
      std::getenv(kMachineChangesBarredVariable) != nullptr) {
    machineChangesBarred.store(true, std::memory_order_relaxed);
  }
  return ServiceDoublesOn() || machineChangesBarred.load(std::memory_order_relaxed);
}

namespace {

// The folder the variable names when it is a private scratch folder (made
// when missing); else empty, with the reason in `reason`.
std::string PrivateDoublesFolder(std::string* reason) {
  const char* folder = std::getenv(kServiceDoublesVariable);
  if (!folder) {
    *reason = std::string("no service doubles folder (") + kServiceDoublesVariable + ")";
    return {};
  }
  // Only an absolute path counts: a relative one would depend on where the
  // program happens to run, and an empty one is no folder.
  if (folder[0] != '/') {
    *reason =
        std::string("the service doubles' folder (") + kServiceDoublesVariable + ") is not an absolute path";
    return {};
  }
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto refuse = [&](const std::string& why) {
    *reason = std::string("the service doubles' folder (") + kServiceDoublesVariable + ") \"" + path +
              "\" is no private scratch folder: " + why;
    return std::string();
  };
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return refuse(std::strerror(errno));
    // Made for the doubles, private from the start; the folders above it
    // as the umask makes them.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
    if (::lstat(path.c_str(), &status) != 0) return refuse(std::strerror(errno));
  }
  // The root folder (by any spelling) would put the scratch root's "/etc"
  // on the machine's own.
  std::error_code failed;
  const std::filesystem::path real = std::filesystem::canonical(path, failed);
  if (failed) return refuse(failed.message());
  if (real == "/") return refuse("it is the root folder");
  if (!S_ISDIR(status.st_mode)) return refuse("it is not a directory");
  if (status.st_uid != ::geteuid()) return refuse("it belongs to another user");
  if ((status.st_mode & 077) != 0) return refuse("other users may enter it");
  return path;
}

}  // namespace

std::string ServiceDoublesFolder() {
  std::string reason;
  return PrivateDoublesFolder(&reason);
}

std::string ServiceDoublesNotice() {
  if (!ServiceDoublesOn()) return {};
  static constexpr char kServices[] =
      "the clock, the time zone, reboots, the network, the hardware watchdog, the service manager and the "
      "touch calibration";
  std::string reason;
  const std::string folder = PrivateDoublesFolder(&reason);
  if (folder.empty())
    return std::string("The service doubles are on (") + kServiceDoublesVariable + " is set), but " + reason +
           ": " + kServices + " refuse to act";
  return std::string("The service doubles are on (") + kServiceDoublesVariable + "): " + kServices +
         " are recorded in " + folder + ", not carried out";
}

bool RecordServiceCall(const char* record, const std::string& line, std::string* error) {
  std::string noFolder;
  const std::string folder = PrivateDoublesFolder(&noFolder);
  if (folder.empty()) {
    if (error) *error = noFolder;
    return false;
  }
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

bool IsSystemPath(const std::string& path) { return PathWithin(path, "/etc") || PathWithin(path, "/sys"); }

// The system path `path` names, or nothing: first as it is spelt, made
// absolute and lexically normal (no "." or "..", no doubled slashes), then
// with the links of the folders above it followed. The last part is the
// service's own to replace, so a link there is not followed: the link
// /etc/localtime is below /etc, wherever it points.
std::optional<std::string> NamedSystemPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path normal = fs::absolute(path, failed).lexically_normal();
  if (failed) return std::nullopt;
  if (IsSystemPath(normal.string())) return normal.string();
  if (!normal.has_filename()) return std::nullopt;
  const fs::path folder = fs::weakly_canonical(normal.parent_path(), failed);
  if (failed) return std::nullopt;
  const std::string resolved = (folder / normal.filename()).string();
  if (IsSystemPath(resolved)) return resolved;
  return std::nullopt;
}

}  // namespace

std::string ScratchRootPath(const std::string& path, std::string* error) {
  if (!ServiceDoublesOn()) return path;
  const std::optional<std::string> system = NamedSystemPath(path);
  if (!system) return path;
  std::string noFolder;
  const std::string folder = PrivateDoublesFolder(&noFolder);
  if (folder.empty()) {
    if (error) *error = noFolder;
    return {};
  }
  const std::string moved = folder + *system;
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(moved).parent_path(), made);
  return moved;
}

}  // namespace platform::device
