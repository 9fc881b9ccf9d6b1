// Finding panels on the local network: the desktop sends a ptDiscover
// from each of its IPv4 addresses (at most ten), asks again a few times
// within its discovery window (a request or an answer lost on a busy
// segment costs a panel nothing), and collects the ptDiscoverResponse
// answers until a whole quiet period after the last request passes without
// a packet, for a bounded time at most; a panel that answers several of its
// requests is listed once.
// The panel's host answers each request with its sync endpoint on the
// interface that received it, its serial number and its name.
//
// Client:
//   std::vector<DiscoveredDevice> devices = DiscoverDevices(DiscoveryOptions{});
//   // devices[i].text is "<name> - Serial:<n>" (or "a.b.c.d port p - Serial:<n>"
//   // for an empty name), in the order the answers arrived.
//
// Host (a daemon's own loop):
//   DiscoveryResponder responder(identity);
//   responder.Open(kDiscoveryPort, &error);   // wildcard address, IP_PKTINFO
//   poll(responder.fd(), POLLIN) ... responder.ServeReadable();
// or on a thread of its own: responder.Start() ... responder.Stop().
//
// The destination of the requests (by default the limited broadcast
// address, port 3421), the port the client's sockets bind, the local
// addresses and the quiet period are all options, so that tests aim at
// 127.0.0.1 or at addresses of network namespaces they made themselves.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "devicelink/packet.h"
#include "platform/base/types.h"
#include "platform/kernel/event_fd.h"

namespace devicelink {

constexpr std::size_t kMaxDiscoverySockets = 10;

// This machine's IPv4 addresses from getifaddrs, in the order it lists
// them (0.0.0.0 left out); the port is 0.
std::vector<SyncAddress> ListLocalAddresses();

struct DiscoveryOptions {
  // Every request goes to each of these.
  std::vector<SyncAddress> destinations{SyncAddress::Make(255, 255, 255, 255, kDiscoveryPort)};
  // The port each client socket binds on its address; 0: any free port.
  std::uint16_t sourcePort = kDiscoveryPort;
  // The collection ends at the first wait of this long without a packet,
  // after the last request.
  DWORD quietMs = 1000;
  // ... and at the latest this long after the last request, whatever keeps
  // coming: anyone may send datagrams to the desktop while it listens.
  DWORD longestMs = 4000;
  // How many times the request goes out in one run, `repeatMs` apart.
  unsigned requests = 3;
  DWORD repeatMs = 300;
  // The addresses to send from; null: ListLocalAddresses.
  std::function<std::vector<SyncAddress>()> localAddresses;
  // When set, the collection ends with what has come so far (null: never).
  const std::atomic<bool>* stop = nullptr;
};

// One answer, as the device list shows it.
struct DiscoveredDevice {
  std::string text;     // the device list's line, the key of the device table
  SyncAddress address;  // the host's sync endpoint
  std::uint32_t serial = 0;
  std::u16string name;
};

// "<name> - Serial:<serial>" with the name narrowed to the low byte of each
// UTF-16 unit, or, for an empty name, the address as "a.b.c.d port p"; the
// serial is shown signed (0xFFFFFFFF is -1).
std::string DeviceText(const SyncAddress& address, std::uint32_t serial, const std::u16string& name);

// One discovery: its sockets, the thread that receives the answers, and the
// queue they wait in. Lives for one run.
//
// Threads: OpenSockets, SendDiscover, Start, Stop, WaitPacket and the
// destructor on the owner's thread; the receiving thread only fills the
// queue.
class CEthDiscover {
 public:
  explicit CEthDiscover(DiscoveryOptions options);
  ~CEthDiscover();
  CEthDiscover(const CEthDiscover&) = delete;
  CEthDiscover& operator=(const CEthDiscover&) = delete;

  // Closes the sockets held, then opens one datagram socket per local
  // address (at most ten). Answers how many are open.
  std::size_t OpenSockets();
  // One ptDiscover from every open socket to every destination.
  void SendDiscover();
  // The receiving thread ("CEthDiscover").
  bool Start();
  // Stops and joins the thread, then closes the sockets.
  void Stop();
  // The oldest answer, waiting at most `ms`; false when none came.
  bool WaitPacket(CSyncPacket* out, DWORD ms);

 private:
  void Run();
  void CloseSockets();

