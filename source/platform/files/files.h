// Whole-file reads, atomic writes, existence checks and folder listings.
// Every function takes a path in any form ResolvePath accepts (paths.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/paths.h"

namespace platform {

bool FileExists(std::string_view path);    // a regular file (symbolic links followed)
bool FolderExists(std::string_view path);  // a directory (symbolic links followed)
inline bool FileExists(std::u16string_view path) { return FileExists(ResolvePath(path)); }
inline bool FolderExists(std::u16string_view path) { return FolderExists(ResolvePath(path)); }

// Reads take regular files only: a FIFO, a device, a socket or a folder
// named where a file is expected is refused before it is opened, and the
// file is opened so that the open cannot block (O_NONBLOCK, no controlling
// terminal) and looked at again once open, so that a file swapped for
// something else meanwhile is refused too. A file larger than the caller's
// bound is refused without being read, and so is one that grows past it
// while it is read (a /proc file, whose size reads as 0).
//
// The refusals: a folder is std::errc::is_a_directory; anything else that is
// no regular file is FileRefusal::kNotRegularFile ("not a regular file",
// equivalent to std::errc::invalid_argument); a file past the bound is
// std::errc::file_too_large ("File too large").
enum class FileRefusal { kNotRegularFile = 1, kOutsideFolder = 2 };
const std::error_category& FileRefusalCategory();
std::error_code make_error_code(FileRefusal refusal);

// The folders a program keeps its reads and writes of one kind within (a
// project's pages and the files they name, the files a project's script
// saves): a file counts as inside when the path the kernel gives its open
// descriptor (/proc/self/fd) lies below one of the folders, so that every
// symbolic link on the way, the file itself included, has been resolved
// exactly as the open resolved it, and a name swapped for a link after a
// look is caught as well. A file outside is refused with
// FileRefusal::kOutsideFolder ("outside the folders it may be reached in",
// equivalent to std::errc::permission_denied).
//
// A confinement made empty confines nothing; one that has been given
// folders allows only what lies below them (a folder that does not exist
// allows nothing).
class FolderConfinement {
 public:
  FolderConfinement() = default;
  // Confines to nothing at all: every file is outside.
  static FolderConfinement Nothing();
  // Confines to `folder` (any form ResolvePath takes), resolved now.
  static FolderConfinement Within(std::string_view folder);
  static FolderConfinement Within(std::u16string_view folder) { return Within(ResolvePath(folder)); }
  // Adds a folder.
  void Allow(std::string_view folder);

  bool confining() const { return confining_; }
  // The folders, resolved, for messages.
  const std::vector<std::string>& folders() const { return folders_; }
  // "/srv/p" or "/srv/p, /usr/share/x", or "no folder" when it allows
  // nothing.
  std::string Describe() const;

  // Whether the file open at `fd` lies below one of the folders (always
  // true when nothing is confined).
  bool HoldsOpenFile(int fd) const;
  // The same for a path, resolved through the links that exist now (a
  // name that does not exist yet is judged by its folder): a look before
  // an open, which an open through HoldsOpenFile must still confirm.
  bool HoldsPath(const std::string& linuxPath) const;
  // Whether a resolved, absolute path lies below one of the folders.
  bool HoldsResolved(const std::string& realPath) const;

