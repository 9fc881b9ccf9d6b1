#include "devicelink/host/eth_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devicelink/host/replacement_file.h"
#include "platform/device/clock_service.h"
#include "platform/device/service_manager.h"
#include "platform/kernel/clock.h"
#include "reapex/installer.h"

namespace devicelink::host {

namespace {

// How often the host looks at the address list and at ended programs when
// nothing else wakes it.
constexpr DWORD kRescanMs = 5000;
// While connections wait to pair, the host looks at the tick at least this
// often: the tick may be a test's own, which moves without waking anyone.
constexpr DWORD kClockLookMs = 100;
// Connections taken in one go before the host looks at its other work:
// well below the room for connections not paired yet, so that one burst
// cannot sweep them all out.
constexpr int kAcceptsPerWake = 16;
// The kernel's queue of connections not taken yet: room for a burst, while
// the host takes them in and closes what is beyond its caps.
constexpr int kListenBacklog = 256;
// A vanished desktop is noticed by TCP: keepalive probes after a minute of
// silence, every ten seconds, six of them; and data it does not
// acknowledge for two minutes ends the connection.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;
constexpr unsigned kUnacknowledgedMs = 120000;

// The time a desktop on the connection needs to answer its challenge: a
// few round trips, as TCP measured the connection's handshake, and the
// proof's reckoning, within the host's limits.
DWORD AnswerGraceMs(int socket, const HostLimits& limits) {
  tcp_info info{};
  socklen_t size = sizeof info;
  DWORD grace = limits.pendingGraceMs;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
    grace = std::max<DWORD>(grace, 4 * (info.tcpi_rtt / 1000) + 20);
  return std::min(grace, limits.pendingGraceLimitMs);
}

// Whether the moment `at` (a tick) has come.
bool Reached(DWORD now, DWORD at) { return static_cast<std::int32_t>(now - at) >= 0; }

void KeepAlive(int socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string AddressText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

std::string RealFolder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return std::string();
  std::string result = real;
  ::free(real);
  return result;
}

}  // namespace

// A connection taken and not paired yet.
struct CEthHost::Pending {
  CPacketSocket socket;
  sockaddr_in peer{};
  DWORD since = 0;    // the tick it was taken at
  DWORD graceMs = 0;  // safe from being closed to make room this long after
  PanelHandshake handshake;
  // A wrong answer came: it is refused at `refuseAt`.
  bool refusing = false;
  DWORD refuseAt = 0;

