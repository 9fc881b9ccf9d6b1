#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace platform {
namespace {

std::atomic<AtomicWriteHook> g_writeHook{nullptr};
std::atomic<bool> g_unnamedFiles{true};

constexpr char kTemporarySuffix[] = ".tmp";

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

int CloseFd(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return ::close(fd);
}

std::error_code WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary names: a dot, the target's name, the writer's process id, a
// counter, a random number and ".tmp", so that a leftover is easy to place
// and its writer known. `make` is tried on new names (names in the target's
// folder) while it fails with EEXIST; its result, or -1 with errno set.
template <typename Make>
int WithTemporaryName(const std::string& name, std::string* tempName, Make&& make) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08x%s", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned>(seed()), kTemporarySuffix);
    *tempName = "." + name + suffix;
    int result = make(*tempName);
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// The process id in a temporary name of ours for `name`, or 0 when the name
// is none of ours.
pid_t WriterOf(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  const size_t suffixSize = sizeof kTemporarySuffix - 1;
  if (entry.size() <= prefix.size() + suffixSize || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffixSize, suffixSize, kTemporarySuffix) != 0) {
    return 0;
  }
  // What follows is "<pid>.<counter>.<random>".
  const std::string rest = entry.substr(prefix.size(), entry.size() - prefix.size() - suffixSize);
  int pid = 0, consumed = 0;
  unsigned counter = 0, random = 0;
  if (std::sscanf(rest.c_str(), "%d.%u.%8x%n", &pid, &counter, &random, &consumed) != 3 ||
      static_cast<size_t>(consumed) != rest.size() || pid <= 0) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporary files of `name` that writers which no longer run
// left behind (killed while saving). Those of running processes, this one
// included, may be writes under way and stay.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  std::vector<std::string> entries;
  if (ListFolder(folder, &entries)) return;
  const pid_t self = ::getpid();
  for (const std::string& entry : entries) {
    const pid_t writer = WriterOf(entry, name);
    if (writer == 0 || writer == self) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    ::unlink(((folder == "/" ? "" : folder) + "/" + entry).c_str());
  }
}

