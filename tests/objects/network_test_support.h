// The far end of the network for tests and benchmarks of the network
// handler: a pseudo-terminal pair whose slave side the port opens, and the
// registry in a folder of its own. Free of GoogleTest, so benchmarks use it
// too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "objects/frames.h"
#include "platform/base/strings.h"
#include "objects/serial_line.h"
#include "platform/registry/registry.h"

namespace network_test {

using Bytes = std::vector<BYTE>;

// Seven bytes and their check byte.
inline Bytes Frame(Bytes seven) {
  seven.push_back(ShortFrameChecksum(seven.data(), seven.size()));
  return seven;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class PtyPair {
 public:
  PtyPair() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    master_ = master;
    slave_ = SerialLine(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string error;
    configured_ = ConfigureSerialLine(slave, kDefaultBaudRate, &error);
  }
  ~PtyPair() {
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && configured_; }
  SerialLine TakeSlave() { return std::move(slave_); }

  // False when the bytes could not all be written.
  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, 1000);
      } else {
        return false;
      }
    }
    return true;
  }

  // The next `count` bytes the port wrote; fewer when they do not come
  // within the bound.
  Bytes Read(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    Bytes bytes;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 20) != 1) continue;
      BYTE buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

 private:
  int master_ = -1;
  bool configured_ = false;
  SerialLine slave_;
};

// The registry in a temporary folder for the life of the object.
class RegistryFolder {
 public:
  RegistryFolder() {
    char pattern[] = "/tmp/handler_registry_XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
    ::setenv("LUMIVANE_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~RegistryFolder() {
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;

  bool SetDword(const char16_t* key, const char16_t* name, DWORD value) {
    HKEY handle = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle,
                       nullptr) != ERROR_SUCCESS)
      return false;
    const bool ok = RegSetValueEx(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
  }

 private:
  std::string folder_;
};

// The far end of the panel's network port as Global opens it: a pty whose
// slave the registry names as the port's device (Register, in the registry
// folder of the test), so Start opens it as it opens a real line.
class DeviceFarEnd {
 public:
  DeviceFarEnd() {
    char name[256] = {};
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);
    name_ = name;
  }
  ~DeviceFarEnd() {
    if (master_ >= 0) ::close(master_);
  }
  DeviceFarEnd(const DeviceFarEnd&) = delete;
  DeviceFarEnd& operator=(const DeviceFarEnd&) = delete;

  bool Register() {
    if (name_.empty()) return false;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kSerialDevicesKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                       nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    const std::u16string path = platform::FromUtf8(name_);
    const std::u16string value = u"COM" + platform::FromUtf8(std::to_string(kDefaultNetworkPortNumber));
    const bool ok = RegSetValueEx(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                  static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }

  // False when the bytes could not all be written.
  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Whether `frame` comes out of the port among whatever else it sends,
  // within ten seconds; `meanwhile` runs between reads.
  template <typename F>
  bool Sees(const Bytes& frame, F meanwhile) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 20) == 1) {
        BYTE buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) seen_.insert(seen_.end(), buffer, buffer + n);
        if (std::search(seen_.begin(), seen_.end(), frame.begin(), frame.end()) != seen_.end()) return true;
      }
      meanwhile();
    }
    return false;
  }

 private:
  int master_ = -1;
  std::string name_;
  Bytes seen_;
};

}  // namespace network_test
