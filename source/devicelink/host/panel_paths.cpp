#include "devicelink/host/panel_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/base/strings.h"

namespace devicelink::host {

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> MapPanelPath(const std::u16string& panelPath) {
  if (panelPath.find(u'\0') != std::u16string::npos) return std::nullopt;
  const std::string text = platform::ToUtf8(panelPath);
  std::vector<std::string> parts;
  std::string part;
  const auto endPart = [&] {
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  };
  for (char c : text) {
    if (c == '\\' || c == '/') {
      endPart();
    } else {
      part += c;
    }
  }
  endPart();
  for (const std::string& p : parts) {
    if (p == "..") return std::nullopt;
  }
  if (!parts.empty()) {
    const std::string first = LowerAscii(parts.front());
    if (first == "nandflash" || first == "nand_flash") {
      parts.erase(parts.begin());
    } else if (first == "temp") {
      parts.front() = "temp";
    }
  }
  std::string relative;
  for (const std::string& p : parts) {
    if (!relative.empty()) relative += '/';
    relative += p;
  }
  return relative;
}

PanelRoot::PanelRoot(const std::string& folder) : folder_(folder) {
  fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

PanelRoot::~PanelRoot() {
  if (fd_ >= 0) ::close(fd_);
}

int PanelRoot::OpenBeneath(const std::string& relative, int flags, mode_t mode, int* fd) const {
  *fd = -1;
  if (fd_ < 0) return EBADF;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path = relative.empty() ? std::string(".") : relative;
  long result;
  do {
    result = ::syscall(SYS_openat2, fd_, path.c_str(), &how, sizeof how);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return errno;
  *fd = static_cast<int>(result);
  return 0;
}

int PanelRoot::Open(const std::u16string& panelPath, int flags, mode_t mode, int* fd) const {
  *fd = -1;
  const auto relative = MapPanelPath(panelPath);
  if (!relative) return EINVAL;
  return OpenBeneath(*relative, flags, mode, fd);
}

int PanelRoot::OpenParent(const std::u16string& panelPath, int* folderFd, std::string* name) const {
  *folderFd = -1;
  const auto relative = MapPanelPath(panelPath);
  if (!relative) return EINVAL;
  const size_t slash = relative->rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : relative->substr(0, slash);
  *name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
  return OpenBeneath(parent, O_PATH | O_DIRECTORY, 0, folderFd);
}

int PanelRoot::MakeFolder(const std::u16string& panelPath) const {
  int folder = -1;
  std::string name;
  int error = OpenParent(panelPath, &folder, &name);
  if (error) return error;
  if (name.empty())
    error = EEXIST;  // the root itself
  else if (::mkdirat(folder, name.c_str(), 0775) != 0)
    error = errno;
  ::close(folder);
  return error;
}

int PanelRoot::Remove(const std::u16string& panelPath) const {
  int folder = -1;
  std::string name;
  int error = OpenParent(panelPath, &folder, &name);
  if (error) return error;
  if (name.empty())
    error = EACCES;
  else if (::unlinkat(folder, name.c_str(), 0) != 0)
    error = errno;
  ::close(folder);
  return error;
}

int PanelRoot::Stat(const std::u16string& panelPath, struct stat* status) const {
  int folder = -1;
  std::string name;
  int error = OpenParent(panelPath, &folder, &name);
  if (error) return error;
  const int result =
      name.empty() ? ::fstat(folder, status) : ::fstatat(folder, name.c_str(), status, AT_SYMLINK_NOFOLLOW);
  if (result != 0) error = errno;
  ::close(folder);
  return error;
}

int PanelRoot::ChangeMode(const std::u16string& panelPath, bool readOnly) const {
  int fd = -1;
  int error = Open(panelPath, O_PATH, 0, &fd);
  if (error) return error;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else {
    mode_t mode = status.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    // The descriptor was resolved beneath the root; changing it through its
    // /proc name acts on that very file.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), mode) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace devicelink::host
