#include "frame/log_port.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/app_settings.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kLogPortValue[] = u"LogPort";
constexpr DWORD kLowestLogPort = 1;
constexpr DWORD kHighestLogPort = 9;

}  // namespace

DWORD CLogPort::ReadPortNumber() {
  platform::RegKey key;
  DWORD number = kDefaultPortNumber;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAppSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, key.Out(), nullptr) == ERROR_SUCCESS) {
    number = platform::ReadRegistryDword(key.Get(), kLogPortValue).value_or(number);
  }
  return std::clamp(number, kLowestLogPort, kHighestLogPort);
}

bool CLogPort::Open() {
  std::string error;
  const std::string path = SerialDevicePath(ReadPortNumber(), &error);
  if (path.empty()) {
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    lastOpenError_ = error;
    return false;
  }
  return OpenDevice(path);
}

bool CLogPort::OpenDevice(const std::string& path) {
  // The device is opened outside the lock, so lines of other threads are
  // not held up by a slow open; the old port is gone first, since the
  // device may be the same.
  Close();
  std::string error;
  SerialLine line = OpenSerialLine(path, kBaudRate, &error);
  std::lock_guard<std::mutex> lock(mutex_);
  lastOpenError_ = error;
  if (!line.IsOpen()) return false;
  line_ = std::move(line);
  // A fresh line on the terminal.
  WriteAllLocked("\r\n");
  return true;
}

void CLogPort::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  line_.Close();
}

bool CLogPort::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_.IsOpen();
}

std::string CLogPort::LastOpenError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastOpenError_;
}

void CLogPort::WriteLine(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!line_.IsOpen()) return;
  std::string text;
  text.reserve(bytes.size() + 2);
  text.append(bytes);
  text.append("\r\n");
  WriteAllLocked(text);
}

bool CLogPort::WriteAllLocked(std::string_view bytes) {
  if (!line_.IsOpen()) return false;
  // The device is non-blocking: a full line drops the rest of the text.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(line_.Fd(), bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}
