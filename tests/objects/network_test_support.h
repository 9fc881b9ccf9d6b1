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
#include <string>
#include <vector>

#include "objects/link/frames.h"
#include "objects/link/serial_line.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "support/temp_folder.h"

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

// Writes all of `bytes` to `fd`, waiting while a non-blocking descriptor is
// full; false when they could not all be written.
inline bool WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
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
  bool Write(const Bytes& bytes) { return WriteAll(master_, bytes); }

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
  RegistryFolder() { ::setenv("LUMIVANE_REGISTRY_DIR", folder_.path().c_str(), 1); }
  ~RegistryFolder() { ::unsetenv("LUMIVANE_REGISTRY_DIR"); }
  RegistryFolder(const RegistryFolder&) = delete;
  RegistryFolder& operator=(const RegistryFolder&) = delete;

  // Values under HKEY_CURRENT_USER\`key`; false when they cannot be set.
  bool SetDword(const char16_t* key, const char16_t* name, DWORD value) {
    return platform::WriteRegistryDword(HKEY_CURRENT_USER, key, name, value);
  }
  bool SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
    return platform::WriteRegistryString(HKEY_CURRENT_USER, key, name, value);
  }
  const std::string& folder() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_{"handler_registry"};
};

// The far end of the panel's network port as Global opens it: a pty whose
// slave the registry names as the port's device (Register, in the registry
// folder of the test), so Start opens it as it opens a real line. The
// master side never blocks.
class DeviceFarEnd {
 public:
  DeviceFarEnd() {
    char name[256] = {};
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    name_ = name;
  }
  ~DeviceFarEnd() {
    if (master_ >= 0) ::close(master_);
  }
  DeviceFarEnd(const DeviceFarEnd&) = delete;
  DeviceFarEnd& operator=(const DeviceFarEnd&) = delete;

  // Names the pty as the device of the default network port.
  bool Register() {
    if (name_.empty()) return false;
    const std::u16string value = u"COM" + platform::FromUtf8(std::to_string(kDefaultNetworkPortNumber));
    return platform::WriteRegistryString(HKEY_CURRENT_USER, kSerialDevicesKey, value.c_str(),
                                         platform::FromUtf8(name_));
  }

  // Lets go of the line as an unplugged adapter does: the port's side of
  // it hangs up.
  void Hangup() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // A new line in place of the old one (a new pty, named as the network
  // port's device), as an adapter plugged in again may come back under
  // another name.
  bool Replace() {
    Hangup();
    name_.clear();
    seen_.clear();
    char name[256] = {};
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return false;
    ::close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    name_ = name;
    return Register();
  }

  const std::string& Name() const { return name_; }

  // False when the bytes could not all be written.
  bool Write(const Bytes& bytes) { return WriteAll(master_, bytes); }

  // Whatever the port has written so far (never waits).
  Bytes ReadAvailable() {
    Bytes bytes;
    BYTE buffer[512];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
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