// An unnamed file in the folder (O_TMPFILE): it has no name until it is
// linked into place, so a writer killed before that leaves nothing behind.
// -1 with errno set when the file system (or the kernel) makes none.
int OpenUnnamed(int folderFd, unsigned mode) {
  if (!g_unnamedFiles.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
}

// The path the kernel gives an open descriptor: where the file is, every
// link resolved. Empty when it cannot tell (no /proc).
std::string PathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

// The resolved form of a folder, without a trailing slash ("/" stays).
std::string ResolvedFolder(std::string_view folder) {
  const std::string resolved = ResolvePath(folder);
  if (resolved.empty()) return {};
  char real[PATH_MAX];
  if (!::realpath(resolved.c_str(), real)) return {};
  std::string path = real;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool RefusesUnnamed(int err) {
  // EISDIR and EINVAL come from kernels without O_TMPFILE.
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

}  // namespace

bool FileExists(std::string_view path) {
  struct stat st;
  std::string resolved = ResolvePath(path);
  return !resolved.empty() && ::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(std::string_view path) {
  struct stat st;
  std::string resolved = ResolvePath(path);
  return !resolved.empty() && ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

class FileRefusalCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int value) const override {
    if (value == static_cast<int>(FileRefusal::kNotRegularFile)) return "not a regular file";
    if (value == static_cast<int>(FileRefusal::kOutsideFolder))
      return "outside the folders it may be reached in";
    return "refused";
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    if (value == static_cast<int>(FileRefusal::kOutsideFolder))
      return std::make_error_condition(std::errc::permission_denied);
    return std::make_error_condition(std::errc::invalid_argument);
  }
};

// Why `st` is no file to read: a folder, or anything else that is not a
// regular file.
std::error_code NotARegularFile(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  return make_error_code(FileRefusal::kNotRegularFile);
}

}  // namespace

const std::error_category& FileRefusalCategory() {
  static const FileRefusalCategoryImpl category;
  return category;
}

std::error_code make_error_code(FileRefusal refusal) {
  return std::error_code(static_cast<int>(refusal), FileRefusalCategory());
}

// ---- FolderConfinement ----

FolderConfinement FolderConfinement::Nothing() {
  FolderConfinement confinement;
  confinement.confining_ = true;
  return confinement;
}

FolderConfinement FolderConfinement::Within(std::string_view folder) {
  FolderConfinement confinement = Nothing();
  confinement.Allow(folder);
  return confinement;
}

void FolderConfinement::Allow(std::string_view folder) {
  confining_ = true;
  // A folder that cannot be resolved (missing) allows nothing.
  std::string resolved = ResolvedFolder(folder);
  if (!resolved.empty()) folders_.push_back(std::move(resolved));
}

std::string FolderConfinement::Describe() const {
  if (folders_.empty()) return "no folder";
  std::string text;
  for (const std::string& folder : folders_) {
    if (!text.empty()) text += ", ";
    text += folder;
  }
  return text;
}

bool FolderConfinement::HoldsResolved(const std::string& realPath) const {
  if (!confining_) return true;
  if (realPath.empty() || realPath.front() != '/') return false;
  for (const std::string& folder : folders_) {
    // Below the folder: its path, a slash, then something ("/" holds all).
    if (folder == "/") return realPath.size() > 1;
    if (realPath.size() > folder.size() + 1 && realPath.compare(0, folder.size(), folder) == 0 &&
        realPath[folder.size()] == '/')
      return true;
  }
  return false;
}

bool FolderConfinement::HoldsOpenFile(int fd) const {
  if (!confining_) return true;
  // Without /proc nothing can be told, and nothing is allowed.
  return HoldsResolved(PathOfDescriptor(fd));
}

bool FolderConfinement::HoldsPath(const std::string& linuxPath) const {
  if (!confining_) return true;
  const std::string resolved = ResolvePath(linuxPath);
  if (resolved.empty()) return false;
  char real[PATH_MAX];
  if (::realpath(resolved.c_str(), real)) return HoldsResolved(real);
  // Not there (yet): its folder, resolved, and the name.
  const std::string folder = ResolvedFolder(FolderOf(resolved));
  const std::string name = NameOf(resolved);
  if (folder.empty() || name.empty() || name == "." || name == "..") return false;
  return HoldsResolved((folder == "/" ? "" : folder) + "/" + name);
}

std::error_code OpenRegularFile(std::string_view path, size_t maxBytes, int* fd, size_t* size,
                                const FolderConfinement* within) {
  *fd = -1;
  *size = 0;
  const std::string resolved = ResolvePath(path);
  if (resolved.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // 1. A look before the open: a FIFO would block the open until a writer
  //    came, a device may do anything when it is opened.
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return NotARegularFile(st);
  // 2. The open, which cannot block whatever is there now.
  const int opened = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return LastError();
  // 3. What was opened: the name may have been given to something else
  //    since the first look.
  std::error_code ec;
  if (::fstat(opened, &st) != 0) {
    ec = LastError();
  } else if (!S_ISREG(st.st_mode)) {
    ec = NotARegularFile(st);
  } else if (within && !within->HoldsOpenFile(opened)) {
    // 4. Where it is, links resolved as the open resolved them.
    ec = make_error_code(FileRefusal::kOutsideFolder);
  } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ec = std::make_error_code(std::errc::file_too_large);
  }
  if (ec) {
    CloseFd(opened);
    return ec;
  }
  *fd = opened;
  *size = static_cast<size_t>(st.st_size);
  return {};
}

std::error_code ReadWholeFile(std::string_view path, std::string* bytes, size_t maxBytes,
                              const FolderConfinement* within) {
  bytes->clear();
  int fd = -1;
  size_t size = 0;
  if (std::error_code ec = OpenRegularFile(path, maxBytes, &fd, &size, within)) return ec;
  std::string data;
  data.reserve(size);
  char buffer[65536];
  for (;;) {
    // One byte more than the bound may hold tells a file that grew past it.
    const size_t left = maxBytes - data.size();
    ssize_t n = ::read(fd, buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec = LastError();
      CloseFd(fd);
      return ec;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > left) {
      CloseFd(fd);
      return std::make_error_code(std::errc::file_too_large);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  CloseFd(fd);
  *bytes = std::move(data);
  return {};
}

// ---- AtomicFileWriter ----

struct AtomicFileWriter::State {
  std::string target;  // the file replaced (a link resolved)
  std::string folder;  // and its folder
  std::string name;
  int folderFd = -1;  // the folder, through which the file is made and renamed
  std::string temp;   // the temporary file's name in the folder, once it has one
  int fd = -1;
  bool unnamed = false;
  bool named = false;  // the temporary file has a name that must go on failure
  unsigned long long written = 0;
  std::error_code failed;

  ~State() {
    Drop();
    if (folderFd >= 0) CloseFd(folderFd);
  }

  // Closes and removes the temporary file.
  void Drop() {
    if (fd >= 0) CloseFd(fd);
    fd = -1;
    if (named) ::unlinkat(folderFd, temp.c_str(), 0);
    named = false;
  }
  std::error_code Fail(std::error_code ec) {
    Drop();
    failed = ec;
    return ec;
  }
  std::string TempPath() const { return (folder == "/" ? "" : folder) + "/" + temp; }
};

AtomicFileWriter::AtomicFileWriter() = default;

AtomicFileWriter::~AtomicFileWriter() = default;

void AtomicFileWriter::Abandon() { state_.reset(); }

unsigned long long AtomicFileWriter::written() const { return state_ ? state_->written : 0; }

std::error_code AtomicFileWriter::Open(std::string_view path, unsigned newFileMode) {
  return OpenImpl(path, newFileMode, nullptr, false);
}

std::error_code AtomicFileWriter::OpenWithin(std::string_view path, const FolderConfinement& within,
                                             unsigned newFileMode) {
  return OpenImpl(path, newFileMode, &within, false);
}

std::error_code AtomicFileWriter::OpenWithMode(std::string_view path, unsigned mode) {
  return OpenImpl(path, mode, nullptr, true);
}

std::error_code AtomicFileWriter::OpenImpl(std::string_view path, unsigned newFileMode,
                                           const FolderConfinement* within, bool exact) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.target = ResolvePath(path);
  if (s.target.empty()) return s.Fail(std::make_error_code(std::errc::invalid_argument));

  // Replace what a symbolic link points to, not the link.
  struct stat st;
  bool exists = ::lstat(s.target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!::realpath(s.target.c_str(), real)) {
      // A link to nothing: within a confinement it leads nowhere it may.
      if (within) return s.Fail(make_error_code(FileRefusal::kOutsideFolder));
      return s.Fail(LastError());
    }
    s.target = real;
    exists = ::lstat(s.target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return s.Fail(std::make_error_code(std::errc::is_a_directory));

  s.folder = FolderOf(s.target);
  s.name = NameOf(s.target);
  if (s.name.empty() || s.name == "." || s.name == "..")
    return s.Fail(std::make_error_code(std::errc::invalid_argument));
  s.folderFd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.folderFd < 0) return s.Fail(LastError());
  // The folder as opened, links resolved: the file goes there and nowhere
  // else, whatever its name leads to by the time it is renamed (a rename
  // replaces a link, it never writes through one).
  if (within) {
    const std::string opened = PathOfDescriptor(s.folderFd);
    if (opened.empty() || !within->HoldsResolved((opened == "/" ? "" : opened) + "/" + s.name))
      return s.Fail(make_error_code(FileRefusal::kOutsideFolder));
  }
  RemoveStaleTemporaries(s.folder, s.name);

  // The new content in a file of its own in the same folder: an unnamed
  // one where the file system makes those, else a named one.
  s.fd = OpenUnnamed(s.folderFd, newFileMode);
  s.unnamed = s.fd >= 0;
  if (!s.unnamed) {
    if (!RefusesUnnamed(errno)) return s.Fail(LastError());
    s.fd = WithTemporaryName(s.name, &s.temp, [&](const std::string& candidate) {
      return ::openat(s.folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(newFileMode));
    });
    if (s.fd < 0) return s.Fail(LastError());
    s.named = true;
  }
  if (exact) {
    if (::fchmod(s.fd, static_cast<mode_t>(newFileMode & 07777)) != 0) return s.Fail(LastError());
  } else if (exists && ::fchmod(s.fd, st.st_mode & 07777) != 0) {
    return s.Fail(LastError());
  }
  return {};
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
  if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
  State& s = *state_;
  if (s.failed) return s.failed;
  if (std::error_code ec = WriteAll(s.fd, bytes)) return s.Fail(ec);
  s.written += bytes.size();
  return {};
}

std::error_code AtomicFileWriter::Commit() {
  if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
  State& s = *state_;
  if (s.failed) return s.failed;
  if (::fsync(s.fd) != 0) return s.Fail(LastError());

  // The test seam, where a crash would leave the old file whole.
  const std::string fdPath = "/proc/self/fd/" + std::to_string(s.fd);
  if (AtomicWriteHook hook = g_writeHook.load()) {
    if (int err = hook(s.unnamed ? fdPath : s.TempPath(), s.target))
      return s.Fail(std::error_code(err, std::generic_category()));
  }

  // An unnamed file gets a temporary name only now, for the moment the
  // rename takes (a link cannot replace a file).
  if (s.unnamed) {
    const int fd = s.fd;
    if (WithTemporaryName(s.name, &s.temp, [&](const std::string& candidate) {
          int linked = ::linkat(AT_FDCWD, fdPath.c_str(), s.folderFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
          // Without /proc the descriptor itself may be linked, by a process
          // with the right to.
          if (linked != 0 && errno == ENOENT)
            linked = ::linkat(fd, "", s.folderFd, candidate.c_str(), AT_EMPTY_PATH);
          return linked;
        }) != 0) {
      return s.Fail(LastError());
    }
    s.named = true;
  }
  const int closed = CloseFd(s.fd);
  s.fd = -1;
  if (closed != 0) return s.Fail(LastError());
  if (::renameat(s.folderFd, s.temp.c_str(), s.folderFd, s.name.c_str()) != 0) return s.Fail(LastError());
  s.named = false;  // the name is the target's now

  // The new content is in place; a folder that cannot be synced (some file
  // systems refuse) does not undo that, so it is not reported.
  ::fsync(s.folderFd);
  state_.reset();
  return {};
}

namespace {

// The whole of `bytes` written through a writer that `open` opened.
template <typename Open>
std::error_code WriteWhole(std::string_view bytes, Open open) {
  AtomicFileWriter file;
  std::error_code ec = open(file);
  if (!ec) ec = file.Write(bytes);
  if (!ec) ec = file.Commit();
  return ec;
}

}  // namespace

std::error_code AtomicWriteFile(std::string_view path, std::string_view bytes, unsigned newFileMode) {
  return WriteWhole(bytes, [&](AtomicFileWriter& file) { return file.Open(path, newFileMode); });
}

std::error_code AtomicWriteFileWithin(std::string_view path, std::string_view bytes,
                                      const FolderConfinement& within, unsigned newFileMode) {
  return WriteWhole(bytes,
                    [&](AtomicFileWriter& file) { return file.OpenWithin(path, within, newFileMode); });
}

std::error_code AtomicWriteFileWithMode(std::string_view path, std::string_view bytes, unsigned mode) {
  return WriteWhole(bytes, [&](AtomicFileWriter& file) { return file.OpenWithMode(path, mode); });
}

std::error_code ListFolder(std::string_view path, std::vector<std::string>* names) {
  names->clear();
  std::string resolved = ResolvePath(path);
  if (resolved.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  DIR* dir = ::opendir(resolved.c_str());
  if (!dir) return LastError();
  std::error_code ec;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno) ec = LastError();
      break;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  if (ec) names->clear();
  return ec;
}

void SetAtomicWriteHookForTesting(AtomicWriteHook hook) { g_writeHook.store(hook); }

void SetUnnamedTemporaryFilesForTesting(bool allowed) { g_unnamedFiles.store(allowed); }

}  // namespace platform
