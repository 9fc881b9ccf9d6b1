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
enum class FileRefusal { kNotRegularFile = 1 };
const std::error_category& FileRefusalCategory();
std::error_code make_error_code(FileRefusal refusal);

// What ReadWholeFile reads at most unless told otherwise: far more than any
// file of a project, far less than the memory of the machines it runs on.
inline constexpr size_t kMaxWholeFileBytes = size_t{64} << 20;

// The regular file, opened for reading as above; on success *fd is the
// caller's to close and *size the file's size (0 for a /proc file). On
// failure *fd is -1.
std::error_code OpenRegularFile(std::string_view path, size_t maxBytes, int* fd, size_t* size);

// The whole content of a regular file of at most `maxBytes` bytes. On
// failure *bytes is left empty.
std::error_code ReadWholeFile(std::string_view path, std::string* bytes,
                              size_t maxBytes = kMaxWholeFileBytes);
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
inline std::error_code AtomicWriteFile(std::u16string_view path, std::string_view bytes,
                                       unsigned newFileMode = 0666) {
  return AtomicWriteFile(ResolvePath(path), bytes, newFileMode);
}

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
  std::error_code Write(std::string_view bytes);
  std::error_code Commit();
  void Abandon();

 private:
  struct State;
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
