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
// and its writer known. `make` is tried on new names while it fails with
// EEXIST; its result, or -1 with errno set.
template <typename Make>
int WithTemporaryName(const std::string& folder, const std::string& name, std::string* tempPath,
                      Make&& make) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08x%s", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned>(seed()), kTemporarySuffix);
    *tempPath = (folder == "/" ? "" : folder) + "/." + name + suffix;
    int result = make(*tempPath);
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
int OpenUnnamed(const std::string& folder, unsigned mode) {
  if (!g_unnamedFiles.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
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
    return value == static_cast<int>(FileRefusal::kNotRegularFile) ? "not a regular file" : "refused";
  }
  std::error_condition default_error_condition(int) const noexcept override {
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

std::error_code OpenRegularFile(std::string_view path, size_t maxBytes, int* fd, size_t* size) {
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

std::error_code ReadWholeFile(std::string_view path, std::string* bytes, size_t maxBytes) {
  bytes->clear();
  int fd = -1;
  size_t size = 0;
  if (std::error_code ec = OpenRegularFile(path, maxBytes, &fd, &size)) return ec;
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
  std::string temp;  // the temporary file's name, once it has one
  int fd = -1;
  bool unnamed = false;
  bool named = false;  // the temporary file has a name that must go on failure
  std::error_code failed;

  ~State() { Drop(); }

  // Closes and removes the temporary file.
  void Drop() {
    if (fd >= 0) CloseFd(fd);
    fd = -1;
    if (named) ::unlink(temp.c_str());
    named = false;
  }
  std::error_code Fail(std::error_code ec) {
    Drop();
    failed = ec;
    return ec;
  }
};

AtomicFileWriter::AtomicFileWriter() = default;

AtomicFileWriter::~AtomicFileWriter() = default;

void AtomicFileWriter::Abandon() { state_.reset(); }

std::error_code AtomicFileWriter::Open(std::string_view path, unsigned newFileMode) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.target = ResolvePath(path);
  if (s.target.empty()) return s.Fail(std::make_error_code(std::errc::invalid_argument));

  // Replace what a symbolic link points to, not the link.
  struct stat st;
  bool exists = ::lstat(s.target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!::realpath(s.target.c_str(), real)) return s.Fail(LastError());
    s.target = real;
    exists = ::lstat(s.target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return s.Fail(std::make_error_code(std::errc::is_a_directory));

  s.folder = FolderOf(s.target);
  s.name = NameOf(s.target);
  RemoveStaleTemporaries(s.folder, s.name);

  // The new content in a file of its own in the same folder: an unnamed
  // one where the file system makes those, else a named one.
  s.fd = OpenUnnamed(s.folder, newFileMode);
  s.unnamed = s.fd >= 0;
  if (!s.unnamed) {
    if (!RefusesUnnamed(errno)) return s.Fail(LastError());
    s.fd = WithTemporaryName(s.folder, s.name, &s.temp, [&](const std::string& candidate) {
      return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(newFileMode));
    });
    if (s.fd < 0) return s.Fail(LastError());
    s.named = true;
  }
  if (exists && ::fchmod(s.fd, st.st_mode & 07777) != 0) return s.Fail(LastError());
  return {};
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
  if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
  State& s = *state_;
  if (s.failed) return s.failed;
  if (std::error_code ec = WriteAll(s.fd, bytes)) return s.Fail(ec);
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
    if (int err = hook(s.unnamed ? fdPath : s.temp, s.target))
      return s.Fail(std::error_code(err, std::generic_category()));
  }

  // An unnamed file gets a temporary name only now, for the moment the
  // rename takes (a link cannot replace a file).
  if (s.unnamed) {
    const int fd = s.fd;
    if (WithTemporaryName(s.folder, s.name, &s.temp, [&](const std::string& candidate) {
          int linked = ::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
          // Without /proc the descriptor itself may be linked, by a process
          // with the right to.
          if (linked != 0 && errno == ENOENT)
            linked = ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
          return linked;
        }) != 0) {
      return s.Fail(LastError());
    }
    s.named = true;
  }
  const int closed = CloseFd(s.fd);
  s.fd = -1;
  if (closed != 0) return s.Fail(LastError());
  if (::rename(s.temp.c_str(), s.target.c_str()) != 0) return s.Fail(LastError());
  s.named = false;  // the name is the target's now

  // The new content is in place; a folder that cannot be synced (some file
  // systems refuse) does not undo that, so it is not reported.
  int dirFd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    CloseFd(dirFd);
  }
  state_.reset();
  return {};
}

std::error_code AtomicWriteFile(std::string_view path, std::string_view bytes, unsigned newFileMode) {
  AtomicFileWriter file;
  std::error_code ec = file.Open(path, newFileMode);
  if (!ec) ec = file.Write(bytes);
  if (!ec) ec = file.Commit();
  return ec;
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