  // Whether it may be closed to make room for another address's: it
  // answered wrongly, or has had the time to answer.
  bool MayGiveWay(DWORD now) const { return refusing || now - since >= graceMs; }
};

void LogLimiter::Note(DWORD now, const std::string& line,
                      const std::function<void(const std::string&)>& log) {
  if (written_ && now - since_ < kIntervalMs) {
    ++held_;
    return;
  }
  log(line);
  written_ = true;
  since_ = now;
}

void LogLimiter::Flush(DWORD now, const std::string& what,
                       const std::function<void(const std::string&)>& log) {
  if (held_ == 0 || now - since_ < kIntervalMs) return;
  log(std::to_string(held_) + " more " + what + " in the last minute");
  held_ = 0;
  since_ = now;
}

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
  // The helper library runs inside the host, with the pairing secret: it
  // is taken only where no one but its trusted owners can put or replace
  // it, and what is loaded is the file looked at then (helper_library.h).
  if (!options_.helperLibrary.empty()) {
    const HelperTrust trust = HelperTrustForThisProcess();
    helper_ = std::make_unique<HelperLibrary>(options_.helperLibrary, trust);
    std::string unsafe;
    if (!helper_->Check(&unsafe)) {
      *error = "the helper library is refused: " + unsafe + " (install it where only " + trust.Owners() +
               " may write, as /usr/lib/lumivane/libreapex.so)";
      return false;
    }
  }
  root_ = std::make_unique<PanelRoot>(root);
  if (!root_->valid()) {
    *error = "the root folder " + root + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Files a host before this one was writing when it was killed are
  // unfinished: they go, and their targets stay as they were.
  if (const std::size_t removed = ReplacementFile::RemoveLeftovers(*root_))
    Log("removed " + std::to_string(removed) + " unfinished file(s) a previous run left");
  // Likewise the files of an install the previous run was in the middle of
  // (an installer package's programs, tens of megabytes) in the program
  // folder: nothing installs there before this host does.
  if (const std::size_t removed = reapex::RemoveInstallLeftovers(options_.programFolder))
    Log("removed " + std::to_string(removed) + " unfinished installed file(s) a previous run left in " +
        options_.programFolder);
  // The panel's temp folder is always there, as on the panels the desktop
  // was written for: the helper library and the installer package go to it.
  root_->MakeFolder(u"\\temp");
  if (!options_.panelUnit.empty())
    serviceManager_ = std::make_unique<platform::device::SystemdServiceManager>();
  programs_ =
      std::make_unique<ProgramStarter>(options_.programFolder, options_.panelUnit, serviceManager_.get(),
                                       [this](const std::string& line) { Log(line); });
  if (!options_.clock) ownClock_ = std::make_unique<platform::device::LinuxClockService>();
  services_.root = root_.get();
  services_.programs = programs_.get();
  services_.helper = helper_.get();
  keeper_ =
      std::make_unique<ApplicationKeeper>(options_.limits.restartAfterMs, options_.limits.requestLimitMs);
  services_.keeper = keeper_.get();
  // A stop that a host before this one kept: the application is started
  // again once the wait has passed, unless a desktop does it first.
  if (!options_.runtimeFolder.empty()) {
    std::string stoppedAt;
    keeper_->KeepStopsIn(options_.runtimeFolder + "/" + kApplicationStoppedFile, platform::GetTickCount(),
                         &stoppedAt);
    if (!stoppedAt.empty()) {
      Log("the panel application was stopped for a deploy at " + stoppedAt +
          " and not started since: it is started again unless a desktop starts it within " +
          std::to_string(options_.limits.restartAfterMs / 1000) + " s");
    }
  }
  services_.panelUnit = options_.panelUnit;
  services_.programFolder = options_.programFolder;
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
      ::listen(listener_, kListenBacklog) != 0 ||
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
  responder_->SetLog([this](const std::string& line) { Log(line); });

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

void CEthHost::Stop() { StopWithin(std::nullopt); }

bool CEthHost::Stop(DWORD withinMs) { return StopWithin(withinMs); }

bool CEthHost::StopWithin(std::optional<DWORD> withinMs) {
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
  pending_.clear();  // closes each
  std::list<std::unique_ptr<CEthHostSyncConnection>> connections;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  // Every connection is told at once; one between requests ends at once,
  // one in a request when the request is over.
  for (const auto& connection : connections) connection->RequestStop();
  const auto allFinished = [&] {
    return std::all_of(connections.begin(), connections.end(),
                       [](const std::unique_ptr<CEthHostSyncConnection>& c) { return c->Finished(); });
  };
  if (withinMs) {
    const DWORD start = platform::GetTickCount();
    for (DWORD waited = 0; !allFinished() && waited < *withinMs; waited = platform::GetTickCount() - start) {
      pollfd ended{ended_.fd(), POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(std::min<DWORD>(*withinMs - waited, 50)));
      ended_.Drain();
    }
    if (!allFinished()) {
      // Stuck in a request (what it waits on may never come): left as it
      // is, with everything it uses, for the process's end.
      const std::size_t stuck = static_cast<std::size_t>(
          std::count_if(connections.begin(), connections.end(),
                        [](const std::unique_ptr<CEthHostSyncConnection>& c) { return !c->Finished(); }));
      Log("ending without " + std::to_string(stuck) + " request(s) still under way after " +
          std::to_string(*withinMs) + " ms");
      std::lock_guard<std::mutex> guard(lock_);
      connections_.splice(connections_.end(), connections);
      return false;
    }
  }
  connections.clear();  // each joins its thread
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  if (netlink_ >= 0) ::close(netlink_);
  netlink_ = -1;
  responder_.reset();
  return true;
}

size_t CEthHost::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}

int CEthHost::NextWakeMs(DWORD now) const {
  DWORD wait = kRescanMs - std::min(now - lastLook_, kRescanMs);
  for (const Pending& pending : pending_) {
    const DWORD at = pending.refusing ? pending.refuseAt : pending.since + options_.limits.pairingDeadlineMs;
    wait = std::min(wait, Reached(now, at) ? 0 : at - now);
  }
  // Connections waiting to pair, lines held back for their count, and an
  // application waiting to be started again need the tick looked at often.
  const std::optional<DWORD> restart = keeper_->UntilDue(now);
  if (restart) wait = std::min(wait, *restart);
  // A discovery answer to broadcast once the one before is far enough back.
  const std::optional<DWORD> broadcast = responder_->UntilDue(now);
  if (broadcast) wait = std::min(wait, *broadcast);
  if (!pending_.empty() || wrongAnswers_.Holding() || madeRoom_.Holding() || heldBack_.Holding() || restart)
    wait = std::min(wait, kClockLookMs);
  if (acceptPaused_) {
    const DWORD at = pausedAt_ + options_.limits.acceptPauseMs;
    wait = std::min(wait, Reached(now, at) ? 0 : at - now);
  }
  // No room for a newcomer: until the first grace is over.
  if (!HasRoom(now)) {
    for (const Pending& pending : pending_) {
      const DWORD at = pending.since + pending.graceMs;
      wait = std::min(wait, Reached(now, at) ? 0 : at - now);
    }
  }
  return static_cast<int>(wait);
}

bool CEthHost::HasRoom(DWORD now) const {
  if (pending_.size() < options_.limits.maxPending) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& pending) { return pending.MayGiveWay(now); });
}

