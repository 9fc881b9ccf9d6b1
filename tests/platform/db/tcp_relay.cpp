#include "tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace db_test {

namespace {

// Lowers ASCII letters only; the unsigned char cast keeps negative chars valid for tolower.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns -1 on any failure, with the socket already closed.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all of it (the peer reads promptly: these are small messages).
bool WriteAll(int fd, const char* data, size_t size) {
  // send may take only part of the data, so this loops. MSG_NOSIGNAL makes a closed peer give an
  // error rather than SIGPIPE. A result of 0 counts as failure.
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpRelay::TcpRelay(int serverPort) : serverPort_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error(std::string("the relay cannot listen: ") + std::strerror(errno));
  }
  // The zeroed port let the kernel pick a free one; getsockname read it back into the address.
  port_ = ntohs(address.sin_port);
  // Started last, once every descriptor it polls exists.
  thread_ = std::thread([this] { Serve(); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    stop_ = true;
  }
  Wake();
  // Joined before the pairs are closed, because the thread owns pairs_.
  thread_.join();
  for (const Pair& pair : pairs_) {
    ::close(pair.client);
    ::close(pair.server);
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpRelay::Wake() {
  const char byte = 0;
  // The pipe is nonblocking, so a full pipe cannot block this call; the unread bytes still wake
  // the poll.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
}

void TcpRelay::LoseTheAnswerTo(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    loseText_ = Lower(text);
  }
  Wake();
}

void TcpRelay::Stall() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    stalled_ = true;
  }
  Wake();
}

void TcpRelay::Release() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    stalled_ = false;
  }
  Wake();
}

void TcpRelay::Serve() {
  char buffer[65536];
  for (;;) {
    bool stalled = false;
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (stop_) return;
      stalled = stalled_;
    }
    // 1. What to look at: the wake pipe, the listener, and (unless
    //    stalled) both ends of every pair.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (!stalled) {
      for (const Pair& pair : pairs_) {
        fds.push_back({pair.client, POLLIN, 0});
        fds.push_back({pair.server, POLLIN, 0});
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      // Drains every pending byte, so the next poll does not return at once. The nonblocking read
      // ends with -1.
      while (::read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
    // 2. A new client gets its own connection to the server.
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectLoopback(serverPort_);
        // The client is closed when the server cannot be reached, so it sees the connection end at
        // once.
        if (server < 0) {
          ::close(client);
        } else {
          pairs_.push_back({client, server, false});
        }
      }
    }
    // New pairs are still accepted while stalled, but nothing is relayed.
    if (stalled) continue;
    // 3. Bytes either way. A pair that ends is closed on both sides.
    std::vector<size_t> ended;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // fds[2+2k] is pair k's client and fds[3+2k] its server; for example, i=5 gives pair 1,
      // server side. A pair accepted in this round sits past fds, so it is not read until the next
      // round.
      Pair& pair = pairs_[(i - 2) / 2];
      const bool fromClient = (i - 2) % 2 == 0;
      const int from = fromClient ? pair.client : pair.server;
      const int to = fromClient ? pair.server : pair.client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended.push_back((i - 2) / 2);
        continue;
      }
      if (fromClient) {
        std::lock_guard<std::mutex> hold(mu_);
        if (!loseText_.empty() &&
            Lower(std::string(buffer, static_cast<size_t>(n))).find(loseText_) != std::string::npos) {
          pair.losing = true;
          // Cleared so that only one pair is marked for each request.
          loseText_.clear();
        }
      } else if (pair.losing) {
        // The server has answered: the answer goes nowhere.
        ++lost_;
        // A pair can be listed twice, once from each side, so the list is deduplicated below.
        ended.push_back((i - 2) / 2);
        continue;
      }
      if (!WriteAll(to, buffer, static_cast<size_t>(n))) ended.push_back((i - 2) / 2);
    }
    std::sort(ended.begin(), ended.end());
    ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
    // Erases from the highest index down, so the indices still waiting stay valid.
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
      ::close(pairs_[*it].client);
      ::close(pairs_[*it].server);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
}

}  // namespace db_test
