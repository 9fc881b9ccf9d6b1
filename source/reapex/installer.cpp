#include "reapex/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "platform/kernel/descriptor_io.h"
#include "reapex/regular_file.h"

namespace reapex {

namespace {

using Parts = std::vector<std::string>;

// An archive being read from the start of the open file `fd` (which stays
// open), closed at the end of the scope.
class ArchiveReader {
 public:
  explicit ArchiveReader(int fd) : archive_(archive_read_new()) {
    archive_read_support_format_tar(archive_);
    archive_read_support_format_gnutar(archive_);
    archive_read_support_filter_all(archive_);
    opened_ = ::lseek(fd, 0, SEEK_SET) == 0 && archive_read_open_fd(archive_, fd, 64 * 1024) == ARCHIVE_OK;
  }
  ~ArchiveReader() { archive_read_free(archive_); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool Opened() const { return opened_; }
  archive* Get() const { return archive_; }
  std::string Error() const {
    const char* text = archive_error_string(archive_);
    return text ? text : "unreadable archive";
  }

 private:
  archive* archive_;
  bool opened_ = false;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string Join(const Parts& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) path += "/";
    path += parts[i];
  }
  return path;
}

std::string ErrnoText(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// An entry's name as the parts beneath the folder: "./a//b/" is a, b; ""
// and "." are the folder itself (no parts). False for an absolute name or
// one with "..".
bool SplitEntryName(const std::string& name, Parts* parts) {
  parts->clear();
  if (!name.empty() && name[0] == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = end + 1;
  }
  return true;
}

// A symbolic link's target stays in the folder: relative, its leading ".."
// parts climbing no higher than the folder from the link's own folder
// (`depth` levels beneath it), and no ".." after a descending part (which
// could climb out through another link).
bool SymlinkStaysInside(const std::string& target, std::size_t depth) {
  if (target.empty() || target[0] == '/') return false;
  std::size_t climbs = 0;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (descended || ++climbs > depth) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return true;
}

// One entry as the check has seen it.
struct Entry {
  enum class Kind { kFile, kDirectory, kSymlink, kHardlink } kind;
  Parts parts;
  std::string symlinkTarget;
  Parts hardlinkTarget;
  std::uint64_t size = 0;  // a file's bytes, as its header claims
};

std::string Bytes(std::uint64_t count) { return std::to_string(count) + " bytes"; }

std::optional<std::uint64_t> FileSystemFreeBytes(int folder) {
  struct statvfs status;
  if (::fstatvfs(folder, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// What the checked entries would unpack to, against the limits. False, with
// the reason, when it is out of bounds.
bool WithinLimits(const std::string& archivePath, std::uint64_t archiveBytes, std::uint64_t entries,
                  std::uint64_t total, int root, const InstallLimits& limits, std::string* error) {
  const std::string archive = "the archive \"" + archivePath + "\"";
  if (entries > limits.maxEntries) {
    *error = archive + " has more than " + std::to_string(limits.maxEntries) + " entries";
    return false;
  }
  if (total > limits.maxBytes) {
    *error = archive + " unpacks to " + Bytes(total) + ", more than the limit of " + Bytes(limits.maxBytes);
    return false;
  }
  const std::uint64_t expansion = archiveBytes > limits.maxBytes / limits.maxExpansion
                                      ? limits.maxBytes
                                      : archiveBytes * limits.maxExpansion;
  if (total > limits.anyArchiveBytes && total > expansion) {
    *error = archive + " of " + Bytes(archiveBytes) + " unpacks to " + Bytes(total) + ", more than " +
             std::to_string(limits.maxExpansion) + " times its own size";
    return false;
  }
  const std::optional<std::uint64_t> free =
      limits.freeBytes ? limits.freeBytes(root) : FileSystemFreeBytes(root);
  if (!free) {
    *error = ErrnoText("cannot tell the free space of the program folder", errno);
    return false;
  }
  if (*free < limits.reserveBytes || *free - limits.reserveBytes < total) {
    *error = archive + " unpacks to " + Bytes(total) + ", and the program folder's file system has " +
             Bytes(*free) + " free, of which " + Bytes(limits.reserveBytes) + " are to stay free";
    return false;
  }
  return true;
}

bool CheckEntry(archive_entry* entry, std::set<std::string>* files, std::set<std::string>* links,
                Entry* checked, std::string* error) {
  const char* rawName = archive_entry_pathname(entry);
  const std::string name = rawName ? rawName : "";
  if (!SplitEntryName(name, &checked->parts)) {
    *error = "the entry \"" + name + "\" would land outside the program folder";
    return false;
  }
  const char* hardlink = archive_entry_hardlink(entry);
  const mode_t type = archive_entry_filetype(entry);
  if (hardlink) {
    checked->kind = Entry::Kind::kHardlink;
    if (!SplitEntryName(hardlink, &checked->hardlinkTarget) ||
        files->count(Join(checked->hardlinkTarget, checked->hardlinkTarget.size())) == 0) {
      *error = "the hard link \"" + name + "\" does not link to a file of the archive";
      return false;
    }
  } else if (type == AE_IFREG) {
    checked->kind = Entry::Kind::kFile;
    const la_int64_t size = archive_entry_size(entry);
    checked->size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  } else if (type == AE_IFDIR) {
    checked->kind = Entry::Kind::kDirectory;
  } else if (type == AE_IFLNK) {
    checked->kind = Entry::Kind::kSymlink;
    const char* target = archive_entry_symlink(entry);
    checked->symlinkTarget = target ? target : "";
    if (checked->parts.empty() || !SymlinkStaysInside(checked->symlinkTarget, checked->parts.size() - 1)) {
      *error = "the symbolic link \"" + name + "\" points outside the program folder";
      return false;
    }
  } else {
    *error = "the entry \"" + name + "\" is not a file, a directory or a link";
    return false;
  }
  if (checked->parts.empty() && checked->kind != Entry::Kind::kDirectory) {
    *error = "the entry \"" + name + "\" names the program folder itself";
    return false;
  }
  // Nothing beneath a link or a file of the archive.
  for (std::size_t count = 1; count < checked->parts.size(); ++count) {
    const std::string prefix = Join(checked->parts, count);
    if (links->count(prefix) || files->count(prefix)) {
      *error = "the entry \"" + name + "\" lies beneath a link or a file";
      return false;
    }
  }
  const std::string path = Join(checked->parts, checked->parts.size());
  if (checked->kind == Entry::Kind::kFile || checked->kind == Entry::Kind::kHardlink) {
    files->insert(path);
    links->erase(path);
  } else if (checked->kind == Entry::Kind::kSymlink) {
    links->insert(path);
    files->erase(path);
  }
  return true;
}

// What is already in the folder on an entry's way: every folder above it is
// a real directory (or missing), never a link or a file.
bool CheckWayInFolder(int root, const Parts& parts, std::string* error) {
  Descriptor current;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    struct stat status;
    if (::fstatat(at, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;  // made afresh
      *error = ErrnoText("cannot look at \"" + Join(parts, i + 1) + "\"", errno);
      return false;
    }
    if (!S_ISDIR(status.st_mode)) {
      *error = "\"" + Join(parts, i + 1) + "\" in the program folder is not a directory";
      return false;
    }
    Descriptor next(
        ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!next.Valid()) {
      *error = ErrnoText("cannot open \"" + Join(parts, i + 1) + "\"", errno);
      return false;
    }
    current = std::move(next);
    at = current.Get();
  }
  return true;
}

// The folder that holds the last part of `parts`, opened by descriptor from
// `root` without following any link; missing folders are made when `make`.
Descriptor OpenParent(int root, const Parts& parts, bool make, std::string* error) {
  Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) {
    *error = ErrnoText("cannot use the program folder", errno);
    return Descriptor();
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (make && ::mkdirat(current.Get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      *error = ErrnoText("cannot make \"" + Join(parts, i + 1) + "\"", errno);
      return Descriptor();
    }
    Descriptor next(::openat(current.Get(), parts[i].c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!next.Valid()) {
      *error = ErrnoText("cannot open \"" + Join(parts, i + 1) + "\"", errno);
      return Descriptor();
    }
    current = std::move(next);
  }
  return current;
}

std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::string mark = ".install-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // Within NAME_MAX whatever the entry's name (cut where no UTF-8
  // character is split), so that every name the archive may hold can be
  // written.
  std::size_t keep = std::min(name.size(), static_cast<std::size_t>(NAME_MAX) - 1 - mark.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + mark;
}

// Whether `name` is one TemporaryName makes: ".<name>.install-<digits>-<digits>".
bool IsInstallTemporaryName(const std::string& name) {
  static const std::string kMark = ".install-";
  if (name.size() < 2 || name[0] != '.') return false;
  std::size_t at = name.size();
  const auto digits = [&] {
    const std::size_t end = at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    return at < end;
  };
  if (!digits() || at == 0 || name[--at] != '-' || !digits()) return false;
  return at > kMark.size() && name.compare(at - kMark.size(), kMark.size(), kMark) == 0;
}

// Removes the install's temporary files in `dir` (closed here) and the
// folders beneath it.
std::size_t RemoveLeftoversIn(int dir, int depth) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  std::size_t removed = 0;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(status.st_mode) && IsInstallTemporaryName(name)) {
      removed += ::unlinkat(dir, name.c_str(), 0) == 0;
    } else if (S_ISDIR(status.st_mode) && depth < kMaxLeftoverDepth) {
      folders.push_back(name);
    }
  }
  for (const std::string& name : folders) {
    const int below =
        ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (below >= 0) removed += RemoveLeftoversIn(below, depth + 1);
  }
  ::closedir(listing);
  return removed;
}

// Moves the temporary `temporary` of `dir` over `name`; removes it when
// that fails.
bool PutInPlace(int dir, const std::string& temporary, const std::string& name, const std::string& shown,
                std::string* error) {
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    *error = ErrnoText("cannot put \"" + shown + "\" in place", errno);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool WriteFileEntry(archive* reader, archive_entry* entry, std::uint64_t claimed, int dir,
                    const std::string& name, const std::string& shown, std::string* error) {
  const std::string temporary = TemporaryName(name);
  const mode_t mode = archive_entry_perm(entry) & 0755;
  Descriptor file(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.Valid()) {
    *error = ErrnoText("cannot write \"" + shown + "\"", errno);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  std::uint64_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      const char* text = archive_error_string(reader);
      *error = "cannot read \"" + shown + "\" from the archive: " + (text ? text : "damaged");
      ok = false;
      break;
    }
    // Held to what its header claimed, which the bounds were checked on.
    written += static_cast<std::uint64_t>(n);
    if (written > claimed) {
      *error = "\"" + shown + "\" in the archive holds more than the " + Bytes(claimed) + " it claims";
      ok = false;
      break;
    }
    if (!platform::WriteAllToDescriptor(file.Get(), buffer, static_cast<std::size_t>(n))) {
      *error = ErrnoText("cannot write \"" + shown + "\"", errno);
      ok = false;
      break;
    }
  }
  if (ok) {
    const timespec times[2] = {{archive_entry_mtime(entry), 0}, {archive_entry_mtime(entry), 0}};
    ::futimens(file.Get(), times);
    if (::fchmod(file.Get(), mode) != 0 || ::fsync(file.Get()) != 0) {
      *error = ErrnoText("cannot write \"" + shown + "\"", errno);
      ok = false;
    }
  }
  if (!ok) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  return PutInPlace(dir, temporary, name, shown, error);
}

bool WriteEntry(archive* reader, archive_entry* entry, const Entry& checked, int root, std::string* error) {
  if (checked.parts.empty()) return true;  // the folder itself
  const std::string shown = Join(checked.parts, checked.parts.size());
  Descriptor dir = OpenParent(root, checked.parts, true, error);
  if (!dir.Valid()) return false;
  const std::string& name = checked.parts.back();
  switch (checked.kind) {
    case Entry::Kind::kDirectory: {
      if (::mkdirat(dir.Get(), name.c_str(), 0755) == 0) return true;
      struct stat status;
      if (errno == EEXIST && ::fstatat(dir.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(status.st_mode)) {
        return true;
      }
      *error = "cannot make the directory \"" + shown + "\"";
      return false;
    }
    case Entry::Kind::kFile:
      return WriteFileEntry(reader, entry, checked.size, dir.Get(), name, shown, error);
    case Entry::Kind::kSymlink: {
      const std::string temporary = TemporaryName(name);
      if (::symlinkat(checked.symlinkTarget.c_str(), dir.Get(), temporary.c_str()) != 0) {
        *error = ErrnoText("cannot make the link \"" + shown + "\"", errno);
        return false;
      }
      return PutInPlace(dir.Get(), temporary, name, shown, error);
    }
    case Entry::Kind::kHardlink: {
      Descriptor targetDir = OpenParent(root, checked.hardlinkTarget, false, error);
      if (!targetDir.Valid()) return false;
      const std::string temporary = TemporaryName(name);
      if (::linkat(targetDir.Get(), checked.hardlinkTarget.back().c_str(), dir.Get(), temporary.c_str(), 0) !=
          0) {
        *error = ErrnoText("cannot make the link \"" + shown + "\"", errno);
        return false;
      }
      return PutInPlace(dir.Get(), temporary, name, shown, error);
    }
  }
  return false;
}

}  // namespace

std::size_t RemoveInstallLeftovers(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  return dir < 0 ? 0 : RemoveLeftoversIn(dir, 0);
}

bool InstallArchive(const std::string& archivePath, const std::string& folder, std::string* error,
                    const InstallLimits& limits) {
  std::string ignored;
  if (!error) error = &ignored;
  Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!root.Valid()) {
    *error = ErrnoText("cannot open the program folder \"" + folder + "\"", errno);
    return false;
  }

  // The archive is opened once, as a regular file only and without ever
  // waiting (a FIFO renamed over it would hold the install, and the
  // request with it, until a writer came); both readings below read that
  // one file, whatever is put at its name meanwhile.
  struct stat archiveStatus;
  std::string reason;
  const Descriptor archiveFile(OpenRegularFileForReading(archivePath, &archiveStatus, &reason));
  if (!archiveFile.Valid()) {
    *error = "cannot open the archive \"" + archivePath + "\": " + reason;
    return false;
  }

  // First the whole archive is checked, what it would unpack to among it;
  // nothing is written yet.
  std::vector<Entry> entries;
  {
    ArchiveReader reader(archiveFile.Get());
    if (!reader.Opened()) {
      *error = "cannot open the archive \"" + archivePath + "\": " + reader.Error();
      return false;
    }
    std::set<std::string> files, links;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
      const int result = archive_read_next_header(reader.Get(), &entry);
      if (result == ARCHIVE_EOF) break;
      if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        *error = "the archive \"" + archivePath + "\" is damaged: " + reader.Error();
        return false;
      }
      Entry checked;
      if (!CheckEntry(entry, &files, &links, &checked, error)) return false;
      if (!CheckWayInFolder(root.Get(), checked.parts, error)) return false;
      // The sums stop at the limits, so that they never wrap.
      total = checked.size > limits.maxBytes - std::min(total, limits.maxBytes) ? limits.maxBytes + 1
                                                                                : total + checked.size;
      entries.push_back(std::move(checked));
      if (entries.size() > limits.maxEntries || total > limits.maxBytes) break;
    }
    if (!WithinLimits(archivePath, static_cast<std::uint64_t>(archiveStatus.st_size), entries.size(), total,
                      root.Get(), limits, error))
      return false;
  }

  // Then the same entries again, written.
  ArchiveReader reader(archiveFile.Get());
  if (!reader.Opened()) {
    *error = "cannot open the archive \"" + archivePath + "\": " + reader.Error();
    return false;
  }
  // Each entry is checked again as it comes, so that an archive changed
  // between the two readings writes nothing that the first did not allow.
  std::set<std::string> files, links;
  for (const Entry& checked : entries) {
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.Get(), &entry);
    Entry again;
    if ((result != ARCHIVE_OK && result != ARCHIVE_WARN) ||
        !CheckEntry(entry, &files, &links, &again, error) || again.kind != checked.kind ||
        again.parts != checked.parts || again.symlinkTarget != checked.symlinkTarget ||
        again.hardlinkTarget != checked.hardlinkTarget) {
      *error = "the archive \"" + archivePath + "\" changed while it was installed";
      return false;
    }
    if (!WriteEntry(reader.Get(), entry, checked, root.Get(), error)) return false;
  }
  return true;
}

}  // namespace reapex
