#include "platform/registry/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace platform::registry {
namespace {

constexpr LONG kErrorRegistryCorrupt = 1015;

LONG FromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// Takes group's and others' rights from the folder, when it is one of this
// user's (opened without following a link, checked through the
// descriptor). A folder of another user is left as it is: the save into it
// fails or succeeds on its own.
int KeepFolderPrivate(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
             ::fchmod(fd, st.st_mode & 07700) != 0) {
    err = errno;
  }
  ::close(fd);
  return err;
}

// mkdir -p.
int MakeFolders(const std::string& folder, mode_t mode) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeFolders(folder.substr(0, slash), mode)) return err;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool Hive::Stamp::operator==(const Stamp& o) const {
  // A replaced file always has a new inode, but inode numbers are reused, so
  // the times and size take part too.
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
         ctimeNs == o.ctimeNs;
}

Hive::Hive(std::string folder, std::string fileName, unsigned fileMode, Privacy privacy)
    : folder_(std::move(folder)),
      fileName_(std::move(fileName)),
      path_(folder_ + "/" + fileName_),
      lockPath_(path_ + ".lock"),
      fileMode_(fileMode),
      privacy_(privacy) {}

LONG Hive::Read(const std::function<LONG(const Key& root)>& read) {
  LONG status;
  {
    std::lock_guard<std::mutex> guard(mu_);
    std::string failure;
    status = Refresh(false, &failure);
    if (status == ERROR_SUCCESS) {
      Succeeded(FailureKind::kRead);
      status = read(root_);
    } else if (!failure.empty()) {
      Failed(FailureKind::kRead, failure);
    }
  }
  WriteNotes();
  return status;
}

LONG Hive::Change(const std::function<LONG(Key& root, bool* changed)>& change) {
  LONG status;
  {
    std::lock_guard<std::mutex> guard(mu_);
    status = ChangeLocked(change);
  }
  WriteNotes();
  return status;
}

LONG Hive::ChangeLocked(const std::function<LONG(Key& root, bool* changed)>& change) {
  const std::string unsaved = path_ + " could not be saved (";
  const mode_t folderMode = static_cast<mode_t>(fileMode_ | ((fileMode_ & 0444) >> 2));  // r -> x
  if (int err = MakeFolders(folder_, folderMode)) {
    Failed(FailureKind::kSave,
           unsaved + "cannot make the folder " + folder_ + ": " + std::strerror(err) + ")");
    return FromErrno(err);
  }
  if (privacy_ == Privacy::kFileAndFolder) {
    if (int err = KeepFolderPrivate(folder_)) {
      Failed(FailureKind::kSave,
             unsaved + "cannot keep the folder " + folder_ + " private: " + std::strerror(err) + ")");
      return FromErrno(err);
    }
  }
  int lockFd = OpenLock();
  if (lockFd < 0) {
    const int err = errno;
    Failed(FailureKind::kSave, unsaved + "cannot open " + lockPath_ + ": " + std::strerror(err) + ")");
    return FromErrno(err);
  }
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }

  std::string failure;
  LONG status = Refresh(true, &failure);
  if (status != ERROR_SUCCESS && !failure.empty()) Failed(FailureKind::kRead, failure);
  if (status == ERROR_SUCCESS && damaged_) {
    status = kErrorRegistryCorrupt;
    Failed(FailureKind::kSave, unsaved + "the damaged file could not be moved aside)");
  }
  if (status == ERROR_SUCCESS) {
    RemoveLeftoverTemporaries();
    // The change works on the hive in memory, which is what the file holds
    // (it was read again above, under the lock): when the change or its
    // write fails, the hive is read back from the file rather than kept as a
    // copy made before every change, which would cost the whole hive each
    // time.
    bool changed = false;
    try {
      status = change(root_, &changed);
    } catch (...) {
      Reload();
      throw;
    }
    if (status != ERROR_SUCCESS) {
      if (changed) Reload();
    } else if (changed) {
      std::error_code ec = privacy_ == Privacy::kAsMade
                               ? AtomicWriteFile(path_, FormatHive(root_), fileMode_)
                               : AtomicWriteFileWithMode(path_, FormatHive(root_), fileMode_);
      struct stat st;
      if (ec) {
        Reload();
        status = FromErrno(ec.value());
        Failed(FailureKind::kSave, unsaved + ec.message() + ")");
      } else if (::stat(path_.c_str(), &st) == 0) {
        stamp_ = Stamp{true,
                       st.st_dev,
                       st.st_ino,
                       st.st_size,
                       st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
      } else {
        stamp_ = Stamp{};
        stamp_.size = -1;  // matches no file: the next call reads it again
      }
      if (!ec) Succeeded(FailureKind::kSave);
    }
  }
  ::close(lockFd);  // lets the lock go
  return status;
}

void Hive::Reload() {
  stamp_ = Stamp{};
  stamp_.size = -1;  // matches no file
  std::string failure;
  if (Refresh(true, &failure) != ERROR_SUCCESS) {
    // The file could be read a moment ago; now the hive serves nothing
    // rather than a change that was not saved, and the next call reads again.
    root_ = Key();
    stamp_ = Stamp{};
    stamp_.size = -1;
  }
}

