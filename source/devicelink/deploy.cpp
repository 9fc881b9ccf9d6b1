#include "devicelink/deploy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace devicelink {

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

HRESULT CDeploy::WriteContents(int fd, DWORD handle, bool* refused) {
  *refused = false;
  std::vector<std::uint8_t> chunk(kCopyChunkBytes);
  for (;;) {
    if (StopRequested()) return E_ABORT;
    const long n = ReadFileChunk(fd, chunk.data(), chunk.size());
    if (n < 0) return kFileNotFound;
    DWORD written = 0;
    const bool wrote = WriteFile(handle, chunk.data(), static_cast<DWORD>(n), &written);
    if (!wrote || written != static_cast<DWORD>(n)) {
      *refused = !wrote && LastFailureRefused();
      return wrote ? kErrorWriteFault : FailureCode();
    }
    if (static_cast<std::size_t>(n) < chunk.size()) return 0;
  }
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

  // A regular file only, opened so that nothing at the name can hold the
  // deploy (a FIFO would wait for a writer).
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kFileNotFound;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return kFileNotFound;
  }
  const DWORD handle =
      CreateFile(remotePath, kGenericRead | kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  if (handle == kInvalidRemoteHandle) {
    ::close(fd);
    return FailureCode();
  }

  bool refused = false;
  const HRESULT written = WriteContents(fd, handle, &refused);
  if (written != 0) {
    // A copy given up, or a write that was never answered or fell short,
    // leaves what the panel does with the file unknown: it is let go of,
    // never closed, since a panel takes a closed file for a whole one (what
    // went out of it must not become the panel's file). One the panel
    // refused, it knows failed.
    if (refused) {
      CloseFile(handle);
    } else {
      AbandonFile(handle);
    }
    ::close(fd);
    return written;
  }

  const SYSTEMTIME stamp = time ? *time : CurrentUtcSystemTime();
  ::close(fd);
  // The panel puts the file in place as it is closed: a close it refuses
  // is a copy that did not arrive.
  if (!FinishFile(handle, stamp)) return FailureCode();
  return 0;
}

long ReadFileChunk(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace devicelink
