// Files the desktop has finished writing, waiting to be put in their
// targets' places together: instead of one flush of the storage per file
// (which makes a deploy of many small files many times slower than the
// link), the finished files stay under their temporary names, open, and
// are flushed together (each file system they lie on written out once, with
// one journal commit and one flush of the device's cache), then renamed
// into place one after another in the order they were finished.
//
//   FileBatch batch;
//   batch.Add(std::move(file));              // finished, not in place yet
//   if (batch.Holds(root, path)) batch.Land();  // before anything looks at it
//   if (int error = batch.Land()) ...;       // some file is not in place
//
// Whoever keeps a batch lands it before it serves a request that could see
// one of its files, and when the batch is full (Full), so that what it
// holds, and the time its landing takes, stay bounded. A batch dropped
// without landing (the host killed) leaves the targets as they were and
// only temporary files, which the next host removes as it starts
// (ReplacementFile::RemoveLeftovers).
//
// Threads: one at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/host/replacement_file.h"

namespace devicelink::host {

class FileBatch {
 public:
  // At most this many files, or this many bytes (a file larger than that
  // lands at once): landing a full batch on the slowest storage takes a
  // few seconds, well within the desktop's wait for any answer.
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uint64_t kMaxBytes = 2 * 1024 * 1024;

  FileBatch() = default;
  ~FileBatch() = default;  // what was not landed is dropped (ReplacementFile's destructor)
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // Finishes a written file (its times set, unflushed, kept open for the
  // flush) and keeps it for the landing. 0, or an errno value when it could not be finished
  // (a write to it failed, say): it is then dropped, its target left as it
  // was.
  int Add(std::unique_ptr<ReplacementFile> file);
  bool empty() const { return files_.empty(); }
  std::size_t size() const { return files_.size(); }
  bool Full() const { return files_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }
  // Whether `panelPath` names the target of a file in the batch, or cannot
  // be told apart from one (it does not resolve beneath the root as it
  // is): a request on it must wait for the landing.
  bool Holds(const PanelRoot& root, const std::u16string& panelPath) const;
  // Flushes every file of the batch and puts each in its place, in order;
  // the batch is empty afterwards. 0, or the first errno value met: after
  // a failed flush no file is put in place; after a failed rename the
  // others still are. A file not put in place leaves its target as it was.
  int Land();

  // The flush the landing makes of each file system, given a descriptor of
  // a file of the batch on it (syncfs); tests replace it to see a failing
  // one (null: the real one).
  static void SetFlushForTesting(std::function<int(int fd)> flush);

 private:
  struct Entry {
    std::unique_ptr<ReplacementFile> file;
    dev_t device = 0;  // the target's folder
    ino_t inode = 0;
    dev_t fileDevice = 0;  // the file system the file lies on
  };
  std::vector<Entry> files_;
  std::uint64_t bytes_ = 0;
};

}  // namespace devicelink::host