  DiscoveryOptions options_;
  std::vector<int> sockets_;
  std::vector<SyncAddress> socketAddresses_;
  platform::EventFd stop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<CSyncPacket> queue_;  // under lock_
};

// A whole discovery run: the answers of type ptDiscoverResponse whose
// payload reads, in arrival order, each line and address once.
std::vector<DiscoveredDevice> DiscoverDevices(const DiscoveryOptions& options);

// What a host tells about itself.
struct HostIdentity {
  std::uint32_t serial = 0;
  std::u16string name;
  std::uint16_t syncPort = kSyncPort;
};

// The answer to a request received on the interface whose address is
// `local`: the sync endpoint (local's address, the identity's port), the
// serial number and the name. False when the request is not a ptDiscover.
bool BuildDiscoverResponse(const CSyncPacket& request, const SyncAddress& local, const HostIdentity& identity,
                           CSyncPacket* answer);

// Sends `frame` in one datagram to `to` from the local address `from`
// (IP_PKTINFO): a socket bound to the wildcard address answers from the
// address the request came to. The bytes sent, or -1 with errno; an
// interrupted send is made again.
ssize_t SendFromAddress(int socket, const sockaddr_in& to, in_addr from,
                        const std::vector<std::uint8_t>& frame, int flags);

// A bucket of answers: `burst` at once, then one more every `refillMs`
// (on the process's tick, which a test may move by hand).
class AnswerAllowance {
 public:
  AnswerAllowance(unsigned burst, DWORD refillMs, DWORD now)
      : burst_(burst), refillMs_(refillMs), tokens_(burst), last_(now) {}
  // Takes one answer; false when none is left.
  bool Take(DWORD now);

 private:
  unsigned burst_;
  DWORD refillMs_;
  unsigned tokens_;
  DWORD last_;  // the tick the tokens were counted at
};

// The host's side: one UDP socket bound to the wildcard address, with
// IP_PKTINFO telling on which interface each request came in (a socket
// bound to a unicast address never sees broadcasts on Linux). Each answer
// goes back to the request's source from that interface's address.
//
// An answer is larger than a request, and the request's source is not
// checked (UDP): so that no one can turn the panel's answers on an address
// of their choosing, each source address gets kAnswersPerSourceBurst
// answers, then one every kAnswerPerSourceMs; requests beyond that go
// unanswered. There is no allowance of all sources together, which a
// crowd of sources (or of forged ones) could spend for everybody: what one
// source does costs no other anything. A source is an address asking from
// the port desktops ask from, or the same address asking from any other
// port: a stranger forging a desktop's address from another port spends
// its own allowance, not the desktop's, and one forging the desktop's port
// as well has its answers sent to the desktop, which lists the panel from
// them. The allowances of the kMaxSources
// sources heard from last are remembered; a source not heard from lately
// makes room by pushing out the one heard from longest ago, so a newcomer
// (a desktop that has not asked lately) always finds room and a full
// allowance. A crowd of forged sources that pushes a source out gives it
// no more than a fresh allowance once per kMaxSources other sources' turn.
// The cost of a request is the same however many sources there are.
//
// Threads: Open, Start, Stop and the destructor on the owner's thread;
// ServeReadable on the one thread that polls the socket (the owner's loop,
// or the responder's own thread after Start); SetIdentity from any thread.
class DiscoveryResponder {
 public:
  static constexpr unsigned kAnswersPerSourceBurst = 8;
  static constexpr DWORD kAnswerPerSourceMs = 500;
  // Source addresses remembered (the ones not heard from longest go first).
  static constexpr std::size_t kMaxSources = 4096;

  // `askingPort`: the port desktops ask from (DiscoveryOptions::sourcePort).
  explicit DiscoveryResponder(HostIdentity identity, std::uint16_t askingPort = kDiscoveryPort);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Opens the socket on 0.0.0.0:`port` (SO_REUSEADDR, SO_BROADCAST,
  // IP_PKTINFO, non-blocking). False, with the reason, on failure.
  bool Open(std::uint16_t port, std::string* error);
  // The socket to poll for POLLIN; -1 before Open.
  int fd() const { return socket_; }
  // The port the socket is bound to (useful after Open(0)).
  std::uint16_t BoundPort() const;

  // Reads every datagram waiting and answers each ptDiscover among them
  // that its source's allowance leaves room for; other datagrams and
  // malformed frames are dropped. Answers how many requests were answered.
  int ServeReadable();
  // Requests left unanswered for their source's allowance, so far.
  std::size_t Withheld() const { return withheld_; }

  void SetIdentity(HostIdentity identity);

  // Serving on a thread of its own ("Discovery"), until Stop.
  bool Start();
  void Stop();

 private:
  void Run();
  // Whether `source` may have one more answer now (takes it).
  bool AllowAnswer(const sockaddr_in& source);

  struct Source {
    AnswerAllowance allowance;
    std::list<std::uint64_t>::iterator heard;  // its place in heard_
  };

  const std::uint16_t askingPort_;
  int socket_ = -1;
  // The serving thread's, by source: its address, and whether it asked
  // from askingPort_.
  std::unordered_map<std::uint64_t, Source> sources_;
  std::list<std::uint64_t> heard_;  // as they were last heard from, the oldest first
  std::atomic<std::size_t> withheld_{0};
  std::mutex identityLock_;
  HostIdentity identity_;  // under identityLock_
  platform::EventFd stop_;
  std::thread thread_;
};

}  // namespace devicelink