void CEthHost::Run() {
  lastLook_ = platform::GetTickCount();
  std::vector<pollfd> fds;
  std::vector<std::list<Pending>::iterator> polled;
  for (;;) {
    DWORD now = platform::GetTickCount();
    ExpirePending(now);
    FlushLimitedLines(now);
    if (acceptPaused_ && Reached(now, pausedAt_ + options_.limits.acceptPauseMs)) acceptPaused_ = false;
    if (Reached(now, lastLook_ + kRescanMs)) {
      lastLook_ = now;
      FollowAddresses();
      programs_->Reap();
    }
    KeepApplication(now);
    responder_->ServeDue(now);

    // The fixed descriptors, then each connection waiting to pair. A
    // negative descriptor is left out by poll (the listener, while taking
    // connections pauses).
    // The listener only while a newcomer would find room: until then new
    // connections wait in the kernel's queue, in their order.
    const bool taking = !acceptPaused_ && HasRoom(now);
    if (!taking && !acceptPaused_) {
      heldBack_.Note(now,
                     "new connections wait: " + std::to_string(pending_.size()) +
                         " connections are waiting to pair, none for long",
                     [this](const std::string& line) { Log(line); });
    }
    fds.assign({{stop_.fd(), POLLIN, 0},
                {taking ? listener_ : -1, POLLIN, 0},
                {responder_->fd(), POLLIN, 0},
                {ended_.fd(), POLLIN, 0},
                {netlink_, POLLIN, 0}});
    polled.clear();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      fds.push_back({it->socket.fd(), POLLIN, 0});
      polled.push_back(it);
    }
    const int ready = ::poll(fds.data(), fds.size(), NextWakeMs(now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log(std::string("waiting failed: ") + std::strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    if (ready == 0) continue;
    // The connections first: taking new ones may close old ones.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (fds[5 + i].revents && !ServePending(*polled[i])) pending_.erase(polled[i]);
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
  for (int taken = 0; taken < kAcceptsPerWake && HasRoom(platform::GetTickCount()); ++taken) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket >= 0) {
      Admit(socket, peer);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The listener stays readable while the queue holds connections:
      // trying again at once would only spin. Taking connections pauses
      // until the time is over.
      const DWORD now = platform::GetTickCount();
      acceptPaused_ = true;
      pausedAt_ = now;
      if (!pauseLogged_ || now - lastPauseLog_ >= 60 * 1000) {
        Log(std::string("taking connections pauses: ") + std::strerror(errno));
        pauseLogged_ = true;
        lastPauseLog_ = now;
      }
    }
    return;  // none left
  }
}

void CEthHost::FlushLimitedLines(DWORD now) {
  const auto log = [this](const std::string& line) { Log(line); };
  wrongAnswers_.Flush(now, "wrong pairing answers", log);
  madeRoom_.Flush(now, "connections not paired yet closed to make room", log);
  heldBack_.Flush(now, "times new connections waited for room", log);
}

void CEthHost::Admit(int socket, const sockaddr_in& peer) {
  KeepAlive(socket);
  const DWORD now = platform::GetTickCount();
  const auto log = [this](const std::string& line) { Log(line); };
  const auto countOf = [&](in_addr_t address) {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(),
                      [&](const Pending& pending) { return pending.peer.sin_addr.s_addr == address; }));
  };
  // Room for the newcomer (see eth_host.h): among the connections `among`
  // picks, one that answered wrongly, else the oldest that has had the
  // time to answer; never one still within that time, whatever its
  // address. What it has sent is read first: an answer that came
  // meanwhile pairs it (which makes the room) or refuses it. True when
  // room was made.
  const auto makeRoom = [&](const std::function<bool(const Pending&)>& among) {
    for (const bool wrongFirst : {true, false}) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (!among(*it) || (wrongFirst ? !it->refusing : !it->MayGiveWay(now))) continue;
        if (ServePending(*it)) {
          madeRoom_.Note(now,
                         "closed a connection not paired yet from " + AddressText(it->peer) +
                             " to make room for one from " + AddressText(peer),
                         log);
        }
        pending_.erase(it);
        return true;
      }
    }
    return false;
  };
  // An address that has its fill gives way with its own first (a crowd
  // from one address pushes out only what it brought); while all of its
  // own are young, the newcomer comes in beyond its fill, as long as the
  // whole room allows.
  bool made =
      countOf(peer.sin_addr.s_addr) >= options_.limits.maxPendingPerAddress &&
      makeRoom([&](const Pending& pending) { return pending.peer.sin_addr.s_addr == peer.sin_addr.s_addr; });
  // All the room taken: an address beyond its fill gives way first, then
  // any (connections are taken only when one of them may).
  if (!made && pending_.size() >= options_.limits.maxPending && !makeRoom([&](const Pending& pending) {
        return countOf(pending.peer.sin_addr.s_addr) > options_.limits.maxPendingPerAddress;
      }) &&
      !makeRoom([](const Pending&) { return true; })) {
    ::close(socket);
    return;
  }
  Pending pending;
  pending.socket = CPacketSocket(socket, kMaxPendingFrameLength);
  pending.peer = peer;
  pending.since = now;
  pending.graceMs = AnswerGraceMs(socket, options_.limits);
  // The challenge goes out at once, and never waits: a connection that
  // cannot take 45 bytes now is not one to wait for.
  CSyncPacket challenge;
  if (!pending.handshake.Challenge(&challenge) || !SendSyncPacket(socket, challenge, 0)) return;
  pending_.push_back(std::move(pending));
}

