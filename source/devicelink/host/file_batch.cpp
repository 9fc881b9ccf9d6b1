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

// One file's flush: its data and its size on the storage.
int FlushFile(int fd) {
  if (const std::function<int(int)>& flush = FlushOverride()) return flush(fd);
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

void FileBatch::SetFlushForTesting(std::function<int(int fd)> flush) { FlushOverride() = std::move(flush); }

int FileBatch::Add(std::unique_ptr<ReplacementFile> file) {
  const int error = file->Finish(false);
  if (error) return error;
  struct stat folder {};
  if (::fstat(file->folder(), &folder) != 0) {
    const int failure = errno;
    file->Abandon();
    return failure;
  }
  bytes_ += file->size();
  files_.push_back(Entry{std::move(file), folder.st_dev, folder.st_ino});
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
  // target that is empty or half written.
  // The writing of every file's data is begun first, so that the storage
  // takes them together and the flushes after it mostly find them done (a
  // flush of each file's own data: what it costs is bounded by the batch,
  // whatever else the panel has in its caches).
  for (Entry& entry : files) ::sync_file_range(entry.file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  int error = 0;
  for (std::size_t i = 0; i < files.size() && !error; ++i) error = FlushFile(files[i].file->fd());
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
