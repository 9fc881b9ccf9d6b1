#include "devicelink/discovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel/clock.h"

namespace devicelink {

namespace {

void CloseDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int OpenDatagramSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  return fd;
}

// A datagram of one buffer to or from `peer`, whose ancillary data (the
// interface's address, IP_PKTINFO) has the room of `control`.
template <std::size_t kControlBytes>
msghdr DatagramMessage(sockaddr_in* peer, iovec* data, std::uint8_t (&control)[kControlBytes]) {
  msghdr message{};
  message.msg_name = peer;
  message.msg_namelen = sizeof(*peer);
  message.msg_iov = data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = kControlBytes;
  return message;
}

}  // namespace

std::vector<SyncAddress> ListLocalAddresses() {
  std::vector<SyncAddress> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    // Loopback is no way to a panel, and an interface that is down sends nothing.
    if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
    SyncAddress address = SyncAddress::FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr));
    address.port = 0;
    if (!address.IsAny()) addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::string DeviceText(const SyncAddress& address, std::uint32_t serial, const std::u16string& name) {
  std::string shown;
  if (name.empty()) {
    shown = address.ToString();
  } else {
    for (char16_t unit : name) shown.push_back(static_cast<char>(unit & 0xFF));
  }
  return shown + " - Serial:" + std::to_string(static_cast<std::int32_t>(serial));
}

CEthDiscover::CEthDiscover(DiscoveryOptions options) : options_(std::move(options)) {}

CEthDiscover::~CEthDiscover() { Stop(); }

void CEthDiscover::CloseSockets() {
  for (int& fd : sockets_) CloseDescriptor(fd);
  sockets_.clear();
  socketAddresses_.clear();
  CloseDescriptor(broadcastListener_);
}

std::size_t CEthDiscover::OpenSockets() {
  CloseSockets();
  bindFailures_.clear();
  const std::vector<SyncAddress> locals =
      options_.localAddresses ? options_.localAddresses() : ListLocalAddresses();
  for (SyncAddress local : locals) {
    if (sockets_.size() == kMaxDiscoverySockets) break;
    if (local.family != AF_INET || local.IsAny()) continue;
    local.port = options_.sourcePort;
    const int fd = OpenDatagramSocket();
    if (fd < 0) continue;
    // A failed bind leaves the socket unbound: it still sends, from any
    // port, and the failure is kept to be told.
    const sockaddr_in bound = local.ToSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
      const int error = errno;
      if (!bindFailures_.empty()) bindFailures_ += "; ";
      bindFailures_ += local.ToString() + " (" + std::strerror(error) + ")";
    }
    sockets_.push_back(fd);
    socketAddresses_.push_back(local);
  }
  // Answers a panel broadcasts on the link to the port the requests leave
  // from (when it cannot answer each desktop on its own): a socket bound to
  // a unicast address never sees them. It only listens.
  if (!sockets_.empty() && options_.sourcePort != 0) {
    broadcastListener_ = OpenDatagramSocket();
    const sockaddr_in everyone = SyncAddress::Make(255, 255, 255, 255, options_.sourcePort).ToSockaddr();
    if (broadcastListener_ >= 0 &&
        ::bind(broadcastListener_, reinterpret_cast<const sockaddr*>(&everyone), sizeof(everyone)) != 0)
      CloseDescriptor(broadcastListener_);
  }
  return sockets_.size();
}

void CEthDiscover::SendDiscover() {
  if (sockets_.empty()) return;
  // The request names this machine by its first address.
  SyncAddress self = socketAddresses_.front();
  self.port = kDiscoveryPort;
  CSyncPacket request(ptDiscover, 0);
  WriteSyncAddress(request.payload, self);
  for (int fd : sockets_) {
    for (const SyncAddress& destination : options_.destinations) SendDatagramPacket(fd, request, destination);
  }
}

