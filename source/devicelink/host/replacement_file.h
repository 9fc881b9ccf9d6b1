// A file the desktop writes, kept under a temporary name in its target's
// folder until it is complete and only then put in the target's place, in
// one rename: a transfer that is cut (the desktop goes away, the connection
// breaks) leaves the old file whole and no temporary file behind, and the
// times the desktop gives are set on the finished file only.
//
//   ReplacementFile file;
//   if (int error = file.Begin(root, u"\\NANDFLASH\\Start.html", ReplacementFile::Mode::kReplace)) ...;
//   write(file.fd(), ...);
//   file.SetTimes(times);
//   if (int error = file.Commit()) ...;   // else: in place
//   // or let it go: the destructor removes the temporary file
//
// A write to the temporary file that failed (the disk full, say) is told
// with Fail: the file is then never put in place, since what it holds is
// not what the desktop sent, and Commit answers that failure.
//
// The temporary name is ".<name>.zirovod-<8 hex digits>", a hidden file.
// One a host could not remove (it was killed, the power went) is removed
// by RemoveLeftovers when the next host starts on the root.
//
// Threads: one at a time.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "devicelink/host/panel_paths.h"

namespace devicelink::host {

class ReplacementFile {
 public:
  enum class Mode {
    kReplace,           // the target may be there or not (CREATE_ALWAYS)
    kCreateNew,         // the target must not be there, at the start nor at the end (CREATE_NEW)
    kTruncateExisting,  // the target must be there (TRUNCATE_EXISTING)
  };

  ReplacementFile() = default;
  ~ReplacementFile() { Abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the temporary file beside the target. 0, or an errno value:
  // EEXIST (kCreateNew and the target is there), ENOENT (kTruncateExisting
  // and it is not), EISDIR (the target is a folder), ELOOP (it is a
  // symbolic link), or what the root answered for a way out.
  int Begin(const PanelRoot& root, const std::u16string& panelPath, Mode mode);
  // The temporary file, open for reading and writing; -1 before Begin and
  // after the file is closed.
  int fd() const { return fd_; }
  // The last-access and last-write times the finished file gets
  // (UTIME_OMIT leaves one as it comes).
  void SetTimes(const timespec times[2]);
  // A write to fd() failed with the errno value `error`: the file is left
  // unfinished (the first failure is kept).
  void Fail(int error);
  // Puts the file in the target's place. 0, or an errno value (the one
  // Fail was told, if any), when the target is left as it was and the
  // temporary file is removed. The target's folder is held from Begin on;
  // one moved meanwhile from where the path leads beneath the root (out of
  // the root, say, by a panel user who may write the data folder) takes
  // nothing: EXDEV.
  int Commit();
  // Commit in two steps, so that several files are flushed together:
  // Finish sets the times and, when `flush`, flushes and closes the
  // temporary file; without it the file stays open (fd()) for the caller
  // to flush. Place (closing it) puts it in the target's place; EACCES when
  // the temporary name no longer names the file written (something else
  // was put there while it waited open).
  // Each answers 0 or an errno value; after a failure the temporary file is
  // removed and the target left as it was.
  int Finish(bool flush);
  int Place();
  // The target's folder (held from Begin on) and its name there; the bytes
  // the finished file holds (after Finish).
  int folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // Larger for a file begun later (by any ReplacementFile of the process).
  std::uint64_t serial() const { return serial_; }
  std::uint64_t size() const { return size_; }
  // Removes the temporary file (nothing when there is none).
  void Abandon();

  // Removes every temporary file beneath the root (symbolic links are not
  // followed, nor folders deeper than kMaxLeftoverDepth); answers how many.
  // Only for a root that no host serves yet: what it removes could be
  // another host's file in the making.
  static constexpr int kMaxLeftoverDepth = 32;
  static std::size_t RemoveLeftovers(const PanelRoot& root);

 private:
  const PanelRoot* root_ = nullptr;
  std::u16string panelPath_;
  int folder_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temporary_;
  Mode mode_ = Mode::kReplace;
  int failure_ = 0;  // a write that failed
  bool finished_ = false;
  std::uint64_t serial_ = 0;
  std::uint64_t size_ = 0;
  std::optional<timespec> access_;
  std::optional<timespec> write_;
};

}  // namespace devicelink::host
