#include "devicelink/deploy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace devicelink {

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadChunk(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

HRESULT CDeploy::FailureCode() {
  // HasError records the error; an "already exists" answer does not excuse
  // a failed open or write, so it still fails the copy.
  if (!HasError()) return E_FAIL;
  const LONG error = LastError();
  return error == 0 ? E_FAIL : error;
}

SYSTEMTIME CurrentUtcSystemTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(parts.tm_year + 1900);
  time.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  time.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  time.wDay = static_cast<WORD>(parts.tm_mday);
  time.wHour = static_cast<WORD>(parts.tm_hour);
  time.wMinute = static_cast<WORD>(parts.tm_min);
  time.wSecond = static_cast<WORD>(parts.tm_sec);
  time.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
  return time;
}

HRESULT CDeploy::CopyFileToDevice(const std::string& localPath, const std::u16string& remotePath,
                                  const SYSTEMTIME* time) {
  // A folder is made, not copied.
  struct stat local {};
  if (::stat(localPath.c_str(), &local) != 0) return kFileNotFound;
  if (S_ISDIR(local.st_mode)) {
    // Only here does "already exists" count as success: the folder is there.
    if (!CreateDirectory(remotePath) && HasError()) return LastError() == 0 ? E_FAIL : LastError();
    return 0;
  }

  // A read-only file on the panel would refuse the copy.
  const DWORD remoteAttributes = GetFileAttributes(remotePath);
  if (remoteAttributes != kInvalidFileAttributes && (remoteAttributes & kFileAttributeReadOnly)) {
    SetFileAttributes(remotePath, remoteAttributes & ~kFileAttributeReadOnly);
  }

  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFileNotFound;
  const DWORD handle =
      CreateFile(remotePath, kGenericRead | kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  if (handle == kInvalidRemoteHandle) {
    ::close(fd);
    return FailureCode();
  }

  // Chunks of 0xFFFF bytes until one comes out shorter: a file whose size
  // is a multiple of the chunk (an empty one included) ends with an empty
  // write.
  std::vector<std::uint8_t> chunk(kCopyChunkBytes);
  for (;;) {
    // A copy given up here is not complete: what went out of it must not
    // become the panel's file.
    if (StopRequested()) {
      AbandonFile(handle);
      ::close(fd);
      return E_ABORT;
    }
    const ssize_t n = ReadChunk(fd, chunk.data(), chunk.size());
    if (n < 0) {
      AbandonFile(handle);
      ::close(fd);
      return kFileNotFound;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(handle, chunk.data(), static_cast<DWORD>(n), &written);
    if (!wrote || written != static_cast<DWORD>(n)) {
      // A write that was never answered, or fell short, leaves what the
      // panel does with the file unknown: it is let go of, never closed,
      // since a panel takes a closed file for a whole one. One the panel
      // refused, it knows failed.
      const HRESULT error = wrote ? kErrorWriteFault : FailureCode();
      if (!wrote && LastFailureRefused()) {
        CloseFile(handle);
      } else {
        AbandonFile(handle);
      }
      ::close(fd);
      return error;
    }
    if (static_cast<std::size_t>(n) < chunk.size()) break;
  }

  const SYSTEMTIME stamp = time ? *time : CurrentUtcSystemTime();
  SetFileTime(handle, stamp, stamp, stamp);
  ::close(fd);
  // The panel puts the file in place as it is closed: a close it refuses
  // is a copy that did not arrive.
  if (!CloseFile(handle)) return FailureCode();
  return 0;
}

}  // namespace devicelink