bool CEthHost::ServePending(Pending& pending) {
  const ReadOutcome read = pending.socket.Receive();
  CSyncPacket packet;
  ParseResult result;
  while ((result = pending.socket.Next(&packet)) == ParseResult::kPacket) {
    if (pending.refusing || packet.operationId != 0) continue;  // nothing counts after a wrong answer
    if (packet.type == ptPing) {
      if (!SendSyncPacket(pending.socket.fd(), CSyncPacket(ptPong, 0), 0)) return false;
    } else if (packet.type == ptChallengeAnswer) {
      CSyncPacket accept;
      std::unique_ptr<SessionSeal> seal;
      if (pending.handshake.Check(secret_, packet, &accept, &seal)) {
        gate_->Passed(pending.peer.sin_addr.s_addr);
        // A desktop proved itself from this address: its discovery is
        // answered whatever strangers ask.
        responder_->RememberDesktop(pending.peer.sin_addr);
        StartSession(pending, accept, std::move(seal));
        return false;
      }
      // Guessing costs more time with every wrong answer from the address.
      const DWORD now = platform::GetTickCount();
      wrongAnswers_.Note(now, "a wrong pairing answer from " + AddressText(pending.peer),
                         [this](const std::string& line) { Log(line); });
      pending.refusing = true;
      pending.refuseAt = now + gate_->Failed(pending.peer.sin_addr.s_addr);
    }
    // Anything else before the pairing is ignored.
  }
  return result != ParseResult::kMalformed && !read.closed;
}

