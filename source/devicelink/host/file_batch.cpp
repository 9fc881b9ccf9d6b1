#include "devicelink/host/file_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace devicelink::host {

namespace {

std::function<int(int)>& FlushOverride() {
  static std::function<int(int)> flush;
  return flush;
}

// Writes out everything the file system of `fd` holds unwritten, in one go
// (one journal commit and one flush of the device's cache, where each
// file's own fsync costs both); the answer tells of every failure to write
// to that file system since `fd` was opened.
// A batch of one file flushes that file alone (fsync costs the same
// there, and what it writes is only that file).
int FlushFileSystem(int fd, bool alone) {
  if (const std::function<int(int)>& flush = FlushOverride()) return flush(fd);
  return (alone ? ::fsync(fd) : ::syncfs(fd)) == 0 ? 0 : errno;
}

}  // namespace

void FileBatch::SetFlushForTesting(std::function<int(int fd)> flush) { FlushOverride() = std::move(flush); }

int FileBatch::Add(std::unique_ptr<ReplacementFile> file) {
  const int error = file->Finish(false);
  if (error) return error;
  struct stat folder {
  }, written{};
  if (::fstat(file->folder(), &folder) != 0 || ::fstat(file->fd(), &written) != 0) {
    const int failure = errno;
    file->Abandon();
    return failure;
  }
  bytes_ += file->size();
  files_.push_back(Entry{std::move(file), folder.st_dev, folder.st_ino, written.st_dev});
  return 0;
}

bool FileBatch::Holds(const PanelRoot& root, const std::u16string& panelPath) const {
  if (files_.empty()) return false;
  int folderFd = -1;
  std::string name;
  if (root.OpenParent(panelPath, &folderFd, &name) != 0) return true;
  struct stat folder {};
  const bool known = ::fstat(folderFd, &folder) == 0;
  ::close(folderFd);
  if (!known) return true;
  for (const Entry& entry : files_) {
    if (entry.device == folder.st_dev && entry.inode == folder.st_ino && entry.file->name() == name)
      return true;
  }
  return false;
}

int FileBatch::Land() {
  if (files_.empty()) return 0;
  std::vector<Entry> files = std::move(files_);
  files_.clear();
  bytes_ = 0;
  // Every file on the storage before any takes its target's name: a power
  // cut can leave a temporary file (removed at the next start) but never a
  // target that is empty or half written. Each file system the batch's
  // files lie on is written out once, through the batch's file opened first
  // there, so that a failure to write any of them since is told (one of
  // another file of that file system too, which fails the batch where it
  // need not: never the other way round).
  int error = 0;
  for (std::size_t i = 0; i < files.size() && !error; ++i) {
    bool first = true;
    for (std::size_t j = 0; j < files.size() && first; ++j)
      first =
          !(files[j].fileDevice == files[i].fileDevice && files[j].file->serial() < files[i].file->serial());
    if (first) error = FlushFileSystem(files[i].file->fd(), files.size() == 1);
  }
  if (error) {
    for (Entry& entry : files) entry.file->Abandon();
    return error;
  }
  for (Entry& entry : files) {
    const int placed = entry.file->Place();
    if (placed && !error) error = placed;
  }
  return error;
}

}  // namespace devicelink::host