bool CEthDiscover::Start() {
  if (thread_.joinable() || !stop_.valid()) return false;
  stop_.Drain();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CEthDiscover::Stop() {
  if (thread_.joinable()) {
    stop_.Signal();
    thread_.join();
  }
  CloseSockets();
}

void CEthDiscover::Run() {
  pthread_setname_np(pthread_self(), "CEthDiscover");
  std::vector<pollfd> waits;
  waits.push_back({stop_.fd(), POLLIN, 0});
  for (int fd : sockets_) waits.push_back({fd, POLLIN, 0});
  if (broadcastListener_ >= 0) waits.push_back({broadcastListener_, POLLIN, 0});
  for (;;) {
    const int ready = ::poll(waits.data(), waits.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents) return;
    for (std::size_t i = 1; i < waits.size(); ++i) {
      if (!(waits[i].revents & POLLIN)) continue;
      std::uint8_t datagram[kMaxDatagramBytes];
      for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t n = ::recvfrom(waits[i].fd, datagram, sizeof(datagram), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        CSyncPacket packet;
        if (ParseFrame(datagram, static_cast<std::size_t>(n), &packet) != ParseResult::kPacket) continue;
        packet.sender = SyncAddress::FromSockaddr(from);
        {
          std::lock_guard<std::mutex> hold(lock_);
          if (queue_.size() >= kMaxQueuedPackets) continue;
          queue_.push_back(std::move(packet));
        }
        queued_.notify_one();
      }
    }
  }
}

bool CEthDiscover::WaitPacket(CSyncPacket* out, DWORD ms) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!queued_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !queue_.empty(); }))
    return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

std::vector<DiscoveredDevice> DiscoverDevices(const DiscoveryOptions& options, std::string* problem) {
  using Clock = std::chrono::steady_clock;
  std::vector<DiscoveredDevice> devices;
  // The line and address of each kept answer; for each line, how many kept
  // answered from another address than they name ([0]) and from the one
  // they name ([1]); for each sender's address, how many of its answers
  // were kept.
  std::unordered_set<std::string> kept;
  std::unordered_map<std::string, std::array<std::size_t, 2>> perLine;
  std::unordered_map<std::uint32_t, std::size_t> perSender;
  CEthDiscover discover(options);
  const std::size_t opened = discover.OpenSockets();
  if (problem) {
    // Said rather than left to an empty list: the desktop that cannot ask
    // at all, or asks from another port than its own (another program of
    // this machine holds it without sharing it).
    if (opened == 0) {
      *problem = "Panel discovery found no IPv4 address of this computer to ask from: no panel can be found";
    } else if (!discover.BindFailures().empty()) {
      *problem = "Panel discovery could not bind " + discover.BindFailures() +
                 ": another program on this computer may hold the port without sharing it; it asked from "
                 "another port instead";
    } else {
      problem->clear();
    }
  }
  discover.Start();
  discover.SendDiscover();
  unsigned sent = 1;
  const auto repeat = std::chrono::milliseconds(options.repeatMs);
  const auto quiet = std::chrono::milliseconds(options.quietMs);
  const auto longest = std::chrono::milliseconds(std::max(options.longestMs, options.quietMs));
  Clock::time_point lastSent = Clock::now();
  Clock::time_point lastHeard = lastSent;  // the last packet, or the last request
  // The collection ends at the first quiet period without any packet after
  // the last request, at the latest `longest` after it (datagrams that keep
  // coming, from anyone, keep it no longer), or when the owner stops it.
  const auto stopped = [&] { return options.stop && options.stop->load(); };
  while (!stopped()) {
    const Clock::time_point now = Clock::now();
    const bool asking = sent < options.requests;
    if (asking && now >= lastSent + repeat) {
      discover.SendDiscover();
      ++sent;
      lastSent = lastHeard = now;
      continue;
    }
    if (!asking && (now >= lastHeard + quiet || now >= lastSent + longest)) break;
    const Clock::time_point until = asking ? std::min(lastSent + repeat, lastHeard + quiet)
                                           : std::min(lastHeard + quiet, lastSent + longest);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    CSyncPacket packet;
    if (!discover.WaitPacket(&packet, static_cast<DWORD>(std::max<long long>(wait, 1)))) continue;
    lastHeard = Clock::now();
    if (packet.type != ptDiscoverResponse) continue;
    // One address answering under many names, or a crowd of them, is held
    // to a bounded share of the list, and the list to a bounded length; an
    // answer past them is let go before it costs anything more.
    if (devices.size() >= kMaxDevices) continue;
    std::uint32_t sender = 0;
    std::memcpy(&sender, packet.sender.ip.data(), sizeof sender);
    const auto senderKept = perSender.find(sender);
    if (senderKept != perSender.end() && senderKept->second >= kMaxAnswersPerSender) continue;
    PayloadReader reader(packet.payload);
    DiscoveredDevice device;
    if (!reader.ReadSyncAddress(&device.address) || !reader.ReadBE32(&device.serial) ||
        !reader.ReadSyncString(&device.name)) {
      continue;
    }
    device.text = DeviceText(device.address, device.serial, device.name);
    // The same panel answering another of the requests (or the same one
    // from another of this machine's addresses) is one line.
    std::string key = device.address.ToString() + '\n' + device.text;
    if (kept.count(key)) continue;
    // Anyone may answer in a line's name, naming any address: a line keeps
    // kMaxAddressesPerLine addresses that answered from another address
    // than they name, and as many that answered from the address they name
    // (as a panel does), so a crowd of answers naming addresses of no one
    // can neither hide the panel nor grow the list without bound.
    const bool fromItself = device.address.ip == packet.sender.ip;
    std::array<std::size_t, 2>& lineKept = perLine[device.text];
    if (lineKept[fromItself] >= kMaxAddressesPerLine) continue;
    ++lineKept[fromItself];
    ++perSender[sender];
    kept.insert(std::move(key));
    devices.push_back(std::move(device));
  }
  discover.Stop();
  return devices;
}

