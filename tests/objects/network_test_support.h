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

}  // namespace network_test
