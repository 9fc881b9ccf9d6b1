// A stand-in for a system bus that is there but never answers: a Unix
// socket that takes every connection and never reads or writes a byte, as
// a hung bus daemon does. It counts the connections it took.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace platform::device {

class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 16) == 0) {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~SilentBus() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int connection : connections_) ::close(connection);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  bool Listening() const { return thread_.joinable(); }
  // "unix:path=<socket>", as DBUS_SYSTEM_BUS_ADDRESS names a bus.
  std::string Address() const { return "unix:path=" + path_; }
  int Connections() const { return accepted_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections_.push_back(connection);  // held open, never read
      ++accepted_;
    }
  }

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // the serving thread's, until it is joined
  std::thread thread_;
};

}  // namespace platform::device