bool BuildDiscoverResponse(const CSyncPacket& request, const SyncAddress& local, const HostIdentity& identity,
                           CSyncPacket* answer) {
  if (request.type != ptDiscover) return false;
  *answer = CSyncPacket(ptDiscoverResponse, 0);
  SyncAddress endpoint = local;
  endpoint.port = identity.syncPort;
  endpoint.family = AF_INET;
  WriteSyncAddress(answer->payload, endpoint);
  WriteBE32(answer->payload, identity.serial);
  WriteSyncString(answer->payload, identity.name);
  return true;
}

ssize_t SendFromAddress(int socket, const sockaddr_in& to, in_addr from,
                        const std::vector<std::uint8_t>& frame, int flags, int interfaceIndex) {
  sockaddr_in destination = to;
  iovec data{const_cast<std::uint8_t*>(frame.data()), frame.size()};
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message = DatagramMessage(&destination, &data, control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo source{};
  source.ipi_spec_dst = from;
  source.ipi_ifindex = interfaceIndex;
  std::memcpy(CMSG_DATA(header), &source, sizeof(source));
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, flags);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

bool AnswerAllowance::Take(DWORD now) {
  const DWORD refills = (now - last_) / refillMs_;
  if (refills > 0) {
    tokens_ = refills >= burst_ - tokens_ ? burst_ : tokens_ + refills;
    last_ = tokens_ == burst_ ? now : last_ + refills * refillMs_;
  }
  if (tokens_ == 0) return false;
  if (tokens_ == burst_) last_ = now;  // the refill counts from the first answer taken
  --tokens_;
  return true;
}

DiscoveryResponder::DiscoveryResponder(HostIdentity identity, std::uint16_t askingPort)
    : askingPort_(askingPort),
      crowd_(kCrowdBurst, kCrowdAnswerMs, platform::GetTickCount()),
      identity_(std::move(identity)) {}

void DiscoveryResponder::RememberDesktop(in_addr address) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto same = [&](const Desktop& desktop) { return desktop.address == address.s_addr; };
  const auto found = std::find_if(desktops_.begin(), desktops_.end(), same);
  if (found != desktops_.end()) {
    // Paired again: the latest, with the allowance it had.
    Desktop desktop = *found;
    desktops_.erase(found);
    desktops_.push_back(desktop);
    return;
  }
  if (desktops_.size() >= kMaxDesktops) desktops_.pop_front();
  desktops_.push_back(Desktop{
      address.s_addr, AnswerAllowance(kAnswersPerSourceBurst, kAnswerPerSourceMs, platform::GetTickCount())});
}

DiscoveryResponder::Verdict DiscoveryResponder::AllowAnswer(const sockaddr_in& from, DWORD now) {
  const bool fromAskingPort = ntohs(from.sin_port) == askingPort_;
  if (fromAskingPort) {
    // A desktop that paired: its own allowance, nothing strangers spend.
    std::lock_guard<std::mutex> hold(lock_);
    for (Desktop& desktop : desktops_) {
      if (desktop.address != from.sin_addr.s_addr) continue;
      if (desktop.allowance.Take(now)) return Verdict::kDesktop;
      ++withheld_;
      return Verdict::kWithhold;
    }
  }
  // An address asking from the desktops' port and the same address asking
  // from any other are two sources: a stranger forging a desktop's address
  // from another port spends an allowance of its own, and one forging the
  // desktop's port too has the answers sent to the desktop.
  const std::uint64_t source =
      static_cast<std::uint64_t>(from.sin_addr.s_addr) << 1 | (fromAskingPort ? 1 : 0);
  AnswerAllowance* allowance = nullptr;
  auto found = sources_.find(source);
  if (found != sources_.end()) {
    heard_.splice(heard_.end(), heard_, found->second.heard);
    found->second.heardAt = now;
    allowance = &found->second.allowance;
  } else {
    // The one heard from longest ago gives way only once its allowance
    // would be whole again: a newcomer that pushed out a source still
    // spending would hand it a new allowance on its next request.
    const DWORD wholeAfter = kAnswersPerSourceBurst * kAnswerPerSourceMs;
    if (sources_.size() >= kMaxSources && now - sources_.at(heard_.front()).heardAt >= wholeAfter) {
      sources_.erase(heard_.front());
      heard_.pop_front();
    }
    if (sources_.size() < kMaxSources) {
      heard_.push_back(source);
      found = sources_
                  .emplace(source, Source{AnswerAllowance(kAnswersPerSourceBurst, kAnswerPerSourceMs, now),
                                          std::prev(heard_.end()), now})
                  .first;
      allowance = &found->second.allowance;
    } else {
      allowance = &crowd_;
    }
  }
  if (!allowance->Take(now)) {
    ++withheld_;
    return Verdict::kWithhold;
  }
  return Verdict::kStranger;
}