 private:
  bool confining_ = false;
  std::vector<std::string> folders_;
};

// What ReadWholeFile reads at most unless told otherwise: far more than any
// file of a project, far less than the memory of the machines it runs on.
inline constexpr size_t kMaxWholeFileBytes = size_t{64} << 20;

// The regular file, opened for reading as above; on success *fd is the
// caller's to close and *size the file's size (0 for a /proc file). On
// failure *fd is -1.
// With `within`, a file outside its folders is refused as well (after the
// open, judged by the descriptor).
std::error_code OpenRegularFile(std::string_view path, size_t maxBytes, int* fd, size_t* size,
                                const FolderConfinement* within = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes. On
// failure *bytes is left empty.
std::error_code ReadWholeFile(std::string_view path, std::string* bytes, size_t maxBytes = kMaxWholeFileBytes,
                              const FolderConfinement* within = nullptr);
inline std::error_code ReadWholeFile(std::u16string_view path, std::string* bytes,
                                     size_t maxBytes = kMaxWholeFileBytes) {
  return ReadWholeFile(ResolvePath(path), bytes, maxBytes);
}

// Replaces the file's content so that a reader, or the file after a crash,
// holds either the old content or the new one, never a mixture: the bytes go
// to a temporary file in the same folder, which is synced and renamed over
// the old file; then the folder is synced. On any failure the old file is
// untouched, the temporary file is removed and the error is returned. A new
// file gets newFileMode (less the umask); an existing file keeps its mode. A
// symbolic link is followed, so the file it points to is replaced.
//
// A process killed while it saves leaves no temporary file: the content is
// written to an unnamed file (O_TMPFILE), which is given a name (linked
// through /proc/self/fd) only for the rename. Where the file system makes no
// unnamed files the temporary file is named from the start
// (".<name>.<pid>.<n>.<random>.tmp"); each write then first removes the
// temporary files of the same target whose writer no longer runs.
std::error_code AtomicWriteFile(std::string_view path, std::string_view bytes, unsigned newFileMode = 0666);
// As AtomicWriteFile, within the confinement's folders (AtomicFileWriter::OpenWithin).
std::error_code AtomicWriteFileWithin(std::string_view path, std::string_view bytes,
                                      const FolderConfinement& within, unsigned newFileMode = 0666);
inline std::error_code AtomicWriteFile(std::u16string_view path, std::string_view bytes,
                                       unsigned newFileMode = 0666) {
  return AtomicWriteFile(ResolvePath(path), bytes, newFileMode);
}

// The same replacement, leaving the file with `mode` exactly whatever its
// mode was before and whatever the umask: for a file that holds a secret
// (0600), which a copy made by hand may have left readable by others. The
// temporary file has that mode from the moment it is made.
std::error_code AtomicWriteFileWithMode(std::string_view path, std::string_view bytes, unsigned mode);

// The same replacement for content made a piece at a time, so that a file of
// any size is written without being held whole in memory:
//
//   AtomicFileWriter file;
//   std::error_code ec = file.Open(path);
//   while (!ec && more) ec = file.Write(piece);
//   if (!ec) ec = file.Commit();   // else the old file stays as it was
//
// Nothing replaces the old file before Commit; a writer destroyed (or
// Abandon()ed) without a Commit that succeeded removes its temporary file.
// Each call after a failure answers that failure again. Open does what
// AtomicWriteFile does before it writes (a link followed, a folder target
// refused, stale temporaries removed), Commit what it does after.
class AtomicFileWriter {
 public:
  AtomicFileWriter();
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::error_code Open(std::string_view path, unsigned newFileMode = 0666);
  std::error_code Open(std::u16string_view path, unsigned newFileMode = 0666) {
    return Open(ResolvePath(path), newFileMode);
  }
  // As Open, keeping the write within `within`'s folders: a target that a
  // link leads out of them is refused (FileRefusal::kOutsideFolder), and
  // the temporary file and the rename go through the target folder's own
  // descriptor, checked once open, so that nothing swapped in meanwhile
  // leads the write elsewhere.
  std::error_code OpenWithin(std::string_view path, const FolderConfinement& within,
                             unsigned newFileMode = 0666);
  // As Open, the file then left with `mode` exactly (AtomicWriteFileWithMode).
  std::error_code OpenWithMode(std::string_view path, unsigned mode);
  // The bytes written so far.
  unsigned long long written() const;
  std::error_code Write(std::string_view bytes);
  std::error_code Commit();
  void Abandon();

 private:
  struct State;
  std::error_code OpenImpl(std::string_view path, unsigned newFileMode, const FolderConfinement* within,
                           bool exact);
  std::unique_ptr<State> state_;
};

// Names of the entries of a folder ("." and ".." left out), in byte order.
std::error_code ListFolder(std::string_view path, std::vector<std::string>* names);
inline std::error_code ListFolder(std::u16string_view path, std::vector<std::string>* names) {
  return ListFolder(ResolvePath(path), names);
}

// Test seam for AtomicWriteFile: called after the temporary file has been
// written and synced and before it replaces the target, with a path that
// opens it (/proc/self/fd/N for an unnamed one). A non-zero result (an errno
// value) makes the write fail at that point, as a failed rename would. Null
// removes the hook.
using AtomicWriteHook = int (*)(const std::string& temporaryPath, const std::string& targetPath);
void SetAtomicWriteHookForTesting(AtomicWriteHook hook);
// Test seam: false makes AtomicWriteFile act as on a file system that makes
// no unnamed files; true (the default) puts it back.
void SetUnnamedTemporaryFilesForTesting(bool allowed);

}  // namespace platform

namespace std {
template <>
struct is_error_code_enum<platform::FileRefusal> : true_type {};
}  // namespace std