bool CEthHost::StartSession(Pending& pending, const CSyncPacket& accept, std::unique_ptr<SessionSeal> seal) {
  ReapConnections();
  if (ConnectionCount() >= options_.limits.maxSessions) {
    SendSyncPacket(pending.socket.fd(), MakeNack(0, ptChallengeAnswer, kErrorBusy), 0);
    return false;
  }
  if (!SendSyncPacket(pending.socket.fd(), accept, 0)) return false;  // the last frame without a seal
  pending.socket.SetMaxFrameLength(kMaxFrameLength);
  SessionLimits limits;
  limits.idleMs = options_.limits.sessionIdleMs;
  limits.maxOperations = options_.limits.maxOperationsPerSession;
  limits.maxHandles = options_.limits.maxHandlesPerSession;
  auto connection = std::make_unique<CEthHostSyncConnection>(
      std::move(pending.socket), std::move(seal), services_, limits, [this] { ended_.Signal(); }, ++sessions_,
      pending.peer.sin_addr.s_addr);
  CEthHostSyncConnection* started = connection.get();
  std::unique_lock<std::mutex> guard(lock_);
  connections_.push_back(std::move(connection));
  guard.unlock();
  if (started->Start()) return true;
  // Never ran, so never ends by itself: released at once (which closes the
  // socket).
  guard.lock();
  connections_.remove_if(
      [started](const std::unique_ptr<CEthHostSyncConnection>& c) { return c.get() == started; });
  return false;
}

void CEthHost::ExpirePending(DWORD now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->refusing && Reached(now, it->refuseAt)) {
      SendSyncPacket(it->socket.fd(), MakeNack(0, ptChallengeAnswer, kErrorAccessDenied), 0);
      it = pending_.erase(it);
    } else if (!it->refusing && Reached(now, it->since + options_.limits.pairingDeadlineMs)) {
      it = pending_.erase(it);  // too late to pair
    } else {
      ++it;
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

void CEthHost::KeepApplication(DWORD now) {
  if (!keeper_->Due(now)) return;
  const std::uint32_t failed = programs_->Start(u"kestro", u"");
  const std::string wait = std::to_string(options_.limits.restartAfterMs / 1000) + " s";
  if (failed == 0) {
    keeper_->Started();
    restartFailed_ = false;
    Log("started the panel application again: the desktop that stopped it for a deploy went away, or said "
        "nothing for " +
        wait + ", without starting it");
  } else {
    // Tried again after each wait (the manager may refuse a unit that
    // failed too often a moment ago); the first failure is told.
    keeper_->StartFailed(now);
    if (!restartFailed_) {
      Log("could not start the panel application again after the desktop that stopped it for a deploy went "
          "away (error " +
          std::to_string(failed) + "); trying again every " + wait);
    }
    restartFailed_ = true;
  }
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