bool DiscoveryResponder::StrangersHaveRoom() const {
  int queued = 0;
  return ::ioctl(socket_, SIOCOUTQ, &queued) != 0 || queued < kStrangerQueueBytes;
}

void DiscoveryResponder::Tell(LimitedLine& kind, DWORD now, const std::string& line) {
  if (kind.told && now - kind.since < 60 * 1000) {
    ++kind.held;
    return;
  }
  const std::string more =
      kind.held ? " (and " + std::to_string(kind.held) + " more in the minute before)" : std::string();
  if (log_) log_(line + more);
  kind.told = true;
  kind.since = now;
  kind.held = 0;
}

DiscoveryResponder::~DiscoveryResponder() {
  Stop();
  CloseDescriptor(socket_);
}

bool DiscoveryResponder::Open(std::uint16_t port, std::string* error) {
  CloseDescriptor(socket_);
  const int fd = OpenDatagramSocket();
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
    if (error) *error = std::string("cannot make the discovery socket: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    if (error)
      *error =
          "cannot bind the discovery socket to port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

std::uint16_t DiscoveryResponder::BoundPort() const {
  sockaddr_in bound{};
  socklen_t size = sizeof(bound);
  if (socket_ < 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return ntohs(bound.sin_port);
}

void DiscoveryResponder::SetIdentity(HostIdentity identity) {
  std::lock_guard<std::mutex> hold(lock_);
  identity_ = std::move(identity);
}

int DiscoveryResponder::ServeReadable() {
  int answered = 0;
  for (;;) {
    std::uint8_t datagram[kMaxDatagramBytes];
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    sockaddr_in from{};
    iovec data{datagram, sizeof(datagram)};
    msghdr message = DatagramMessage(&from, &data, control);
    const ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return answered;

    CSyncPacket request;
    if (ParseFrame(datagram, static_cast<std::size_t>(n), &request) != ParseResult::kPacket) continue;
    request.sender = SyncAddress::FromSockaddr(from);
    if (request.type != ptDiscover) continue;
    // The interface the request came in on: its address is the endpoint
    // the answer names, and the source the answer leaves from.
    in_pktinfo info{};
    bool haveInfo = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        std::memcpy(&info, CMSG_DATA(header), sizeof(info));
        haveInfo = true;
      }
    }
    if (!haveInfo) continue;
    const DWORD now = platform::GetTickCount();
    const bool fromAskingPort = ntohs(from.sin_port) == askingPort_;
    const Verdict verdict = AllowAnswer(from, now);
    if (verdict == Verdict::kWithhold) {
      if (fromAskingPort) AnswerOnLink(info.ipi_ifindex, info.ipi_spec_dst, now);
      continue;
    }
    if (verdict == Verdict::kStranger && !StrangersHaveRoom()) {
      ++withheld_;
      Tell(crowdedLine_, now,
           "discovery answers to strangers are held back: the answers already waiting to be sent to "
           "strangers fill their room (addresses on the link that do not answer, forged ones, keep them "
           "waiting)");
      if (fromAskingPort) AnswerOnLink(info.ipi_ifindex, info.ipi_spec_dst, now);
      continue;
    }
    sockaddr_in localAddress{};
    localAddress.sin_family = AF_INET;
    localAddress.sin_addr = info.ipi_spec_dst;
    CSyncPacket answer;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!BuildDiscoverResponse(request, SyncAddress::FromSockaddr(localAddress), identity_, &answer))
        continue;
    }
    const std::vector<std::uint8_t> frame = answer.Serialised();
    const ssize_t sent = SendFromAddress(socket_, from, info.ipi_spec_dst, frame, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frame.size())) {
      ++answered;
      continue;
    }
    const int error = sent < 0 ? errno : EMSGSIZE;
    ++unsent_;
    Tell(unsentLine_, now,
         std::string("a discovery answer to ") + SyncAddress::FromSockaddr(from).ToString() +
             (verdict == Verdict::kDesktop ? " (a desktop that paired)" : "") +
             " could not be sent: " + std::strerror(error));
    if (fromAskingPort) AnswerOnLink(info.ipi_ifindex, info.ipi_spec_dst, now);
  }
}

