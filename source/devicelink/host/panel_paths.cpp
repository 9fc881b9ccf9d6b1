#include "devicelink/host/panel_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/base/strings.h"

namespace devicelink::host {

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Set once openat2 has been refused (or a test asks for the walk).
std::atomic<bool> openat2Refused{false};

bool Openat2Usable() { return !openat2Refused.load(std::memory_order_relaxed); }

// The components of a relative path, in order ("" and "." left out).
void PushComponents(const std::string& path, std::deque<std::string>* queue) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  queue->insert(queue->begin(), parts.begin(), parts.end());
}

// The target of the link `name` in `folder`; false with errno.
bool ReadLink(int folder, const std::string& name, std::string* target) {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

}  // namespace

// Resolves `path` beneath the folder `root` one component at a time, as
// openat2's RESOLVE_BENEATH does: each component is opened with O_NOFOLLOW
// relative to the folder before it, so the kernel follows no link and no
// ".." by itself. A link is read and its target put in its place (a
// relative one only: an absolute target leaves the root), and ".." goes
// back to the folder this walk came from, never above the root. Only the
// folder the walk is at is held open, however deep the path (the host's
// unit allows it few descriptors); the walk keeps the identity of each
// folder on its way instead, and ".." opens the folder's parent and goes on
// only when that is the folder it came through: a folder moved meanwhile
// leads nowhere else, the walk is refused.
int WalkBeneath(int root, const std::string& path, int flags, mode_t mode, int* fd) {
  *fd = -1;
  // The longest path openat2 takes (PATH_MAX with its terminator): a longer
  // one is refused here as there, before any of it is walked.
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  // Links followed, at most as many as the kernel follows in one lookup.
  constexpr int kLongestChain = 40;
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::vector<Identity> way;  // the folders from the root to where the walk is
  int at = ::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return errno;
  const auto leave = [&at](int error) {
    ::close(at);
    return error;
  };
  {
    struct stat status {};
    if (::fstat(at, &status) != 0) return leave(errno);
    way.push_back({status.st_dev, status.st_ino});
  }
  std::deque<std::string> rest;
  PushComponents(path, &rest);
  int links = 0;
  const auto followLink = [&](const std::string& name) {
    std::string target;
    if (!ReadLink(at, name, &target)) return errno;
    if (++links > kLongestChain) return ELOOP;
    if (target.empty()) return ENOENT;
    if (target.front() == '/') return EXDEV;
    PushComponents(target, &rest);
    return 0;
  };
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == "..") {
      if (way.size() == 1) return leave(EXDEV);
      const int parent = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return leave(errno);
      struct stat status {};
      const Identity& came = way[way.size() - 2];
      if (::fstat(parent, &status) != 0 || status.st_dev != came.device || status.st_ino != came.inode) {
        ::close(parent);
        return leave(EXDEV);
      }
      way.pop_back();
      ::close(at);
      at = parent;
      continue;
    }
    if (!rest.empty()) {
      // On the way: a folder, or a link to one.
      const int next = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return leave(errno);
      struct stat status {};
      if (::fstat(next, &status) != 0) {
        const int error = errno;
        ::close(next);
        return leave(error);
      }
      if (S_ISDIR(status.st_mode)) {
        way.push_back({status.st_dev, status.st_ino});
        ::close(at);
        at = next;
        continue;
      }
      ::close(next);
      const int error = S_ISLNK(status.st_mode) ? followLink(name) : ENOTDIR;
      if (error) return leave(error);
      continue;
    }
    // The last component, opened as asked but never through a link: one
    // found there (the open refuses it, or, for O_PATH, opens the link
    // itself) is followed as above, unless the caller asked not to.
    const int opened = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int openError = errno;
    if (opened >= 0) {
      struct stat status {};
      if ((flags & O_NOFOLLOW) || ::fstat(opened, &status) != 0 || !S_ISLNK(status.st_mode)) {
        *fd = opened;
        return leave(0);
      }
      ::close(opened);
    } else {
      struct stat status {};
      if ((flags & O_NOFOLLOW) || (openError != ELOOP && openError != ENOTDIR) ||
          ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
        return leave(openError);
      }
    }
    const int error = followLink(name);
    if (error) return leave(error);
  }
  // The path named a folder on the way itself (or the root): open it as
  // asked.
  const int opened = ::openat(at, ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
  const int error = opened < 0 ? errno : 0;
  if (!error) *fd = opened;
  return leave(error);
}

void UseOpenat2ForTesting(bool use) { openat2Refused.store(!use, std::memory_order_relaxed); }

std::optional<std::string> MapPanelPath(const std::u16string& panelPath) {
  if (panelPath.find(u'\0') != std::u16string::npos) return std::nullopt;
  // A surrogate without its pair has no UTF-8 of its own: two names that
  // differ only in one would come to the same file.
  for (std::size_t i = 0; i < panelPath.size(); ++i) {
    const char16_t unit = panelPath[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < panelPath.size() && panelPath[i + 1] >= 0xDC00 &&
        panelPath[i + 1] <= 0xDFFF) {
      ++i;  // a pair
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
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
  const std::string path = relative.empty() ? std::string(".") : relative;
  if (Openat2Usable()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long result;
    do {
      result = ::syscall(SYS_openat2, fd_, path.c_str(), &how, sizeof how);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
      *fd = static_cast<int>(result);
      return 0;
    }
    // A kernel without openat2, or a seccomp filter that cannot look into
    // its arguments (systemd's, under RestrictSUIDSGID=, refuses it whole
    // with ENOSYS; others answer EPERM): the walk below from now on.
    if (errno != ENOSYS && errno != EPERM) return errno;
    openat2Refused.store(true, std::memory_order_relaxed);
  }
  return WalkBeneath(fd_, path, flags, mode, fd);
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
