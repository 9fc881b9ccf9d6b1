#include "devicelink/host/eth_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/device/clock_service.h"

namespace devicelink::host {

namespace {

// How often the host looks at the address list and at ended programs when
// nothing else wakes it.
constexpr int kRescanMs = 5000;

std::string RealFolder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return std::string();
  std::string result = real;
  ::free(real);
  return result;
}

}  // namespace

CEthHost::CEthHost(HostOptions options) : options_(std::move(options)) {}

CEthHost::~CEthHost() { Stop(); }

void CEthHost::Log(const std::string& line) {
  if (options_.log)
    options_.log(line);
  else
    std::fprintf(stderr, "zirovod-host: %s\n", line.c_str());
}

std::uint16_t CEthHost::DiscoveryPort() const { return responder_ ? responder_->BoundPort() : 0; }

bool CEthHost::Start(std::string* error) {
  const std::string root = RealFolder(options_.rootFolder);
  if (root.empty()) {
    *error = "the root folder " + options_.rootFolder + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  const std::string data = RealFolder(options_.dataFolder);
  if (data.empty()) {
    *error = "the data folder " + options_.dataFolder + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  if (data == root || data.compare(0, root.size() + 1, root + "/") == 0) {
    *error = "the data folder " + data + " lies beneath the root folder " + root +
             ", where clients could read the pairing secret";
    return false;
  }
  if (!PairingSecret::LoadOrCreate(data, &secret_, error)) return false;
  root_ = std::make_unique<PanelRoot>(root);
  if (!root_->valid()) {
    *error = "the root folder " + root + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  programs_ = std::make_unique<ProgramStarter>(options_.programFolder);
  if (!options_.clock) ownClock_ = std::make_unique<platform::device::LinuxClockService>();
  services_.root = root_.get();
  services_.programs = programs_.get();
  services_.helperLibrary = options_.helperLibrary;
  services_.clock = options_.clock ? options_.clock : ownClock_.get();
  gate_ = std::make_unique<PairingGate>(options_.pairingDelayMs, options_.pairingDelayLimitMs);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(options_.syncPort);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on TCP port " + std::to_string(options_.syncPort) + ": " + std::strerror(errno);
    return false;
  }
  syncPort_ = ntohs(address.sin_port);

  HostIdentity identity;
  identity.serial = options_.serial;
  identity.name = options_.name;
  identity.syncPort = syncPort_;
  responder_ = std::make_unique<DiscoveryResponder>(identity);
  if (!responder_->Open(options_.discoveryPort, error)) return false;

  // The kernel tells of address changes; without it the periodic look at
  // the address list serves.
  netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (netlink_ >= 0) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(netlink_);
      netlink_ = -1;
    }
  }
  if (!stop_.valid() || !ended_.valid()) {
    *error = "no event descriptors left";
    return false;
  }
  FollowAddresses();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CEthHost::Stop() {
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
  std::list<std::unique_ptr<CEthHostSyncConnection>> connections;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  connections.clear();  // each stops and joins its thread
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  if (netlink_ >= 0) ::close(netlink_);
  netlink_ = -1;
  responder_.reset();
}

size_t CEthHost::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}

void CEthHost::Run() {
  for (;;) {
    pollfd fds[5] = {{stop_.fd(), POLLIN, 0},
                     {listener_, POLLIN, 0},
                     {responder_->fd(), POLLIN, 0},
                     {ended_.fd(), POLLIN, 0},
                     {netlink_, POLLIN, 0}};
    const int ready = ::poll(fds, netlink_ >= 0 ? 5 : 4, kRescanMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log(std::string("waiting failed: ") + std::strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    if (ready == 0) {
      FollowAddresses();
      programs_->Reap();
      continue;
    }
    if (fds[1].revents) Accept();
    if (fds[2].revents) responder_->ServeReadable();
    if (fds[3].revents) {
      ended_.Drain();
      ReapConnections();
    }
    if (netlink_ >= 0 && fds[4].revents) {
      char message[8192];
      while (::recv(netlink_, message, sizeof message, 0) > 0) {
      }
      FollowAddresses();
    }
  }
}

void CEthHost::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left (or out of descriptors: the next wake-up tries again)
    }
    auto connection = std::make_unique<CEthHostSyncConnection>(socket, peer, services_, secret_, gate_.get(),
                                                               [this] { ended_.Signal(); });
    CEthHostSyncConnection* started = connection.get();
    std::unique_lock<std::mutex> guard(lock_);
    connections_.push_back(std::move(connection));
    guard.unlock();
    if (!started->Start()) {
      // Never ran, so never ends by itself: released at once (which closes
      // the socket).
      guard.lock();
      connections_.remove_if(
          [started](const std::unique_ptr<CEthHostSyncConnection>& c) { return c.get() == started; });
    }
  }
}

void CEthHost::ReapConnections() {
  // A connection whose thread has ended is joined and released here, with
  // its socket and whatever it still held.
  std::list<std::unique_ptr<CEthHostSyncConnection>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->Finished()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  ended.clear();
}

void CEthHost::FollowAddresses() {
  // Discovery answers from the interface each request came in on, so a new
  // address is served as soon as it exists; the list is only told.
  std::string text;
  for (const SyncAddress& address : ListLocalAddresses()) {
    SyncAddress shown = address;
    shown.port = syncPort_;
    if (!text.empty()) text += ", ";
    text += shown.ToString();
  }
  if (text != addresses_) {
    addresses_ = text;
    Log("serving " + (text.empty() ? std::string("no IPv4 address") : text));
  }
}

}  // namespace devicelink::host