void DiscoveryResponder::AnswerOnLink(int interfaceIndex, in_addr local, DWORD now) {
  auto link = std::find_if(links_.begin(), links_.end(),
                           [&](const Link& known) { return known.interfaceIndex == interfaceIndex; });
  if (link == links_.end()) {
    if (links_.size() >= kMaxBroadcastLinks) return;
    // A link without broadcasts (loopback, a point-to-point link) has no
    // one else to answer this way.
    // (Asked through the socket: the interface is one of its network's.)
    ifreq request{};
    request.ifr_ifindex = interfaceIndex;
    const bool broadcasts = ::ioctl(socket_, SIOCGIFNAME, &request) == 0 &&
                            ::ioctl(socket_, SIOCGIFFLAGS, &request) == 0 &&
                            (request.ifr_flags & IFF_BROADCAST);
    links_.push_back(Link{interfaceIndex, local, now, false, false, broadcasts});
    link = std::prev(links_.end());
  }
  if (!link->broadcasts) return;
  link->local = local;
  if (link->sent && now - link->sentAt < kBroadcastAnswerMs) {
    link->pending = true;
    return;
  }
  Broadcast(*link, now);
}

void DiscoveryResponder::Broadcast(Link& link, DWORD now) {
  link.sent = true;
  link.pending = false;
  link.sentAt = now;
  sockaddr_in localAddress{};
  localAddress.sin_family = AF_INET;
  localAddress.sin_addr = link.local;
  CSyncPacket answer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    BuildDiscoverResponse(CSyncPacket(ptDiscover, 0), SyncAddress::FromSockaddr(localAddress), identity_,
                          &answer);
  }
  const std::vector<std::uint8_t> frame = answer.Serialised();
  const sockaddr_in everyone = SyncAddress::Make(255, 255, 255, 255, askingPort_).ToSockaddr();
  const ssize_t sent =
      SendFromAddress(socket_, everyone, link.local, frame, MSG_NOSIGNAL | MSG_DONTWAIT, link.interfaceIndex);
  if (sent == static_cast<ssize_t>(frame.size())) {
    ++broadcast_;
    return;
  }
  const int error = sent < 0 ? errno : EMSGSIZE;
  ++unsent_;
  ifreq request{};
  request.ifr_ifindex = link.interfaceIndex;
  const std::string name = ::ioctl(socket_, SIOCGIFNAME, &request) == 0
                               ? std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ))
                               : "interface " + std::to_string(link.interfaceIndex);
  Tell(unsentLine_, now,
       "a discovery answer broadcast on " + name + " could not be sent: " + std::strerror(error));
}

int DiscoveryResponder::ServeDue(DWORD now) {
  int sent = 0;
  for (Link& link : links_) {
    if (!link.pending || now - link.sentAt < kBroadcastAnswerMs) continue;
    Broadcast(link, now);
    ++sent;
  }
  return sent;
}

std::optional<DWORD> DiscoveryResponder::UntilDue(DWORD now) const {
  std::optional<DWORD> until;
  for (const Link& link : links_) {
    if (!link.pending) continue;
    const DWORD since = now - link.sentAt;
    const DWORD wait = since >= kBroadcastAnswerMs ? 0 : kBroadcastAnswerMs - since;
    until = until ? std::min(*until, wait) : wait;
  }
  return until;
}

bool DiscoveryResponder::Start() {
  if (socket_ < 0 || thread_.joinable() || !stop_.valid()) return false;
  stop_.Drain();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DiscoveryResponder::Stop() {
  if (!thread_.joinable()) return;
  stop_.Signal();
  thread_.join();
}

void DiscoveryResponder::Run() {
  pthread_setname_np(pthread_self(), "Discovery");
  pollfd waits[2] = {{stop_.fd(), POLLIN, 0}, {socket_, POLLIN, 0}};
  for (;;) {
    const std::optional<DWORD> due = UntilDue(platform::GetTickCount());
    const int ready = ::poll(waits, 2, due ? static_cast<int>(*due) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents) return;
    if (waits[1].revents & POLLIN) ServeReadable();
    ServeDue(platform::GetTickCount());
  }
}

}  // namespace devicelink