LONG Hive::Refresh(bool haveLock, std::string* failure) {
  auto unreadable = [&](int err) {
    *failure = path_ + " cannot be read (" + std::strerror(err) + ")";
    return FromErrno(err);
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Without blocking: a FIFO or a device put in the file's place must not
    // hold the program up; what it is is checked through the descriptor.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) return unreadable(errno);
      if (stamp_.exists || stamp_.size != 0) {
        root_ = Key();
        stamp_ = Stamp{};
      }
      damaged_ = false;
      return ERROR_SUCCESS;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return unreadable(err);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
      *failure = path_ + " cannot be read (it is not a regular file)";
      return ERROR_WRITE_FAULT;
    }
    Stamp now{true,
              st.st_dev,
              st.st_ino,
              st.st_size,
              st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
              st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    if (now == stamp_) {
      ::close(fd);
      return ERROR_SUCCESS;
    }
    std::string text;
    bool readOk = ReadAll(fd, &text);
    int readErr = errno;
    ::close(fd);
    if (!readOk) return unreadable(readErr);

    Key parsed;
    std::string why;
    if (ParseHive(text, &parsed, &why)) {
      root_ = std::move(parsed);
      stamp_ = now;
      damaged_ = false;
      return ERROR_SUCCESS;
    }
    if (haveLock) {
      SetAside(now, why);
      return ERROR_SUCCESS;
    }
    // Setting the file aside needs the cross-process lock, so that a writer
    // that has just replaced it is not robbed of its work; then look again.
    int lockFd = OpenLock();
    if (lockFd < 0) {
      // No lock can be had (a read-only folder): serve an empty hive without
      // touching the file.
      Note("registry: " + path_ + " " + why +
           "; it cannot be moved aside (no lock can be had), so it reads as empty");
      root_ = Key();
      stamp_ = now;
      damaged_ = true;
      return ERROR_SUCCESS;
    }
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat again;
    bool same = ::stat(path_.c_str(), &again) == 0 && again.st_ino == st.st_ino &&
                again.st_dev == st.st_dev && again.st_ctim.tv_sec == st.st_ctim.tv_sec &&
                again.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    if (same) SetAside(now, why);
    ::close(lockFd);
    if (same) return ERROR_SUCCESS;
  }
  *failure = path_ + " cannot be read (it keeps being replaced)";
  return ERROR_WRITE_FAULT;
}

void Hive::SetAside(const Stamp& damaged, const std::string& why) {
  std::string target = path_ + ".corrupt";
  struct stat st;
  for (int n = 1; ::lstat(target.c_str(), &st) == 0 && n < 1000; ++n) {
    target = path_ + ".corrupt." + std::to_string(n);
  }
  root_ = Key();
  if (::rename(path_.c_str(), target.c_str()) == 0) {
    Note("registry: " + path_ + " " + why + "; moved it to " + target + " and started the hive empty");
    stamp_ = Stamp{};
    damaged_ = false;
  } else {
    Note("registry: " + path_ + " " + why + "; it could not be moved aside (" + std::strerror(errno) +
         "), so it reads as empty");
    stamp_ = damaged;
    damaged_ = true;
  }
}

void Hive::Note(std::string line) { notes_.push_back(std::move(line)); }

namespace {

std::mutex g_failureMu;
RegistryFileFailure g_lastFailure;

}  // namespace

void Hive::Failed(FailureKind kind, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(g_failureMu);
    ++g_lastFailure.count;
    g_lastFailure.text = text;
  }
  if (text == reported_) return;
  reported_ = text;
  reportedKind_ = kind;
  Note("registry: " + text +
       (kind == FailureKind::kRead ? ": its settings read as missing, and changes to them are not saved"
                                   : ": the change is lost"));
}

void Hive::Succeeded(FailureKind kind) {
  // A read that works says nothing of saves; a save needs both.
  if (kind == FailureKind::kSave || reportedKind_ == FailureKind::kRead) reported_.clear();
}

void Hive::WriteNotes() {
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> guard(mu_);
    notes.swap(notes_);
  }
  for (const std::string& line : notes) WriteRegistryLog(line);
}

// ---- the log ----

namespace {

std::mutex g_registryLogMu;
RegistryLogFunction& RegistryLogSlot() {
  static RegistryLogFunction log;
  return log;
}

// Lines written while no log was set, for the log that comes: a program
// reads its settings before it has a log. A few are enough to tell what
// happened; beyond them the oldest go.
constexpr size_t kHeldRegistryLines = 32;
std::deque<std::string>& HeldLines() {
  static std::deque<std::string> held;
  return held;
}

}  // namespace

void WriteRegistryLog(const std::string& line) {
  RegistryLogFunction log;
  {
    std::lock_guard<std::mutex> guard(g_registryLogMu);
    log = RegistryLogSlot();
    if (!log) {
      HeldLines().push_back(line);
      if (HeldLines().size() > kHeldRegistryLines) HeldLines().pop_front();
    }
  }
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

int Hive::OpenLock() {
  // Read-only is enough for flock, so other users of a shared hive can lock
  // the same file.
  // Never waited on, and a regular file only (a FIFO would hold the open).
  const int fd = ::open(lockPath_.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        static_cast<mode_t>(fileMode_ & 0666));
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

void Hive::RemoveLeftoverTemporaries() {
  // Only writers holding the lock make temporaries of this file, so any that
  // exist now were left by a writer that died.
  std::vector<std::string> names;
  if (ListFolder(folder_, &names)) return;
  const std::string prefix = "." + fileName_ + ".";
  for (const std::string& name : names) {
    if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      ::unlink((folder_ + "/" + name).c_str());
    }
  }
}

}  // namespace platform::registry

namespace platform {

RegistryFileFailure LastRegistryFileFailure() {
  std::lock_guard<std::mutex> guard(registry::g_failureMu);
  return registry::g_lastFailure;
}

void SetRegistryLog(RegistryLogFunction log) {
  std::deque<std::string> held;
  {
    std::lock_guard<std::mutex> guard(registry::g_registryLogMu);
    registry::RegistryLogSlot() = log;
    if (log) held.swap(registry::HeldLines());
  }
  // Outside the lock: the log may use the registry.
  for (const std::string& line : held) log(line);
}

}  // namespace platform
